#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/varnelo_gui.h"

namespace {

// Milliseconds since the process was started, from the kernel's own start time.
double milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    double start_ticks = std::stod(field);
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return (uptime - start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    // Every relative path of the program (data/, the legacy key file) is in its own folder.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QTranslator qt_spanish;
    if (qt_spanish.load(QStringLiteral("qtbase_es"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&qt_spanish);
    }

    QMainWindow window;
    varnelo::VarneloGUI gui(&window);
    window.show();

    // Start-up measurement for scripts/measure-startup: report and leave once the window is up.
    if (std::getenv("VARNELO_MEASURE_STARTUP")) {
        QTimer::singleShot(0, [] {
            std::printf("startup_ms=%.0f rss_mib=%.1f\n", milliseconds_since_process_start(),
                        resident_kib() / 1024.0);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    int status = app.exec();
    if (gui.run_active() || !gui.worker_finished() || gui.key_check_pending()) {
        // A run or a key check still going is abandoned at once: the program does not wait for
        // the service nor let a thread of it run on into the teardown of the process.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
