#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/program_folder.h"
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

    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QTranslator qt_spanish;
    if (qt_spanish.load(QStringLiteral("qtbase_es"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&qt_spanish);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("app.varnelo.Varnelo"));
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("app.varnelo.Varnelo"),
                                       QIcon(QStringLiteral(":/icons/app.varnelo.Varnelo.png"))));

    // Every relative path of the program (data/, the log, the key files) is in its program
    // folder: beside the executable, or the user's data folder when that cannot be written.
    try {
        QDir::setCurrent(QString::fromStdString(varnelo::find_program_folder().path.string()));
    } catch (const varnelo::ProgramFolderError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(e.what()));
        return 1;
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
