// A continued run counts against its budget what the interrupted run spent, the request it
// sent and never saw answered included; a journal of an earlier version still goes on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "contacts/no_email_cache.h"
#include "data/run_journal.h"
#include "run/run_resume.h"
#include "run/scrape_run.h"
#include "sim/fake_places_service.h"
#include "support/recording_view.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingSleeper;
using testing::RecordingView;
using testing::TempDir;
using testing::write_file;

// Interrupts a paid run part way and checks that the continued run spends only what is left of the
// budget. One full run is made against a local fake of the places service, and its folder is
// copied while the run sleeps, which gives the state a kill would leave. Each case then puts its
// own journal into a fresh copy of that folder, finds it with find_run_journal, resumes from it,
// and compares the requests made and the records saved.
constexpr const char* KEY = "AIzaSy-budget-test-key-0123456789";

void copy_folder(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
        const auto target = to / entry.path().filename();
        if (entry.is_directory()) {
            fs::create_directories(target);
            copy_folder(entry.path(), target);
        } else {
            // Without the overwrite option copy_file reports an existing target as an error, and a
            // folder copied once before its journal existed is copied again at the next sleep.
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
    }
}

// The journal as an earlier version wrote it: the spending alone after each answer, no line
// before a request is sent.
std::string without_bill_lines(const std::string& journal) {
    std::istringstream lines(journal);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const auto value = nlohmann::json::parse(line);
        // The running total is kept and the price dropped, so both forms of the journal end at the
        // same $0.049. A line that is not JSON makes parse throw, which fails the test.
        if (value.value("type", "") == "bill") {
            out += nlohmann::json{{"type", "spent"}, {"spent", value.at("spent")}}.dump() + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

TEST(BudgetResume, ARequestSentAndNeverAnsweredCountsOnResume) {
    sim::FakePlacesService places;
    std::vector<std::string> ids;
    // Ten places would cost $0.032 + 10 x $0.017 = $0.202, so the $0.100 budget stops a run before
    // the places run out.
    for (int i = 1; i <= 10; ++i) {
        ids.push_back("r" + std::to_string(i));
        places.add_place({{"place_id", ids.back()},
                          {"name", "Negocio " + std::to_string(i)},
                          {"formatted_phone_number", "91 000 00 " + std::to_string(i)}});
    }
    places.add_query("r", {ids});
    places.set_default_access(sim::KeyAccess::legacy_only);
    ASSERT_TRUE(places.start());
    platform::set_environment_variable("VARNELO_PLACES_BASE_URL", places.base_url());

    TempDir dir;
    TempDir killed;
    SettingsStore settings;
    ApiKeyHolder api_key;
    api_key.set(std::string(KEY));
    NoEmailCache cache;
    RecordingSleeper sleeper;
    StopSignal stop;
    RunSetup setup;
    setup.program_folder = dir.path();
    setup.settings = &settings;
    setup.api_key = &api_key;
    setup.no_email_cache = &cache;
    setup.sleeper = &sleeper;
    setup.stop = &stop;
    RunPlan plan;
    plan.keywords = {"r"};
    plan.filename = "presupuesto.json";
    plan.service = PlacesService::legacy;
    plan.max_cost = 0.1;
    // A $0.032 page, then details of $0.017: the folder as a kill after the first one leaves
    // it ($0.049 spent).
    sleeper.on_sleep = [&](double) {
        if (!fs::exists(killed / RUN_JOURNAL_FILE_NAME)) {
            copy_folder(dir.path(), killed.path());
        }
    };
    {
        RecordingView view;
        ScrapeRun(plan, setup, view).run();
    }
    // The continued runs share this sleeper through the copied setup; the folder to copy from is
    // settled by now.
    sleeper.on_sleep = nullptr;
    const std::string journal = read_file(killed / RUN_JOURNAL_FILE_NAME);
    // The second case needs bill lines to convert: without any it would test an unchanged journal.
    ASSERT_NE(journal.find("\"type\":\"bill\""), std::string::npos) << journal;

    struct Case {
        const char* name;
        std::string journal;
        std::size_t details;  // details requests the continued run makes
        std::size_t saved;
    };
    // The unanswered request costs money but brings no record. Saved is therefore the one place
    // from before the kill plus those bought after it: 1 + 2 when the total starts at $0.066, and
    // 1 + 3 when it starts at $0.049 and goes through $0.066 and $0.083 to $0.100.
    const Case cases[] = {
        // The second details request went out ($0.066) and the run was killed before its answer:
        // two more fit in $0.100.
        {"killed while a request was sent",
         journal + R"({"type":"bill","price":0.017,"spent":0.066})" + "\n", 2, 3},
        {"an earlier version's journal", without_bill_lines(journal), 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        copy_folder(killed.path(), folder.path());
        write_file(folder / RUN_JOURNAL_FILE_NAME, c.journal);
        auto found = find_run_journal(folder.path(), std::string(KEY));
        ASSERT_EQ(found.state, FoundJournal::State::resumable) << found.problem;
        EXPECT_EQ(found.contents.damaged_lines, 0u);
        SettingsStore resumed_settings;
        put_settings(*found.plan, resumed_settings);
        RunSetup resumed = setup;
        resumed.program_folder = folder.path();
        resumed.settings = &resumed_settings;
        // The service still holds the requests of the first run, and of the case before, which
        // would be counted too.
        places.clear_requests();
        RecordingView view;
        ScrapeRun(*found.plan, resumed, view).resume(found.contents, found.lock);
        EXPECT_EQ(places.requests(sim::Endpoint::details).size(), c.details);
        // The total equals the details count, so the search page already paid for is not bought
        // again.
        EXPECT_EQ(places.requests().size(), c.details);
        EXPECT_TRUE(view.capture.contains("💰 Presupuesto alcanzado: $0.100 de $0.100"))
            << view.capture.joined();
        EXPECT_EQ(nlohmann::json::parse(read_file(folder / "data" / "presupuesto.json")).size(),
                  c.saved);
    }
    platform::set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
}

}  // namespace
}  // namespace varnelo
