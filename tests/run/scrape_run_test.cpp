/*
 * Runs whole scrapes against a fake Places service on the local machine and checks what a user and
 * a bill would show. The fixture points the program at that service, gives it a temporary folder
 * and records its log, progress and waits. A run searches its keywords, drops places already
 * known, quotes a price, obtains records from search pages or Place Details, and saves the file.
 * Hooks on the sleeper and the view act in mid-run to stop it, change a box or copy the journal.
 * Costs are compared with what the fake service billed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/platform.h"
#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "data/result_files.h"
#include "places/places_classic.h"
#include "places/places_prices.h"
#include "run/keyword_search.h"
#include "run/run_resume.h"
#include "run/scrape_run.h"
#include "sim/demo_data.h"
#include "sim/fake_places_service.h"
#include "support/fake_site.h"
#include "support/recording_view.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::read_file;
using testing::RecordingSleeper;
using testing::RecordingView;
using testing::TempDir;
using testing::write_file;

// The same key goes into the run and into find_run_journal when a test continues it.
constexpr const char* KEY = "AIzaSy-run-test-key-0123456789";

// Copies everything in `from` into the existing folder `to` (a recursive std::filesystem::copy
// onto an existing folder fails with MinGW's library).
void copy_contents(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Goes down folder by folder, creating each target folder before its contents are copied.
    // Files that already exist are overwritten, so the copy can be made onto a folder that is not
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const auto target = to / entry.path().filename();
        if (entry.is_directory()) {
            std::filesystem::create_directories(target);
            copy_contents(entry.path(), target);
        } else {
            std::filesystem::copy_file(entry.path(), target,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

// Holds what a run needs and outlives it. The setup keeps pointers to the members, so a test
// changes settings, sleeper or stop signal through the fixture and the next run sees it. Servers,
// files and environment variable are new for each test, because GoogleTest builds a fixture object
// per test.
class ScrapeRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The service must be listening before its base URL is read for the variable below.
        ASSERT_TRUE(places.start());
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());
        api_key.set(std::string(KEY));
        // The folder stands in for the program's own: results go under its data subfolder, while
        // the checkpoint, the journal and recovery files lie directly in it.
        setup.program_folder = dir.path();
        setup.settings = &settings;
        setup.api_key = &api_key;
        setup.no_email_cache = &cache;
        setup.sleeper = &sleeper;
        setup.stop = &stop;
    }
    // The fixture's plan, for `keywords` into `filename`.
    RunPlan plan_for(std::vector<std::string> keywords, std::string filename,
                     ResultFormat format = ResultFormat::json) const {
        // Reads run_plan at the time of the call, so a test sets the service, the budget or
        // records_from_search there before asking for a plan.
        return testing::plan_of(run_plan, std::move(keywords), std::move(filename), format);
    }
    void TearDown() override {
        // The variable belongs to the process, not to the test, so left set it would send a later
        // test to a server that has gone.
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    }

    // Places "<prefix>1".."<prefix>n" in one query, pages of 20.
    std::vector<std::string> add_places(const std::string& prefix, int first, int n) {
        // Numbers run from first to first + n - 1: add_places("f", 51, 5) gives f51 to f55. The
        // shown name uses the number without the prefix, so a1 and b1 are both "Negocio 1"; tests
        // that count titles must choose numbers that do not overlap. The review count is 10 + i,
        // which is why place 1 is logged with 11.
        std::vector<std::string> ids;
        for (int i = first; i < first + n; ++i) {
            std::string id = prefix + std::to_string(i);
            places.add_place({{"place_id", id},
                              {"name", "Negocio " + std::to_string(i)},
                              {"formatted_phone_number", "91 000 00 " + std::to_string(i)},
                              {"rating", 4.5},
                              {"user_ratings_total", 10 + i}});
            ids.push_back(id);
        }
        return ids;
    }
    // Cuts the ids into the pages the service will hand out: 45 ids give 20, 20 and 5. An empty
    // list gives no page at all.
    static std::vector<std::vector<std::string>> pages(const std::vector<std::string>& ids) {
        std::vector<std::vector<std::string>> out;
        for (std::size_t i = 0; i < ids.size(); i += 20) {
            out.emplace_back(ids.begin() + static_cast<long>(i),
                             ids.begin() + static_cast<long>(std::min(ids.size(), i + 20)));
        }
        return out;
    }
    // Replaces the runner, which stays alive afterwards so that hooks can look at it during the
    // run and the test after it. The view is the fixture's and is not cleared: lines of several
    // calls add up, so tests that compare two runs closely use a RecordingView of their own for
    // the second.
    void run(const std::vector<std::string>& keywords, const std::string& filename,
             const std::string& format = "json") {
        runner = std::make_unique<ScrapeRun>(
            plan_for(keywords, filename, *format_from_name(format)), setup, view);
        runner->run();
    }
    // Continues the run whose journal `folder` holds, with settings of its own, as a new start of
    // the program would.
    void resume_run_in(const std::filesystem::path& folder) {
        // Looks for the journal with the fixture's key, then rebuilds the settings from the plan
        // rather than from the fixture, so whatever the continued run needs must have been in the
        // journal. Sleeper, stop signal and cache are still shared through the copied setup. The
        // journal's lock is passed on to the run. A failed ASSERT leaves just this function, hence
        // the ASSERT_NO_FATAL_FAILURE around the calls.
        auto found = find_run_journal(folder, std::string(KEY));
        ASSERT_EQ(found.state, FoundJournal::State::resumable) << found.problem;
        SettingsStore resumed_settings;
        RunSetup resumed_setup = setup;
        resumed_setup.program_folder = folder;
        resumed_setup.settings = &resumed_settings;
        put_settings(*found.plan, resumed_settings);
        RecordingView resumed_view;
        ScrapeRun(*found.plan, resumed_setup, resumed_view).resume(found.contents, found.lock);
    }
    bool logged(const std::string& text) { return view.capture.contains(text); }
    int count_lines(const std::string& text) { return count_lines(text, view); }
    // Counts lines equal to the text from end to end; a line that merely begins with it does not
    // count.
    static int count_lines(const std::string& text, const RecordingView& shown) {
        int n = 0;
        for (const auto& line : shown.capture.lines()) {
            n += line == text;
        }
        return n;
    }

    // Members are destroyed from last to first: the runner goes before everything its setup points
    // at, and the folder goes last.
    TempDir dir;
    sim::FakePlacesService places;
    SettingsStore settings;
    ApiKeyHolder api_key;
    NoEmailCache cache;
    RecordingSleeper sleeper;
    StopSignal stop;
    RunSetup setup;
    RunPlan run_plan;  // what each run does besides its keywords and file
    RecordingView view;
    std::unique_ptr<ScrapeRun> runner;
};

TEST_F(ScrapeRunTest, TwoKeywordsSharingPlacesProcessEachPlaceOnce) {
    // The first query gives a1 to a3, the second a2, a3, b1 and b2. So 3 + 4 = 7 are found, two
    // are repeats, and five remain to be bought.
    auto a = add_places("a", 1, 3);
    auto b = add_places("b", 1, 2);
    places.add_query("restaurantes Madrid", {a});
    places.add_query("bares Madrid", {{a[1], a[2], b[0], b[1]}});

    run({"restaurantes Madrid", "bares Madrid"}, "madrid.json");

    // The quote is a ceiling for one keyword: three pages at $0.032 and 60 details at $0.017 make
    // 0.096 + 1.020 = $1.116, and twice that for both. It is printed before the first search, so
    // it cannot yet know that the queries share places or return so few.
    const std::vector<std::string> expected_start = {
        "🔍 Iniciando scraping para 2 palabras clave",
        "   1. restaurantes Madrid",
        "   2. bares Madrid",
        // The classic service, asked with the box "Incluir negocios sin local" on.
        "ℹ️ La API clásica no devuelve negocios sin local (fontaneros, cerrajeros... sin "
        "dirección en "
        "Maps): solo Places API (New) los incluye",
        "📋 Configurado para extraer TODOS los resultados disponibles",
        "⚠️ Nota: Google Places API limita a 60 resultados por búsqueda",
        "💡 Tip: Para más resultados, usa búsquedas específicas (ej: 'restaurantes Madrid Centro')",
        // Before buying: on the classic service, what 60 places each could cost at most.
        "🧾 Antes de comprar 'restaurantes Madrid': hasta 60 negocios nuevos · coste estimado "
        "$1.116",
        "🧾 Antes de comprar 'bares Madrid': hasta 60 negocios nuevos · coste estimado $1.116",
        "🧾 Antes de comprar: 120 negocios nuevos · coste estimado $2.232",
        "   ℹ️ Con la API clásica es un máximo: hay que pagar las páginas de búsqueda para "
        "saber "
        "qué negocios son nuevos",
        "\n🔎 Búsqueda 1/2: 'restaurantes Madrid'",
        "   📋 Encontrados: 3 negocios nuevos",
        "\n🔎 Búsqueda 2/2: 'bares Madrid'",
        "   📋 Encontrados: 4 negocios (2 duplicados omitidos)",
        "\n📊 Resumen de búsquedas:",
        "   Total encontrado: 7 negocios",
        "   Nuevos únicos: 5 negocios",
        "✨ Procesando 5 negocios...",
        "🔍 Procesando [1/5]: Negocio 1",
    };
    auto lines = view.capture.lines();
    // The size is asserted first because the loop indexes the lines directly. Just the opening is
    // compared in order; later lines are looked up one at a time.
    ASSERT_GE(lines.size(), expected_start.size());
    for (std::size_t i = 0; i < expected_start.size(); ++i) {
        EXPECT_EQ(lines[i], expected_start[i]) << i;
    }
    EXPECT_EQ(places.requests(sim::Endpoint::details).size(), 5u);
    EXPECT_EQ(runner->outcome(), RunOutcome::saved);
    EXPECT_TRUE(logged("💾 Datos guardados en: data/madrid.json"));
    EXPECT_TRUE(logged("🏁 Completado: 5 negocios nuevos procesados"));
    EXPECT_TRUE(logged("📊 Total en archivo: 5 negocios"));
    // Places found twice within the run are not "in the file".
    EXPECT_EQ(view.capture.lines().back(),
              "🆕 5 negocios nuevos · 0 ya estaban en el archivo (sin coste)");
    EXPECT_EQ(view.progress_texts.back(), "Completado: 5 negocios");
    EXPECT_EQ(view.progress_maximum, 5);
    EXPECT_EQ(view.progress_value, 5);
    EXPECT_EQ(view.finished, 1);
    EXPECT_EQ(view.files_changed_count, 1);
    // 2 search pages and 5 details, each counted; the run's own cost just before its last line.
    EXPECT_EQ(view.capture.call_types().size(), 7u);
    // Formatted with three decimals as the log does. Two pages and five details come to 0.064 +
    // 0.085 = $0.149.
    char cost_line[64];
    std::snprintf(cost_line, sizeof cost_line, "💵 Coste de esta ejecución: $%.3f",
                  view.capture.total_cost());
    // Read again because the copy above is compared from the front, while this check counts from
    // the end: the cost stands just before the closing line.
    lines = view.capture.lines();
    EXPECT_EQ(lines[lines.size() - 2], cost_line);

    // The detail lines of a place.
    EXPECT_TRUE(logged("✅ Datos extraídos para 'Negocio 1'"));
    EXPECT_TRUE(logged("   📞 Teléfono: 91 000 00 1"));
    EXPECT_TRUE(logged("   ⭐ Rating: 4.5 (11 reseñas)"));
}

TEST_F(ScrapeRunTest, AllPlacesAlreadyInTheFileEndWithoutSaving) {
    auto ids = add_places("p", 1, 3);
    places.add_query("cafeterías", {ids});
    // With this box on, the file itself holds the ids by which the second run recognises its
    // places.
    settings.set_field(FieldKey::place_id, true);
    run({"cafeterías"}, "cafe.json");
    ASSERT_EQ(runner->outcome(), RunOutcome::saved);
    // The bytes are kept so the end of the test can show that a run without new places leaves the
    // file untouched.
    const std::string saved = read_file(dir / "data" / "cafe.json");

    // A separate view: the fixture's already holds the lines and counters of the first run.
    RecordingView second;
    ScrapeRun again(plan_for({"cafeterías"}, "cafe.json", ResultFormat::json), setup, second);
    again.run();
    EXPECT_EQ(again.outcome(), RunOutcome::no_new_results);
    EXPECT_TRUE(second.capture.contains("📋 Se encontraron 3 registros existentes en el archivo"));
    EXPECT_TRUE(second.capture.contains("   📋 Encontrados: 3 negocios (3 duplicados omitidos)"));
    const auto lines = second.capture.lines();
    ASSERT_GE(lines.size(), 4u);
    // The classic service bills the page that shows the places are known: the closing lines
    // say so rather than call them free.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string>{
            "\nℹ️ Todos los negocios encontrados ya existen en el archivo",
            "💵 Coste de esta ejecución: $0.032",
            "ℹ️ Búsqueda facturada: 1 página, $0.032 (la API clásica cobra cada página, "
            "también las que solo traen negocios ya guardados: hay que pedirlas para "
            "encontrar los nuevos)",
            "🆕 0 negocios nuevos · 3 ya estaban en el archivo (no se volvieron a comprar)"}));
    EXPECT_NEAR(second.capture.total_cost(), 0.032, 1e-9);
    EXPECT_EQ(second.progress_texts.back(), "No hay nuevos resultados");
    EXPECT_EQ(second.finished, 1);
    // Nothing was written, so the view must not be told that the files changed, though it is still
    // told once that the run finished.
    EXPECT_EQ(second.files_changed_count, 0);
    EXPECT_EQ(read_file(dir / "data" / "cafe.json"), saved);
}

TEST_F(ScrapeRunTest, TheDefaultBoxesStillKnowTheFilesPlacesOnTheClassicService) {
    // The default boxes leave "Place ID" off: the file's index knows the places.
    auto ids = add_places("p", 1, 3);
    places.add_query("cafeterías", {ids});
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        const std::string file = std::string("cafe.") + format;
        RecordingView first;
        ScrapeRun(plan_for({"cafeterías"}, file, *format_from_name(format)), setup, first).run();
        const std::string saved = read_file(dir / "data" / file);
        // Confirms the premise: the ids are not in the result file, so the second run must know
        // them from elsewhere.
        EXPECT_EQ(saved.find("place_id"), std::string::npos);

        // Forgets the first run's requests, otherwise its three details requests would hide
        // whether the second made one.
        places.clear_requests();
        RecordingView second;
        ScrapeRun again(plan_for({"cafeterías"}, file, *format_from_name(format)), setup, second);
        again.run();
        EXPECT_EQ(again.outcome(), RunOutcome::no_new_results);
        EXPECT_TRUE(
            second.capture.contains("📋 Se encontraron 3 registros existentes en el archivo"));
        EXPECT_TRUE(
            second.capture.contains("   📋 Encontrados: 3 negocios (3 duplicados omitidos)"));
        EXPECT_EQ(read_file(dir / "data" / file), saved);
        // No free tier on the classic service: the search page is paid, no details are.
        EXPECT_TRUE(places.requests(sim::Endpoint::details).empty());

        // Two places more at the service: a third run adds exactly those.
        auto more = ids;
        for (const auto& id : add_places("q", 1, 2)) {
            // Both go in just after the first id, giving p1, q2, q1, p2, p3. New places in the
            // middle show that known ones are recognised by id and not by their position in the
            // list.
            more.insert(more.begin() + 1, id);
        }
        places.add_query("cafeterías", {more});
        places.clear_requests();
        RecordingView third;
        ScrapeRun(plan_for({"cafeterías"}, file, *format_from_name(format)), setup, third).run();
        EXPECT_TRUE(third.capture.contains("   📋 Encontrados: 5 negocios (3 duplicados omitidos)"));
        EXPECT_TRUE(third.capture.contains("📊 Total en archivo: 5 negocios"));
        // Two details requests for two new places: the three known ones are found again but not
        // bought again.
        EXPECT_EQ(places.requests(sim::Endpoint::details).size(), 2u);
        // Puts back the three-place list for the next format, whose first run would otherwise
        // already find five.
        places.add_query("cafeterías", {ids});
    }
}

TEST_F(ScrapeRunTest, AContinuedRunKeepsTheDayEachRecordWasBought) {
    places.add_query("q", pages(add_places("p", 1, 4)));
    FieldSelection fields = default_field_selection();
    // This box makes the file carry the purchase day, in the member "fecha".
    fields[static_cast<int>(FieldKey::fetched_at)] = true;
    settings.set_fields(fields);
    // The journal as a kill would leave it, once two places are done.
    std::string journal;
    // The hook runs at each wait. It copies the journal at the first wait with two finished
    // records and then leaves it alone, so later progress does not get into the copy. The check on
    // runner guards against a call before there is one.
    sleeper.on_sleep = [&](double) {
        if (journal.empty() && runner && runner->scraped_data().size() == 2) {
            journal = read_file(dir / RUN_JOURNAL_FILE_NAME);
        }
    };
    run({"q"}, "dias.json");
    ASSERT_FALSE(journal.empty());
    // Taken from the saved file, so the text searched for is written the way the program writes
    // dates.
    const std::string today =
        nlohmann::json::parse(read_file(dir / "data" / "dias.json"))[0].at("fecha");
    // Bought on another day, continued today.
    const std::string bought = "2001-02-03";
    // Changes each occurrence in the journal, searching on from the spot just replaced. The loop
    // ends because the replacement is not the date being looked for, and both have ten characters.
    for (auto at = journal.find(today); at != std::string::npos; at = journal.find(today, at)) {
        journal.replace(at, today.size(), bought);
    }
    TempDir other;
    write_file(other / RUN_JOURNAL_FILE_NAME, journal);
    ASSERT_NO_FATAL_FAILURE(resume_run_in(other.path()));

    std::vector<std::string> days;
    for (const auto& record : nlohmann::json::parse(read_file(other / "data" / "dias.json"))) {
        days.push_back(record.at("fecha"));
    }
    // Two records come from the journal and keep its date; the other two are bought by the
    // continued run and get today's. A run that stamped the day on saving would give four equal
    // dates.
    EXPECT_EQ(days, (std::vector<std::string>{bought, bought, today, today}));
}

// A search that finds nothing ends without creating a file, and still reports its cost, since the
// search itself was made. That line is compared by its beginning, leaving the amount open; rfind
// with position 0 is a test for a prefix.
TEST_F(ScrapeRunTest, NothingFoundForAnyKeyword) {
    run({"nada"}, "nada.json");
    EXPECT_EQ(runner->outcome(), RunOutcome::no_new_results);
    EXPECT_TRUE(logged("🔍 Iniciando scraping para: nada"));
    EXPECT_TRUE(logged("❌ No se encontraron resultados para 'nada'"));
    const auto lines = view.capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "\n❌ No se encontraron negocios para ninguna búsqueda");
    EXPECT_EQ(lines[lines.size() - 2].rfind("💵 Coste de esta ejecución: $", 0), 0u);
    EXPECT_EQ(lines.back(), "🆕 0 negocios nuevos · 0 ya estaban en el archivo (sin coste)");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "nada.json"));
}

TEST_F(ScrapeRunTest, TwelvePlacesPaceCheckpointAndPauseInBatches) {
    places.add_query("q", pages(add_places("p", 1, 12)));
    bool checkpoint_seen_after_ten = false;
    // There are two waits while ten records are held, the request delay and the batch pause. The
    // |= keeps a sighting at either of them. Looking from inside the run is needed because the
    // checkpoint is gone once the file has been saved.
    sleeper.on_sleep = [&](double) {
        if (runner && runner->scraped_data().size() == 10) {
            checkpoint_seen_after_ten |= std::filesystem::exists(dir / ".scraper_checkpoint.json");
        }
    };
    run({"q"}, "doce.json");

    EXPECT_TRUE(checkpoint_seen_after_ten);
    EXPECT_EQ(count_lines("💾 Checkpoint guardado: 10 registros procesados"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / ".scraper_checkpoint.json"));

    // Waits: one request delay after every place, a batch pause after places 5 and 10.
    auto waits = sleeper.waits();
    // Twelve delays and two pauses. An ASSERT, since the positions below mean nothing with another
    // count.
    ASSERT_EQ(waits.size(), 14u);
    std::vector<int> pause_positions;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Ten seconds separates the two kinds: delays reach at most 3 and pauses start at 10.
        if (waits[i] >= 10.0) {
            EXPECT_LE(waits[i], 15.0);
            pause_positions.push_back(static_cast<int>(i));
        } else {
            EXPECT_GE(waits[i], 1.5);
            EXPECT_LE(waits[i], 3.0);
        }
    }
    // Waits 0 to 4 follow places 1 to 5, so the first pause is number 5; waits 6 to 10 follow
    // places 6 to 10, and the second pause is number 11.
    EXPECT_EQ(pause_positions, (std::vector<int>{5, 11}));
    int pause_lines = 0;
    for (const auto& line : view.capture.lines()) {
        // The line ends in "s" because the length in seconds is shown. The prefix is tested first,
        // so back() is not called on an empty line.
        pause_lines += line.rfind("⏳ Pausa entre lotes: ", 0) == 0 && line.back() == 's';
    }
    EXPECT_EQ(pause_lines, 2);
}

TEST_F(ScrapeRunTest, FileTotalCountsStoredAndNewPlaces) {
    // The stored records need their ids in the file. These are old0 to old39 and the found ones n1
    // to n15, so none counts as a duplicate.
    settings.set_field(FieldKey::place_id, true);
    std::vector<BusinessData> stored;
    for (int i = 0; i < 40; ++i) {
        BusinessData record;
        record.title = "Viejo " + std::to_string(i);
        record.place_id = "old" + std::to_string(i);
        stored.push_back(record);
    }
    CaptureLog ignore;
    // Written through a log of its own, so the preparation leaves no line in the view being
    // checked.
    save_data_to_csv(dir / "data" / "lista.csv", stored, settings.fields(), false, ignore);
    places.add_query("q", pages(add_places("n", 1, 15)));

    run({"q"}, "lista.csv", "csv");
    EXPECT_TRUE(logged("📋 Se encontraron 40 registros existentes en el archivo"));
    EXPECT_TRUE(logged("📊 Total en archivo: 55 negocios"));
    std::string csv = read_file(dir / "data" / "lista.csv");
    int rows = 0;
    // Counts line ends, stepping over the two characters of each match. It equals the number of
    // rows as long as no value contains a line break, which holds for these records: 1 header, 40
    // old and 15 new make 56.
    for (std::size_t p = 0; (p = csv.find("\r\n", p)) != std::string::npos; p += 2) {
        ++rows;
    }
    EXPECT_EQ(rows, 1 + 40 + 15);
}

TEST_F(ScrapeRunTest, StopDuringTheDetailPhaseSavesWhatItHas) {
    places.add_query("q", pages(add_places("p", 1, 8)));
    sleeper.on_sleep = [&](double) {
        // The stop is requested in the wait after the third place, before the fourth is asked for.
        // The run must end there, yet close normally: three details requests out of eight places,
        // and a saved file with those three.
        if (runner->scraped_data().size() == 3) {
            stop.request_stop();
        }
    };
    run({"q"}, "parada.json");
    EXPECT_EQ(runner->outcome(), RunOutcome::saved);
    EXPECT_EQ(places.requests(sim::Endpoint::details).size(), 3u);
    EXPECT_TRUE(logged("🏁 Completado: 3 negocios nuevos procesados"));
    EXPECT_EQ(view.progress_texts.back(), "Completado: 3 negocios");
    std::string json = read_file(dir / "data" / "parada.json");
    EXPECT_NE(json.find("Negocio 3"), std::string::npos);
    EXPECT_EQ(json.find("Negocio 4"), std::string::npos);
}

// Checks how the four pacing boxes are read, including zero, unreadable text and a decimal comma,
// by looking at the waits that result. Zero and unreadable text are not treated alike: a minimum
// of "0" gives 1.5 while "x" gives 2.0.
TEST_F(ScrapeRunTest, DelayAndBatchSettingsWithTheirFallbacks) {
    struct Case {
        const char *min, *max, *size, *delay;
        double expected_wait;  // every request delay; -1: between 2.0 and 3.0
        int pauses;            // of 6 places
        double pause_low;      // a pause lies between this and 5 s more
    } cases[] = {
        {"0", "1.5", "5", "10", 1.5, 1, 10.0},      // a minimum of 0 behaves as 1.5
        {"2", "0", "5", "10", -1, 1, 10.0},         // a maximum of 0 behaves as 3.0
        {"x", "3", "5", "10", 2.0, 1, 10.0},        // unreadable: 2.0
        {"1,5", "1.5", "2", "0", 1.5, 2, 10.0},     // decimal comma; batch delay 0 behaves as 10
        {"1.5", "1.5", "0", "30", 1.5, 1, 30.0},    // batch size 0 behaves as 5
        {"1.5", "1.5", "abc", "30", 1.5, 1, 10.0},  // unreadable batch setting: 5 and 10.0
    };
    // Six places show the batch rule: size 5 pauses once, after place 5; size 2 pauses after 2 and
    // 4 but not after 6, since nothing follows the last place.
    places.add_query("q", pages(add_places("p", 1, 6)));
    for (const auto& c : cases) {
        settings.set_text(Setting::min_delay, c.min);
        settings.set_text(Setting::max_delay, c.max);
        settings.set_text(Setting::batch_size, c.size);
        settings.set_text(Setting::batch_delay, c.delay);
        // A new sleeper for each row, so the waits of the rows are not mixed.
        RecordingSleeper waits;
        setup.sleeper = &waits;
        RecordingView v;
        // The file name is made from the minimum and the batch size, which together differ in each
        // row. With a shared file the second row would find its places already saved and wait for
        // nothing.
        ScrapeRun r(
            plan_for({"q"}, std::string("f") + c.min + c.size + ".json", ResultFormat::json), setup,
            v);
        r.run();
        int pauses = 0;
        for (double w : waits.waits()) {
            if (w >= 10.0) {
                ++pauses;
                EXPECT_GE(w, c.pause_low);
                EXPECT_LE(w, c.pause_low + 5.0);
            } else if (c.expected_wait > 0) {
                // An exact value can be expected because these rows leave no range to draw from:
                // the lower and upper limits coincide, or the minimum was unreadable.
                EXPECT_DOUBLE_EQ(w, c.expected_wait) << c.min << " " << c.max;
            } else {
                EXPECT_GE(w, 2.0);
                EXPECT_LE(w, 3.0);
            }
        }
        // One delay for each place, the last included, plus the pauses.
        EXPECT_EQ(waits.waits().size(), 6u + pauses);
        EXPECT_EQ(pauses, c.pauses) << c.min << " " << c.size;
    }
}

// A limit of 12 is simply announced; 80 also brings the warning, because a search gives 60 at
// most; text that is no number means no limit. The lines are checked by position, so their order
// is part of what is tested.
TEST_F(ScrapeRunTest, LimitAnnouncements) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"12", {"📋 Configurado para extraer hasta 12 resultados"}},
        {"80",
         {"📋 Configurado para extraer hasta 80 resultados",
          "⚠️ Nota: Google Places API limita a 60 resultados por búsqueda",
          "💡 Tip: Para más resultados, usa búsquedas específicas por ubicación o tipo",
          "   Ejemplo: 'restaurantes Madrid Centro', 'restaurantes Madrid Norte', etc."}},
        {"muchos",
         {"📋 Configurado para extraer TODOS los resultados disponibles",
          "⚠️ Nota: Google Places API limita a 60 resultados por búsqueda"}},
    };
    for (const auto& c : cases) {
        settings.set_text(Setting::max_results, c.text);
        RecordingView v;
        ScrapeRun r(plan_for({"nada"}, "x.json", ResultFormat::json), setup, v);
        r.run();
        auto lines = v.capture.lines();
        // The keyword, then the classic service's note on businesses without a shop.
        ASSERT_GE(lines.size(), 2 + c.lines.size());
        EXPECT_EQ(lines[1].rfind("ℹ️ La API clásica no devuelve negocios sin local", 0), 0u);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[2 + i], c.lines[i]) << c.text;
        }
        // Then the quote: the keyword's, the total and the note that it is a ceiling.
        ASSERT_GE(lines.size(), 6 + c.lines.size());
        EXPECT_EQ(lines[2 + c.lines.size()].rfind("🧾 Antes de comprar 'nada': hasta ", 0), 0u);
        EXPECT_EQ(lines[3 + c.lines.size()].rfind("🧾 Antes de comprar: ", 0), 0u);
        EXPECT_EQ(lines[5 + c.lines.size()].rfind("❌ No se encontraron resultados", 0), 0u);
    }
}

// The address is on /contact while the listed web site is /es/, so the lookup has to go beyond the
// page it is given. The second place has no web site and must pass through without hindering the
// first.
TEST_F(ScrapeRunTest, EmailLookupFillsTheRecord) {
    testing::FakeSite site;
    site.page("/contact", "<footer>Escríbenos: hola@bar-pepe.es</footer>");
    site.start();
    places.add_place(
        {{"place_id", "w1"}, {"name", "Bar Pepe"}, {"website", site.base_url() + "/es/"}});
    places.add_place({{"place_id", "w2"}, {"name", "Sin Web"}});
    places.add_query("bares", {{"w1", "w2"}});
    settings.set_field(FieldKey::email, true);

    run({"bares"}, "bares.json");
    EXPECT_TRUE(logged("   🔍 Buscando email en: " + site.base_url() + "/es/"));
    EXPECT_TRUE(logged("   📧 Email encontrado: hola@bar-pepe.es"));
    EXPECT_TRUE(logged("   📧 Email: hola@bar-pepe.es"));
    std::string json = read_file(dir / "data" / "bares.json");
    EXPECT_NE(json.find("\"email\": \"hola@bar-pepe.es\""), std::string::npos);
    site.stop();
}

TEST_F(ScrapeRunTest, FailedSaveKeepsTheCheckpointAndWritesARecoveryFile) {
    // Ten places, because that is when a checkpoint is written; with fewer there would be none to
    // keep.
    places.add_query("q", pages(add_places("p", 1, 10)));
    // A folder with the name of the result file makes the save fail on any platform, without
    // touching permissions.
    std::filesystem::create_directories(dir / "data" / "ocupado.json");  // a folder, not a file
    run({"q"}, "ocupado.json");

    EXPECT_EQ(runner->outcome(), RunOutcome::save_failed);
    bool error_line = false;
    std::string recovery_line;
    for (const auto& line : view.capture.lines()) {
        error_line |= line.rfind("❌ Error guardando datos: ", 0) == 0;
        if (line.rfind("💾 Datos recuperados guardados en: ", 0) == 0) {
            recovery_line = line;
        }
    }
    EXPECT_TRUE(error_line);
    ASSERT_FALSE(recovery_line.empty());
    // The path is whatever follows the first ": " of the line, so the test does not need to know
    // how the recovery file is named.
    std::filesystem::path recovery = recovery_line.substr(recovery_line.find(": ") + 2);
    EXPECT_EQ(recovery.parent_path(), dir.path());
    // The last place is in it, so the recovery file was written from the finished records and did
    // not stop short.
    EXPECT_NE(read_file(recovery).find("Negocio 10"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / ".scraper_checkpoint.json"));
    EXPECT_FALSE(logged("💾 Datos guardados en: data/ocupado.json"));
    EXPECT_EQ(view.progress_texts.back(), "Error al guardar los datos");
    EXPECT_EQ(view.finished, 1);
}

TEST_F(ScrapeRunTest, FailedDetailsCostOnlyThatPlace) {
    auto ids = add_places("p", 1, 3);
    places.add_query("q", {ids});
    // Fails one request, the first, so the two that follow must still be made and saved. Because
    // some details arrived, places_failed() stays false and the run does not count as an outage.
    places.fail_next(sim::Fault::http(500), sim::Endpoint::details);
    run({"q"}, "fallo.json");
    EXPECT_TRUE(logged("❌ No se pudieron obtener detalles para 'Negocio 1'"));
    EXPECT_TRUE(logged("🏁 Completado: 2 negocios nuevos procesados"));
    EXPECT_EQ(sleeper.waits().size(), 3u);  // the delay follows failed places too
    EXPECT_FALSE(runner->places_failed());
}

// Every field but those found on the web site, which are not Places fields.
FieldSelection every_field_but_email() {
    // The braces start every field as off; the table then switches on those that do not come from
    // the web site. A field added to the table is thus included without a change here.
    FieldSelection fields{};
    for (const auto& info : FIELD_TABLE) {
        fields[static_cast<int>(info.key)] = !is_site_field(info.key);
    }
    return fields;
}

// The dollars the stand-in billed, at the price list's rates.
double billed_by_service(const sim::FakePlacesService& service) {
    // Adds up the requests by the price of their SKU, given per thousand: 35 there is $0.035 for
    // one. Requests without a SKU were not billed and are skipped.
    double total = 0.0;
    for (const auto& request : service.requests()) {
        if (!request.sku.empty()) {
            const SkuPrice* price = find_price(request.sku);
            // EXPECT and not ASSERT, because ASSERT returns without a value and so does not
            // compile in a function that returns a double. The line below therefore still has to
            // cope with a null price.
            EXPECT_NE(price, nullptr) << request.sku;
            total += price != nullptr ? price->usd_per_1000 / 1000.0 : 0.0;
        }
    }
    return total;
}

// The requests the stand-in billed at a price above zero.
std::size_t paid_requests(const sim::FakePlacesService& service) {
    // A request can have a SKU and still cost nothing, as the pages with identifiers only do, so
    // having a SKU is not enough to count as paid.
    std::size_t paid = 0;
    for (const auto& request : service.requests()) {
        const SkuPrice* price = request.sku.empty() ? nullptr : find_price(request.sku);
        paid += price != nullptr && price->usd_per_1000 > 0.0;
    }
    return paid;
}

TEST_F(ScrapeRunTest, SearchOnlyFilesEqualTheDetailsFilesOnEachService) {
    sim::load_demo_data(places, sim::demo_data(8089));
    // The classic search returns fewer fields than its details. The comparison is limited to those
    // it carries, since a file made from search alone could not hold the others and the two would
    // differ.
    FieldSelection classic_fields{};
    for (const auto& info : FIELD_TABLE) {
        classic_fields[static_cast<int>(info.key)] =
            !is_site_field(info.key) && classic_search_carries(info.key);
    }
    struct Case {
        PlacesService service;
        FieldSelection fields;
        const char* format;
    };
    const Case cases[] = {
        {PlacesService::places_new, every_field_but_email(), "json"},
        {PlacesService::places_new, every_field_but_email(), "csv"},
        {PlacesService::legacy, classic_fields, "json"},
        {PlacesService::legacy, classic_fields, "csv"},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.service == PlacesService::legacy ? "clasico" : "new") + "." + c.format;
        SCOPED_TRACE(name);
        settings.set_fields(c.fields);
        run_plan.service = c.service;
        // Both arrays are indexed by the bool from_search: 0 is the run through details, 1 the run
        // from search.
        std::string files[2];
        std::size_t details_requests[2];
        for (bool from_search : {false, true}) {
            places.clear_requests();
            run_plan.records_from_search = from_search;
            // Two names, otherwise the second run would find its places already in the file and
            // buy nothing.
            const std::string file = std::string(from_search ? "busqueda-" : "detalles-") + name;
            run({sim::DEMO_CITY_QUERY}, file, c.format);
            ASSERT_EQ(runner->outcome(), RunOutcome::saved) << view.capture.joined();
            files[from_search] = read_file(dir / "data" / file);
            // Both endpoints are added, so the same check works for either service.
            details_requests[from_search] = places.requests(sim::Endpoint::details).size() +
                                            places.requests(sim::Endpoint::new_details).size();
        }
        EXPECT_EQ(details_requests[0], 60u);
        EXPECT_EQ(details_requests[1], 0u);
        EXPECT_EQ(files[1], files[0]);
        // Two empty files would be equal as well; a name from the demo data shows there is real
        // content.
        EXPECT_NE(files[1].find("Arrocería"), std::string::npos);
    }
}

TEST_F(ScrapeRunTest, NewServiceRunOfThirtyFivePlacesMakesOnlyThreeSearchRequests) {
    // The prefixes differ but the numbers overlap, so "Negocio 7" exists once in each query, which
    // is what the count of two lines below relies on. Pages: 25 places make two and 10 make one,
    // three in all.
    const auto centro = add_places("c", 1, 25);
    const auto norte = add_places("n", 1, 10);
    places.add_query("restaurantes Centro", pages(centro));
    places.add_query("restaurantes Norte", pages(norte));
    settings.set_fields(every_field_but_email());
    // Short delays are set, though none should be used: the records come with the search pages, so
    // no wait is expected at all.
    settings.set_text(Setting::min_delay, "1");
    settings.set_text(Setting::max_delay, "1");
    settings.set_text(Setting::batch_delay, "5");
    run_plan.service = PlacesService::places_new;

    run({"restaurantes Centro", "restaurantes Norte"}, "treinta.json");
    ASSERT_EQ(runner->outcome(), RunOutcome::saved) << view.capture.joined();
    // Three pages counted with identifiers only (free) before the three bought.
    EXPECT_EQ(places.requests(sim::Endpoint::new_text_search).size(), 6u);
    EXPECT_EQ(places.requests().size(), 6u);
    EXPECT_EQ(paid_requests(places), 3u);
    EXPECT_TRUE(logged("🏁 Completado: 35 negocios nuevos procesados"));
    EXPECT_EQ(count_lines("✅ Datos extraídos para 'Negocio 7'"), 2);  // one in each query
    EXPECT_TRUE(logged("🔍 Procesando [35/35]: Negocio 10"));
    EXPECT_TRUE(logged("   📞 Teléfono: 91 000 00 7"));
    // No Places request after any place: nothing to pace, not even a batch pause.
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_FALSE(logged("⏳ Pausa entre lotes: "));
    // The usage line's cost is the price list's for what the service billed.
    const double billed = billed_by_service(places);
    EXPECT_NEAR(billed, 3 * 0.035, 1e-9);
    EXPECT_NEAR(view.capture.total_cost(), billed, billed * 0.01);
    EXPECT_EQ(view.capture.call_types().size(), 6u);

    // The same places through Place Details give the same file.
    const std::string search_only = read_file(dir / "data" / "treinta.json");
    // A different way of getting the records and a new file name, so the run buys the 35 places
    // again instead of recognising them.
    run_plan.records_from_search = false;
    run({"restaurantes Centro", "restaurantes Norte"}, "treinta-detalles.json");
    EXPECT_EQ(read_file(dir / "data" / "treinta-detalles.json"), search_only);
}

// Before anything is bought the run says how many new places it will buy and for how much; the
// stand-in's bill then agrees within 5 % and one page.
TEST_F(ScrapeRunTest, TheQuoteBeforeBuyingIsWhatTheKeywordRunBills) {
    const auto centro = add_places("c", 1, 25);
    const auto norte = add_places("n", 1, 10);
    // The 25 of "centro" and then t1 to t30: 55 places in pages of 20, 20 and 15.
    auto todo = centro;
    const auto more = add_places("t", 1, 30);
    todo.insert(todo.end(), more.begin(), more.end());
    places.add_query("centro", pages(centro));
    places.add_query("norte", pages(norte));
    places.add_query("todo", pages(todo));  // the 25 of "centro" first, then 30 more
    settings.set_fields(every_field_but_email());
    run_plan.service = PlacesService::places_new;
    struct Case {
        const char* name;
        std::vector<std::string> first;  // an earlier run into the same file
        std::vector<std::string> keywords;
        bool from_search;
        std::size_t places;  // new places bought
        std::size_t pages;   // search pages bought with the fields
        std::size_t free;    // pages counted with identifiers only, each once
    };
    const Case cases[] = {
        {"pages", {}, {"centro", "norte"}, true, 35, 3, 3},
        // Details give every field: no page is worth buying, for either keyword.
        {"details", {}, {"centro", "todo"}, false, 55, 0, 5},
        {"re-run", {"centro"}, {"todo"}, true, 30, 3, 3},
        {"re-run with details", {"centro"}, {"todo"}, false, 30, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_plan.records_from_search = c.from_search;
        // A file for each row, so that no row starts with places bought by another.
        const std::string file = std::string("cotizado-") + c.name + ".json";
        if (!c.first.empty()) {
            RecordingView earlier;
            ScrapeRun(plan_for(c.first, file), setup, earlier).run();
        }
        // Cleared after the earlier run, so the bill below is that of the quoted run alone.
        places.clear_requests();
        RecordingView v;
        // An impossible figure to start with: if the total line never appears, the check for zero
        // fails instead of passing by default.
        std::size_t paid_at_quote = 1000;
        v.on_line = [&](const std::string& line) {
            // The colon picks out the total; the lines for single keywords go on with a quotation
            // mark instead. At that moment nothing may have been paid, though free pages have been
            // requested.
            if (line.starts_with("🧾 Antes de comprar: ")) {
                paid_at_quote = paid_requests(places);
            }
        };
        ScrapeRun r(plan_for(c.keywords, file), setup, v);
        r.run();
        ASSERT_EQ(r.outcome(), RunOutcome::saved) << v.capture.joined();
        const auto quoted = v.quoted();
        ASSERT_TRUE(quoted) << v.capture.joined();
        EXPECT_EQ(paid_at_quote, 0u);
        EXPECT_EQ(v.count_starting("🧾 Antes de comprar '"), static_cast<int>(c.keywords.size()));
        EXPECT_EQ(quoted->places, c.places);
        EXPECT_TRUE(v.capture.contains("🏁 Completado: " + std::to_string(c.places) +
                                       " negocios nuevos procesados"));
        std::size_t free = 0;
        const auto searches = places.requests(sim::Endpoint::new_text_search);
        for (const auto& search : searches) {
            // Free pages are told by their SKU, since they use the same endpoint as the bought
            // ones. What remains after subtracting them is the number of pages paid for.
            free += search.sku == "Text Search Essentials (IDs Only)";
        }
        EXPECT_EQ(free, c.free);
        EXPECT_EQ(searches.size() - free, c.pages);
        const double billed = billed_by_service(places);
        EXPECT_GT(billed, 0.0);
        // Five per cent of the bill plus one page at $0.035. For a bill of $0.105 the quote may be
        // off by $0.040.
        EXPECT_LE(std::abs(quoted->cost - billed), 0.05 * billed + 0.035)
            << quoted->cost << " vs " << billed;
        // Above the setting ($1.00 by default) the view was asked once, with the same figures.
        ASSERT_EQ(v.questions.size(), quoted->cost > 1.0 ? 1u : 0u);
        if (!v.questions.empty()) {
            EXPECT_EQ(v.questions.front().places, quoted->places);
            // The quote is printed with three decimals, so it may differ from the exact estimate
            // by half a thousandth.
            EXPECT_NEAR(v.questions.front().estimate, quoted->cost, 0.0005);
            EXPECT_DOUBLE_EQ(v.questions.front().threshold, 1.0);
        }
    }
}

// Pages can be bought from the first onward only. For each number of pages the cost is that of the
// pages plus Details for the new places on the pages after them, and the cheapest number wins, the
// smaller one on a tie.
TEST(PagesToBuy, TheCheapestOfPagesWithTheFieldsAndDetailsPerPlace) {
    struct Case {
        std::vector<int> new_per_page;
        double page;
        double details;
        int pages;
    };
    // For {2, 0, 3} at 0.035 and 0.020: no page costs 5 x 0.020 = 0.100, one page 0.035 + 0.060 =
    // 0.095, two 0.130 and three 0.105, so one is bought. For {4, 0, 0} at 0.020 and 0.005, none
    // and one both cost 0.020, so none is.
    const Case cases[] = {
        {{0, 0, 0}, 0.035, 0.020, 0},
        {{1, 0, 0}, 0.035, 0.020, 0},  // one place: Details is cheaper than a page
        {{2, 0, 0}, 0.035, 0.020, 1},  // two on the first page: the page
        {{0, 0, 2}, 0.035, 0.020, 0},  // the third page costs three
        {{2, 0, 3}, 0.035, 0.020, 1},  // the first page, then three by Details
        {{20, 20, 2}, 0.035, 0.020, 3},
        {{0, 20, 0}, 0.035, 0.020, 2},
        {{6, 0, 0}, 0.032, 0.005, 0},  // Details at the Essentials price
        {{7, 0, 0}, 0.032, 0.005, 1},
        {{4, 0, 0}, 0.020, 0.005, 0},  // a tie goes to Details: no page more than needed
        {{}, 0.035, 0.020, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pages_to_buy(c.new_per_page, c.page, c.details), c.pages)
            << ::testing::PrintToString(c.new_per_page) << " " << c.page << " " << c.details;
    }
}

// The place ids the details requests of `service` asked for, in order.
std::vector<std::string> details_asked(const sim::FakePlacesService& service) {
    // The classic service takes the id as a parameter, the new one as the last part of the path.
    // The classic ones are listed first, which keeps the order of asking as long as a test clears
    // the requests between services. A request without an id stays in the list as empty text, so
    // the count remains right.
    std::vector<std::string> ids;
    for (const auto& request : service.requests(sim::Endpoint::details)) {
        ids.push_back(request.param("place_id").value_or(""));
    }
    for (const auto& request : service.requests(sim::Endpoint::new_details)) {
        ids.push_back(request.path.substr(request.path.rfind('/') + 1));
    }
    return ids;
}

// The place_id members of a JSON result file, in order.
std::vector<std::string> ids_in_file(const std::filesystem::path& path) {
    std::vector<std::string> ids;
    // at() throws when the member is missing, so the file must have been written with the "Place
    // ID" box on.
    for (const auto& record : nlohmann::json::parse(read_file(path))) {
        ids.push_back(record.at("place_id").get<std::string>());
    }
    return ids;
}

// Takes its list by value, so the caller's stays in its order. For comparisons in which the order
// of the file does not matter.
std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(ScrapeRunTest, AServiceRepeatingPlacesGivesEachOncePaidOnce) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        std::optional<std::size_t> loop_to;  // the page the last one's token leads back to
        std::size_t places;                  // distinct: r1..rN
        std::size_t search_requests;         // on Places API (New), its free count's
        std::size_t bought_pages;            // on Places API (New), the pages then bought
    };
    // Both ends are included: ids(19, 30) gives twelve ids.
    const auto ids = [](int first, int last) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) {
            out.push_back("r" + std::to_string(i));
        }
        return out;
    };
    add_places("r", 1, 40);
    // Builds r1 to r5, r2 again, r6 to r30 and a second r30: 32 entries, cut below into pages of
    // 20 and 12. One repeat falls within the first page and the other at the end of the last.
    std::vector<std::string> repeated_twice = ids(1, 30);
    repeated_twice.insert(repeated_twice.begin() + 5, "r2");
    repeated_twice.push_back("r30");
    // A looping token costs one request more: with a single page leading to itself, the page is
    // asked for twice before the repeat is noticed, and with two pages leading back there are
    // three requests. The pages bought do not grow with it: 1 and 2.
    const Case cases[] = {
        {"pages that overlap", {ids(1, 20), ids(19, 30)}, std::nullopt, 30, 2, 2},
        {"places listed twice",
         {{repeated_twice.begin(), repeated_twice.begin() + 20},
          {repeated_twice.begin() + 20, repeated_twice.end()}},
         std::nullopt,
         30,
         2,
         2},
        {"a token leading to its own page", {ids(1, 20)}, 0, 20, 2, 1},
        {"a token leading back", {ids(1, 20), ids(21, 40)}, 0, 40, 3, 2},
    };
    settings.set_field(FieldKey::place_id, true);
    int runs = 0;
    for (const PlacesService service : {PlacesService::legacy, PlacesService::places_new}) {
        run_plan.service = service;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(service == PlacesService::legacy ? "classic: " : "new: ") +
                         c.name);
            places.add_query(c.name, c.pages);
            // Set after the query, whose last page then carries a token for the given page instead
            // of ending the list.
            if (c.loop_to) {
                places.loop_query(c.name, *c.loop_to);
            }
            places.clear_requests();
            // A file of its own for each run.
            const std::string file = "repetidos-" + std::to_string(++runs) + ".json";
            RecordingView shown;
            ScrapeRun once(plan_for({c.name}, file), setup, shown);
            once.run();
            ASSERT_EQ(once.outcome(), RunOutcome::saved);

            EXPECT_TRUE(shown.capture.contains("   Nuevos únicos: " + std::to_string(c.places) +
                                               " negocios"));
            // Compared in order, without sorting: a place keeps the position where it was first
            // seen.
            EXPECT_EQ(ids_in_file(dir / "data" / file), ids(1, static_cast<int>(c.places)));
            const auto details = details_asked(places);
            // A set drops repeats, so equal sizes mean that no place was asked for twice.
            EXPECT_EQ(std::set<std::string>(details.begin(), details.end()).size(), details.size());
            const auto searches =
                places.requests(service == PlacesService::legacy ? sim::Endpoint::text_search
                                                                 : sim::Endpoint::new_text_search);
            std::size_t free = 0;
            for (const auto& search : searches) {
                free += search.sku == "Text Search Essentials (IDs Only)";
            }
            if (service == PlacesService::legacy) {
                EXPECT_EQ(searches.size(), c.search_requests);
            } else {
                // The free count pages as the classic search does; only the pages worth buying
                // are then bought, and never paged past.
                EXPECT_EQ(free, c.search_requests);
                EXPECT_EQ(searches.size() - free, c.bought_pages);
            }
            // One warning even on the new service, where the search is paged for the free count
            // and pages are then bought.
            EXPECT_EQ(count_lines("⚠️ El servicio repitió un token de página para '" +
                                      std::string(c.name) + "': se dejan de pedir páginas",
                                  shown),
                      c.loop_to ? 1 : 0);
            EXPECT_NEAR(shown.capture.total_cost(), billed_by_service(places), 1e-9);
        }
    }
}

TEST_F(ScrapeRunTest, ARerunBuysANewPlaceListedTwiceOnce) {
    const auto known = add_places("p", 1, 5);
    const auto fresh = add_places("f", 6, 1);
    settings.set_field(FieldKey::place_id, true);
    for (const PlacesService service : {PlacesService::legacy, PlacesService::places_new}) {
        SCOPED_TRACE(service == PlacesService::legacy ? "classic" : "new");
        run_plan.service = service;
        const std::string file = service == PlacesService::legacy ? "c.json" : "n.json";
        // Sets the query back to the five known places for the second service, since the lines
        // below replace it with the longer list.
        places.add_query("q", {known});
        run({"q"}, file);
        ASSERT_EQ(runner->outcome(), RunOutcome::saved);

        // The new place twice on the first page, once more on the second.
        places.add_query("q", {{known[0], fresh[0], known[1], fresh[0], known[2]},
                               {known[3], fresh[0], known[4]}});
        places.clear_requests();
        RecordingView shown;
        ScrapeRun again(plan_for({"q"}, file), setup, shown);
        again.run();
        ASSERT_EQ(again.outcome(), RunOutcome::saved);
        EXPECT_TRUE(shown.capture.contains("   Nuevos únicos: 1 negocios"));
        // At most one, because the place may also come with a bought search page; what is ruled
        // out is paying Details for it twice.
        EXPECT_LE(details_asked(places).size(), 1u);
        EXPECT_EQ(sorted(ids_in_file(dir / "data" / file)),
                  sorted({"f6", "p1", "p2", "p3", "p4", "p5"}));
        EXPECT_TRUE(shown.capture.contains("📊 Total en archivo: 6 negocios"));
        EXPECT_NEAR(shown.capture.total_cost(), billed_by_service(places), 1e-9);
    }
}

TEST_F(ScrapeRunTest, IdsWithLineBreaksAreKnownOnEveryRerun) {
    // An odd service may hand out ids with line breaks in them: the file must still know them.
    const std::vector<std::string> ids = {"p1", "odd\r\n2", "odd\n3", "p\\4"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        places.add_place({{"place_id", ids[i]}, {"name", "Negocio " + std::to_string(i + 1)}});
    }
    places.add_query("q", {ids});
    struct Case {
        PlacesService service;
        const char* format;
        bool place_id_box;
    };
    // The box decides where the ids are kept: with it on they are in the file, with it off they
    // must be known by other means. The service, the box and the format all go into the file name,
    // so no row meets the file of another.
    const std::vector<Case> cases = {
        {PlacesService::legacy, "json", false},    {PlacesService::places_new, "json", false},
        {PlacesService::places_new, "csv", false}, {PlacesService::legacy, "csv", true},
        {PlacesService::places_new, "json", true},
    };
    for (const auto& c : cases) {
        const std::string file = std::string(c.service == PlacesService::legacy ? "c" : "n") +
                                 (c.place_id_box ? "-id." : ".") + c.format;
        SCOPED_TRACE(file);
        run_plan.service = c.service;
        settings.set_field(FieldKey::place_id, c.place_id_box);
        places.clear_requests();
        run({"q"}, file, c.format);
        ASSERT_EQ(runner->outcome(), RunOutcome::saved);
        const std::string saved = read_file(dir / "data" / file);
        // Twice, because the first rerun might itself spoil what is known about the file; the
        // second would then buy the places again.
        for (int again = 0; again < 2; ++again) {
            places.clear_requests();
            RecordingView shown;
            ScrapeRun rerun(plan_for({"q"}, file, *format_from_name(c.format)), setup, shown);
            rerun.run();
            EXPECT_EQ(rerun.outcome(), RunOutcome::no_new_results) << shown.capture.joined();
            EXPECT_TRUE(details_asked(places).empty());
            EXPECT_EQ(read_file(dir / "data" / file), saved);
            if (c.service == PlacesService::places_new) {
                EXPECT_EQ(shown.capture.total_cost(), 0.0);  // only the free pages of ids
            }
        }
    }
}

TEST_F(ScrapeRunTest, ARerunOnTheNewServicePaysOnlyForTheNewPlaces) {
    // Default boxes: no Place ID in the file. Pages of 20, 20 and 10.
    auto ids = add_places("p", 1, 50);
    places.add_query("q", pages(ids));
    run_plan.service = PlacesService::places_new;
    run({"q"}, "crece.json");
    ASSERT_EQ(runner->outcome(), RunOutcome::saved);
    const std::string first = read_file(dir / "data" / "crece.json");

    // Again: only free pages, nothing billed, nothing added.
    places.clear_requests();
    RecordingView second;
    ScrapeRun again(plan_for({"q"}, "crece.json", ResultFormat::json), setup, second);
    again.run();
    EXPECT_EQ(again.outcome(), RunOutcome::no_new_results);
    EXPECT_EQ(read_file(dir / "data" / "crece.json"), first);
    const auto searches = places.requests(sim::Endpoint::new_text_search);
    EXPECT_EQ(searches.size(), 3u);
    EXPECT_EQ(places.requests().size(), 3u);
    for (const auto& request : searches) {
        // Asking for nothing beyond the ids and the next page's token is what puts the request in
        // the free SKU; one more field in the mask would make it billable.
        EXPECT_EQ(request.header("X-Goog-FieldMask"), "places.id,nextPageToken");
        EXPECT_EQ(request.sku, "Text Search Essentials (IDs Only)");
    }
    EXPECT_EQ(billed_by_service(places), 0.0);
    EXPECT_EQ(second.capture.total_cost(), 0.0);
    EXPECT_EQ(second.capture.lines().back(),
              "🆕 0 negocios nuevos · 50 ya estaban en el archivo (sin coste)");

    // Five new places: two on the first page, three on the last.
    const auto fresh = add_places("f", 51, 5);
    // f51 and f52 go in after p3, and f53 to f55 at the end. The pages become 20, 20 and 15: two
    // new places on the first, none on the second, three on the last.
    ids.insert(ids.begin() + 3, fresh.begin(), fresh.begin() + 2);
    ids.insert(ids.end(), fresh.begin() + 2, fresh.end());
    places.add_query("q", pages(ids));
    places.clear_requests();
    // The folder as a kill after the first details request would leave it.
    TempDir killed;
    // The first wait comes after the first details request, since places taken from a search page
    // are not paced. The folder copied then holds the two records of the bought page and that of
    // f53. The test for an existing journal keeps later waits from copying over it.
    sleeper.on_sleep = [&](double) {
        if (!std::filesystem::exists(killed / RUN_JOURNAL_FILE_NAME)) {
            copy_contents(dir.path(), killed.path());
        }
    };
    RecordingView third;
    ScrapeRun grown(plan_for({"q"}, "crece.json", ResultFormat::json), setup, third);
    grown.run();
    // The continued run below uses the same sleeper. Its waits must not copy the finished folder
    // into the one it is working on.
    sleeper.on_sleep = nullptr;
    EXPECT_TRUE(third.capture.contains("   📋 Encontrados: 55 negocios (50 duplicados omitidos)"));
    EXPECT_TRUE(third.capture.contains("📊 Total en archivo: 55 negocios"));
    EXPECT_EQ(third.capture.lines().back(),
              "🆕 5 negocios nuevos · 50 ya estaban en el archivo (sin coste)");
    const auto records = nlohmann::json::parse(read_file(dir / "data" / "crece.json"));
    // The numbers 1 to 55 are used once each, so as many titles as records means that no place was
    // saved twice.
    std::set<std::string> titles;
    for (const auto& record : records) {
        titles.insert(record.at("titulo").get<std::string>());
    }
    EXPECT_EQ(records.size(), 55u);
    EXPECT_EQ(titles.size(), 55u) << "a place saved twice";
    // The first page with its fields (the two new places of it), then Details for the three
    // on the last page: cheaper than five Details requests.
    const double billed = billed_by_service(places);
    // One page and three details make $0.095, against $0.100 for five details and $0.105 for three
    // pages.
    EXPECT_NEAR(billed, 0.035 + 3 * 0.020, 1e-9);
    EXPECT_LE(billed, 5 * 0.020);
    EXPECT_NEAR(third.capture.total_cost(), billed, 1e-9);
    std::vector<std::string> detailed;
    for (const auto& request : places.requests(sim::Endpoint::new_details)) {
        detailed.push_back(request.path.substr(request.path.rfind('/') + 1));
    }
    // f51 and f52 are missing from the list because their records came with the first page.
    EXPECT_EQ(detailed, (std::vector<std::string>{"f53", "f54", "f55"}));
    // The id stands in the line because the free count brings no name; the name is known once the
    // details have arrived.
    EXPECT_TRUE(third.capture.contains("🔍 Procesando [3/5]: f53"));
    EXPECT_TRUE(third.capture.contains("✅ Datos extraídos para 'Negocio 53'"));

    // Continued, that run asks only for the two places it had not bought.
    places.clear_requests();
    ASSERT_NO_FATAL_FAILURE(resume_run_in(killed.path()));
    EXPECT_EQ(read_file(killed / "data" / "crece.json"), read_file(dir / "data" / "crece.json"));
    // Just f54 and f55, and no search: the continued run takes the list of places and the records
    // already paid for from the journal.
    EXPECT_EQ(places.requests().size(), 2u);
    EXPECT_EQ(places.requests(sim::Endpoint::new_details).size(), 2u);
}

TEST_F(ScrapeRunTest, PacingFollowsOnlyPlacesThatMadeARequest) {
    places.add_query("q", pages(add_places("p", 1, 7)));
    // All boxes off and then the title alone, so the search page is asked for little and a phone
    // box turned on later cannot be filled from it.
    settings.set_fields(FieldSelection{});
    settings.set_field(FieldKey::title, true);
    run_plan.service = PlacesService::places_new;
    // After the third place the phone box is turned on: the search did not ask for it, so the
    // remaining places need a details request each, and only those are paced.
    std::size_t set_after = 0;
    // Called from inside the run as the progress reaches 3, so the box changes between two places.
    // The four that follow need a request each; the first three do not get one afterwards, as the
    // missing phone of place 3 confirms at the end.
    view.on_progress_value = [&](int value) {
        if (value == 3) {
            settings.set_field(FieldKey::phone, true);
            set_after = places.requests().size();
        }
    };
    run({"q"}, "ritmo.json");
    EXPECT_EQ(set_after, 2u);  // the free count of the keyword, then its page
    EXPECT_EQ(places.requests(sim::Endpoint::new_details).size(), 4u);
    const auto waits = sleeper.waits();
    EXPECT_EQ(waits.size(), 4u);  // one delay per details request; four make no batch of five
    for (double w : waits) {
        EXPECT_GE(w, 1.5);
        EXPECT_LE(w, 3.0);
    }
    EXPECT_TRUE(logged("🏁 Completado: 7 negocios nuevos procesados"));
    EXPECT_TRUE(logged("   📞 Teléfono: 91 000 00 7"));
    EXPECT_FALSE(logged("   📞 Teléfono: 91 000 00 3"));
}

TEST_F(ScrapeRunTest, BudgetStopsTheRunBeforeItIsPassed) {
    places.add_query("q", pages(add_places("p", 1, 45)));
    places.add_query("r", pages(add_places("r", 1, 10)));
    struct Case {
        PlacesService service;
        const char* keyword;
        const char* budget;
        double limit;
        double spent;          // when the run stops
        std::size_t saved;     // places in the file
        std::size_t requests;  // billable requests made
        std::size_t free;      // the free count of the keyword before them
    };
    // The first row has 45 places, so three pages are counted free. Two bought pages cost $0.070
    // and a third would make $0.105. In the second row one page and four details make 0.032 +
    // 0.068 = $0.100, and a fifth would make $0.117. The limit may thus be reached exactly but not
    // passed.
    const Case cases[] = {
        // Search pages of $0.035: the third would pass $0.08; the 40 places found are kept.
        {PlacesService::places_new, "q", "0,08", 0.08, 0.070, 40, 2, 3},
        // A $0.032 page, then details of $0.017: four fit in $0.10 exactly, the fifth does not.
        {PlacesService::legacy, "r", "0.1", 0.10, 0.100, 4, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        const BudgetText budget = read_budget(c.budget);
        ASSERT_TRUE(budget.valid);
        // Goes into the fixture's plan, from which plan_for makes the run's; it has to be set
        // before that call.
        run_plan.max_cost = budget.limit;
        run_plan.service = c.service;
        places.clear_requests();
        RecordingView v;
        const std::string file = std::string("presupuesto-") + c.budget + ".json";
        ScrapeRun r(plan_for({c.keyword}, file), setup, v);
        r.run();
        EXPECT_EQ(r.outcome(), RunOutcome::saved);
        // The small margin is for sums of decimals in floating point: the second row spends its
        // limit to the cent.
        EXPECT_LE(v.capture.total_cost(), c.limit + 1e-9);
        EXPECT_NEAR(v.capture.total_cost(), c.spent, 1e-9);
        EXPECT_EQ(v.capture.call_types().size(), c.requests + c.free);
        EXPECT_EQ(places.requests().size(), c.requests + c.free);
        EXPECT_EQ(paid_requests(places), c.requests);
        // One buffer serves both formatted lines, so the first comparison is made before the
        // second text overwrites it.
        char line[80];
        std::snprintf(line, sizeof line, "💰 Presupuesto alcanzado: $%.3f de $%.3f", c.spent,
                      c.limit);
        EXPECT_EQ(count_lines(line, v), 1);
        EXPECT_TRUE(v.capture.contains("🏁 Completado: " + std::to_string(c.saved) +
                                       " negocios nuevos procesados"));
        // The ending says the budget stopped the run, and what this run cost.
        EXPECT_EQ(v.capture.lines().back(),
                  "💰 Presupuesto alcanzado: se guardaron " + std::to_string(c.saved) + " negocios");
        EXPECT_EQ(v.progress_texts.back(),
                  "💰 Presupuesto alcanzado: " + std::to_string(c.saved) + " negocios");
        std::snprintf(line, sizeof line, "💵 Coste de esta ejecución: $%.3f", c.spent);
        EXPECT_EQ(count_lines(line, v), 1);
        // What was paid for is kept: the records held by the run match the number in the closing
        // lines.
        EXPECT_EQ(r.scraped_data().size(), c.saved);
    }
}

// A Places outage is told from an empty result: the line, and places_failed() for the exit code.
TEST_F(ScrapeRunTest, EverySearchFailingIsNotReportedAsNothingFound) {
    const std::string all_failed =
        "⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key";
    struct Case {
        const char* name;
        std::function<void(sim::FakePlacesService&)> arrange;
        bool refused;  // the service's address refuses connections
        bool failed;
    };
    // Nine failures are more than the two searches need, so a retry would fail as well. The fourth
    // row arms a single failure: the first keyword fails and the second gets an empty answer,
    // which is enough for the service to count as reachable.
    const Case cases[] = {
        {"HTTP 500",
         [](auto& s) { s.fail_next(sim::Fault::http(500), sim::Endpoint::text_search, 9); }, false,
         true},
        {"connection reset",
         [](auto& s) { s.fail_next(sim::Fault::dropped(), sim::Endpoint::text_search, 9); }, false,
         true},
        {"connection refused", [](auto&) {}, true, true},
        // One search failed, the other was answered with nothing: not an outage.
        {"one failed, one empty",
         [](auto& s) { s.fail_next(sim::Fault::http(500), sim::Endpoint::text_search); }, false,
         false},
        {"nothing found", [](auto&) {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FakePlacesService service;
        c.arrange(service);
        ASSERT_TRUE(service.start());
        // Read while the server runs, because the stopped one is still to be addressed by it.
        std::string base = service.base_url();
        if (c.refused) {
            service.stop();  // nothing listens there any more
        }
        // Replaces the fixture's address for this row; TearDown removes the variable at the end.
        platform::set_environment_variable("VARNELO_PLACES_BASE_URL", base);
        RecordingView v;
        ScrapeRun r(plan_for({"bares Cádiz", "bares Huelva"}, "caida.json", ResultFormat::json),
                    setup, v);
        r.run();
        // Shown in each row, outage or not. The difference lies in the extra line and in
        // places_failed(), while the outcome stays the same.
        EXPECT_EQ(count_lines("\n❌ No se encontraron negocios para ninguna búsqueda", v), 1);
        EXPECT_EQ(count_lines(all_failed, v), c.failed ? 1 : 0);
        EXPECT_EQ(r.places_failed(), c.failed);
        EXPECT_EQ(r.outcome(), RunOutcome::no_new_results);
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "caida.json"));
    }
}

// The search answers, and then the details of all three places fail. That counts as a failure of
// the service, but the line about failed searches must not appear. The outcome is nothing_saved
// and not no_new_results, since new places had been found.
TEST_F(ScrapeRunTest, EveryDetailsRequestFailingIsAPlacesFailure) {
    run_plan.records_from_search = false;
    auto ids = add_places("d", 1, 3);
    places.add_query("q", {ids});
    places.fail_next(sim::Fault::http(500), sim::Endpoint::details, 3);
    run({"q"}, "detalles.json");
    EXPECT_EQ(count_lines("❌ No se pudieron obtener detalles para 'Negocio 3'"), 1);
    EXPECT_TRUE(runner->places_failed());
    EXPECT_FALSE(logged("⚠️ Todas las búsquedas fallaron: revisa la conexión y la API Key"));
    EXPECT_EQ(runner->outcome(), RunOutcome::nothing_saved);
}

// Runs the same places with one email worker and with four and expects identical files, so the
// lookups may finish in whatever order but must be written in the order of the places.
TEST_F(ScrapeRunTest, LookupsSideBySideWriteTheSequentialFile) {
    // Twelve places: sites with an address, without one, refusing connections, and a chain of
    // three branches on one site; some places have no site at all.
    std::vector<std::unique_ptr<testing::FakeSite>> sites;
    std::vector<std::string> ids;
    // The remainders mix the cases. Places 3, 7 and 11 have no site; 2, 6 and 10 have one that
    // refuses connections; 5 and 8 answer without an address. That leaves 0, 1, 4 and 9 with an
    // address to find.
    for (int i = 0; i < 12; ++i) {
        nlohmann::ordered_json place{{"place_id", "e" + std::to_string(i)},
                                     {"name", "Tienda " + std::to_string(i)}};
        if (i % 4 != 3) {
            auto site = std::make_unique<testing::FakeSite>();
            // The delay makes lookups last long enough to overlap when there are four workers.
            site->set_latency_ms(30);
            if (i % 3 != 2) {
                site->page("/contacto",
                           "<p>Correo: tienda" + std::to_string(i) + "@comercio.es</p>");
            }
            site->start();
            // The address is taken before the server may be stopped, so the place still points to
            // a site that no longer answers.
            place["website"] = site->base_url() + "/";
            if (i % 4 == 2) {
                site->stop();  // refuses connections
            }
            // Keeps the servers alive until both runs are over; a site destroyed at the end of
            // this loop would refuse every lookup.
            sites.push_back(std::move(site));
        }
        places.add_place(place);
        ids.push_back(place["place_id"]);
    }
    // One site shared by three places, so lookups for the same address can meet when they run side
    // by side.
    auto chain = std::make_unique<testing::FakeSite>();
    chain->page("/contact", "<p>cadena@comercio.es</p>");
    chain->start();
    for (int i = 0; i < 3; ++i) {
        std::string id = "c" + std::to_string(i);
        places.add_place({{"place_id", id},
                          {"name", "Cadena " + std::to_string(i)},
                          {"website", chain->base_url() + "/"}});
        ids.push_back(id);
    }
    places.add_query("tiendas", {ids});
    settings.set_field(FieldKey::email, true);

    std::string files[2];
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        setup.email_workers = workers;
        // The first run may have noted sites without an email. Cleared, the second has to look
        // them up again, otherwise the two runs would not do the same work.
        cache.clear();
        RecordingView v;
        const std::string name = "tiendas-" + std::to_string(workers) + ".json";
        ScrapeRun r(plan_for({"tiendas"}, name), setup, v);
        r.run();
        EXPECT_EQ(r.outcome(), RunOutcome::saved);
        // Index 0 is the run with one worker, the reference, and index 1 the run with four.
        files[workers == 4] = read_file(dir / "data" / name);
    }
    EXPECT_EQ(files[0], files[1]);
    // Equal files could both lack the addresses, so one from a single site and the shared one are
    // looked for as well.
    EXPECT_NE(files[1].find("tienda0@comercio.es"), std::string::npos);
    EXPECT_NE(files[1].find("cadena@comercio.es"), std::string::npos);
    EXPECT_LT(files[1].find("Tienda 11"), files[1].find("Cadena 0"));  // place order
}

}  // namespace
}  // namespace varnelo
