#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "data/run_journal.h"
#include "run/run_resume.h"
#include "run/run_start.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::TempDir;

constexpr const char* KEY = "AIzaSy-setting-test-key-0123456789";

// The journal keeps the setting texts as typed, under the members older journals have, and a
// continued run takes them back whole.
TEST(SettingJournal, KeepsTheTextsUnderTheirMembers) {
    RunPlan plan;
    plan.keywords = {"bares"};
    plan.filename = "bares.json";
    plan.output_format = ResultFormat::json;
    plan.fields = default_field_selection();
    plan.settings = {"0,5", "", "7", "12.5", "40", "2,50"};
    const nlohmann::json line = journal_plan_line(plan, KEY);
    EXPECT_EQ(line.at("settings"), (nlohmann::json{{"min_delay", "0,5"},
                                                   {"max_delay", ""},
                                                   {"batch_size", "7"},
                                                   {"batch_delay", "12.5"},
                                                   {"max_results", "40"},
                                                   {"ask_above", "2,50"}}));

    TempDir dir;
    RunJournalWriter::create(dir.path(), line).reset();
    const FoundJournal found = find_run_journal(dir.path(), std::string(KEY));
    ASSERT_TRUE(found.plan);
    SettingsStore settings;
    put_settings(*found.plan, settings);
    EXPECT_EQ(settings.texts(), plan.settings);
    EXPECT_EQ(settings.text(Setting::min_delay), "0,5");

    // A journal from before a setting existed still goes on, with that setting's default.
    nlohmann::json older = line;
    older.at("settings").erase("ask_above");
    TempDir older_dir;
    RunJournalWriter::create(older_dir.path(), older).reset();
    const FoundJournal older_found = find_run_journal(older_dir.path(), std::string(KEY));
    ASSERT_TRUE(older_found.plan);
    EXPECT_EQ(older_found.plan->settings[setting_index(Setting::ask_above)], "1.00");
    EXPECT_EQ(older_found.plan->settings[setting_index(Setting::batch_size)], "7");
}

}  // namespace
}  // namespace varnelo
