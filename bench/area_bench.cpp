// Area search over the stand-in's city ("restaurantes" in the zone "Madrid"): places found
// against places in the zone, requests (free IDs-only ones and billed ones), billed cost against
// the ideal (each place paid for once: places ÷ 20 × the price of a page with the fields), and
// wall time against the stand-in on this machine. Every field but the e-mail, no pacing waits
// (records come from the search pages).
//
// Targets: every place of the zone found, exactly once; billed cost at most 1.5 times the ideal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include "bench_support.h"
#include "places/places_connection.h"
#include "places/places_prices.h"
#include "run/run_start.h"
#include "run/scrape_run.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"

namespace {

using namespace varnelo;
namespace fs = std::filesystem;

struct Figures {
    std::size_t in_zone = 0;
    std::size_t found = 0;
    std::size_t twice = 0;  // records of a place already had
    std::size_t free_requests = 0;
    std::size_t billed_requests = 0;
    double cost = 0.0;
    double ideal = 0.0;
    double seconds = 0.0;
};

Figures measure(const sim::AreaCityOptions& options, const fs::path& folder) {
    sim::FakePlacesService service;
    const sim::AreaCity city = sim::area_city(options);
    sim::load_area_city(service, city);
    Figures figures;
    if (!service.start()) {
        std::fprintf(stderr, "No se pudo iniciar el servicio simulado\n");
        return figures;
    }
    setenv("VARNELO_PLACES_BASE_URL", service.base_url().c_str(), 1);

    FieldSelection fields{};  // every field but those found on the web site
    for (const auto& info : FIELD_TABLE) {
        fields[static_cast<int>(info.key)] = !is_site_field(info.key);
    }
    bench::RunParts parts(fields);

    const auto start = std::chrono::steady_clock::now();
    StartForm form;
    form.keywords_text = "restaurantes";
    form.area_text = options.zone;
    auto checked = check_start_form(form, true);
    RunPlan plan = std::get<RunPlan>(checked);
    HttpClient http;
    PlacesConnection connection(http, parts.key, PlacesEndpoints::from_environment());
    if (apply_zone_lookup(plan, find_zone(connection, plan.area->text))) {
        std::fprintf(stderr, "No se encontró la zona\n");
        return figures;
    }
    service.clear_requests();

    RunPlan run_plan =
        parts.plan({"restaurantes"}, "zona-" + std::to_string(options.places) + ".json",
                   PlacesService::places_new);
    run_plan.area = plan.area;
    ScrapeRun run(run_plan, parts.setup(folder), parts.view);
    run.run();
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::map<std::string, int> seen;
    for (const auto& record : run.scraped_data()) {
        ++seen[record.place_id.value_or("")];
    }
    figures.in_zone = city.ranked.size();
    figures.found = seen.size();
    for (const auto& [id, times] : seen) {
        figures.twice += static_cast<std::size_t>(times - 1);
    }
    double page_price = 0.0;
    for (const auto& request : service.requests(sim::Endpoint::new_text_search)) {
        const SkuPrice* price = find_price(request.sku);
        const double dollars = price != nullptr ? price->usd_per_1000 / 1000.0 : 0.0;
        if (dollars > 0.0) {
            ++figures.billed_requests;
            figures.cost += dollars;
            page_price = dollars;
        } else {
            ++figures.free_requests;
        }
    }
    figures.ideal = static_cast<double>(figures.found) / 20.0 * page_price;
    service.stop();
    return figures;
}

}  // namespace

int main() {
    const fs::path folder =
        fs::temp_directory_path() / ("varnelo-area-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::printf(
        "negocios  encontrados  repetidos  gratuitas  facturadas   coste $   ideal $  "
        "coste/ideal  tiempo (s)\n");
    bool ok = true;
    for (int places : {1000, 3000, 6000}) {
        sim::AreaCityOptions options;
        options.places = places;
        const Figures f = measure(options, folder);
        const double ratio = f.ideal > 0 ? f.cost / f.ideal : 0.0;
        std::printf("%8zu  %11zu  %9zu  %9zu  %10zu  %8.3f  %8.3f  %11.2f  %10.2f\n", f.in_zone,
                    f.found, f.twice, f.free_requests, f.billed_requests, f.cost, f.ideal, ratio,
                    f.seconds);
        ok = ok && f.found == f.in_zone && f.twice == 0 && ratio <= 1.5;
    }
    std::printf(
        "\nObjetivos: 100 %% de los negocios de la zona, ninguno repetido, coste <= 1,5x "
        "el ideal: %s\n",
        ok ? "OK" : "NO");

    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
