// Result files at 1 000, 10 000 and 100 000 records with every field: reading the stored place
// identifiers and merging 100 new records, for JSON and CSV. Besides time, each benchmark reports
// the peak of heap memory during one operation, counted by the allocator below, against the
// file's size; the process's peak resident size is printed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "lead_files.h"

namespace {

// Replaces the global operator new and delete so that heap_now follows the live heap bytes and
// heap_peak the highest total since a PeakMeter last reset it. The benchmarks take their stored
// file from base_file, put a PeakMeter around the operation in each iteration and pass the largest
// peak to report. They also compare the identifier count with the expected one, so a run with a
// wrong result ends as an error. main removes the shared work folder after the benchmarks.
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void note_allocation(void* p) {
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // fetch_add returns the total before the addition, so the block's size is added again. The
    // usable size can exceed the requested one; note_release subtracts the same measure, which
    // keeps the total balanced.
    const std::size_t now = heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = heap_peak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}

void note_release(void* p) {
    if (p != nullptr) {
        // The size must be read before the block is freed.
        heap_now.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which note_allocation would turn into bad_alloc, so an empty
    // request takes one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    note_allocation(p);
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    note_release(p);
}
void operator delete[](void* p) noexcept {
    note_release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    note_release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    note_release(p);
}

namespace {

namespace fs = std::filesystem;

constexpr int NEW_RECORDS = 100;

class NullLog final : public varnelo::LogSink {
  public:
    void log(std::string_view message) override { lines.emplace_back(message); }
    // Kept because the benchmarks take any logged line as a failure.
    std::vector<std::string> lines;
};

varnelo::FieldSelection all_fields() {
    varnelo::FieldSelection fields;
    fields.fill(true);
    return fields;
}

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto base = fs::temp_directory_path() / ("varnelo-data-bench-" + std::to_string(getpid()));
        fs::create_directories(base);
        return base;
    }();
    return dir;
}

// The stored file of `count` records, made once, in batches through the writers themselves.
const fs::path& base_file(int count, const std::string& format) {
    static std::map<std::pair<int, std::string>, fs::path> made;
    // References into a std::map survive later insertions, so the returned path stays valid. An
    // empty path means the file is not made yet.
    auto& path = made[{count, format}];
    if (path.empty()) {
        path = work_dir() / ("base_" + std::to_string(count) + "." + format);
        varnelo::bench::write_lead_file(path, count, format);
    }
    return path;
}

struct PeakMeter {
    // Initialized before the constructor body resets the peak to it, so peak() gives only the
    // growth: 50 MB live at the start and a high of 80 MB give 30 MB.
    std::size_t start = heap_now.load();
    PeakMeter() { heap_peak.store(start); }
    std::size_t peak() const { return heap_peak.load() - start; }
};

void report(benchmark::State& state, const fs::path& file, std::size_t peak) {
    const double size = static_cast<double>(fs::file_size(file));
    state.counters["file_MB"] = size / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_file_size"] = static_cast<double>(peak) / size;
    state.SetComplexityN(state.range(0));
}

void load_ids(benchmark::State& state, const std::string& format) {
    const int count = static_cast<int>(state.range(0));
    const auto& file = base_file(count, format);
    NullLog log;
    std::size_t peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        const auto ids = varnelo::load_existing_place_ids(
            file.parent_path(), file.filename().string(), *varnelo::format_from_name(format), log);
        // Read while ids is still alive; the largest iteration counts.
        peak = std::max(peak, meter.peak());
        if (ids.size() != static_cast<std::size_t>(count) || !log.lines.empty()) {
            state.SkipWithError("wrong identifier count");
            break;
        }
        benchmark::DoNotOptimize(ids);
    }
    report(state, file, peak);
}

void merge(benchmark::State& state, const std::string& format) {
    const int count = static_cast<int>(state.range(0));
    const auto& base = base_file(count, format);
    const auto target = work_dir() / ("merge." + format);
    // Numbering starts at count, after the stored records, so 1000 stored and 100 new must give
    // 1100 identifiers.
    const auto records = varnelo::bench::lead_records(count, NEW_RECORDS);
    NullLog log;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh copy, or it would merge into a file that already holds the
        // new records. The copy is outside both the timing and the meter.
        fs::copy_file(base, target, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        PeakMeter meter;
        if (format == "csv") {
            varnelo::save_data_to_csv(target, records, all_fields(), true, log);
        } else {
            varnelo::save_data_to_json(target, records, all_fields(), true, log);
        }
        peak = std::max(peak, meter.peak());
    }
    // The result must hold every record once.
    const auto ids = varnelo::load_existing_place_ids(
        target.parent_path(), target.filename().string(), *varnelo::format_from_name(format), log);
    if (ids.size() != static_cast<std::size_t>(count + NEW_RECORDS) || !log.lines.empty()) {
        state.SkipWithError("merge lost records");
    }
    // The ratio is against the file before the merge.
    report(state, base, peak);
}

void BM_LoadIdsJson(benchmark::State& state) {
    load_ids(state, "json");
}
void BM_LoadIdsCsv(benchmark::State& state) {
    load_ids(state, "csv");
}
void BM_MergeJson(benchmark::State& state) {
    merge(state, "json");
}
void BM_MergeCsv(benchmark::State& state) {
    merge(state, "csv");
}

// Runs 1000, 10000 and 100000 records and fits the times to linear growth.
#define SIZES                           \
    RangeMultiplier(10)                 \
        ->Range(1000, 100000)           \
        ->Unit(benchmark::kMillisecond) \
        ->Complexity(benchmark::oN)
BENCHMARK(BM_LoadIdsJson)->SIZES;
BENCHMARK(BM_LoadIdsCsv)->SIZES;
BENCHMARK(BM_MergeJson)->SIZES;
BENCHMARK(BM_MergeCsv)->SIZES;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. The figure also covers writing the base files.
    std::printf("peak resident size of the whole run: %.1f MB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
