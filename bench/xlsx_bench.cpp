// Exporting result files of 1 000 and 100 000 records with every field to a workbook, from JSON
// and from CSV (target: 100 000 records in under 5 s). The process's peak resident size is
// printed at the end: the export streams both passes and writes the sheet in constant memory
// mode, so it should stay far below the size of the sheet.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/xlsx_export.h"
#include "lead_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto base = fs::temp_directory_path() / ("varnelo-xlsx-bench-" + std::to_string(getpid()));
        fs::create_directories(base);
        return base;
    }();
    return dir;
}

// The result file of `count` records, written once in batches by the program's own writers.
const fs::path& source_file(int count, const std::string& format) {
    static std::map<std::pair<int, std::string>, fs::path> made;
    auto& path = made[{count, format}];
    if (path.empty()) {
        path = work_dir() / ("leads_" + std::to_string(count) + "." + format);
        varnelo::bench::write_lead_file(path, count, format);
    }
    return path;
}

void export_workbook(benchmark::State& state, const std::string& format) {
    const int count = static_cast<int>(state.range(0));
    const auto& source = source_file(count, format);
    const auto target = work_dir() / ("leads_" + format + ".xlsx");
    varnelo::XlsxExportResult result;
    for (auto _ : state) {
        result = varnelo::export_xlsx(source, target);
    }
    if (result.records != static_cast<std::size_t>(count)) {
        state.SkipWithError("wrong record count");
    }
    state.counters["source_MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
    state.counters["workbook_MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExportJson(benchmark::State& state) {
    export_workbook(state, "json");
}
void BM_ExportCsv(benchmark::State& state) {
    export_workbook(state, "csv");
}

BENCHMARK(BM_ExportJson)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
