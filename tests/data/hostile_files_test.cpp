// Result files under stress: two processes saving one file, leftovers of a killed save, the
// recovery file, odd things in data/, bytes and separators a spreadsheet leaves, formulas, and
// JSON nested too deep.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/csv_format.h"
#include "data/file_actions.h"
#include "data/place_index.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "data/safe_file.h"
#include "support/field_selection.h"
#include "support/test_child.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::ChildProcess;
using testing::fields_on;
using testing::read_file;
using testing::start_test_child;
using testing::TempDir;
using testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The smallest selection that still writes the id. It puts place_id in the second CSV column,
// which stored_ids() relies on.
FieldSelection title_and_id() {
    return fields_on({FieldKey::title, FieldKey::place_id});
}

// Title and id are both made from the same text, so records with different ids also differ in the
// file.
BusinessData place(const std::string& id) {
    BusinessData record;
    record.title = "Negocio " + id;
    record.place_id = id;
    return record;
}

// Numbers from 1: places("S", 3) gives S1, S2 and S3. Callers pass different prefixes to keep the
// ids of different runs or rounds apart.
std::vector<BusinessData> places(const std::string& prefix, int count) {
    std::vector<BusinessData> list;
    for (int i = 1; i <= count; ++i) {
        list.push_back(place(prefix + std::to_string(i)));
    }
    return list;
}

using Save = SaveSummary (*)(const fs::path&, const std::vector<BusinessData>&,
                             const FieldSelection&, bool, LogSink&);

// Pairs a format's name with its save function, so one test body covers both. The name also serves
// as the file extension and as the argument that tells a child process which format to use.
struct Format {
    const char* name;
    Save save;
};
const Format FORMATS[] = {{"json", save_data_to_json}, {"csv", save_data_to_csv}};

// Place ids of the file in stored order, repeats kept.
std::vector<std::string> stored_ids(const fs::path& path, std::string_view format) {
    // Reads the file directly and not through the place index, so the tests can compare the two.
    std::vector<std::string> ids;
    if (format == "json") {
        for (const auto& element : Json::parse(read_file(path))) {
            ids.push_back(element.at("place_id").get<std::string>());
        }
        return ids;
    }
    bool heading = true;
    CsvReader reader([&](std::span<const std::string> cells) {
        if (!heading) {
            // Assumes that place_id is the second column, as title_and_id() writes it. For files
            // with other columns only the number of rows means anything.
            ids.push_back(cells[1]);
        }
        heading = false;
        return true;
    });
    reader.feed(read_file(path));
    reader.finish();
    return ids;
}

// Lists names that start with a dot, which is where a save's index and temporary files show up.
// Sorted, because a directory iterator gives no fixed order.
std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = platform::utf8_of(entry.path().filename());
        if (name.starts_with('.')) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

const Format& format_named(std::string_view name) {
    for (const auto& format : FORMATS) {
        if (format.name == name) {
            return format;
        }
    }
    // A wrong name in a child's arguments ends in an exception and not in a save of another
    // format.
    throw std::invalid_argument("no format " + std::string(name));
}

// Collects the lines and tells the parent "waiting" when the save says it is waiting.
class TellingLog final : public LogSink {
  public:
    // The line is stored before the parent is told, and the message is matched by its start
    // because the rest of it varies with the target.
    void log(std::string_view message) override {
        lines_.log(message);
        if (message.starts_with("⏳ Otra ejecución está guardando ")) {
            testing::tell_parent("waiting");
        }
    }
    bool contains(std::string_view text) const { return lines_.contains(text); }

  private:
    CaptureLog lines_;
};

// The second run: once told to go, saves S1 and C1 into the target args[1] (format args[0]),
// which another run is saving meanwhile.
VARNELO_TEST_CHILD("second-save", [](const std::vector<std::string>& args) {
    const Format& format = format_named(args.at(0));
    // Blocks until the parent closes this child's input, so the save cannot start before the
    // parent holds the lock.
    testing::wait_for_input_end();
    TellingLog log;
    const auto summary = format.save(platform::path_from_utf8(args.at(1)),
                                     {place("S1"), place("C1")}, title_and_id(), true, log);
    // Three records are P0, S1 and C1. The one left out is S1, which the other run stored while
    // this one was waiting; the log has to say so too.
    const bool ok = summary.records_in_file == 3 && summary.left_out == 1 &&
                    log.contains("ℹ️ 1 negocios ya estaban en ");
    return ok ? 0 : 1;
});

// Fixes the order of two processes: the parent takes the lock, lets the child start, waits until
// the child reports that it is waiting, changes the file and only then lets go. The child has to
// merge with the file as it is after the wait, not as it was before.
TEST(TwoRunsSaving, TheSecondWaitsAndLeavesOutWhatTheFirstSavedMeanwhile) {
    for (const auto& format : FORMATS) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        const auto target = dir / "data" / (std::string("r.") + format.name);
        CaptureLog log;
        // Gives the file a first record. The data folder does not exist yet, so this save has to
        // create it.
        format.save(target, {place("P0")}, title_and_id(), true, log);
        // The held input keeps the child from saving until close_input() is called below.
        auto child = start_test_child("second-save", {format.name, platform::utf8_of(target)},
                                      ChildProcess::InputEnd::held);
        {
            // Another run is saving: it holds the lock, and adds S1, which this run found too.
            const SaveLock other(target);
            child->close_input();  // the child's save starts now
            // Asserted while the lock is still held. Going on without it could let the child save
            // first, and the test would no longer show any waiting.
            ASSERT_TRUE(child->wait_for_output("waiting", 60)) << "the save did not wait";
            CaptureLog other_log;
            // What the other run's save leaves, written as it would be (it holds the lock).
            const auto staged = dir / (std::string("staged.") + format.name);
            // Saved under another name, because a save of the target itself would wait for the
            // lock this process holds. The staged file sits outside data, so its own index does
            // not appear among the hidden entries checked below.
            format.save(staged, {place("P0"), place("S1")}, title_and_id(), false, other_log);
            // Only the result file is moved. The target's index still describes the file with P0
            // alone, so the child has to notice that the two no longer match to find S1.
            fs::rename(staged, target);
        }
        const auto result = child->finish(60);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Stored rows keep their order and the new one comes last; S1 appears once.
        EXPECT_EQ(stored_ids(target, format.name), (std::vector<std::string>{"P0", "S1", "C1"}));
        // The index is the only hidden file left: neither a temporary file nor a lock stays in the
        // folder.
        EXPECT_EQ(hidden_entries(target.parent_path()),
                  std::vector<std::string>{"." + platform::utf8_of(target.filename()) + ".ids"});
    }
}

// The child that saves and the test that counts the rows share this number.
constexpr int OWN = 40;

// One of several runs saving at once: once told to go, saves OWN places of its own (numbered
// args[2]) and one every run found into the target args[1] (format args[0]).
VARNELO_TEST_CHILD("save-own", [](const std::vector<std::string>& args) {
    const Format& format = format_named(args.at(0));
    testing::wait_for_input_end();  // all start together
    // The process number is part of the prefix, so process 0 saves C0-1 to C0-40 and no other
    // process has those ids.
    auto records = places("C" + args.at(2) + "-", OWN);
    records.push_back(place("SHARED"));  // every run found this one
    CaptureLog log;
    format.save(platform::path_from_utf8(args.at(1)), records, title_and_id(), true, log);
    return 0;
});

// No order is forced here, unlike in the test before. A save that read the file before taking the
// lock would overwrite rows of another process, and one that skipped the check for known ids would
// repeat SHARED.
TEST(TwoRunsSaving, ProcessesSavingAtOnceLoseNothingAndRepeatNothing) {
    constexpr int PROCESSES = 4;
    for (const auto& format : FORMATS) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        const auto target = dir / "data" / (std::string("r.") + format.name);
        CaptureLog log;
        format.save(target, {place("P0")}, title_and_id(), true, log);
        std::vector<std::unique_ptr<ChildProcess>> children;
        // All children are started before the first is released, so process start-up time does not
        // spread the saves out.
        for (int k = 0; k < PROCESSES; ++k) {
            children.push_back(start_test_child(
                "save-own", {format.name, platform::utf8_of(target), std::to_string(k)},
                ChildProcess::InputEnd::held));
        }
        for (const auto& child : children) {
            child->close_input();  // go
        }
        for (const auto& child : children) {
            const auto result = child->finish(120);
            EXPECT_EQ(result.exit_code, 0) << result.err;
        }
        auto ids = stored_ids(target, format.name);
        // P0, then 4 times 40 own places, then SHARED once: 162 rows. Fewer means lost rows, more
        // means SHARED was stored again.
        EXPECT_EQ(ids.size(), 1u + PROCESSES * OWN + 1u);
        std::sort(ids.begin(), ids.end());
        // After sorting, equal ids are neighbours, so this finds a repeat even where a lost row
        // would make the total look right.
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a repeated row";
        EXPECT_EQ(hidden_entries(target.parent_path()),
                  std::vector<std::string>{"." + platform::utf8_of(target.filename()) + ".ids"});
    }
}

// Saves 200 new places into the target args[1] (format args[0]) round after round, telling the
// parent "saved" after the first, until it is killed.
VARNELO_TEST_CHILD("save-rounds", [](const std::vector<std::string>& args) {
    const Format& format = format_named(args.at(0));
    const auto target = platform::path_from_utf8(args.at(1));
    CaptureLog log;
    for (int round = 0;; ++round) {
        // Each round merges 200 new ids, R0-1 to R0-200 and then R1-1 onwards, so the file grows
        // by exactly 200 rows with each save that completes.
        format.save(target, places("R" + std::to_string(round) + "-", 200), title_and_id(), true,
                    log);
        if (round == 0) {
            testing::tell_parent("saved");
        }
    }
    return 0;
});

// The child saves without pause and is killed at a moment it cannot foresee. Whatever the moment,
// the file must hold whole saves only and the index must describe that same file.
TEST(TwoRunsSaving, ARunKilledDuringItsSaveLeavesAFileAndIndexThatAgree) {
    for (const auto& format : FORMATS) {
        SCOPED_TRACE(format.name);
        // Kills land at different points of a save: the later the kill, the more saves done.
        for (int trial = 0; trial < 24; ++trial) {
            SCOPED_TRACE(trial);
            TempDir dir;
            const auto target = dir / "data" / (std::string("k.") + format.name);
            auto child = start_test_child("save-rounds", {format.name, platform::utf8_of(target)});
            // Waiting for the first save means that a file and an index exist in every trial.
            ASSERT_TRUE(child->wait_for_output("saved", 60))
                << "the first save did not end: " << child->finish(1).err;
            // From 0 to 9.2 milliseconds after the first save, in steps of 0.4.
            std::this_thread::sleep_for(std::chrono::microseconds(trial * 400));
            // SIGKILL cannot be caught, so no destructor or handler gets to tidy up.
            ASSERT_TRUE(child->send_signal(SIGKILL));
            // The harness gives -1 for a child ended by a signal, which shows that it was still
            // saving and had not stopped by itself.
            EXPECT_EQ(child->finish(60).exit_code, -1);

            auto index = read_place_index(place_index_path(target));
            ASSERT_TRUE(index.has_value());
            // The index is tied to its file by a fingerprint. No value comes back when the two do
            // not fit, as when a kill lets one be replaced without the other.
            auto ids = place_index_ids(std::move(*index), file_fingerprint(target));
            ASSERT_TRUE(ids.has_value()) << "the index does not fit the file";
            auto in_file = stored_ids(target, format.name);
            // Only the sets of ids matter here, so both sides are sorted and their order in the
            // index plays no part.
            std::sort(ids->begin(), ids->end());
            std::sort(in_file.begin(), in_file.end());
            EXPECT_EQ(*ids, in_file);
            // A save cut off halfway would show as a remainder: 257 rows would leave 57.
            EXPECT_EQ(in_file.size() % 200, 0u);
        }
    }
}

// Waits at most 200 ms for the save lock of the target args[0]: 0 when it is refused with the
// message a run shows.
VARNELO_TEST_CHILD("lock-briefly", [](const std::vector<std::string>& args) {
    try {
        // The second argument shortens the wait, so the test does not last as long as a real save
        // would wait.
        const SaveLock mine(platform::path_from_utf8(args.at(0)), std::chrono::milliseconds(200));
    } catch (const std::exception& e) {
        // The exit code tells the outcomes apart: 0 for the expected message, 2 for another error,
        // and 1 below when the lock was granted after all.
        return std::string(e.what()).find("otra ejecución sigue guardando") != std::string::npos
                   ? 0
                   : 2;
    }
    return 1;
});

TEST(TwoRunsSaving, AHolderThatNeverLetsGoMakesTheSaveFailAfterWaiting) {
    TempDir dir;
    const auto target = dir / "r.json";
    // Held until the test ends, so the child's whole wait falls within it.
    const SaveLock stuck(target);
    EXPECT_EQ(testing::run_test_child("lock-briefly", {platform::utf8_of(target)}), 0);
}

// Shops as a run with the default boxes saves them: the file shows no place id, the index
// alone knows them. The title tells the id back.
struct ShopBatch {
    // The ids are kept beside the records and not in them; ids[i] belongs to records[i], so both
    // lists must grow together.
    std::vector<BusinessData> records;
    std::vector<std::string> ids;
};

// Numbers run from first to first + count - 1: shop_batch("S", 7, 5) gives S7 to S11. Overlapping
// ranges with the same prefix name the same shops, which round_batch() uses.
ShopBatch shop_batch(const std::string& prefix, int first, int count) {
    ShopBatch batch;
    for (int i = first; i < first + count; ++i) {
        const std::string id = prefix + std::to_string(i);
        BusinessData record;
        // shop_ids() cuts off these first 7 characters, "Tienda " with its space, to get the id
        // back. A change to the prefix has to be made there too.
        record.title = "Tienda " + id;
        record.address = "Calle " + id + ", Madrid";
        record.phone = "910 00 00 00";
        batch.records.push_back(record);
        batch.ids.push_back(id);
    }
    return batch;
}

// The ids behind the titles of the file, in stored order.
std::vector<std::string> shop_ids(const fs::path& path, ResultFormat format) {
    std::vector<std::string> ids;
    const auto add = [&ids](const std::string& title) { ids.push_back(title.substr(7)); };
    if (format == ResultFormat::json) {
        for (const auto& element : Json::parse(read_file(path))) {
            // If the file held ids, they could be read from there and the test would say nothing
            // about the index.
            EXPECT_FALSE(element.contains("place_id"));
            add(element.at("titulo").get<std::string>());
        }
        return ids;
    }
    bool heading = true;
    CsvReader reader([&](std::span<const std::string> cells) {
        if (!heading) {
            add(cells[0]);
        }
        heading = false;
        return true;
    });
    const std::string text = read_file(path);
    reader.feed(strip_bom(text));
    reader.finish();
    return ids;
}

// The places round args[2] saves: some the file has, and new ones.
ShopBatch round_batch(int round) {
    // Five shops of the seed file: round 0 takes S0 to S4, round 1 S7 to S11, and round 11 S77 to
    // S81, all below the 3000 seeded. They must be left out.
    auto batch = shop_batch("S", round * 7, 5);
    // Thirty shops that no other round has, so a round brings 35 places, of which 30 are new.
    const auto fresh = shop_batch("R" + std::to_string(round) + "-", 0, 30);
    batch.records.insert(batch.records.end(), fresh.records.begin(), fresh.records.end());
    batch.ids.insert(batch.ids.end(), fresh.ids.begin(), fresh.ids.end());
    return batch;
}

// From now on this process is killed by the system when it writes past half of `target`'s size,
// in the middle of writing the new content (POSIX: Windows has no file size limit).
void die_past_half_of(const fs::path& target) {
#ifdef _WIN32
    (void)target;
#else
    // The default action ends the process. Were the signal ignored, the write would fail with an
    // error instead and the save could still tidy up.
    signal(SIGXFSZ, SIG_DFL);
    // The limit applies to each file the process writes. The new content includes the old, so it
    // is larger than the target and must cross half of that size. Soft and hard limits are equal,
    // so the process cannot raise it again.
    const rlimit limit{fs::file_size(target) / 2, fs::file_size(target) / 2};
    setrlimit(RLIMIT_FSIZE, &limit);
#endif
}

// Tells the parent "started", then saves round args[2]'s places into the target args[1]
// (format args[0]) with the default boxes; with args[3] "limit" under die_past_half_of().
VARNELO_TEST_CHILD("save-round", [](const std::vector<std::string>& args) {
    const ResultFormat format = format_from_name(args.at(0)).value();
    const auto target = platform::path_from_utf8(args.at(1));
    const auto batch = round_batch(std::stoi(args.at(2)));
    if (args.at(3) == "limit") {
        die_past_half_of(target);
    }
    // Sent once the batch and the limit are ready, so the delay the parent counts from here falls
    // on the save itself.
    testing::tell_parent("started");
    CaptureLog log;
    save_result_file(format, target, batch.records, default_field_selection(), true, log,
                     batch.ids);
    return 0;
});

// Here the index alone knows the ids, so a file and an index from different saves would lose
// places or store them twice. Each round kills a child during its save, checks that both agree,
// repeats the save in this process and checks again.
TEST(TwoRunsSaving, AKillDuringTheSaveLeavesFileAndIndexAgreeing) {
    const auto fields = default_field_selection();
    for (const auto& format : result_formats()) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        const auto data = dir / "data";
        const std::string name = "r" + std::string(format.extension);
        const auto target = data / name;
        CaptureLog log;
        // Large enough that a save takes a while to write.
        const auto seed = shop_batch("S", 0, 3000);
        save_result_file(format.format, target, seed.records, fields, true, log, seed.ids);
        // How long a save takes here, to spread the kills over the whole of one.
        const auto clock_start = std::chrono::steady_clock::now();
        // The same ids once more: they are known already, so the file keeps its 3000 shops while
        // this save is timed.
        save_result_file(format.format, target, seed.records, fields, true, log, seed.ids);
        const auto save_time = std::chrono::steady_clock::now() - clock_start;
        // Loads the ids as a run would and compares them with those behind the titles in the file.
        // The log must hold no line about the index, since that would mean it had been found not
        // to fit.
        const auto agree = [&] {
            CaptureLog check;
            const auto known = load_existing_place_ids(data, name, format.format, check);
            EXPECT_FALSE(check.contains("ℹ️ El índice")) << check.joined();
            const auto stored = shop_ids(target, format.format);
            EXPECT_EQ(known, std::set<std::string>(stored.begin(), stored.end()));
            // A set drops repeats and a list does not, so different sizes reveal a shop stored
            // twice.
            EXPECT_EQ(known.size(), stored.size()) << "a record saved twice";
        };

        constexpr int ROUNDS = 12;
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(round);
#ifdef _WIN32
            // No file size limit to set: the first round is killed as soon as it starts.
            const bool limited = false;
#else
            // The first round is cut by the size limit, which ends it in the middle of writing
            // every time. The later ones depend on timing.
            const bool limited = round == 0;
#endif
            auto child =
                start_test_child("save-round", {std::string(format.name), platform::utf8_of(target),
                                                std::to_string(round), limited ? "limit" : "none"});
            ASSERT_TRUE(child->wait_for_output("started", 60)) << child->finish(1).err;
            if (!limited) {
                // Later and later into the save; whenever it lands, the checks below hold.
                std::this_thread::sleep_for(save_time * 3 * round / (ROUNDS - 2));
                child->send_signal(SIGKILL);
            }
            const int code = child->finish(60).exit_code;
            if (limited) {
                // Only the limited round must end by a signal; in the others the save may have
                // completed first, which is just as valid.
                EXPECT_EQ(code, -1) << "the save was not cut short";
            }
            agree();
            // The run done again never doubles a record.
            const auto batch = round_batch(round);
            // Leaves out the five seeded shops, and the thirty new ones as well if the child's
            // save got through before the kill.
            save_result_file(format.format, target, batch.records, fields, true, log, batch.ids);
            agree();
        }
        // The repeated saves have also removed what the killed ones left behind.
        EXPECT_EQ(hidden_entries(data), std::vector<std::string>{"." + name + ".ids"});
    }
}

// A save that was killed leaves its temporary file behind. The next save of the same target
// removes it, but goes by the exact form of the name, so that files of other targets or of the
// user survive.
TEST(LeftoverTemporaryFiles, TheNextSaveOfTheTargetRemovesThemAndNothingElse) {
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directories(data);
    // A leading dot, the target's name, ".tmp-" and twelve hexadecimal digits. The third has two
    // dots because the index's own name, .r.json.ids, already starts with one.
    const std::vector<std::string> stale = {".r.json.tmp-0123456789ab", ".r.json.tmp-ffffffffffff",
                                            "..r.json.ids.tmp-0123456789ab"};  // its index's
    const std::vector<std::string> kept = {
        ".r.json.tmp-notours",           // not a name a save makes
        ".r.json.tmp-0123456789abc",     // one character more
        ".other.json.tmp-0123456789ab",  // another file's
        "r.json.tmp-0123456789ab",       // not hidden
    };
    for (const auto& name : stale) {
        write_file(data / name, std::string(1000, 'x'));
    }
    for (const auto& name : kept) {
        write_file(data / name, "x");
    }
    CaptureLog log;
    save_data_to_json(data / "r.json", {place("P1")}, title_and_id(), true, log);
    for (const auto& name : stale) {
        EXPECT_FALSE(fs::exists(data / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(data / name)) << name;
    }
    // The cleaning does not disturb the save it is part of.
    EXPECT_EQ(stored_ids(data / "r.json", "json"), std::vector<std::string>{"P1"});
}

TEST(RecoveryFile, IsNeverReplacedEvenWithinOneSecond) {
    TempDir dir;
    // Files already bearing the names of this second and the next.
    const auto name_at = [&](std::time_t when) {
        // Builds the name a recovery file gets from its local time, to the second.
        const std::tm local = platform::local_time(when);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "varnelo-recuperado-%Y%m%d-%H%M%S.json", &local);
        return dir / stamp;
    };
    const std::time_t now = std::time(nullptr);
    // Two seconds are taken, because the clock may move on between reading it here and the first
    // save.
    for (const auto& taken : {name_at(now), name_at(now + 1)}) {
        write_file(taken, "anterior");
    }
    const auto first = save_recovery_file(dir.path(), {place("A")}, title_and_id());
    const auto second = save_recovery_file(dir.path(), {place("B")}, title_and_id());

    // Both saves normally fall within the same second, so they also have to avoid each other's
    // name and not only the files placed above.
    EXPECT_NE(first, second);
    EXPECT_EQ(read_file(name_at(now)), "anterior");
    EXPECT_EQ(read_file(name_at(now + 1)), "anterior");
    EXPECT_EQ(stored_ids(first, "json"), std::vector<std::string>{"A"});
    EXPECT_EQ(stored_ids(second, "json"), std::vector<std::string>{"B"});
    EXPECT_TRUE(platform::utf8_of(first.filename()).starts_with("varnelo-recuperado-"));
    // A recovery file gets no index, and no temporary file remains.
    EXPECT_TRUE(hidden_entries(dir.path()).empty());
}

TEST(SpecialFiles, AreRefusedWithoutBlockingAndLeftAlone) {
    // The action that puts the odd entry in place, and the words that the messages about it must
    // contain.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says;
    };
    const std::vector<Case> cases = {
#ifndef _WIN32
        // Windows keeps pipes and devices out of folders: no file of a folder can be one.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "no es un archivo normal: es una tubería (FIFO)"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "no es un archivo normal: es un dispositivo"},
#endif
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         "no es un archivo normal: es una carpeta"},
    };
#ifndef _WIN32
    alarm(60);  // a regression blocks in open(): fail rather than hang
#endif
    // Loading reports the problem in the log and returns no ids, while saving, previewing and
    // exporting throw. Each kind of entry is tried under both extensions.
    for (const auto& c : cases) {
        for (const char* extension : {".json", ".csv"}) {
            const std::string trace = std::string(c.name) + extension;
            SCOPED_TRACE(trace);
            TempDir dir;
            const auto data = dir / "data";
            fs::create_directories(data);
            const auto path = data / (std::string("r") + extension);
            c.make(path);
            const ResultFormat format = format_of_file_name(extension);

            CaptureLog log;
            EXPECT_TRUE(
                load_existing_place_ids(data, platform::utf8_of(path.filename()), format, log)
                    .empty());
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.lines()[0].starts_with("⚠️ Error leyendo archivo existente: "));
            EXPECT_NE(log.lines()[0].find(c.says), std::string::npos) << log.lines()[0];

            // Both save functions are tried on each path, so one of them meets an extension that
            // is not its own; the kind of file is refused either way.
            for (const auto& f : FORMATS) {
                try {
                    f.save(path, {place("P1")}, title_and_id(), true, log);
                    ADD_FAILURE() << "saved into a " << c.name;
                } catch (const std::exception& e) {
                    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
                }
            }
            EXPECT_THROW(json_preview(path), std::exception);
            EXPECT_THROW(csv_preview(path), std::exception);
            EXPECT_THROW(export_result_file(path, dir / "copia.json"), std::exception);
            // This follows links, so it would also notice a device link that had been replaced by
            // a saved file.
            EXPECT_FALSE(fs::is_regular_file(path));
            EXPECT_FALSE(fs::exists(dir / "copia.json"));
            EXPECT_TRUE(hidden_entries(data).empty());
        }
    }
#ifndef _WIN32
    // Cancels the pending alarm, which would otherwise end the test program during a later test.
    alarm(0);
#endif
}

TEST(CsvIdentifiers, ARowThatIsNotUtf8IsSkippedAndTheOthersCount) {
    struct Case {
        const char* name;
        std::string content;
        std::set<std::string> ids;
        const char* warning;
    };
    // In the first case the heading is row 1, so the bad name is in row 3 and the warning gives
    // that number. In the second, one bad byte is in an id and the other in a quoted cell that
    // spans two lines; that cell still counts as one row, so P4 is read correctly and the warning
    // gives the number of rows.
    const std::vector<Case> cases = {
        {"one latin-1 name",
         std::string(BOM) + "titulo,place_id\r\nBar,P1\r\nCaf\xE9,P2\r\nTienda,P3\r\n",
         {"P1", "P3"},
         "⚠️ La fila 3 de "},
        {"a bad id and a bad quoted cell",
         "place_id,titulo\r\nP\xFF,a\r\nP2,b\r\nP3,\"dos\nl\xEDneas\"\r\nP4,c\r\n",
         {"P2", "P4"},
         "⚠️ 2 filas de "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        write_file(dir / "r.csv", c.content);
        EXPECT_EQ(load_existing_place_ids(dir.path(), "r.csv", ResultFormat::csv, log), c.ids)
            << c.name;
        // A single line for the file, however many rows were skipped.
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.lines()[0].starts_with(c.warning)) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find("UTF-8"), std::string::npos) << log.lines()[0];
    }
}

TEST(SemicolonCsv, KeepsItsSeparatorAndItsColumns) {
    EXPECT_EQ(detect_csv_separator("titulo;telefono;place_id\r\n"), ';');
    EXPECT_EQ(detect_csv_separator(std::string(BOM) + "\"titulo\";\"place_id\"\r\nA;1"), ';');
    // One heading that is known, telefono, is enough.
    EXPECT_EQ(detect_csv_separator("nombre;telefono\n"), ';');
    // Only the heading decides: the semicolon inside a title further down does not count.
    EXPECT_EQ(detect_csv_separator("titulo,place_id\r\nBar; Pepe,P1\r\n"), ',');
    EXPECT_EQ(detect_csv_separator("titulo\r\n"), ',');
    // With no known heading on either side the comma wins, as it does for a single column or an
    // empty file.
    EXPECT_EQ(detect_csv_separator("nota;x,y\r\n"), ',');
    EXPECT_EQ(detect_csv_separator(""), ',');

    BusinessData record = place("P2");
    // The semicolon in the title forces quotes in these files, while the comma in "Viejo, S.L."
    // needs none.
    record.title = "Bar; Nuevo";
    record.phone = "+34 954 33 12 10";
    auto fields = title_and_id();
    fields[static_cast<int>(FieldKey::phone)] = true;
    struct Case {
        const char* name;
        std::string former;
        std::string after;
    };
    // The first case keeps the byte order mark and the second gets none, as each file had it. In
    // the second, telefono goes after the file's own columns, although the usual field order puts
    // it before place_id, and the former row gets an empty last cell.
    const std::vector<Case> cases = {
        {"same columns", std::string(BOM) + "titulo;telefono;place_id\r\nViejo, S.L.;1;P1\r\n",
         std::string(BOM) + "titulo;telefono;place_id\r\nViejo, S.L.;1;P1\r\n"
                            "\"Bar; Nuevo\";+34 954 33 12 10;P2\r\n"},
        {"a column added", "titulo;place_id\r\nViejo;P1\r\n",
         "titulo;place_id;telefono\r\nViejo;P1;\r\n\"Bar; Nuevo\";P2;+34 954 33 12 10\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        write_file(dir / "r.csv", c.former);
        save_data_to_csv(dir / "r.csv", {record}, fields, true, log);
        EXPECT_EQ(read_file(dir / "r.csv"), c.after) << c.name;
        EXPECT_EQ(load_existing_place_ids(dir.path(), "r.csv", ResultFormat::csv, log),
                  (std::set<std::string>{"P1", "P2"}))
            << c.name;
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
    TempDir dir;
    write_file(dir / "r.csv", "titulo;place_id\r\nBar, Pepe;P1\r\n");
    // The title's comma stays inside its cell. The rule is as long as the heading: 6 + 3 + 8 = 17
    // dashes.
    EXPECT_EQ(csv_preview(dir / "r.csv"), "titulo | place_id\n-----------------\nBar, Pepe | P1");
}

// An apostrophe in front makes a spreadsheet take the cell as text. The values cover the starting
// characters "=", "@", "+" and "-", including a phone number and a plain number that must stay as
// they are.
TEST(CsvFormulas, TextFromOutsideIsWrittenSoSpreadsheetsDoNotRunIt) {
    BusinessData record = place("-xQ9");  // an id that would look like a formula
    record.title = "=HYPERLINK(\"http://x.example\",\"Oferta\")";
    record.address = "@SUM(1+1)";
    record.phone = "+34 954 33 12 10";
    record.website = "-5";
    record.email = "+ventas@bar.es";
    record.rating = Number{4.5};
    FieldSelection fields{};
    for (const auto key : {FieldKey::title, FieldKey::phone, FieldKey::website, FieldKey::address,
                           FieldKey::place_id, FieldKey::rating, FieldKey::email}) {
        fields[static_cast<int>(key)] = true;
    }
    TempDir dir;
    CaptureLog log;
    save_data_to_csv(dir / "r.csv", {record}, fields, true, log);
    EXPECT_EQ(read_file(dir / "r.csv"),
              std::string(BOM) +
                  "titulo,telefono,sitio_web,direccion,place_id,rating,email\r\n"
                  "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Oferta\"\")\",+34 954 33 12 10,-5,"
                  "'@SUM(1+1),'-xQ9,4.5,'+ventas@bar.es\r\n");
    // Read back, the id is the place's own, so the place counts as known.
    EXPECT_EQ(load_existing_place_ids(dir.path(), "r.csv", ResultFormat::csv, log),
              std::set<std::string>{"-xQ9"});
    save_data_to_csv(dir / "r.csv", {record}, fields, true, log);
    // The second save must see the same place: taking the cell '-xQ9 for the id would add another
    // row. Only the count is used, since the second column here is the phone.
    EXPECT_EQ(stored_ids(dir / "r.csv", "csv").size(), 1u);

    // JSON keeps the text as it is.
    save_data_to_json(dir / "r.json", {record}, fields, true, log);
    EXPECT_EQ(Json::parse(read_file(dir / "r.json"))[0]["titulo"], record.title);
}

// Loading, previewing and saving must each cope with such a file. The save starts a new one but
// first puts the old content aside, so nothing is lost.
TEST(DeepJson, AFileNestedTooDeepIsKeptAsideAndNotExpanded) {
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directories(data);
    // 40 KB of nesting would become hundreds of megabytes once indented.
    const std::string deep = "[" + std::string(20000, '[') + std::string(20000, ']') + "]";
    write_file(data / "r.json", deep);
    CaptureLog log;

    EXPECT_TRUE(load_existing_place_ids(data, "r.json", ResultFormat::json, log).empty());
    EXPECT_NE(log.joined().find("anidado a más de 512 niveles"), std::string::npos);
    EXPECT_THROW(json_preview(data / "r.json"), std::runtime_error);

    const auto summary =
        save_data_to_json(data / "r.json", {place("P1")}, title_and_id(), true, log);
    // The save merges, but nothing in the old file can be taken over, so it holds just the new
    // record.
    EXPECT_EQ(summary.records_in_file, 1u);
    EXPECT_EQ(stored_ids(data / "r.json", "json"), std::vector<std::string>{"P1"});
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (platform::utf8_of(entry.path().filename()).starts_with("r.json.damaged-")) {
            kept.push_back(read_file(entry.path()));
        }
    }
    // Exactly one copy is made, with the original bytes and no new indentation.
    EXPECT_EQ(kept, std::vector<std::string>{deep});
    // The last line logged gives the reason why the old file was set aside.
    EXPECT_NE(log.lines().back().find("nesting deeper than 512 levels"), std::string::npos);
}

}  // namespace
}  // namespace varnelo
