// Speed of the e-mail finder: the page extractor over real pages (MB/s), and whole lookups
// against a local fake site (wall time per lookup).
//
// Targets: extractor >= 15 MB/s; no address anywhere with 20 ms added per request under
// 21 x 25 ms = 525 ms; a host that refuses connections under 500 ms.
#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "contacts/charset_decode.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "http/http_client.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace {

using namespace varnelo;
namespace fs = std::filesystem;

const std::vector<std::string>& real_pages() {
    static const std::vector<std::string> pages = [] {
        std::vector<std::string> out;
        for (const auto& entry :
             fs::directory_iterator(fs::path(VARNELO_TESTDATA_DIR) / "web-pages")) {
            if (entry.path().extension() == ".html") {
                out.push_back(decode_body(testing::read_file(entry.path()), ""));
            }
        }
        return out;
    }();
    return pages;
}

void BM_ExtractFromSoup(benchmark::State& state) {
    const auto& pages = real_pages();
    std::size_t bytes = 0;
    for (const auto& p : pages) {
        bytes += p.size();
    }
    for (auto _ : state) {
        for (const auto& p : pages) {
            benchmark::DoNotOptimize(extract_from_soup(p));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_ExtractFromSoup)->Unit(benchmark::kMillisecond);

// The same pages read for every member a look-over wants: every address, links, social
// profiles, WhatsApp, tax id and legal name.
void BM_ReadPageForEveryMember(benchmark::State& state) {
    const auto& pages = real_pages();
    std::size_t bytes = 0;
    for (const auto& p : pages) {
        bytes += p.size();
    }
    const std::string site = "https://www.casa.es/";
    for (auto _ : state) {
        for (const auto& p : pages) {
            try {
                benchmark::DoNotOptimize(read_page(p, site, site));
            } catch (const std::exception&) {
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadPageForEveryMember)->Unit(benchmark::kMillisecond);

class NullLog final : public LogSink {
  public:
    void log(std::string_view) override {}
};

// One lookup per iteration, with a fresh no-e-mail cache so every lookup really asks the site.
void run_lookups(benchmark::State& state, const std::string& url) {
    HttpClient http;
    NullLog log;
    for (auto _ : state) {
        NoEmailCache cache;
        EmailFinder finder(http, log, cache);
        benchmark::DoNotOptimize(finder.extract_email_from_website(url));
    }
}

void BM_LookupFoundOnFirstContactPage(benchmark::State& state) {
    testing::FakeSite site;
    site.page("/contact", "<footer>Escríbenos: hola@casa.es</footer>");
    site.set_latency_ms(static_cast<int>(state.range(0)));
    site.start();
    run_lookups(state, site.base_url() + "/");
}
BENCHMARK(BM_LookupFoundOnFirstContactPage)
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LookupNoEmailAnywhere(benchmark::State& state) {
    testing::FakeSite site;
    site.page("/", "<p>Bienvenidos</p>");
    site.set_latency_ms(static_cast<int>(state.range(0)));
    site.start();
    run_lookups(state, site.base_url() + "/");
    state.counters["requests_per_lookup"] =
        static_cast<double>(site.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LookupNoEmailAnywhere)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookupRefusedHost(benchmark::State& state) {
    run_lookups(state, "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/");
}
BENCHMARK(BM_LookupRefusedHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// A host that takes connections and never answers: one look-over costs the site's time limit.
void BM_LookupSilentHost(benchmark::State& state) {
    run_lookups(state, "http://127.0.0.1:" + std::to_string(testing::silent_port()) + "/");
}
BENCHMARK(BM_LookupSilentHost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
