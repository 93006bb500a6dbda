// Wall time of a run's e-mail lookups one after another against side by side: 40 places with
// a web site on the stand-in Places service; the sites answer after 100 ms, a quarter refuse
// connections, three answer after 5 s. Places pacing is recorded instead of slept (the same
// in both runs), so the figures are the lookups' own time.
//
// Target: 4 lookups at once make the run at least 3 times faster, with the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "common/settings_store.h"
#include "contacts/email_finder.h"
#include "run/scrape_run.h"
#include "sim/fake_places_service.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace {

using namespace varnelo;
namespace fs = std::filesystem;

constexpr int PLACES = 40;

struct Figures {
    double seconds = 0.0;
    std::size_t records = 0;
    std::size_t with_email = 0;
    std::string file;
};

Figures measure(const fs::path& folder, int workers) {
    FieldSelection fields{};
    fields[static_cast<int>(FieldKey::title)] = true;
    fields[static_cast<int>(FieldKey::website)] = true;
    fields[static_cast<int>(FieldKey::email)] = true;
    bench::RunParts parts(fields);
    RunSetup setup = parts.setup(folder);
    setup.email_workers = workers;

    const std::string name = "tiendas-" + std::to_string(workers) + ".json";
    const auto start = std::chrono::steady_clock::now();
    ScrapeRun run(parts.plan({"tiendas"}, name, PlacesService::legacy), setup, parts.view);
    run.run();
    Figures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& record : run.scraped_data()) {
        ++figures.records;
        figures.with_email += record.email.has_value();
    }
    figures.file = testing::read_file(folder / "data" / name);
    return figures;
}

}  // namespace

int main() {
    std::vector<std::unique_ptr<testing::FakeSite>> sites;
    sim::FakePlacesService service;
    std::vector<std::vector<std::string>> pages(1);
    int dead = 0;
    int slow = 0;
    for (int i = 0; i < PLACES; ++i) {
        auto site = std::make_unique<testing::FakeSite>();
        const bool is_slow = i % 12 == 5;  // 5, 17, 29: never a dead one
        // Found on one of the first contact pages, so a live site costs 1 to 4 requests.
        const std::string path{CONTACT_PATHS[static_cast<std::size_t>(is_slow ? 0 : i % 4)]};
        site->page(path, "<p>Escríbenos: tienda" + std::to_string(i) + "@comercio.es</p>");
        site->set_latency_ms(is_slow ? 5000 : 100);
        site->start();
        const std::string id = "t" + std::to_string(i);
        service.add_place({{"place_id", id},
                           {"name", "Tienda " + std::to_string(i)},
                           {"website", site->base_url() + "/"}});
        if (i % 4 == 3) {
            site->stop();  // refuses connections from now on
            ++dead;
        } else if (is_slow) {
            ++slow;
        }
        if (pages.back().size() == 20) {
            pages.emplace_back();
        }
        pages.back().push_back(id);
        sites.push_back(std::move(site));
    }
    service.add_query("tiendas", pages);
    if (!service.start()) {
        std::fprintf(stderr, "No se pudo iniciar el servicio simulado\n");
        return 1;
    }
    setenv("VARNELO_PLACES_BASE_URL", service.base_url().c_str(), 1);
    const fs::path folder =
        fs::temp_directory_path() / ("varnelo-email-run-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    const Figures sequential = measure(folder, 1);
    const Figures side_by_side = measure(folder, 4);

    std::printf("%d negocios con web: %d sitios a 100 ms, %d sin conexión, %d a 5 s\n", PLACES,
                PLACES - dead - slow, dead, slow);
    std::printf("búsquedas a la vez  tiempo (s)  registros  con email\n");
    std::printf("%19d %11.2f %10zu %10zu\n", 1, sequential.seconds, sequential.records,
                sequential.with_email);
    std::printf("%19d %11.2f %10zu %10zu\n", 4, side_by_side.seconds, side_by_side.records,
                side_by_side.with_email);
    const double speedup =
        side_by_side.seconds > 0 ? sequential.seconds / side_by_side.seconds : 0.0;
    const bool same_file = sequential.file == side_by_side.file;
    const bool fast_ok = speedup >= 3.0;
    std::printf("\n%.1fx más rápido (objetivo >= 3x) %s; mismo archivo: %s\n", speedup,
                fast_ok ? "OK" : "NO", same_file ? "sí" : "NO");

    std::error_code ec;
    fs::remove_all(folder, ec);
    service.stop();
    return fast_ok && same_file ? 0 : 1;
}
