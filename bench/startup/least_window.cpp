// The least Qt window with the program's frame (three tabs, 900×700), for scripts/measure-startup
// to compare the program's start with: it reports as the program does once the window is up.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// As the program measures it: from the process's start time in /proc to now.
double milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    const std::string content((std::istreambuf_iterator<char>(stat)),
                              std::istreambuf_iterator<char>());
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return (uptime - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long resident_memory_kib() {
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
    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    for (const char* name : {"Scraper", "Archivos", "Configuración"}) {
        tabs->addTab(new QLabel(QString::fromUtf8(name)), QString::fromUtf8(name));
    }
    window.setCentralWidget(tabs);
    window.resize(900, 700);
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("startup_ms=%.0f rss_mib=%.1f cpu_ms=%.0f\n",
                    milliseconds_since_process_start(), resident_memory_kib() / 1024.0,
                    std::clock() * 1000.0 / CLOCKS_PER_SEC);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
