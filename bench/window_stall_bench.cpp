// How long the window takes to answer a click during and after a zone run of 3 000 places
// against the stand-in service (the default fields, no pacing waits, offscreen): every 50 ms a
// click on the next tab is queued to the window as the window system queues one, and the time
// until the window handles it is measured. Printed: the run's length, the slowest answer while
// the run goes on and after its worker has ended, and how long after that end the window still
// answered more slowly than 200 ms (the target: never).
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "counting_dialogs.h"
#include "gui/dialogs.h"
#include "gui/varnelo_gui.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"

namespace {

using namespace varnelo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* KEY = "AIzaSy-stall-bench-key-0123456789";

class NoSleep final : public Sleeper {
  public:
    void sleep(double) override {}
};

using bench::CountingDialogs;

struct Probe {
    double at;       // seconds since Start when the click was queued
    double latency;  // seconds until the window handled it
    bool after_end;  // queued after the run's worker had ended
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The worker writes its closing line into the log file at once, whatever the window shows.
bool run_ended(const fs::path& log_file) {
    std::ifstream in(log_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("Completado") != std::string::npos ||
           text.find("No se encontraron") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    sim::FakePlacesService places;
    sim::load_area_city(places, sim::area_city({.places = 3000}));
    if (!places.start()) {
        std::fprintf(stderr, "No se pudo iniciar el servicio simulado\n");
        return 1;
    }
    setenv("VARNELO_PLACES_BASE_URL", places.base_url().c_str(), 1);
    setenv("GOOGLE_PLACES_API_KEY", KEY, 1);
    const fs::path folder =
        fs::temp_directory_path() / ("varnelo-stall-" + std::to_string(getpid()));
    fs::create_directories(folder);

    CountingDialogs dialogs;
    QMainWindow window;
    VarneloGUI::Options options;
    options.program_folder = folder;
    options.dialogs = &dialogs;
    options.make_sleeper = [](StopSignal&) -> std::unique_ptr<Sleeper> {
        return std::make_unique<NoSleep>();
    };
    auto gui = std::make_unique<VarneloGUI>(&window, options);
    window.show();
    auto* notebook = window.findChild<QTabWidget*>(QStringLiteral("notebook"));
    window.findChild<QPlainTextEdit*>(QStringLiteral("keyword_entry"))
        ->setPlainText(QStringLiteral("restaurantes"));
    window.findChild<QLineEdit*>(QStringLiteral("area_entry"))->setText(QStringLiteral("Madrid"));

    std::mutex mutex;
    std::vector<Probe> probes;
    std::atomic<bool> ended{false};
    Clock::time_point start_time;
    Clock::time_point end_time;
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};

    // One click at a time: the next is queued 50 ms after the window handled the last one.
    std::thread prober([&] {
        while (!started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int quick_after_end = 0;
        const auto limit = Clock::now() + std::chrono::minutes(5);
        while (Clock::now() < limit) {
            if (!ended && run_ended(folder / "scraper.log")) {
                std::lock_guard lock(mutex);
                end_time = Clock::now();
                ended = true;
            }
            const bool after_end = ended;
            const auto queued = Clock::now();
            std::atomic<bool> served{false};
            Clock::time_point handled;
            QMetaObject::invokeMethod(
                notebook,
                [&, notebook] {
                    handled = Clock::now();
                    notebook->setCurrentIndex((notebook->currentIndex() + 1) % notebook->count());
                    served = true;
                },
                Qt::QueuedConnection);
            while (!served) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            {
                std::lock_guard lock(mutex);
                probes.push_back({seconds_between(start_time, queued),
                                  seconds_between(queued, handled), after_end});
            }
            if (after_end) {
                quick_after_end = seconds_between(queued, handled) < 0.05 ? quick_after_end + 1 : 0;
                if (quick_after_end >= 20) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        done = true;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });

    QTimer::singleShot(0, [&] {
        {
            std::lock_guard lock(mutex);
            start_time = Clock::now();
        }
        started = true;
        window.findChild<QPushButton*>(QStringLiteral("start_button"))->click();
    });
    app.exec();
    prober.join();

    double worst_during = 0.0;
    double worst_after = 0.0;
    double slow_until = 0.0;  // the last slow answer's end, after the worker's end
    std::size_t during = 0;
    std::size_t after = 0;
    std::size_t slow_during = 0;
    const double end_at = seconds_between(start_time, end_time);
    for (const auto& probe : probes) {
        if (probe.after_end) {
            ++after;
            worst_after = std::max(worst_after, probe.latency);
            if (probe.latency >= 0.2) {
                slow_until = std::max(slow_until, probe.at + probe.latency - end_at);
            }
        } else {
            ++during;
            worst_during = std::max(worst_during, probe.latency);
            slow_during += probe.latency >= 0.2 ? 1 : 0;
        }
    }
    std::printf("  slow clicks (queued at, answered after):");
    for (const auto& probe : probes) {
        if (probe.latency >= 0.2) {
            std::printf(" %.1f s/%.0f ms", probe.at, probe.latency * 1000);
        }
    }
    std::printf("\n");
    const int view_lines =
        window.findChild<QPlainTextEdit*>(QStringLiteral("log_text"))->blockCount();
    std::printf("window_stall: zone run of 3000 places, worker ended %.2f s after Start%s\n",
                end_at, ended ? "" : " (not seen)");
    std::printf(
        "  slowest click answer during the run: %.0f ms (%zu clicks, %zu slower than 200 ms)\n",
        worst_during * 1000, during, slow_during);
    std::printf("  slowest click answer after its end:  %.0f ms (%zu clicks)\n", worst_after * 1000,
                after);
    std::printf("  window slower than 200 ms for %.2f s after the worker ended (target: 0)\n",
                slow_until);
    std::printf("  activity view: %d lines; boxes shown: %d\n", view_lines, dialogs.shown);
    gui.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return done && ended && dialogs.shown == 0 ? 0 : 1;
}
