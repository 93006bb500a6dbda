// The place index beside each result file: its text, the name-and-address key, and what a save
// and the reader of known ids make of it, whatever the boxes, for files old and new.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/platform.h"
#include "data/place_index.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// An index hash is 64 characters in lower case: capitals, or a three-letter hash, are refused
// below. The tests need just two hashes that differ.
const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

TEST(PlaceIndexText, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    // A version is a content's size and hash with a count, and the count takes that many ids from
    // the front of the one shared list. Here the content of size 10 holds ChIJ-uno, and that of
    // size 25 holds both.
    const PlaceIndex index{{{{10, HASH_A}, 1}, {{25, HASH_B}, 2}}, {"ChIJ-uno", "ChIJ-dos"}};
    const std::string text = place_index_text(index);
    EXPECT_EQ(text, "varnelo-place-ids 1\nfile 10 " + HASH_A + " 1\nfile 25 " + HASH_B +
                        " 2\n\nChIJ-uno\nChIJ-dos\n");
    EXPECT_EQ(parse_place_index(text), index);
    EXPECT_EQ(parse_place_index("varnelo-place-ids 1\n\n"), PlaceIndex{});

    // Its count is 1, matching the single id P1 that most cases put after it, so that the fault
    // named in a case is what gets it refused.
    const std::string good_version = "file 10 " + HASH_A + " 1\n";
    struct Case {
        const char* why;
        std::string text;
    };
    // The case cut short lacks nothing but its final line feed: a last id without one may have
    // lost its tail, so the whole index is refused rather than one id misread.
    const Case refused[] = {
        {"empty", ""},
        {"another file", "[{\"titulo\": \"x\"}]\n"},
        {"another form", "varnelo-place-ids 2\n" + good_version + "\nP1\n"},
        {"cut short", "varnelo-place-ids 1\n" + good_version + "\nP1"},
        {"no blank line", "varnelo-place-ids 1\n" + good_version},
        {"short hash", "varnelo-place-ids 1\nfile 10 abc 1\n\nP1\n"},
        {"hash in capitals", "varnelo-place-ids 1\nfile 10 " + std::string(64, 'A') + " 1\n\nP1\n"},
        {"size not a number", "varnelo-place-ids 1\nfile diez " + HASH_A + " 1\n\nP1\n"},
        {"more places than ids", "varnelo-place-ids 1\nfile 10 " + HASH_A + " 2\n\nP1\n"},
        {"an empty id", "varnelo-place-ids 1\n" + good_version + "\nP1\n\n"},
        {"not UTF-8", "varnelo-place-ids 1\n" + good_version + "\n\xFF\n"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(parse_place_index(c.text)) << c.why;
    }
}

TEST(PlaceIndexText, IdsWithLineBreaksAreEscapedAndReadBack) {
    const std::vector<PlaceIndex::Version> versions = {{{10, HASH_A}, 3}};
    // One id with a line break turns escaping on for the whole list, and the heading says so. The
    // second id is the letter c, a backslash and the letter n; its backslash has to be doubled, or
    // reading back would turn it into a line feed.
    const PlaceIndex index{versions, {"a\r\nb", "c\\n", "d\ne\\"}};
    const std::string text = place_index_text(index);
    EXPECT_EQ(text, "varnelo-place-ids 1 escaped\nfile 10 " + HASH_A +
                        " 3\n\na\\r\\nb\nc\\\\n\nd\\ne\\\\\n");
    EXPECT_EQ(parse_place_index(text), index);
    // Without a line break in any id, a backslash is written as it is, as ever.
    EXPECT_EQ(place_index_text(PlaceIndex{{{{10, HASH_A}, 1}}, {"c\\n"}}),
              "varnelo-place-ids 1\nfile 10 " + HASH_A + " 1\n\nc\\n\n");
    // With escaping on, a backslash at the end of an id or before a letter such as t has no
    // meaning, and the whole index is refused.
    for (const char* bad : {"x\\", "x\\t", "\\"}) {
        EXPECT_FALSE(parse_place_index("varnelo-place-ids 1 escaped\n\n" + std::string(bad) + "\n"))
            << bad;
    }
}

TEST(PlaceIndexText, GivesTheIdsOfTheContentItNames) {
    const PlaceIndex index{{{{10, HASH_A}, 1}, {{25, HASH_B}, 2}}, {"P1", "P2"}};
    // The lookup gets a temporary copy, so the same index serves the checks that follow. Count 1
    // cuts the shared list to P1; count 2 gives both ids.
    EXPECT_EQ(place_index_ids(PlaceIndex(index), {10, HASH_A}), std::vector<std::string>{"P1"});
    EXPECT_EQ(place_index_ids(PlaceIndex(index), {25, HASH_B}),
              (std::vector<std::string>{"P1", "P2"}));
    // Size and hash must both match one version: first the hash is known but not the size, then
    // both are known but belong to different versions.
    EXPECT_FALSE(place_index_ids(PlaceIndex(index), {11, HASH_A}));
    EXPECT_FALSE(place_index_ids(PlaceIndex(index), {25, HASH_A}));
}

TEST(NameAddressKey, IgnoresCaseAccentsPunctuationAndSpacing) {
    const auto key = name_address_key("Café Ñapa", "C/ Mayor, 1 - Madrid");
    EXPECT_EQ(key, name_address_key("  CAFE  ñapa ", "c mayor 1 madrid"));
    // The accents here are separate combining marks after plain letters, and must give the same
    // key as the composed letters. The literal is broken before "apa" because its first letter
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(key, name_address_key("Cafe\xCC\x81 N\xCC\x83"
                                    "apa",
                                    "C. Mayor 1, Madrid"));
    // The key ignores spelling variants but is no approximate match: one other house number, or
    // one more letter, makes another place.
    EXPECT_NE(key, name_address_key("Café Ñapa", "C/ Mayor, 2 - Madrid"));
    EXPECT_NE(key, name_address_key("Café Ñapas", "C/ Mayor, 1 - Madrid"));
    // A name alone, or an address alone, is no key.
    EXPECT_EQ(name_address_key("Café Ñapa", ""), "");
    EXPECT_EQ(name_address_key("", "C/ Mayor 1"), "");
    // A name of punctuation alone folds to nothing, so it counts as absent and gives the empty
    // key.
    EXPECT_EQ(name_address_key("---", "C/ Mayor 1"), "");
}

// The record carries no place_id; tests pass the id beside it. Name and address both come from the
// id, so the same id gives the same name-and-address key again, while the phone is shared and
// tells no shop apart.
BusinessData shop(const std::string& id) {
    BusinessData record;
    record.title = "Tienda " + id;
    record.address = "Calle " + id + ", Madrid";
    record.phone = "910 00 00 00";
    return record;
}

// The two lists run in parallel: ids[i] belongs to records[i], so whatever adds to one must add to
// the other.
struct Batch {
    std::vector<BusinessData> records;
    std::vector<std::string> ids;
};

Batch shops(std::initializer_list<const char*> ids) {
    Batch batch;
    for (const char* id : ids) {
        batch.records.push_back(shop(id));
        batch.ids.emplace_back(id);
    }
    return batch;
}

std::set<std::string> ids_of(std::initializer_list<const char*> ids) {
    return {ids.begin(), ids.end()};
}

// Records (JSON elements or CSV data rows) and whether any has a place_id.
std::size_t records_in(const fs::path& path, ResultFormat format) {
    const std::string text = read_file(path);
    if (format == ResultFormat::json) {
        const auto array = nlohmann::json::parse(text);
        for (const auto& element : array) {
            EXPECT_FALSE(element.contains("place_id"));
        }
        return array.size();
    }
    std::size_t lines = 0;
    // Counting line ends works because no cell of these shops holds a line break. The heading ends
    // in one too, hence the one taken off at the end: four line ends are three records.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(text.find("place_id"), std::string::npos);
    return lines - 1;
}

TEST(PlaceIndex, AFileWithoutThePlaceIdColumnStillKnowsItsPlaces) {
    for (const auto& format : result_formats()) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        const std::string name = "tiendas" + std::string(format.extension);
        const auto path = dir / name;
        CaptureLog log;
        const auto fields = default_field_selection();  // no Place ID
        const auto first = shops({"P1", "P2", "P3"});
        save_result_file(format.format, path, first.records, fields, true, log, first.ids);
        EXPECT_EQ(load_existing_place_ids(dir.path(), name, format.format, log),
                  ids_of({"P1", "P2", "P3"}));
        EXPECT_TRUE(fs::is_regular_file(dir / ("." + name + ".ids")));

        // The same places again, and one more: only that one is added.
        const auto second = shops({"P3", "P1", "P4", "P2"});
        const auto summary =
            save_result_file(format.format, path, second.records, fields, true, log, second.ids);
        // P3, P1 and P2 are already known through the index, so three are left out and the file
        // grows from 3 records to 4.
        EXPECT_EQ(summary.left_out, 3u);
        EXPECT_EQ(summary.records_in_file, 4u);
        EXPECT_EQ(records_in(path, format.format), 4u);
        EXPECT_EQ(load_existing_place_ids(dir.path(), name, format.format, log),
                  ids_of({"P1", "P2", "P3", "P4"}));
        EXPECT_FALSE(log.contains("ℹ️ El índice")) << log.joined();
    }
}

TEST(PlaceIndex, AFileReachedThroughALinkKeepsItsIndexBesideTheFileItself) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: Windows lets only privileged accounts or developer mode make "
                    "them, and this C++ library makes none there";
#endif
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "real");
    // The target starts as an empty array, which the merging save accepts as a file with no
    // records yet.
    write_file(dir / "real" / "t.json", "[]");
    fs::create_symlink(dir / "real" / "t.json", dir / "data" / "t.json");
    CaptureLog log;
    const auto batch = shops({"P1"});
    save_result_file(ResultFormat::json, dir / "data" / "t.json", batch.records,
                     default_field_selection(), true, log, batch.ids);
    // The save must put the new content in the linked file and not replace the link itself. The
    // reader is then given the link's folder, and has to follow the link to find the index.
    EXPECT_TRUE(fs::is_symlink(dir / "data" / "t.json"));
    EXPECT_TRUE(fs::exists(dir / "real" / ".t.json.ids"));
    EXPECT_EQ(load_existing_place_ids(dir / "data", "t.json", ResultFormat::json, log),
              ids_of({"P1"}));
}

TEST(PlaceIndex, AnOlderFileWithoutIdsIsMatchedByNameAndAddress) {
    struct Case {
        ResultFormat format;
        std::string name;
        std::string text;  // two shops, as a version without the index wrote them
    };
    const Case cases[] = {
        {ResultFormat::json, "viejo.json",
         R"([{"titulo": "Tienda P1", "direccion": "Calle P1, Madrid"},)"
         R"( {"titulo": "Tienda P2", "direccion": "Calle P2, Madrid"}])"},
        {ResultFormat::csv, "viejo.csv",
         "\xEF\xBB\xBFtitulo,direccion\r\nTienda P1,\"Calle P1, Madrid\"\r\n"
         "Tienda P2,\"Calle P2, Madrid\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / c.name, c.text);
        CaptureLog log;
        // Neither an index nor a place_id column exists, so no id can be known yet, and that is
        // not worth a message.
        EXPECT_TRUE(load_existing_place_ids(dir.path(), c.name, c.format, log).empty());

        // Found again by a run that bought them anew; written another way, they are the same.
        Batch again = shops({"P1", "P2", "P5"});
        again.records[0].title = "TIENDA  p1";
        again.records[1].address = "calle P2 Madrid";
        BusinessData elsewhere = shop("P1");  // the same name at another address
        elsewhere.address = "Avenida P1, Madrid";
        again.records.push_back(elsewhere);
        again.ids.emplace_back("P6");
        BusinessData nameless = shop("P2");  // a name without an address tells nothing
        // Its name is in the file, but without an address its key is empty, so it must be added
        // and not taken for P2.
        nameless.address.reset();
        again.records.push_back(nameless);
        again.ids.emplace_back("P7");

        const auto summary = save_result_file(c.format, dir / c.name, again.records,
                                              default_field_selection(), true, log, again.ids);
        // Of the five records given, P1 and P2 are matched and P5, P6 and P7 are added: 2 + 3 = 5
        // in the file.
        EXPECT_EQ(summary.left_out, 2u);
        EXPECT_EQ(summary.same_name_and_address, 2u);
        EXPECT_EQ(summary.records_in_file, 5u);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ℹ️ 2 negocios ya estaban en " +
                                           platform::utf8_of(dir / c.name) +
                                           " con el mismo nombre y dirección: no se repiten"});
        // The index learnt the ids of the two it matched.
        EXPECT_EQ(load_existing_place_ids(dir.path(), c.name, c.format, log),
                  ids_of({"P1", "P2", "P5", "P6", "P7"}));
    }
}

TEST(PlaceIndex, AnIndexThatDoesNotFitTheFileIsSetAsideAndRewritten) {
    TempDir dir;
    const auto path = dir / "t.json";
    CaptureLog log;
    const auto fields = default_field_selection();
    const auto batch = shops({"P1", "P2"});
    save_result_file(ResultFormat::json, path, batch.records, fields, true, log, batch.ids);
    // Edited by hand: P2 removed, to have it again.
    write_file(path, R"([{"titulo": "Tienda P1", "direccion": "Calle P1, Madrid"}])");

    // The edited text no longer has the size and hash in the index, so none of the index's ids
    // count, not even P1, which is still there. Otherwise P2 would pass as known and could not be
    // had again.
    EXPECT_TRUE(load_existing_place_ids(dir.path(), "t.json", ResultFormat::json, log).empty());
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "ℹ️ El índice de place_id de t.json no corresponde al archivo (cambiado fuera "
            "del programa): se usan los place_id del propio archivo"});

    const auto summary =
        save_result_file(ResultFormat::json, path, batch.records, fields, true, log, batch.ids);
    // P1 is recognised by name and address, P2 is added, and the new index names the content just
    // written.
    EXPECT_EQ(summary.left_out, 1u);
    EXPECT_EQ(summary.same_name_and_address, 1u);  // P1
    EXPECT_EQ(summary.records_in_file, 2u);
    // A fresh log, because the first one already holds the message about the mismatch.
    CaptureLog later;
    EXPECT_EQ(load_existing_place_ids(dir.path(), "t.json", ResultFormat::json, later),
              ids_of({"P1", "P2"}));
    EXPECT_TRUE(later.lines().empty());

    // A damaged index is no index.
    write_file(dir / ".t.json.ids", "varnelo-place-ids 1\nbasura");
    EXPECT_TRUE(load_existing_place_ids(dir.path(), "t.json", ResultFormat::json, later).empty());
}

TEST(PlaceIndex, ASaveKilledBetweenItsTwoRenamesLeavesAnIndexThatFits) {
    for (const auto& format : result_formats()) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        const std::string name = "k" + std::string(format.extension);
        const auto path = dir / name;
        CaptureLog log;
        const auto fields = default_field_selection();
        const auto first = shops({"P1", "P2"});
        save_result_file(format.format, path, first.records, fields, true, log, first.ids);
        const std::string before = read_file(path);
        const auto second = shops({"P3"});
        save_result_file(format.format, path, second.records, fields, true, log, second.ids);
        // The index is replaced before the file: a kill in between leaves the former file
        // beside the new index, which still names the former content.
        write_file(path, before);

        // The restored bytes match the version with count 2 in the newer index, so P3, third in
        // the list, is not reported as present.
        EXPECT_EQ(load_existing_place_ids(dir.path(), name, format.format, log),
                  ids_of({"P1", "P2"}));
        const auto rerun = shops({"P1", "P2", "P3"});
        const auto summary =
            save_result_file(format.format, path, rerun.records, fields, true, log, rerun.ids);
        EXPECT_EQ(summary.left_out, 2u);
        // Zero here proves that the former version's ids did the matching; falling back on name
        // and address would have left out the same two records but counted them here.
        EXPECT_EQ(summary.same_name_and_address, 0u);  // by the index's ids
        EXPECT_EQ(records_in(path, format.format), 3u);
        EXPECT_FALSE(log.contains("ℹ️ El índice")) << log.joined();
    }
}

}  // namespace
}  // namespace varnelo
