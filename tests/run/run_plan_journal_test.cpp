/*
 * Sends run plans and paid records through the run journal and checks that they come back
 * unchanged. A plan becomes one line through journal_plan_line, RunJournalWriter puts it in a
 * temporary folder, and find_run_journal, given the same key, reads it back for comparison member
 * by member. The remaining tests copy the settings boxes into a plan and out again, and write
 * journals that stop midway to check the Spanish counts and the question built from them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "data/run_journal.h"
#include "run/run_resume.h"
#include "run/run_start.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::TempDir;

constexpr const char* KEY = "AIzaSy-plan-test-key-0123456789";

// The plan travels whole through the journal: what a run writes is what the run continuing it
// reads back, under the members journals have always had.
TEST(RunPlanJournal, ThePlanLineKeepsEveryMemberAndReadsBackWhole) {
    // A plan without area, scope or spending limit. It shows that absent values come back absent,
    // and that the line has the same members as for a plan that sets them.
    RunPlan classic;
    classic.keywords = {"bares Cádiz", "cafés Cádiz"};
    classic.filename = "cadiz.csv";
    classic.output_format = ResultFormat::csv;
    classic.service = PlacesService::legacy;
    classic.filters.skip_closed = true;
    classic.filters.require_phone = true;
    classic.fields = default_field_selection();
    classic.settings = {"1", "2", "5", "10", ""};

    // Starts as a copy and then overrides nearly everything, so a member that is lost or swapped
    // shows up as a difference. The filters are reset first, otherwise skip_closed and
    // require_phone would stay on from the copy.
    RunPlan area = classic;
    area.keywords = {"fontaneros"};
    area.filename = "radio.json";
    area.output_format = ResultFormat::json;
    area.service = PlacesService::places_new;
    area.max_cost = 2.5;
    area.filters = LeadFilters{};
    area.filters.without_website = true;
    area.filters.min_rating = 4.2;
    area.area = read_zone("40.4168,-3.7038,2,5 km").zone;
    area.scope = SearchScope{"plumber", true};
    area.fields[static_cast<int>(FieldKey::place_id)] = true;
    area.fields[static_cast<int>(FieldKey::rating)] = false;
    // Settings travel as typed text, not as numbers: a decimal comma and an empty box must come
    // back exactly so.
    area.settings = {"0,5", "", "7", "12.5", "40"};
    area.records_from_search = false;
    apply_area_filters(area);
    // Stops here if the zone text gave no rectangle or circle, since the comparisons below would
    // then prove nothing about them.
    ASSERT_TRUE(area.area && area.area->rect && area.area->circle);

    // Compared as a whole set, so a member added to the line fails the test just as a missing one
    // does.
    const std::set<std::string> members = {
        "type",   "version",      "program",  "keywords", "file",    "format",
        "fields", "service",      "settings", "max_cost", "filters", "records_from_search",
        "area",   "service_area", "category", "key"};
    for (const RunPlan* plan : {&classic, &area}) {
        SCOPED_TRACE(plan->filename);
        const nlohmann::json line = journal_plan_line(*plan, KEY);
        std::set<std::string> written;
        for (const auto& [name, value] : line.items()) {
            written.insert(name);
        }
        EXPECT_EQ(written, members);

        TempDir dir;
        // The writer is destroyed at once, leaving a journal with the plan line alone and no
        // writer open when it is looked for.
        RunJournalWriter::create(dir.path(), line).reset();
        const FoundJournal found = find_run_journal(dir.path(), std::string(KEY));
        ASSERT_EQ(found.state, FoundJournal::State::resumable) << found.problem;
        ASSERT_TRUE(found.plan);
        const RunPlan& read = *found.plan;
        EXPECT_EQ(read.keywords, plan->keywords);
        EXPECT_EQ(read.filename, plan->filename);
        EXPECT_EQ(read.output_format, plan->output_format);
        EXPECT_EQ(read.service, plan->service);
        EXPECT_EQ(read.max_cost, plan->max_cost);
        EXPECT_EQ(read.filters, plan->filters);
        // Presence is compared on its own because the block below is skipped when either side has
        // no area; without this line a lost area would pass.
        EXPECT_EQ(read.area.has_value(), plan->area.has_value());
        if (read.area && plan->area) {
            EXPECT_EQ(read.area->text, plan->area->text);
            EXPECT_EQ(read.area->rect, plan->area->rect);
            EXPECT_EQ(read.area->circle, plan->area->circle);
        }
        EXPECT_EQ(read.scope, plan->scope);
        EXPECT_EQ(read.fields, plan->fields);
        EXPECT_EQ(read.settings, plan->settings);
        EXPECT_EQ(read.records_from_search, plan->records_from_search);
        EXPECT_EQ(found.filename, plan->filename);
    }
}

// A new run's plan takes the boxes as they stand; a continued run's boxes are its plan's.
TEST(RunPlanJournal, TheBoxesGoIntoThePlanAndBack) {
    SettingsStore boxes;
    FieldSelection fields = default_field_selection();
    fields[static_cast<int>(FieldKey::email)] = true;
    boxes.set_fields(fields);
    boxes.set_text(Setting::max_results, "25");
    RunPlan plan;
    take_settings(plan, boxes);
    EXPECT_EQ(plan.fields, fields);
    EXPECT_EQ(plan.settings, boxes.texts());

    // A fresh store, so the values checked can only have come through the plan.
    SettingsStore continued;
    put_settings(plan, continued);
    EXPECT_EQ(continued.fields(), fields);
    EXPECT_EQ(continued.texts(), boxes.texts());
    EXPECT_EQ(continued.text(Setting::max_results), "25");
}

// With a record, the place counts as already paid for by the search; without one it is merely
// listed.
JournalPlace paid_place(int n, bool with_record) {
    JournalPlace place{"place-" + std::to_string(n), "Bar " + std::to_string(n), "bares", {}};
    if (with_record) {
        place.search_record = BusinessData{};
        place.search_record->title = place.name;
    }
    return place;
}

// The counts shown for an interrupted run, by the status line and the window's box alike,
// take in the records paid for that the journal holds, wherever in the run it stopped.
TEST(RunPlanJournal, TheCountsTakeInEveryPaidRecordTheJournalHolds) {
    RunPlan plan;
    plan.keywords = {"bares Madrid"};
    plan.filename = "bares.csv";
    plan.output_format = ResultFormat::csv;
    plan.fields = default_field_selection();
    plan.settings = {"1", "2", "5", "10", ""};
    struct Case {
        const char* name;
        void (*write)(RunJournalWriter&);
        const char* counts;
    };
    const Case cases[] = {
        {"an area search under way: 4 pages of 20 records",
         [](RunJournalWriter& journal) {
             for (int page = 0; page < 4; ++page) {
                 // The third number of the rectangle changes with the page, so the four pages
                 // differ. Ids run on across them: page 3, n 19 gives place-79, hence 80 distinct
                 // places.
                 JournalPage entry{0, JournalRect{40.0, -3.8, 40.5 + page, -3.6}, 0, {}, {}};
                 for (int n = 0; n < 20; ++n) {
                     entry.places.push_back(paid_place(page * 20 + n, true));
                 }
                 journal.add_page(entry);
             }
         },
         "0 de 80 negocios terminados, 80 pagados"},
        {"details: 2 finished, 1 filtered out, 1 fetched, 2 to come",
         [](RunJournalWriter& journal) {
             std::vector<JournalPlace> places;
             for (int n = 0; n < 6; ++n) {
                 places.push_back(paid_place(n, false));
             }
             // Six places are listed without records. Places 0, 1 and 2 are finished, the last of
             // them with no record because it was filtered out, and place 3 is fetched but
             // unfinished. That makes 3 of 6 finished, and 3 paid records held: 0, 1 and 3.
             journal.add_places(places, 6);
             BusinessData record;
             record.title = "Bar";
             journal.add_done(0, record);
             journal.add_done(1, record);
             journal.add_done(2, std::nullopt);
             journal.add_fetched(3, record);
         },
         "3 de 6 negocios terminados, 3 pagados"},
    };
    for (const Case& c : cases) {
        // The counts must be the same whether the reader keeps the records or merely counts them.
        for (const bool keep_records : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep_records ? "" : ", counting only"));
            TempDir dir;
            auto journal = RunJournalWriter::create(dir.path(), journal_plan_line(plan, KEY));
            c.write(*journal);
            journal->close();
            const FoundJournal found =
                find_run_journal(dir.path(), std::string(KEY), false, keep_records);
            ASSERT_EQ(found.state, FoundJournal::State::resumable) << found.problem;
            EXPECT_EQ(journal_counts(found), c.counts);
            EXPECT_EQ(resume_question(found), std::string("Se encontró una ejecución "
                                                          "interrumpida de 'bares.csv' (") +
                                                  c.counts + "). ¿Continuarla?");
        }
    }
}

}  // namespace
}  // namespace varnelo
