// A varnelo-cli run killed (SIGKILL) at several points and continued with `run --resume`: the
// file it ends with is the one an uninterrupted run writes, and nothing paid for is asked again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "data/run_journal.h"
#include "data/safe_file.h"
#include "places/places_prices.h"
#include "sim/area_city.h"
#include "sim/fake_places_service.h"
#include "support/child_process.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using sim::Endpoint;
using sim::FakePlacesService;
using sim::Fault;
using sim::KeyAccess;
using sim::RecordedRequest;

// Both sides need the same value: the tests grant it access with set_key_access, and the child
// receives it as GOOGLE_PLACES_API_KEY.
constexpr const char* KEY = "AIzaTestKey-0123456789abcdefWXYZ";
// The order counts: SetUp gives the first query the cafe- ids and the second the bar- ids, and the
// kill in the search phase is expected to cut the second.
const std::vector<std::string> QUERIES{"cafés Madrid", "bares Madrid"};

// Who a request is about: the query of a search, the place of a details request.
std::string subject(const RecordedRequest& request) {
    // Each kind of request carries its subject in a different place, so they are tried in turn:
    // URL parameters first, then the JSON body of a new text search, and last the path.
    if (auto query = request.param("query")) {
        return *query;
    }
    if (auto place = request.param("place_id")) {
        return *place;
    }
    if (request.endpoint == Endpoint::new_text_search) {
        return nlohmann::json::parse(request.body).value("textQuery", "");
    }
    // What is left has its id as the last path segment: a path ending in "/cafe-2" gives "cafe-2".
    // With no slash, npos + 1 wraps to 0 and the whole path is returned.
    return request.path.substr(request.path.rfind('/') + 1);
}

// This and is_details have the signature that count() takes as its filter, and each covers the
// classic and the new endpoint, so a count does not depend on the service a run chose.
bool is_search(Endpoint endpoint) {
    return endpoint == Endpoint::text_search || endpoint == Endpoint::new_text_search;
}
bool is_details(Endpoint endpoint) {
    return endpoint == Endpoint::details || endpoint == Endpoint::new_details;
}

// Runs the real program as a child process against a fake Places service inside the test process.
// The service records each request, and that record is shared by all runs of a test: counts and
// waits start from the last clear_requests(), so a test clears it between the runs it compares.
class CliResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin_);
        exe_ = copy_program("varnelo-cli", bin_);
        // Six places, cafe-1 to cafe-3 and bar-1 to bar-3, which is the 6 in the "[3/6]" the tests
        // wait for. For q = 1 and i = 3 the phone is "910 00 01 03" and the rating 4.5. All values
        // derive from the indices, so two runs over them can be compared byte for byte.
        for (int q = 0; q < 2; ++q) {
            std::vector<std::string> ids;
            for (int i = 1; i <= 3; ++i) {
                const std::string id = (q == 0 ? "cafe-" : "bar-") + std::to_string(i);
                service_.add_place(ordered_json{
                    {"place_id", id},
                    {"name", (q == 0 ? "Café " : "Bar ") + std::to_string(i)},
                    {"formatted_phone_number",
                     "910 00 0" + std::to_string(q) + " 0" + std::to_string(i)},
                    {"formatted_address", "Calle " + std::to_string(i) + ", Madrid"},
                    {"rating", i == 2 ? 4.0 : 4.5},
                    {"user_ratings_total", 10 * i},
                });
                ids.push_back(id);
            }
            // The braces make a list of pages with a single page of three ids in it.
            service_.add_query(QUERIES[q], {ids});
        }
        // A fatal failure here keeps the test body from running. The service has to be started
        // before its base_url() goes into the child's environment.
        ASSERT_TRUE(service_.start());
        environment_ = child_environment({
            {"VARNELO_PLACES_BASE_URL", service_.base_url()},
            {"VARNELO_PLACES_NEW_BASE_URL", service_.base_url()},
            {"GOOGLE_PLACES_API_KEY", KEY},
        });
    }

    // The reference run and the killed run get the same arguments but for --dir, so any difference
    // between their files comes from the interruption. Tests that need more options append them to
    // this list.
    std::vector<std::string> run_args(const fs::path& folder) {
        std::vector<std::string> args{"run",
                                      QUERIES[0],
                                      QUERIES[1],
                                      "--file",
                                      "resultado",
                                      "--min-delay",
                                      "0.01",
                                      "--max-delay",
                                      "0.01",
                                      "--batch-size",
                                      "100",
                                      "--dir",
                                      platform::utf8_of(folder)};
        return args;
    }
    // Waits for the program to end, unlike the ChildProcess objects the tests kill. The working
    // directory is dir_, not the run's folder, so only --dir tells the program where to work.
    // environment_ is read at each call, so a test can change it between runs.
    ChildProcess::Result cli(const std::vector<std::string>& args) {
        return run_program(exe_, args, environment_, dir_.path());
    }
    // Requests per subject, searches and details apart.
    std::map<std::string, int> count(bool (*kind)(Endpoint)) const {
        // A subject that was never asked has no entry, so at() on the result throws and fails the
        // test when a run asks something its reference did not.
        std::map<std::string, int> counts;
        for (const auto& request : service_.requests()) {
            if (kind(request.endpoint)) {
                ++counts[subject(request)];
            }
        }
        return counts;
    }
    // A run killed while the third details request of a classic-only key hangs: two places
    // finished, the third cut.
    fs::path interrupted_run(const std::string& name) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        service_.set_key_access(KEY, KeyAccess::legacy_only);
        // One request is affected, after two have been let through: details 1 and 2 are answered
        // and the third is held for 60 seconds, far longer than the steps up to the kill take.
        service_.fail_next(Fault::slow(60), Endpoint::details, 1, 2);
        ChildProcess child(exe_, run_args(folder), environment_, dir_.path());
        // EXPECT and not ASSERT, because ASSERT macros return without a value and this function
        // returns a path.
        EXPECT_TRUE(child.wait_for_output("🔍 Procesando [3/6]", 30)) << child.out();
        // The progress line alone does not show that the request has reached the service. Waiting
        // for it to be recorded fixes the point of the kill: two answered, one pending.
        wait_for_requests(Endpoint::details, 3);
        child.send_signal(SIGKILL);
        child.finish(10);
        return folder;
    }
    // Polls for at least 5 seconds (500 times 10 ms) and returns as soon as n requests are
    // recorded. n counts from the last clear_requests(), not from the call. A failed ASSERT leaves
    // only this helper; the caller goes on unless it checks for it.
    void wait_for_requests(Endpoint endpoint, std::size_t n) {
        for (int i = 0; i < 500 && service_.requests(endpoint).size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(service_.requests(endpoint).size(), n);
    }

    // Declared before bin_, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path exe_;
    FakePlacesService service_;
    std::map<std::string, std::string> environment_;
};

// Each case makes an uninterrupted reference run first, which gives both the expected file and the
// number of requests per subject. The same command is then killed in a second folder and resumed
// there, and the file and the requests of the two parts together are held against the reference.
TEST_F(CliResumeTest, KilledAnywhereAndResumedWritesTheFileOfAnUninterruptedRun) {
    struct Case {
        const char* name;
        KeyAccess access;  // legacy_only: details per place; both: records from search pages
        Endpoint hanging;  // this request hangs once `after` of its kind were answered
        int after;         // -1: the last one of its kind in an uninterrupted run
        const char* wait_for;
        bool hold_save = false;  // instead, the final save waits for the test's lock
    };
    const Case cases[] = {
        {"search phase", KeyAccess::legacy_only, Endpoint::text_search, -1, "Búsqueda 2/2"},
        {"search phase, records from search pages", KeyAccess::both, Endpoint::new_text_search, -1,
         "Búsqueda 2/2"},
        {"details", KeyAccess::legacy_only, Endpoint::details, 2, "🔍 Procesando [3/6]"},
        {"final save", KeyAccess::legacy_only, Endpoint::any, 0, "⏳ Otra ejecución está guardando",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The access stays set in the service from one case to the next, so each case sets its own
        // before its reference run.
        service_.set_key_access(KEY, c.access);
        const fs::path reference = dir_ / (std::string("ref-") + c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(reference);
        // The data folder is made ahead of the run because the final save case takes its lock on a
        // path inside it before the child starts.
        fs::create_directories(folder / "data");
        auto whole = cli(run_args(reference));
        ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
        // Taken before clear_requests() below, which wipes the reference run's record; `after` is
        // worked out from the same record. If the reference made three requests of the hanging
        // kind, -1 becomes 2: two are answered and the third hangs.
        const auto searches = count(is_search);
        const auto details = count(is_details);
        // The key check's requests come first: the search of the second keyword is the last.
        const int after =
            c.after >= 0 ? c.after : static_cast<int>(service_.requests(c.hanging).size()) - 1;
        service_.clear_requests();

        // An optional, so that the lock can be let go in the middle of the test, after the kill
        // and before the resume.
        std::optional<SaveLock> save_held;
        if (c.hold_save) {
            save_held.emplace(folder / "data" / "resultado.json");
        } else {
            service_.fail_next(Fault::slow(60), c.hanging, 1, after);
        }
        {
            ChildProcess child(exe_, run_args(folder), environment_, dir_.path());
            ASSERT_TRUE(child.wait_for_output(c.wait_for, 30)) << child.out();
            // With the lock held no request hangs: the awaited output line itself shows that the
            // run has reached its save. In the other cases the wait is for the `after` answered
            // requests and the one that hangs.
            if (!c.hold_save) {
                wait_for_requests(c.hanging, static_cast<std::size_t>(after) + 1);
            }
            child.send_signal(SIGKILL);
            // finish() gives -1 for a child ended by the signal, so a run that ended by itself
            // before the kill fails here.
            EXPECT_EQ(child.finish(10).exit_code, -1);
        }
        // Without this the resumed run would meet the same held lock when it saves. In the cases
        // that took no lock it does nothing.
        save_held.reset();
        // No result yet, so the file compared below can only have been written by the resumed run.
        EXPECT_FALSE(fs::exists(folder / "data" / "resultado.json"));
        // Killed in the middle of a line: that line is left out.
        const fs::path journal = folder / RUN_JOURNAL_FILE_NAME;
        // The torn text has to be the last of the file. An unreadable line with others after it
        // counts as damage and stops a resume, as AJournalThatCannotGoOnStillHasItsRecordsSaved
        // shows.
        write_file(journal, read_file(journal) + "{\"type\":\"done\",\"index\":5,\"rec");

        // Only the folder is given: the queries, the file name and the other options have to come
        // from the journal.
        auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(folder)});
        ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
        EXPECT_NE(resumed.out.find("▶️ Continuando la ejecución interrumpida"),
                  std::string::npos);
        EXPECT_EQ(read_file(folder / "data" / "resultado.json"),
                  read_file(reference / "data" / "resultado.json"));
        EXPECT_FALSE(fs::exists(journal));

        // Only the request the kill cut short is made again; it was never answered.
        for (const auto& [query, n] : count(is_search)) {
            // The counts cover the killed and the resumed run together. If the reference searched
            // "bares Madrid" once, a kill in the search phase makes 2 here, the cut request and
            // its repeat, while "cafés Madrid" stays at its reference count.
            const bool cut = is_search(c.hanging) && query == QUERIES[1];
            EXPECT_EQ(n, searches.at(query) + (cut ? 1 : 0)) << query;
        }
        // The loop lets any single place be asked once more, and the sum then fixes the total:
        // exactly one repeat when a details request was cut, none otherwise. When the records come
        // from search pages there may be no details at all, and the sum stays 0.
        int repeated = 0;
        for (const auto& [place, n] : count(is_details)) {
            EXPECT_LE(n, details.at(place) + 1) << place;
            repeated += n - details.at(place);
        }
        EXPECT_EQ(repeated, is_details(c.hanging) ? 1 : 0);
        // The next case takes the position of its hanging request from the size of this record, so
        // it has to start empty.
        service_.clear_requests();
    }
}

TEST_F(CliResumeTest, KilledWhileAnEmailLookupHangsAsksNoDetailsAgain) {
    // One web site, looked up side by side with the next places' details: they wait behind it.
    FakeSite site;
    site.page("/", "<footer><a href=\"mailto:hola@cafe2.es\">Escríbenos</a></footer>");
    site.start();
    // The same id as in SetUp, so the first query still lists it, now with a web site for the
    // program to search for an email.
    service_.add_place(ordered_json{{"place_id", "cafe-2"},
                                    {"name", "Café 2"},
                                    {"website", site.base_url() + "/"},
                                    {"rating", 4.0}});
    service_.set_key_access(KEY, KeyAccess::legacy_only);
    auto args = [&](const fs::path& folder) {
        auto all = run_args(folder);
        all.insert(all.end(), {"--fields", "title,website,email,rating"});
        return all;
    };
    const fs::path reference = dir_ / "ref";
    const fs::path folder = dir_ / "work";
    fs::create_directories(reference);
    fs::create_directories(folder);
    auto whole = cli(args(reference));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    // Makes sure that the lookup works at all; otherwise two files without the email would pass
    // the comparison at the end.
    ASSERT_NE(read_file(reference / "data" / "resultado.json").find("hola@cafe2.es"),
              std::string::npos);
    service_.clear_requests();

    // Switched only after the reference run, which needed the whole page. From here the lookup for
    // cafe-2 is still open when the child is killed.
    site.trickle("/");
    {
        ChildProcess child(exe_, args(folder), environment_, dir_.path());
        // By the sixth place all details requests are out while the email of the second is still
        // missing, so paid answers are waiting behind an unfinished record.
        ASSERT_TRUE(child.wait_for_output("🔍 Procesando [6/6]", 30)) << child.out();
        wait_for_requests(Endpoint::details, 6);
        child.send_signal(SIGKILL);
        child.finish(10);
    }
    // Puts the full page back before the resume, which has to repeat the lookup to find the
    // address.
    site.page("/", "<footer><a href=\"mailto:hola@cafe2.es\">Escríbenos</a></footer>");
    auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(folder)});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_EQ(read_file(folder / "data" / "resultado.json"),
              read_file(reference / "data" / "resultado.json"));
    // The sixth may have been cut before its answer was kept; the others are not asked again.
    EXPECT_LE(service_.requests(Endpoint::details).size(), 7u);
    // The bound above is the six requests of the killed run plus one repeat. This one is exact:
    // the details of cafe-2 were answered long before the kill, so only its web site may be
    // visited again.
    EXPECT_EQ(count(is_details).at("cafe-2"), 1);
    site.stop();
}

TEST_F(CliResumeTest, AnAreaRunKilledInItsSearchPhaseSearchesNoFinishedKeywordAgain) {
    sim::load_area_city(service_,
                        sim::area_city({.places = 300, .queries = {"restaurantes", "bares"}}));
    // With access to both services this run's searches go to the new endpoint, the one whose
    // requests are counted and held below.
    service_.set_key_access(KEY, KeyAccess::both);
    auto args = [&](const fs::path& folder) {
        return std::vector<std::string>{
            "run",   "--area", "Madrid", "--fields", "title,place_id,phone",   "restaurantes",
            "bares", "--file", "zona",   "--dir",    platform::utf8_of(folder)};
    };
    const fs::path reference = dir_ / "ref";
    const fs::path folder = dir_ / "work";
    fs::create_directories(reference);
    fs::create_directories(folder);
    auto whole = cli(args(reference));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    const auto searches = count(is_search);
    // The first request of the second keyword hangs, once the first keyword's area is done.
    int after = 0;
    // Counts the requests ahead of the first one for "bares". If 12 come before it, `after` is 12
    // and the 13th hangs. This relies on the second run sending its searches in the same order as
    // the reference.
    for (const auto& request : service_.requests(Endpoint::new_text_search)) {
        if (subject(request) == "bares") {
            break;
        }
        ++after;
    }
    service_.clear_requests();
    service_.fail_next(Fault::slow(60), Endpoint::new_text_search, 1, after);
    {
        ChildProcess child(exe_, args(folder), environment_, dir_.path());
        ASSERT_TRUE(child.wait_for_output("Búsqueda 2/2", 30)) << child.out();
        wait_for_requests(Endpoint::new_text_search, static_cast<std::size_t>(after) + 1);
        child.send_signal(SIGKILL);
        child.finish(10);
    }
    auto resumed = cli({"run", "--resume", "--dir", platform::utf8_of(folder)});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_EQ(read_file(folder / "data" / "zona.json"),
              read_file(reference / "data" / "zona.json"));
    // The zone is not looked up again, nor the first keyword's area searched again.
    for (const auto& [query, n] : count(is_search)) {
        // "bares" gets one more than the reference, for the request that was cut and sent again.
        // Any other search text has to match its reference count exactly.
        EXPECT_EQ(n, searches.at(query) + (query == "bares" ? 1 : 0)) << query;
    }
}

// Killed again and again while a billed search page is on its way, then continued each time:
// the service never bills more than the budget and one request, and the run never says it spent
// less than the service billed.
TEST_F(CliResumeTest, EightKillsWhileARequestIsBilledKeepTheBudget) {
    // The same amount as the "0.5" given to --max-cost below; the two have to change together. The
    // five keywords have 15 pages, 15 × 0.035 = 0.525, so the budget runs out before the pages do:
    // 14 of them cost 0.49.
    constexpr double LIMIT = 0.5;
    constexpr double PAGE = 0.035;  // a search page with the phone: Text Search Enterprise
    std::vector<std::string> args{"run"};
    for (int k = 0; k < 5; ++k) {
        const std::string keyword = "tiendas " + std::to_string(k);
        std::vector<std::vector<std::string>> pages(3);
        // Sixty places in three pages of 20: i = 19 goes to page 0, i = 20 to page 1 and i = 59 to
        // page 2. The ids carry k, so no place is shared between keywords.
        for (int i = 0; i < 60; ++i) {
            const std::string id = "tienda-" + std::to_string(k) + "-" + std::to_string(i);
            service_.add_place(ordered_json{{"place_id", id},
                                            {"name", "Tienda " + id},
                                            {"formatted_phone_number", "910 00 " + id}});
            pages[static_cast<std::size_t>(i / 20)].push_back(id);
        }
        service_.add_query(keyword, pages);
        args.push_back(keyword);
    }
    service_.set_key_access(KEY, KeyAccess::both);
    const fs::path folder = dir_ / "work";
    fs::create_directories(folder);
    args.insert(args.end(), {"--fields", "title,place_id,phone", "--max-cost", "0.5", "--file",
                             "tiendas", "--dir", platform::utf8_of(folder)});
    const std::vector<std::string> resume{"run", "--resume", "--dir", platform::utf8_of(folder)};

    // The first round starts the run and the others resume it. The record is not cleared in
    // between, because the bill at the end is summed over all of the runs.
    for (int kill = 0; kill < 8; ++kill) {
        SCOPED_TRACE(kill);
        // A new run's key check is a search too, and so is its free count of the five keywords
        // (three pages each) before it buys; every other run has a page answered first.
        const std::size_t skip = (kill == 0 ? 1 + 5 * 3 : 0) + static_cast<std::size_t>(kill % 2);
        // The record keeps growing, so positions are relative to this size. In round 0, skip is 16
        // and the 17th request hangs; in round 1 it is 1 and the second one hangs; in round 2 it
        // is 0 and the very first one does.
        const std::size_t before = service_.requests(Endpoint::new_text_search).size();
        service_.fail_next(Fault::slow(60), Endpoint::new_text_search, 1, static_cast<int>(skip));
        ChildProcess child(exe_, kill == 0 ? args : resume, environment_, dir_.path());
        // A fatal failure inside the helper would not end this test by itself, and the next line
        // indexes the request waited for.
        ASSERT_NO_FATAL_FAILURE(wait_for_requests(Endpoint::new_text_search, before + skip + 1));
        const auto held = service_.requests(Endpoint::new_text_search)[before + skip];
        // This field mask is the one of the free count. Seeing it here would mean that `skip` no
        // longer matches what a run sends first, and that the kill missed the billed requests.
        EXPECT_NE(held.header("X-Goog-FieldMask"), "places.id,nextPageToken") << "not billed";
        child.send_signal(SIGKILL);
        EXPECT_EQ(child.finish(10).exit_code, -1);
        // The next round resumes from this journal, so it has to survive each kill.
        ASSERT_TRUE(fs::exists(folder / RUN_JOURNAL_FILE_NAME));
    }
    auto last = cli(resume);
    EXPECT_EQ(last.exit_code, 0) << last.out << last.err;
    service_.stop();  // the held replies go out now, and are billed
    double billed = 0.0;
    for (const auto& request : service_.requests()) {
        // Requests with an empty sku cost nothing. Prices are per thousand requests, so 35 dollars
        // per thousand adds 0.035 for each one.
        if (!request.sku.empty()) {
            const SkuPrice* price = find_price(request.sku);
            ASSERT_NE(price, nullptr) << request.sku;
            billed += price->usd_per_1000 / 1000.0;
        }
    }
    // At most one page over the limit, 0.535 in all; 1e-9 only absorbs rounding in the
    // floating-point sum.
    EXPECT_LE(billed, LIMIT + PAGE + 1e-9);
    const std::string said = "💰 Presupuesto alcanzado: $";
    const std::size_t at = last.out.find(said);
    ASSERT_NE(at, std::string::npos) << last.out;
    // stod reads the number right after the dollar sign and stops at the first character that is
    // not part of it.
    const double reported = std::stod(last.out.substr(at + said.size()));
    EXPECT_LE(reported, LIMIT + 1e-9);
    // The printed amount may not fall below the bill by more than 0.0005, the margin left for its
    // rounding.
    EXPECT_GE(reported + 0.0005, billed) << last.out;
}

TEST_F(CliResumeTest, StatusTellsAndAPlainRunFirstSavesTheFinishedPlaces) {
    const fs::path folder = interrupted_run("work");
    auto status = cli({"status", "--dir", platform::utf8_of(folder)});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("⏸️ Ejecución interrumpida de 'resultado.json': 2 de 6 negocios "
                              "terminados, 2 pagados\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("varnelo-cli run --resume --dir"), std::string::npos);

    // A new run in the folder saves them where the interrupted run would have, then runs.
    service_.clear_requests();
    // This run asks only for the bars and writes to another file, so whatever reaches
    // resultado.json comes from the interrupted run's journal.
    auto next = cli({"run", "bares Madrid", "--file", "otro", "--min-delay", "0.01", "--max-delay",
                     "0.01", "--dir", platform::utf8_of(folder)});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("💾 2 registros de la ejecución interrumpida guardados en: "
                            "data/resultado.json"),
              std::string::npos)
        << next.out;
    const std::string saved = read_file(folder / "data" / "resultado.json");
    EXPECT_NE(saved.find("Café 1"), std::string::npos);
    EXPECT_LT(saved.find("Café 1"), saved.find("Café 2"));
    // The third place was cut before its details were answered, so it has no record to save.
    EXPECT_EQ(saved.find("Café 3"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "data" / "otro.json"));
    EXPECT_FALSE(fs::exists(folder / RUN_JOURNAL_FILE_NAME));
    // Its record was saved from the journal, without paying for its details again.
    EXPECT_EQ(count(is_details).count("cafe-1"), 0u);

    status = cli({"status", "--dir", platform::utf8_of(folder)});
    EXPECT_NE(status.out.find("ℹ️ No hay ninguna ejecución interrumpida"), std::string::npos);
}

TEST_F(CliResumeTest, ARunUnderWayKeepsItsJournalFromOtherRunsInItsFolder) {
    const fs::path folder = dir_ / "work";
    fs::create_directories(folder);
    service_.set_key_access(KEY, KeyAccess::legacy_only);
    // Only one request is held, and the first run takes it. The other runs below get their answers
    // at once while that one stays alive in its third place.
    service_.fail_next(Fault::slow(60), Endpoint::details, 1, 2);
    ChildProcess first(exe_, run_args(folder), environment_, dir_.path());
    ASSERT_TRUE(first.wait_for_output("🔍 Procesando [3/6]", 30)) << first.out();

    auto status = cli({"status", "--dir", platform::utf8_of(folder)});
    EXPECT_NE(status.out.find("▶️ Hay una ejecución en curso en"), std::string::npos)
        << status.out;
    // Being unable to use the journal does not stop a new run: it warns, works without one and
    // ends with 0. A resume cannot do without it, so the one below ends with 1.
    auto other = cli({"run", "bares Madrid", "--file", "otro", "--min-delay", "0.01", "--max-delay",
                      "0.01", "--dir", platform::utf8_of(folder)});
    EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
    EXPECT_NE(other.out.find("⚠️ Otra ejecución de esta carpeta lleva su diario: esta se hace "
                             "sin diario"),
              std::string::npos)
        << other.out;
    auto resume = cli({"run", "--resume", "--dir", platform::utf8_of(folder)});
    EXPECT_EQ(resume.exit_code, 1);
    EXPECT_NE(resume.out.find("⏳ Otra ejecución está continuando esta ejecución interrumpida"),
              std::string::npos)
        << resume.out;

    first.send_signal(SIGKILL);
    first.finish(10);
    // The same folder now counts as interrupted instead of under way, and 2 of 6 shows that the
    // runs in between left the first run's journal as it was.
    status = cli({"status", "--dir", platform::utf8_of(folder)});
    EXPECT_NE(status.out.find("2 de 6 negocios terminados"), std::string::npos) << status.out;
}

TEST_F(CliResumeTest, AJournalThatCannotGoOnStillHasItsRecordsSaved) {
    const fs::path original = interrupted_run("original") / RUN_JOURNAL_FILE_NAME;
    const std::string text = read_file(original);
    // The first line of the journal is the plan; this is the position just after its line break,
    // where the finished steps begin.
    const std::size_t plan_end = text.find('\n') + 1;
    // Edits the plan line only and leaves the records as they are. `from` has to occur in the
    // plan: otherwise find() gives npos and replace() throws.
    auto replaced = [&](std::string from, std::string to) {
        std::string plan = text.substr(0, plan_end);
        plan.replace(plan.find(from), from.size(), to);
        return plan + text.substr(plan_end);
    };
    struct Case {
        const char* name;
        std::string journal;
        std::string key;
        std::string message;
    };
    // The damaged journal has a broken line between whole ones, not at the end. The version case
    // puts "0.0.1-" in front of whatever version the program has, so it differs from the current
    // one without naming it, and the expected message stops at that prefix.
    const Case cases[] = {
        {"damaged", text.substr(0, plan_end) + "{\"type\":\n" + text.substr(plan_end), KEY,
         "⚠️ El diario de la ejecución interrumpida está dañado (1 líneas ilegibles): no "
         "se "
         "puede continuar"},
        {"other version", replaced("\"program\":\"", "\"program\":\"0.0.1-"), KEY,
         "⚠️ La ejecución interrumpida es de otra versión del programa (0.0.1-"},
        {"other key", text, "AIzaOtraClave-0123456789abcdefWXYZ",
         "⚠️ La ejecución interrumpida se hizo con otra API Key: no se puede continuar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        write_file(folder / RUN_JOURNAL_FILE_NAME, c.journal);
        // cli() hands environment_ to the child at each call, so this changes the key for the run
        // below. Only the last case differs from the key the journal was made with.
        environment_["GOOGLE_PLACES_API_KEY"] = c.key;
        service_.clear_requests();
        auto result = cli({"run", "--resume", "--dir", platform::utf8_of(folder)});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        // The resume is refused with exit code 1, yet the places already paid for are written
        // before the journal is removed.
        const std::string saved = read_file(folder / "data" / "resultado.json");
        EXPECT_NE(saved.find("Café 2"), std::string::npos) << saved;
        EXPECT_FALSE(fs::exists(folder / RUN_JOURNAL_FILE_NAME));
        // The refusal is decided from the journal and the key alone, before anything is sent to
        // the service.
        EXPECT_TRUE(service_.requests().empty());
    }
}

// `status` reads a journal in pieces (the counts only) and prints a folder name as the log does.
TEST_F(CliResumeTest, StatusCountsALongJournalAndShowsAFolderNameAsTheLogDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "the folder's name holds a line break, which Windows file names cannot";
#endif
    const fs::path folder = interrupted_run("dos\nlíneas");
    // Many finished places after the plan: the counts come from the whole file.
    std::string text = read_file(folder / RUN_JOURNAL_FILE_NAME);
    // Two thousand lines of more than 2000 characters each add over 4 million characters to the
    // journal.
    const std::string record(2000, 'x');
    for (int i = 0; i < 2000; ++i) {
        // These are search lines, not finished places, so the expected count stays at 2 of 6
        // however many are added.
        text += "{\"type\":\"search\",\"step\":9,\"found\":1,\"places\":[{\"id\":\"x" +
                std::to_string(i) + "\",\"name\":\"" + record + "\",\"phrase\":\"q\"}]}\n";
    }
    write_file(folder / RUN_JOURNAL_FILE_NAME, text);
    auto status = cli({"status", "--dir", platform::utf8_of(folder)});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("2 de 6 negocios terminados"), std::string::npos) << status.out;
    // The line break in the name is shown as a single "?" while the accented letter stays, so a
    // folder name cannot split the status output into two lines.
    EXPECT_NE(status.out.find("dos?líneas"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("dos\nlíneas"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace varnelo::testing
