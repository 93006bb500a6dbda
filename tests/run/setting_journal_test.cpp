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
    plan.settings = {"0,5", "", "7", "12.5", "40"};
    const nlohmann::json line = journal_plan_line(plan, KEY);
    EXPECT_EQ(line.at("settings"), (nlohmann::json{{"min_delay", "0,5"},
                                                   {"max_delay", ""},
                                                   {"batch_size", "7"},
                                                   {"batch_delay", "12.5"},
                                                   {"max_results", "40"}}));

    TempDir dir;
    RunJournalWriter::create(dir.path(), line).reset();
    const FoundJournal found = find_run_journal(dir.path(), std::string(KEY));
    ASSERT_TRUE(found.plan);
    SettingsStore settings;
    put_settings(*found.plan, settings);
    EXPECT_EQ(settings.texts(), plan.settings);
    EXPECT_EQ(settings.text(Setting::min_delay), "0,5");
}

}  // namespace
}  // namespace varnelo
