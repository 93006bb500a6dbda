// The least Qt window with the program's frame (three tabs, 900×700), for scripts/measure-startup
// to compare the program's start with: it reports as the program does once the window is up,
// with the program's own readings of the start time and the memory (common/platform_posix.cpp).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "common/platform.h"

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
                    varnelo::platform::milliseconds_since_process_start(),
                    varnelo::platform::resident_memory_kib() / 1024.0,
                    std::clock() * 1000.0 / CLOCKS_PER_SEC);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
