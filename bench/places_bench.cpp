// Requests, cost and mandated waiting of one 60-place run on the stand-in Places service (the
// demonstration city, three full pages), through Place Details and from the search results,
// on each service. The pacing is the default one, recorded instead of slept.
//
// Targets, on Places API (New) with every field but the e-mail: the search-only run costs at
// least 10 times less and waits at least 20 times less than the Details run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "common/settings_store.h"
#include "contacts/email_finder.h"
#include "places/places_classic.h"
#include "run/scrape_run.h"
#include "sim/demo_data.h"
#include "sim/fake_places_service.h"

namespace {

using namespace varnelo;
namespace fs = std::filesystem;

struct Figures {
    std::size_t searches = 0;
    std::size_t details = 0;
    std::size_t places = 0;
    double cost = 0.0;
    double waiting = 0.0;
};

Figures measure(sim::FakePlacesService& service, const fs::path& folder, PlacesService which,
                const FieldSelection& fields, bool from_search, const std::string& file) {
    bench::RunParts parts(fields);
    RunPlan plan = parts.plan({sim::DEMO_CITY_QUERY}, file, which);
    plan.records_from_search = from_search;

    service.clear_requests();
    ScrapeRun run(plan, parts.setup(folder), parts.view);
    run.run();

    Figures figures;
    figures.searches = service.requests(sim::Endpoint::text_search).size() +
                       service.requests(sim::Endpoint::new_text_search).size();
    figures.details = service.requests(sim::Endpoint::details).size() +
                      service.requests(sim::Endpoint::new_details).size();
    figures.places = run.scraped_data().size();
    figures.cost = parts.view.cost();
    figures.waiting = parts.sleeper.total();
    return figures;
}

// `text` followed by blanks up to `width` characters (UTF-8 letters count once).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (unsigned char c : text) {
        characters += (c & 0xC0) != 0x80;
    }
    return text + std::string(width > characters ? width - characters : 0, ' ');
}

void print_row(const std::string& service, const std::string& mode, const Figures& f) {
    std::printf("%s %s %9zu %8zu %6zu %9.3f %8.2f %11.1f\n", padded(service, 16).c_str(),
                padded(mode, 22).c_str(), f.searches, f.details, f.places, f.cost,
                f.places ? f.cost * 1000.0 / f.places : 0.0, f.waiting);
}

}  // namespace

int main() {
    sim::FakePlacesService service;
    sim::load_demo_data(service, sim::demo_data(8089));
    if (!service.start()) {
        std::fprintf(stderr, "No se pudo iniciar el servicio simulado\n");
        return 1;
    }
    setenv("VARNELO_PLACES_BASE_URL", service.base_url().c_str(), 1);
    const fs::path folder =
        fs::temp_directory_path() / ("varnelo-places-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    FieldSelection all{};      // every field but those found on the web site
    FieldSelection carried{};  // what a classic search result holds
    for (const auto& info : FIELD_TABLE) {
        all[static_cast<int>(info.key)] = !is_site_field(info.key);
        carried[static_cast<int>(info.key)] =
            !is_site_field(info.key) && classic_search_carries(info.key);
    }

    const Figures new_details =
        measure(service, folder, PlacesService::places_new, all, false, "n-det.json");
    const Figures new_search =
        measure(service, folder, PlacesService::places_new, all, true, "n-bus.json");
    const Figures classic_details =
        measure(service, folder, PlacesService::legacy, all, false, "c-det.json");
    const Figures classic_carried =
        measure(service, folder, PlacesService::legacy, carried, false, "c-det-b.json");
    const Figures classic_search =
        measure(service, folder, PlacesService::legacy, carried, true, "c-bus.json");

    std::printf("%s %s búsquedas detalles  leads   coste $   $/1000  espera (s)\n",
                padded("servicio", 16).c_str(), padded("modo", 22).c_str());
    print_row("Places API New", "Details, todo", new_details);
    print_row("Places API New", "solo búsqueda, todo", new_search);
    print_row("clásica", "Details, todo", classic_details);
    print_row("clásica", "Details, campos búsq.", classic_carried);
    print_row("clásica", "solo búsqueda, búsq.", classic_search);

    const double cost_ratio = new_search.cost > 0 ? new_details.cost / new_search.cost : 0.0;
    const bool cost_ok = new_search.cost * 10.0 <= new_details.cost;
    const bool wait_ok = new_search.waiting * 20.0 <= new_details.waiting;
    std::printf(
        "\nPlaces API New, todo menos email: coste %.1fx menor (objetivo >= 10x) %s; "
        "espera %.1f s frente a %.1f s (objetivo >= 20x menor) %s\n",
        cost_ratio, cost_ok ? "OK" : "NO", new_search.waiting, new_details.waiting,
        wait_ok ? "OK" : "NO");

    std::error_code ec;
    fs::remove_all(folder, ec);
    service.stop();
    return cost_ok && wait_ok ? 0 : 1;
}
