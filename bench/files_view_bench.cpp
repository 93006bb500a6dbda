// The files tab showing a result file of 1 000 and 100 000 records with every field as a table:
// from the click on "Ver Contenido" to the table laid out in a shown window (target: 100 000
// records in under 1 s), sorting it by a text and a number column, and, for comparison, laying
// out the same file in the "Texto" tab. Then hostile files: 100 000 records with one 20 MB title
// (shown, and its cell's tooltip), and records that each have a member of their own. The
// process's peak resident size is printed at the end; run one benchmark alone
// (--benchmark_filter) for its own figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "counting_dialogs.h"
#include "gui/data/files_tab.h"
#include "gui/data/url_opener.h"
#include "gui/dialogs.h"
#include "lead_files.h"

namespace {

namespace fs = std::filesystem;

using varnelo::bench::CountingDialogs;

class NullOpener final : public varnelo::UrlOpener {
  public:
    bool open_url(const QUrl&) override { return true; }
};

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto base = fs::temp_directory_path() / ("varnelo-files-bench-" + std::to_string(getpid()));
        fs::create_directories(base / "data");
        return base;
    }();
    return dir;
}

// The result file of `count` records, written once in batches by the program's own writers.
std::string source_file(int count, const std::string& format) {
    static std::map<std::pair<int, std::string>, std::string> made;
    auto& name = made[{count, format}];
    if (name.empty()) {
        name = "leads_" + std::to_string(count) + "." + format;
        const fs::path path = work_dir() / "data" / name;
        varnelo::bench::write_lead_file(path, count, format, false);
    }
    return name;
}

// 100 000 leads, the first with a title of 20 MB.
std::string huge_cell_file() {
    static const std::string name = [] {
        const fs::path path = work_dir() / "data" / "huge_cell.json";
        class Quiet final : public varnelo::LogSink {
          public:
            void log(std::string_view) override {}
        } log;
        varnelo::FieldSelection fields;
        fields.fill(true);
        for (int first = 0; first < 100000; first += 10000) {
            auto batch = varnelo::bench::lead_records(first, 10000);
            if (first == 0) {
                batch[0].title = std::string(20 * 1024 * 1024, 'x');
            }
            varnelo::save_data_to_json(path, batch, fields, first > 0, log);
        }
        return path.filename().string();
    }();
    return name;
}

// `count` records, each with a title and a member no other record has.
std::string own_members_file(int count) {
    const std::string name = "own_members_" + std::to_string(count) + ".json";
    const fs::path path = work_dir() / "data" / name;
    if (!fs::exists(path)) {
        std::ofstream out(path);
        out << "[";
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            out << (i ? ",\n" : "") << R"({"titulo": "Bar )" << n << R"(", "nota_)" << n
                << R"(": "valor )" << n << "\"}";
        }
        out << "]";
    }
    return name;
}

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A shown files tab with `name` selected, the table tab in front.
struct ShownTab {
    explicit ShownTab(const std::string& name) : tab(work_dir() / "data", dialogs, opener) {
        tab.resize(1000, 800);
        tab.show();
        (void)QTest::qWaitForWindowExposed(&tab);
        tab.refresh_json_files();
        auto* list = tab.findChild<QListWidget*>("files_listbox");
        list->setCurrentItem(list->findItems(QString::fromStdString(name), Qt::MatchExactly)[0]);
    }
    QTableView* table() { return tab.findChild<QTableView*>("records_table"); }
    // "Ver Contenido", then the events until the file is read and shown.
    void view() {
        tab.findChild<QPushButton*>("view_file_button")->click();
        while (tab.view_running()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    CountingDialogs dialogs;
    NullOpener opener;
    varnelo::FilesTab tab;
};

void finish(benchmark::State& state, ShownTab& shown, int count) {
    if (shown.table()->model()->rowCount() != count || shown.dialogs.shown != 0) {
        state.SkipWithError("the table does not show the file");
    }
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void show_file(benchmark::State& state, const std::string& name, int count) {
    ShownTab shown(name);
    for (auto _ : state) {
        shown.view();
        // Laid out and painted, as the user sees it.
        shown.table()->repaint();
        QCoreApplication::processEvents();
    }
    finish(state, shown, count);
}

void show_table(benchmark::State& state, const std::string& format) {
    const int count = static_cast<int>(state.range(0));
    show_file(state, source_file(count, format), count);
}

void BM_ShowTableJson(benchmark::State& state) {
    show_table(state, "json");
}
void BM_ShowTableCsv(benchmark::State& state) {
    show_table(state, "csv");
}

// Clicks on a heading: ascending, descending, back to file order (the last is nearly free).
void sort_table(benchmark::State& state, int column) {
    const int count = static_cast<int>(state.range(0));
    ShownTab shown(source_file(count, "json"));
    shown.view();
    auto* header = shown.table()->horizontalHeader();
    for (auto _ : state) {
        header->setSortIndicator(column, Qt::AscendingOrder);
        header->setSortIndicator(column, Qt::DescendingOrder);
        state.PauseTiming();
        header->setSortIndicator(-1, Qt::AscendingOrder);
        state.ResumeTiming();
    }
    finish(state, shown, count);
}

void BM_SortByTitleBothWays(benchmark::State& state) {
    sort_table(state, 0);
}
void BM_SortByRatingBothWays(benchmark::State& state) {
    sort_table(state, 5);
}

// What the "Texto" tab costs once opened (why it is only filled then): the whole text, and the
// longest turn of the event loop while it goes in piece by piece (the window's slowest answer).
void BM_ShowTextJson(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ShownTab shown(source_file(count, "json"));
    auto* tabs = shown.tab.findChild<QTabWidget*>("preview_tabs");
    double longest_turn_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        tabs->setCurrentIndex(0);
        shown.view();
        state.ResumeTiming();
        auto turn_start = std::chrono::steady_clock::now();
        tabs->setCurrentIndex(1);
        do {
            QCoreApplication::processEvents();
            const auto now = std::chrono::steady_clock::now();
            longest_turn_ms =
                std::max(longest_turn_ms,
                         std::chrono::duration<double, std::milli>(now - turn_start).count());
            turn_start = now;
        } while (shown.tab.view_running() || shown.tab.text_filling());
    }
    state.counters["longest_turn_ms"] = longest_turn_ms;
    finish(state, shown, count);
}

void BM_ShowTableHugeCell(benchmark::State& state) {
    show_file(state, huge_cell_file(), 100000);
    state.counters["peak_MB"] = peak_resident_mb();
}

// The pointer resting on the 20 MB cell: its tooltip made and shown.
void BM_TooltipOfHugeCell(benchmark::State& state) {
    ShownTab shown(huge_cell_file());
    shown.view();
    QTableView* table = shown.table();
    const QModelIndex cell = table->model()->index(0, 0);
    const QPoint at = table->visualRect(cell).center();
    for (auto _ : state) {
        QToolTip::showText(table->viewport()->mapToGlobal(at),
                           cell.data(Qt::ToolTipRole).toString(), table->viewport());
        QCoreApplication::processEvents();
        QToolTip::hideText();
    }
    finish(state, shown, 100000);
    state.counters["peak_MB"] = peak_resident_mb();
}

void BM_ShowTableOwnMembers(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    show_file(state, own_members_file(count), count);
    state.counters["peak_MB"] = peak_resident_mb();
}

BENCHMARK(BM_ShowTableJson)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowTableCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortByTitleBothWays)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortByRatingBothWays)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowTextJson)
    ->Arg(100000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ShowTableHugeCell)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TooltipOfHugeCell)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowTableOwnMembers)
    ->Arg(8000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Includes the text tab's layout when that benchmark ran: filter it out to see the table's.
    std::printf("peak resident size: %.1f MB\n", peak_resident_mb());
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
