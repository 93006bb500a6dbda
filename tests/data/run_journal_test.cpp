// The run journal: what it writes reads back the same, a cut or damaged line costs only that
// line, and nothing is written through a link or over a journal another run holds.
#include "data/run_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A record with nearly every member set, for round trips through the journal. The title holds
// quotes, a newline and non-ASCII letters, so a journal that keeps one entry per line must escape
// it to stay readable. service_area and social[1] to social[4] are left absent, so absent members
// are compared too.
BusinessData full_record() {
    BusinessData record;
    record.title = "Café \"Ñ\"\n";
    record.phone = "910 00 00 01";
    record.website = "https://cafe.example/";
    record.address = "Calle Mayor 1";
    record.place_id = "pz-1";
    record.rating = Number{4.0};  // stays 4.0, not 4
    record.total_ratings = 120;
    record.opening_hours = "lunes: 9–14";
    record.price_level = 2;
    record.email = "hola@cafe.example";
    record.maps_url = "https://maps.example/?cid=1";
    // One integer and one double: they are written as [40,-3.7], so the number's own form must
    // survive as well as its value.
    record.coordinates = Coordinates{Number{std::int64_t{40}}, Number{-3.7}};
    record.category = "Cafetería";
    record.business_status = BusinessStatus::closed_temporarily;
    record.search_phrase = "cafés Madrid";
    record.more_emails = "reservas@cafe.example; eventos@cafe.example";
    record.social[0] = "https://www.facebook.com/cafe";
    record.social[5] = "https://x.com/cafe";
    record.whatsapp = "+34612345678";
    record.tax_id = "B86561412";
    record.legal_name = "Café Ñ, S.L.";
    record.email_status = "válido";
    record.fetched_at = "2026-12-15";
    return record;
}

// A record with nothing but a title, which is the least that reads back: the cases below show that
// one holding only a phone is refused.
BusinessData titled(std::string title) {
    BusinessData record;
    record.title = std::move(title);
    return record;
}

// Writes a short run and reads it back while the writer is still open, since `journal` is
// destroyed only after the return value is made. The file stays in the folder afterwards, and
// several tests go on to cut, damage or reuse it.
JournalContents write_and_read(const fs::path& folder) {
    auto journal = RunJournalWriter::create(folder, {{"type", "plan"}, {"version", 1}});
    JournalSearch search{0, 3, true, false, {{"pz-1", "Café", "cafés", full_record()}}};
    journal->add_search(search);
    // An entry's position in this list is the index that add_fetched() and add_done() take below,
    // so 1 is "pz-2". The 3 is the total found, which may exceed the two places listed.
    journal->add_places({{"pz-1", "Café", "cafés", std::nullopt}, {"pz-2", "Bar", "cafés", {}}}, 3);
    journal->set_spent(0.049);
    journal->add_fetched(1, titled("Bar"));
    // Place 1 finishes before place 0 and without a record, as a filtered place does. It counts in
    // `done` but gives nothing to finished_records().
    journal->add_done(1, std::nullopt);
    journal->add_done(0, full_record());
    return read_run_journal(folder / RUN_JOURNAL_FILE_NAME);
}

TEST(RunJournal, ReadsBackWhatItWrote) {
    TempDir dir;
    const JournalContents contents = write_and_read(dir.path());
    EXPECT_EQ(contents.plan["version"], 1);
    ASSERT_EQ(contents.searches.size(), 1u);
    EXPECT_EQ(contents.searches[0].found, 3u);
    ASSERT_EQ(contents.searches[0].places.size(), 1u);
    EXPECT_EQ(contents.searches[0].places[0].search_record, full_record());
    // The list of places is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(contents.places);
    EXPECT_EQ(contents.places->size(), 2u);
    EXPECT_EQ((*contents.places)[1].id, "pz-2");
    EXPECT_EQ(contents.total_found, 3u);
    EXPECT_EQ(contents.fetched.at(1).title, "Bar");
    EXPECT_EQ(contents.done.size(), 2u);
    EXPECT_DOUBLE_EQ(contents.spent, 0.049);
    // In place order, whatever order they finished in; the filtered one holds no record.
    EXPECT_EQ(contents.finished_records(), std::vector<BusinessData>{full_record()});
    EXPECT_EQ(contents.damaged_lines, 0u);
    EXPECT_FALSE(contents.cut_last_line);
    EXPECT_FALSE(contents.saved);
}

// Journals written by earlier versions must still read: each member keeps its name and form.
TEST(RunJournal, ARecordKeepsItsMemberNamesAndForms) {
    // Starts from full_record() and fills what it leaves absent, so that the line below names each
    // of these members once.
    BusinessData record = full_record();
    for (std::size_t n = 0; n < record.social.size(); ++n) {
        // A different address in each slot ties the slot to its member name: slot 3 must come out
        // as "tiktok" and slot 5 as "x". Reordering the slots would break this even if both
        // directions still agreed with each other.
        record.social[n] = "https://s" + std::to_string(n) + ".example/cafe";
    }
    record.service_area = "sí";
    // Members are in alphabetical order because nlohmann::json sorts object keys by default, and
    // dump() without an indent gives a single line. In the raw string, the \n of the title is a
    // backslash and an n, as JSON escapes it.
    const std::string line =
        R"({"address":"Calle Mayor 1","business_status":"CLOSED_TEMPORARILY",)"
        R"("category":"Cafetería","coordinates":[40,-3.7],"email":"hola@cafe.example",)"
        R"("email_status":"válido","facebook":"https://s0.example/cafe",)"
        R"("fetched_at":"2026-12-15","instagram":"https://s1.example/cafe",)"
        R"("legal_name":"Café Ñ, S.L.","linkedin":"https://s2.example/cafe",)"
        R"("maps_url":"https://maps.example/?cid=1",)"
        R"("more_emails":"reservas@cafe.example; eventos@cafe.example",)"
        R"("opening_hours":"lunes: 9–14","phone":"910 00 00 01","place_id":"pz-1",)"
        R"("price_level":2,"rating":4.0,"search_phrase":"cafés Madrid","service_area":"sí",)"
        R"("tax_id":"B86561412","tiktok":"https://s3.example/cafe","title":"Café \"Ñ\"\n",)"
        R"("total_ratings":120,"website":"https://cafe.example/","whatsapp":"+34612345678",)"
        R"("x":"https://s5.example/cafe","youtube":"https://s4.example/cafe"})";
    EXPECT_EQ(record_to_json(record).dump(), line);
    EXPECT_EQ(record_from_json(nlohmann::json::parse(line)), record);

    // A member of the wrong form makes the record unreadable; one left out stays absent.
    struct Case {
        const char* text;
        bool reads;
    };
    // Absent and null differ: leaving out "youtube" is fine, but a null there refuses the whole
    // record. So do a missing title, a number given as text, a single coordinate and an unknown
    // status.
    const Case cases[] = {
        {R"({"title":"Bar"})", true},
        {R"({"phone":"1"})", false},
        {R"({"title":7})", false},
        {R"({"title":"Bar","phone":1})", false},
        {R"({"title":"Bar","total_ratings":"120"})", false},
        {R"({"title":"Bar","rating":"4.5"})", false},
        {R"({"title":"Bar","coordinates":[40]})", false},
        {R"({"title":"Bar","business_status":"OPEN"})", false},
        {R"({"title":"Bar","youtube":null})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_from_json(nlohmann::json::parse(c.text)).has_value(), c.reads) << c.text;
    }
}

TEST(RunJournal, ACutLastLineIsLeftOutAndTrimmedBeforeGoingOn) {
    TempDir dir;
    const fs::path path = dir / RUN_JOURNAL_FILE_NAME;
    write_and_read(dir.path());
    const std::string whole = read_file(path);
    // Ends inside a member name and with no newline, like a write that stopped halfway. It is
    // reported through cut_last_line and not counted among the damaged lines.
    write_file(path, whole + "{\"type\":\"done\",\"index\":2,\"rec");
    JournalContents contents = read_run_journal(path);
    EXPECT_TRUE(contents.cut_last_line);
    EXPECT_EQ(contents.done.size(), 2u);
    EXPECT_EQ(contents.damaged_lines, 0u);

    JournalLock::Result taken = JournalLock::Result::absent;
    // The lock passes into the writer, which holds the journal from then on. The half line has to
    // go before anything is appended: otherwise the next entry would continue it, and both would
    // be lost as one damaged line.
    auto journal = RunJournalWriter::reopen(JournalLock::take(dir.path(), taken));
    journal->add_done(2, titled("Otro"));
    contents = read_run_journal(path);
    EXPECT_FALSE(contents.cut_last_line);
    EXPECT_EQ(contents.damaged_lines, 0u);
    EXPECT_EQ(contents.done.at(2)->title, "Otro");
}

TEST(RunJournal, ADamagedLineIsCountedAndTheOthersRead) {
    TempDir dir;
    const fs::path path = dir / RUN_JOURNAL_FILE_NAME;
    write_and_read(dir.path());
    std::string text = read_file(path);
    // The offset just past the first newline, so the bad line goes in after the plan, with good
    // lines on both sides of it.
    const std::size_t second = text.find('\n') + 1;
    // In order: no JSON at all, a done entry without its index, a record whose title is a number,
    // JSON that is not an object, and a negative count.
    const struct {
        std::string line;
    } bad[] = {{"not json"},
               {"{\"type\":\"done\"}"},
               {"{\"type\":\"done\",\"index\":5,"
                "\"record\":{\"title\":7}}"},
               {"[1,2]"},
               {"{\"type\":\"places\",\"total_found\":-1,\"places\":[]}"}};
    for (const auto& b : bad) {
        // Built from the untouched text on each pass, so exactly one bad line is present each
        // time.
        write_file(path, text.substr(0, second) + b.line + "\n" + text.substr(second));
        const JournalContents contents = read_run_journal(path);
        EXPECT_EQ(contents.damaged_lines, 1u) << b.line;
        // Only place 0 finished with a record. The damaged entry for index 5 must not add another.
        EXPECT_EQ(contents.finished_records().size(), 1u) << b.line;
    }
}

TEST(RunJournal, ALinkAtTheNameIsReplacedNeverFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: Windows lets only privileged accounts or developer mode make "
                    "them, and this C++ library makes none there";
#endif
    TempDir dir;
    const fs::path elsewhere = dir / "elsewhere.txt";
    write_file(elsewhere, "keep me");
    fs::create_symlink(elsewhere, dir / RUN_JOURNAL_FILE_NAME);
    // Reading refuses the link with an error instead of returning what it points to.
    EXPECT_THROW(read_run_journal(dir / RUN_JOURNAL_FILE_NAME), std::system_error);

    write_and_read(dir.path());
    EXPECT_EQ(read_file(elsewhere), "keep me");
    // is_symlink() looks at the name itself, so this shows that a regular file took the link's
    // place.
    EXPECT_FALSE(fs::is_symlink(dir / RUN_JOURNAL_FILE_NAME));
}

TEST(RunJournal, AJournalHeldByARunIsLeftAlone) {
    TempDir dir;
    CaptureLog log;
    // Kept in a variable because the journal is held only while its writer lives.
    auto journal = RunJournalWriter::create(dir.path(), {{"type", "plan"}});
    EXPECT_TRUE(run_journal_in_use(dir.path()));
    EXPECT_THROW(RunJournalWriter::create(dir.path(), {{"type", "plan"}}), std::system_error);
    // Set to a different result first, so the check below proves that take() wrote to it.
    JournalLock::Result taken = JournalLock::Result::locked;
    EXPECT_EQ(JournalLock::take(dir.path(), taken), nullptr);
    EXPECT_EQ(taken, JournalLock::Result::in_use);
    remove_run_journal(dir.path(), log);
    EXPECT_TRUE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));

    // The holder itself may delete the journal, unlike remove_run_journal() above, which left the
    // file and logged one line.
    journal->remove();
    EXPECT_FALSE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));
    EXPECT_FALSE(run_journal_in_use(dir.path()));
    remove_run_journal(dir.path(), log);  // none: silent
    EXPECT_EQ(log.lines().size(), 1u) << "only the refusal is logged";
}

// Lines of searches under way, the spending alone and places kept; and every record a journal
// holds, finished or only paid for, each once.
TEST(RunJournal, GivesUpEveryRecordItHoldsEachOnce) {
    TempDir dir;
    {
        auto journal = RunJournalWriter::create(dir.path(), {{"type", "plan"}});
        journal->set_spent(0.032);
        // Records the amount with no search or place entry beside it.
        journal->add_spent();
        journal->add_cell({0, {40.0, -3.7, 40.1, -3.6}, {"a", "b"}, true});
        journal->add_page({0,
                           JournalRect{40.0, -3.7, 40.1, -3.6},
                           0,
                           {{"a", "A", "", titled("A")}, {"b", "B", "", titled("B")}},
                           "t1"});
        // Repeats "b" under another title, to show which of the two copies is given up.
        journal->add_page({1, std::nullopt, 0, {{"b", "B", "", titled("B2")}}, std::nullopt});
        // Marks "a" as already saved, which takes it out of unsaved_records().
        journal->add_kept({"a"});
        journal->close();
    }
    JournalContents contents = read_run_journal(dir / RUN_JOURNAL_FILE_NAME);
    EXPECT_EQ(contents.damaged_lines, 0u);
    EXPECT_DOUBLE_EQ(contents.spent, 0.032);
    ASSERT_EQ(contents.cells.size(), 1u);
    EXPECT_TRUE(contents.cells[0].full);
    EXPECT_EQ(contents.cells[0].ids, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(contents.pages.size(), 2u);
    EXPECT_EQ(contents.pages[0].next_token, "t1");
    EXPECT_EQ(contents.pages[1].rect, std::nullopt);
    // "a" was saved already; "b" is given once, from the first page that had it.
    auto unsaved = contents.unsaved_records();
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_EQ(unsaved[0].record.title, "B");
    // No add_done() was called for "b", so it was paid for but not finished.
    EXPECT_FALSE(unsaved[0].finished);

    // Once listed: finished records first, then the details fetched and the search records.
    fs::create_directories(dir / "listed");
    contents = write_and_read(dir / "listed");
    // Place 0 has both a search record and a finished one, and only the finished one is given.
    // Place 1 had its details fetched but ended without a record, so it is not given at all.
    unsaved = contents.unsaved_records();
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_TRUE(unsaved[0].finished);
}

TEST(RunJournal, AJournalLeftForAContinuedRunIsNeverReplaced) {
    TempDir dir;
    // close() leaves the file in place, and the temporary writer is gone at the end of the
    // statement. The refusal below therefore comes from the journal's presence, not from a lock.
    RunJournalWriter::create(dir.path(), {{"type", "plan"}, {"first", true}})->close();
    EXPECT_THROW(RunJournalWriter::create(dir.path(), {{"type", "plan"}}), std::system_error);
    // The "first" member is only in the first plan, and the fallback is false, so a replaced plan
    // would fail here.
    EXPECT_EQ(read_run_journal(dir / RUN_JOURNAL_FILE_NAME).plan.value("first", false), true);

    JournalLock::Result taken = JournalLock::Result::absent;
    auto lock = JournalLock::take(dir.path(), taken);
    ASSERT_EQ(taken, JournalLock::Result::locked);
    JournalLock::Result second = JournalLock::Result::locked;
    // A second take() is refused even within the same process while `lock` lives.
    EXPECT_EQ(JournalLock::take(dir.path(), second), nullptr);
    EXPECT_EQ(second, JournalLock::Result::in_use);
    lock->remove();
#ifndef _WIN32
    // At once; on Windows, where the file system has no POSIX semantics, once it is closed.
    EXPECT_FALSE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));
#endif
    lock.reset();
    EXPECT_FALSE(fs::exists(dir / RUN_JOURNAL_FILE_NAME));
    // Null again, but now with `absent`: the result tells a missing journal from one in use.
    EXPECT_EQ(JournalLock::take(dir.path(), second), nullptr);
    EXPECT_EQ(second, JournalLock::Result::absent);
}

}  // namespace
}  // namespace varnelo
