// JSON and CSV result files: layout, inclusion rule, merging, damaged targets, failures, and the
// reader of stored place identifiers.
#include "data/result_files.h"
#include "data/result_format.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/platform.h"
#include "support/field_selection.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::all_fields;
using testing::CaptureLog;
using testing::fields_on;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The UTF-8 byte order mark. CSV files the program creates start with it; a merge leaves a former
// file without one as it was. In a JSON target a mark alone counts as damage.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Every field but these two stays unset, so records made here have no address and cannot be
// matched by name and address.
BusinessData named(std::string title, std::optional<std::string> place_id = std::nullopt) {
    BusinessData record;
    record.title = std::move(title);
    record.place_id = std::move(place_id);
    return record;
}

// The values are picked for what they do to the writers: quotes and accents in the title, commas
// in the address and the hours, and a rating held as the integer 4, which must not come out as
// 4.0.
BusinessData full_record() {
    BusinessData r;
    r.title = "Caf\xC3\xA9 \"El Ni\xC3\xB1o\"";
    r.phone = "+34 912 34 56 78";
    r.website = "https://elnino.es/";
    r.address = "Calle Mayor, 1, Madrid";
    r.place_id = "ChIJ1";
    r.rating = Number{std::int64_t{4}};
    r.total_ratings = 120;
    // The literal is split after the dash because the digits that follow would otherwise be taken
    // into its last hex escape.
    r.opening_hours =
        "['lunes: 9:00\xE2\x80\x93"
        "20:00', 'martes: Cerrado']";
    r.price_level = 2;
    r.email = "hola@elnino.es";
    return r;
}

// Directory order is unspecified, so the names are sorted before tests compare them or pick one by
// position. A leading dot sorts before letters, which puts index files first. Hidden files are
// listed too, so a leftover temporary file would show up.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(platform::utf8_of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// Runs `body` in a child process (as an unprivileged user when we are root, so permissions
// count) and returns its exit code; `body` returns 0 when everything it checked held.
int run_in_child(const std::function<int()>& body, bool unprivileged) {
    // The body may give up its user id or lower a resource limit, neither of which could be undone
    // in the test process, so it runs in a fork. Test failures recorded in the child would not
    // reach the parent; the exit code is the one result that does.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(90);
        }
        // Stays 91 if the body throws, so an escaped exception reads as a failure. The other
        // special codes are 90, when privileges could not be dropped, and 99, when the child did
        // not exit normally.
        int code = 91;
        try {
            code = body();
        } catch (...) {
        }
        // Leaves without running destructors or exit handlers: the child has copies of the
        // parent's objects, and cleaning up there would delete the temporary folder the parent
        // still uses.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}
#endif

TEST(JsonResultFile, IsWrittenInTheStoredLayoutWithRatingsAsReceived) {
    TempDir dir;
    CaptureLog log;
    // Each optional value here is set but empty or zero except the rating, so the object written
    // must hold just the title and the rating. The title is written even when empty.
    BusinessData empty_title = named("");
    empty_title.rating = Number{4.5};
    empty_title.total_ratings = 0;
    empty_title.price_level = 0;
    empty_title.phone = "";
    BusinessData decimal = named("Cero");
    // A rating received as 4.0 keeps its decimal, beside the integer 4 of the full record: the
    // number's own type decides the form, not its value.
    decimal.rating = Number{4.0};
    const auto path = dir / "data" / "r.json";

    // The data folder does not exist yet; the save has to create it.
    save_data_to_json(path, {full_record(), empty_title, decimal}, all_fields(), false, log);

    const std::string text = read_file(path);
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"titulo\": \"Caf\xC3\xA9 \\\"El Ni\xC3\xB1o\\\"\",\n"
              "    \"telefono\": \"+34 912 34 56 78\",\n"
              "    \"sitio_web\": \"https://elnino.es/\",\n"
              "    \"direccion\": \"Calle Mayor, 1, Madrid\",\n"
              "    \"place_id\": \"ChIJ1\",\n"
              "    \"rating\": 4,\n"
              "    \"total_ratings\": 120,\n"
              "    \"horarios\": \"['lunes: 9:00\xE2\x80\x93"
              "20:00', 'martes: Cerrado']\",\n"
              "    \"nivel_precios\": 2,\n"
              "    \"email\": \"hola@elnino.es\"\n"
              "  },\n"
              "  {\n"
              "    \"titulo\": \"\",\n"
              "    \"rating\": 4.5\n"
              "  },\n"
              "  {\n"
              "    \"titulo\": \"Cero\",\n"
              "    \"rating\": 4.0\n"
              "  }\n"
              "]");
    // The same bytes as the JSON library writes the same document.
    EXPECT_EQ(Json::parse(text).dump(2, ' ', false), text);
    EXPECT_TRUE(log.lines().empty());
    // Two names and no more: the save leaves no temporary file behind.
    EXPECT_EQ(names_in(dir / "data"), (std::vector<std::string>{".r.json.ids", "r.json"}));

    // Without merging, an empty list of records still replaces the file, and the three former
    // records are gone.
    save_data_to_json(path, {}, all_fields(), false, log);
    EXPECT_EQ(read_file(path), "[]");
}

TEST(ResultFiles, WriteOnlyTheFieldsThatAreOnAndHoldAValue) {
    struct Case {
        const char* name;
        BusinessData record;
        FieldSelection fields;
        const char* json;  // the record's object, compact
        const char* csv;   // heading and row
    };
    // A zero rating, count or price level is treated like a value that is not there, in both
    // formats.
    BusinessData zeros = named("Z");
    zeros.rating = Number{std::int64_t{0}};
    zeros.total_ratings = 0;
    zeros.price_level = 0;
    zeros.website = "";
    BusinessData off = full_record();
    // The formats differ on a field that is on but has no value: JSON leaves the member out, CSV
    // keeps the column with an empty cell. A row whose single cell is empty is written as a pair
    // of quotes, since otherwise it would be a blank line and no longer look like a record.
    const std::vector<Case> cases = {
        {"title off and nothing else", named("T"), fields_on({FieldKey::phone}), "{}",
         "telefono\r\n\"\"\r\n"},
        {"empty title still written", named(""), fields_on({FieldKey::title}), R"({"titulo":""})",
         "titulo\r\n\"\"\r\n"},
        {"zeros and empty texts left out", zeros, all_fields(), R"({"titulo":"Z"})",
         "titulo,telefono,sitio_web,direccion,place_id,rating,total_ratings,horarios,"
         "nivel_precios,email,enlace_maps,latitud,longitud,categoria,estado,busqueda,"
         "otros_emails,facebook,instagram,linkedin,tiktok,youtube,x,whatsapp,cif,razon_social,"
         "email_verificado,sin_local,fecha\r\n"
         "Z,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"},
        {"values of boxes that are off left out", off,
         fields_on({FieldKey::place_id, FieldKey::rating}), R"({"place_id":"ChIJ1","rating":4})",
         "place_id,rating\r\nChIJ1,4\r\n"},
        {"absent rating", named("A", "P"), fields_on({FieldKey::title, FieldKey::rating}),
         R"({"titulo":"A"})", "titulo,rating\r\nA,\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        save_data_to_json(dir / "r.json", {c.record}, c.fields, false, log);
        // Compares parsed values, because the layout is not at stake here; the CSV below is
        // compared byte for byte.
        EXPECT_EQ(Json::parse(read_file(dir / "r.json")), Json::array({Json::parse(c.json)}))
            << c.name;
        save_data_to_csv(dir / "r.csv", {c.record}, c.fields, false, log);
        EXPECT_EQ(read_file(dir / "r.csv"), std::string(BOM) + c.csv) << c.name;
    }
}

TEST(JsonResultFile, MergeKeepsTheFormerContentAsWritten) {
    TempDir dir;
    CaptureLog log;
    const auto path = dir / "data" / "m.json";
    BusinessData first = named("Primero", "P1");
    first.rating = Number{4.0};
    save_data_to_json(path, {first}, all_fields(), true, log);  // creates the folder and the file
    BusinessData second = named("Segundo", "P2");
    second.rating = Number{std::int64_t{5}};
    save_data_to_json(path, {second}, all_fields(), true, log);

    const std::string merged = read_file(path);
    // The first record has been through a read and a second write, and its rating is still 4.0,
    // not 4.
    EXPECT_EQ(
        merged,
        "[\n  {\n    \"titulo\": \"Primero\",\n    \"place_id\": \"P1\",\n    \"rating\": 4.0\n"
        "  },\n  {\n    \"titulo\": \"Segundo\",\n    \"place_id\": \"P2\",\n"
        "    \"rating\": 5\n  }\n]");

    // A hand-edited file: members, nesting and number forms stay; only the layout is redone.
    write_file(path, R"([{"titulo":"Viejo","rating":4.0,"x":{"k":[1.50,{}]},"e":"\u00e9"},3,[]])");
    // The former numbers are carried over as written: 1.50 keeps its last zero, which reading it
    // as a floating-point value and printing it again would lose. Strings are written anew, so the
    // escaped letter comes out as plain UTF-8. Elements that are no records, such as 3 and the
    // empty array, stay in their places.
    save_data_to_json(path, {named("Nuevo")}, fields_on({FieldKey::title}), true, log);
    EXPECT_EQ(
        read_file(path),
        "[\n  {\n    \"titulo\": \"Viejo\",\n    \"rating\": 4.0,\n    \"x\": {\n"
        "      \"k\": [\n        1.50,\n        {}\n      ]\n    },\n    \"e\": \"\xC3\xA9\"\n"
        "  },\n  3,\n  [],\n  {\n    \"titulo\": \"Nuevo\"\n  }\n]");

    // An empty array, and an empty file, take the records as the first elements.
    for (const char* former : {"[]", "  [ ]\n", ""}) {
        write_file(path, former);
        save_data_to_json(path, {named("Solo")}, fields_on({FieldKey::title}), true, log);
        EXPECT_EQ(read_file(path), "[\n  {\n    \"titulo\": \"Solo\"\n  }\n]") << former;
    }
    EXPECT_TRUE(log.lines().empty());
    // No damaged copy lies beside the file: none of the former contents above, the empty file
    // included, counts as damage.
    EXPECT_EQ(names_in(dir / "data"), (std::vector<std::string>{".m.json.ids", "m.json"}));
}

TEST(JsonResultFile, ADamagedTargetIsKeptBesideAndTheRecordsGoToANewFile) {
    // Two are valid JSON but no array; the others are cut short, no JSON, two documents in one
    // file, ill-formed UTF-8, and a lone mark. None can take another element, so the former file
    // must be set aside and not overwritten.
    for (const std::string_view former :
         {"{}", "\"text\"", "[1, 2", "no es json", "[] []", "[\"\xFF\"]", "\xEF\xBB\xBF"}) {
        TempDir dir;
        CaptureLog log;
        const auto path = dir / "d.json";
        write_file(path, former);

        save_data_to_json(path, {named("Nuevo")}, fields_on({FieldKey::title}), true, log);

        EXPECT_EQ(read_file(path), "[\n  {\n    \"titulo\": \"Nuevo\"\n  }\n]") << former;
        const auto names = names_in(dir.path());
        // Sorted, the names are the index, the new file, and the damaged copy, whose longer name
        // starts with the file's own. The later lines rely on that order, so the count is asserted
        // first.
        ASSERT_EQ(names.size(), 3u) << former;  // with the new file's place index
        EXPECT_EQ(names[0], ".d.json.ids");
        EXPECT_TRUE(names[2].starts_with("d.json.damaged-")) << names[2];
        EXPECT_EQ(read_file(dir / names[2]), former);
        // A single warning has to name both paths, so that the user can find the copy.
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string warning = log.lines()[0];
        EXPECT_TRUE(warning.starts_with("⚠️ ")) << warning;
        EXPECT_NE(warning.find(platform::utf8_of(path)), std::string::npos) << warning;
        EXPECT_NE(warning.find(platform::utf8_of(dir / names[2])), std::string::npos) << warning;
    }
}

TEST(ResultFiles, SaveFailuresReachTheCallerAndLeaveTheFormerFileWhole) {
    TempDir dir;
    CaptureLog log;
    const std::vector<BusinessData> records = {named("N", "P")};
    using Save = SaveSummary (*)(const fs::path&, const std::vector<BusinessData>&,
                                 const FieldSelection&, bool, LogSink&);
    // Both writers share one signature, so one loop puts them through the same failures.
    for (const Save save : {Save{save_data_to_json}, Save{save_data_to_csv}}) {
        // A regular file stands where the path needs a folder, so neither the folder nor the file
        // can be created.
        write_file(dir / "plain", "x");
        EXPECT_THROW(save(dir / "plain" / "r.json", records, all_fields(), true, log),
                     fs::filesystem_error);

        // The target is a folder with something in it; a save that cleared the way for its own
        // file would lose the inner one, which is checked after the throw.
        fs::create_directories(dir / "folder.json" / "inner");
        try {
            save(dir / "folder.json", records, all_fields(), true, log);
            ADD_FAILURE() << "a folder was written over";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::exists(dir / "folder.json" / "inner"));
    }
    // A failed save speaks through its exception alone and logs nothing, so a caller that reports
    // it does not repeat a message.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ResultFiles, AReadOnlyFolderOrAFullDiskKeepTheFormerFile) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a user that permissions stop (setuid to nobody) and a file size limit "
                    "(setrlimit): POSIX only";
#else
    TempDir dir;
    const auto data = dir / "data";
    fs::create_directories(data);
    CaptureLog log;
    save_data_to_json(data / "r.json", {full_record()}, all_fields(), false, log);
    save_data_to_csv(data / "r.csv", {full_record()}, all_fields(), false, log);
    const std::string json_before = read_file(data / "r.json");
    const std::string csv_before = read_file(data / "r.csv");
    // Two hundred full records make either format far longer than the 8192 bytes allowed below, so
    // the limit is hit while writing.
    std::vector<BusinessData> many(200, full_record());
    for (std::size_t i = 0; i < many.size(); ++i) {
        // With the place_id they were copied with, these would all be repeats of ChIJ1 and be left
        // out, leaving nothing large to write.
        many[i].place_id = "new" + std::to_string(i);  // places the file does not hold yet
    }
    // The list of names counts as well as the contents: a temporary file left behind, or a former
    // file moved aside, is also a change.
    const auto unchanged = [&] {
        return read_file(data / "r.json") == json_before &&
               read_file(data / "r.csv") == csv_before &&
               names_in(data) ==
                   std::vector<std::string>{".r.csv.ids", ".r.json.ids", "r.csv", "r.json"};
    };
    // Each child returns 0 when both saves threw the expected error and nothing changed.
    const auto both_fail_with = [&](std::string_view expected) {
        int failures = 0;
        using Save = SaveSummary (*)(const fs::path&, const std::vector<BusinessData>&,
                                     const FieldSelection&, bool, LogSink&);
        for (const Save save : {Save{save_data_to_json}, Save{save_data_to_csv}}) {
            // Both writers meet both files: 2 x 2 = 4 expected failures. The JSON writer cannot
            // read r.csv as an array, and even then the former file must still be under its own
            // name after the save has failed.
            for (const char* name : {"r.json", "r.csv"}) {
                try {
                    CaptureLog child_log;
                    save(data / name, many, all_fields(), true, child_log);
                } catch (const std::exception& e) {
                    if (std::string(e.what()).find(expected) != std::string::npos) {
                        ++failures;
                    }
                }
            }
        }
        return failures == 4 && unchanged() ? 0 : 1;
    };

    // Read and enter for everyone, write for nobody: the child can read the former files but can
    // create or rename nothing in the folder. Others need the rights too, since the child may run
    // as another user.
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    // Root is not stopped by permission bits, so this child must drop its privileges or the saves
    // would succeed.
    EXPECT_EQ(run_in_child([&] { return both_fail_with("Permission denied"); }, true), 0);
    // Gives writing back, which the next child needs to get as far as the size limit, and the
    // cleanup to empty the folder.
    fs::permissions(data, fs::perms::owner_write, fs::perm_options::add);

    EXPECT_EQ(run_in_child(
                  [&] {
                      // The file size limit stands in for a disk that fills up mid-write.
                      signal(SIGXFSZ, SIG_IGN);
                      // By default, going over the limit kills the process by signal. With that
                      // signal ignored, the write fails instead with the error whose text is
                      // expected below. The limit holds for the rest of the child's life, so it
                      // must not be set in the parent.
                      const rlimit limit{8192, 8192};
                      setrlimit(RLIMIT_FSIZE, &limit);
                      return both_fail_with("File too large");
                  },
                  false),
              0);
    EXPECT_TRUE(unchanged());
#endif
}

TEST(CsvResultFile, IsWrittenWithMarkHeadingAndCrLf) {
    TempDir dir;
    CaptureLog log;
    BusinessData half = named("Medio, S.L.", "P2");
    half.rating = Number{4.5};
    BusinessData round = named("Redondo", "P3");
    round.rating = Number{4.0};
    // A line break inside a cell stays a bare line feed between quotes, while rows end in a
    // carriage return and a line feed.
    round.address = "L\xC3\xADnea 1\nL\xC3\xADnea 2";
    const auto path = dir / "data" / "r.csv";

    save_data_to_csv(path, {full_record(), half, round}, all_fields(), true, log);

    // Cells are quoted when they hold a comma, a quote or a line break, with inner quotes doubled;
    // the hours are quoted for their comma, not for their apostrophes. Every row fills all the
    // columns of the heading, empty or not, and ratings keep their form: 4, 4.5 and 4.0.
    EXPECT_EQ(read_file(path),
              std::string(BOM) +
                  "titulo,telefono,sitio_web,direccion,place_id,rating,total_ratings,horarios,"
                  "nivel_precios,email,enlace_maps,latitud,longitud,categoria,estado,busqueda,"
                  "otros_emails,facebook,instagram,linkedin,tiktok,youtube,x,whatsapp,cif,"
                  "razon_social,email_verificado,sin_local,fecha\r\n"
                  "\"Caf\xC3\xA9 \"\"El Ni\xC3\xB1o\"\"\",+34 912 34 56 78,https://elnino.es/,"
                  "\"Calle Mayor, 1, Madrid\",ChIJ1,4,120,\"['lunes: 9:00\xE2\x80\x93"
                  "20:00', "
                  "'martes: Cerrado']\",2,hola@elnino.es,,,,,,,,,,,,,,,,,,,\r\n"
                  "\"Medio, S.L.\",,,,P2,4.5,,,,,,,,,,,,,,,,,,,,,,,\r\n"
                  "Redondo,,,\"L\xC3\xADnea 1\nL\xC3\xADnea 2\",P3,4.0,,,,,,,,,,,,,,,,,,,,,,,\r\n");
    EXPECT_TRUE(log.lines().empty());
}

TEST(CsvResultFile, MergeAppendsRowsOnlyAndKeepsOneMark) {
    TempDir dir;
    CaptureLog log;
    const auto path = dir / "r.csv";
    const auto fields = fields_on({FieldKey::title, FieldKey::place_id});
    save_data_to_csv(path, {named("A", "P1")}, fields, true, log);
    save_data_to_csv(path, {named("B", "P2"), named("C", "P3")}, fields, true, log);
    EXPECT_EQ(read_file(path), std::string(BOM) + "titulo,place_id\r\nA,P1\r\nB,P2\r\nC,P3\r\n");

    // A last row without its line end gets one before the new rows.
    write_file(path, std::string(BOM) + "titulo,place_id\r\nA,P1");
    // Without that added line end the new title would be joined to the former row's id, as in P1B.
    save_data_to_csv(path, {named("B", "P2")}, fields, true, log);
    EXPECT_EQ(read_file(path), std::string(BOM) + "titulo,place_id\r\nA,P1\r\nB,P2\r\n");

    // Nothing but a mark, or nothing at all: a file with its heading.
    for (const std::string& former : {std::string(BOM), std::string()}) {
        write_file(path, former);
        save_data_to_csv(path, {named("B", "P2")}, fields, true, log);
        // Such a file has no heading to match, so it is treated as new, and the mark already there
        // is not doubled.
        EXPECT_EQ(read_file(path), std::string(BOM) + "titulo,place_id\r\nB,P2\r\n");
    }

    // Without merging the file starts over.
    save_data_to_csv(path, {named("Z", "P9")}, fields, false, log);
    EXPECT_EQ(read_file(path), std::string(BOM) + "titulo,place_id\r\nZ,P9\r\n");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".r.csv.ids", "r.csv"}));
}

TEST(CsvResultFile, MergeIntoAnotherSelectionPlacesCellsByHeading) {
    struct Case {
        const char* name;
        std::string former;
        std::string after;
        std::set<std::string> ids;
    };
    BusinessData record = named("Nuevo", "P2");
    record.phone = "+34 600";
    // The merge looks up these three columns in the former heading by name; a former column that
    // is not among them gets an empty cell in the new row.
    const auto fields = fields_on({FieldKey::title, FieldKey::phone, FieldKey::place_id});
    // When a column is added, the former rows are padded to the new width: "corta" becomes one
    // cell and three empty ones, and the blank line stays blank. In the last case the longest row
    // has three cells under a heading of one, so two unnamed columns come before the new ones.
    // Otherwise "extra" would land under telefono.
    const std::vector<Case> cases = {
        {"same heading",
         "titulo,telefono,place_id\r\nViejo,1,P1\r\n",
         "titulo,telefono,place_id\r\nViejo,1,P1\r\nNuevo,+34 600,P2\r\n",
         {"P1", "P2"}},
        {"wider former heading, another order",
         std::string(BOM) + "place_id,email,titulo,telefono\r\nP1,a@b.es,Viejo,1\r\n",
         std::string(BOM) +
             "place_id,email,titulo,telefono\r\nP1,a@b.es,Viejo,1\r\nP2,,Nuevo,+34 600\r\n",
         {"P1", "P2"}},
        {"missing columns are added at the end",
         std::string(BOM) + "titulo,place_id,nota\r\nViejo,P1,\"x, y\"\r\n\r\ncorta\r\n",
         std::string(BOM) + "titulo,place_id,nota,telefono\r\nViejo,P1,\"x, "
                            "y\",\r\n\r\ncorta,,,\r\nNuevo,P2,,+34 600\r\n",
         {"P1", "P2"}},
        {"cells beyond the heading stay out of the new columns",
         "titulo\nViejo,extra\nOtro,P9,x\n",
         "titulo,,,telefono,place_id\r\nViejo,extra,,,\r\nOtro,P9,x,,\r\n"
         "Nuevo,,,+34 600,P2\r\n",
         {"P2"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        write_file(dir / "r.csv", c.former);
        save_data_to_csv(dir / "r.csv", {record}, fields, true, log);
        EXPECT_EQ(read_file(dir / "r.csv"), c.after) << c.name;
        // In the last case P9 sits under an unnamed column, so it is not an id even after the
        // merge; P2 is the one found.
        EXPECT_EQ(load_existing_place_ids(dir.path(), "r.csv", ResultFormat::csv, log), c.ids)
            << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

TEST(CsvResultFile, ATargetEndingInsideQuotesIsKeptBeside) {
    TempDir dir;
    CaptureLog log;
    // The quote that is never closed takes in the rest of the file, so a row appended here would
    // become part of that cell. The file is therefore set aside, as damaged JSON is.
    const std::string former = "titulo\r\n\"sin cerrar\r\n";
    write_file(dir / "r.csv", former);

    save_data_to_csv(dir / "r.csv", {named("Nuevo")}, fields_on({FieldKey::title}), true, log);

    EXPECT_EQ(read_file(dir / "r.csv"), std::string(BOM) + "titulo\r\nNuevo\r\n");
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], ".r.csv.ids");
    EXPECT_TRUE(names[2].starts_with("r.csv.damaged-"));
    EXPECT_EQ(read_file(dir / names[2]), former);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(names[2]), std::string::npos);
}

// The titles a result file holds, in order (CSV: its first column, every cell plain).
std::vector<std::string> titles_in(const fs::path& path, ResultFormat format) {
    std::vector<std::string> titles;
    const std::string text = read_file(path);
    if (format == ResultFormat::json) {
        for (const auto& record : Json::parse(text)) {
            titles.push_back(record.at("titulo").get<std::string>());
        }
        return titles;
    }
    std::size_t at = text.find("\r\n") + 2;  // past the heading
    // Takes just the rows that end in a line end. With a single column a row has no comma, and the
    // whole row is the title.
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string row = text.substr(at, end - at);
        titles.push_back(row.substr(0, row.find(',')));
    }
    return titles;
}

TEST(ResultFiles, ASaveWritesEachPlaceOnceKeepingTheFirst) {
    struct Case {
        ResultFormat format;
        bool into_file;   // merged into a file already holding P0
        bool ids_beside;  // the ids given beside the records, the place_id box off
    };
    // Records without an id cannot be told apart: both stay.
    const std::vector<std::pair<std::string, std::string>> given = {
        {"A", "P1"},          {"B", "P2"},    {"A otra vez", "P1"}, {"Z", "P0"},
        {"Z otra vez", "P0"}, {"Sin id", ""}, {"Sin id", ""}};
    // Merged into a file with P0, the seven records split into 4 written, 2 repeated and 1 left
    // out, which is the first Z. In a new file they split into 5 written and 2 repeated.
    for (const Case c :
         {Case{ResultFormat::json, false, false}, Case{ResultFormat::json, true, false},
          Case{ResultFormat::json, true, true}, Case{ResultFormat::csv, false, false},
          Case{ResultFormat::csv, true, false}, Case{ResultFormat::csv, false, true},
          Case{ResultFormat::csv, true, true}}) {
        SCOPED_TRACE(std::string(format_name(c.format)) + (c.into_file ? " merged" : " new") +
                     (c.ids_beside ? ", ids beside" : ""));
        TempDir dir;
        CaptureLog log;
        const auto path = dir / (std::string("r.") + std::string(format_name(c.format)));
        // With the place_id box off the file itself shows no ids, so the index has to tell which
        // places it holds.
        const FieldSelection fields = c.ids_beside
                                          ? fields_on({FieldKey::title})
                                          : fields_on({FieldKey::title, FieldKey::place_id});
        if (c.into_file) {
            // No ids are given beside this record, so its own place_id must reach the index even
            // when the box is off; the merged cases with ids beside depend on that to leave out Z.
            save_result_file(c.format, path, {named("Antiguo", "P0")}, fields, true, log);
        }
        std::vector<BusinessData> records;
        std::vector<std::string> ids;
        for (const auto& [title, id] : given) {
            // The id travels one way or the other, in the record or beside it. An empty string in
            // the list beside means no id, and such records must not be taken for repeats of one
            // another.
            records.push_back(named(
                title, c.ids_beside || id.empty() ? std::nullopt : std::optional<std::string>(id)));
            ids.push_back(c.ids_beside ? id : "");
        }
        const SaveSummary summary =
            save_result_file(c.format, path, records, fields, true, log,
                             c.ids_beside ? ids : std::vector<std::string>{});

        const std::vector<std::string> expected =
            c.into_file ? std::vector<std::string>{"Antiguo", "A", "B", "Sin id", "Sin id"}
                        : std::vector<std::string>{"A", "B", "Z", "Sin id", "Sin id"};
        EXPECT_EQ(titles_in(path, c.format), expected);
        EXPECT_EQ(summary.records_in_file, expected.size());
        // The second Z counts as repeated, not as left out, even when P0 is already in the file:
        // repeats among the given records are counted apart from matches with the file.
        EXPECT_EQ(summary.repeated, 2u);
        EXPECT_EQ(summary.left_out, c.into_file ? 1u : 0u);
        EXPECT_TRUE(
            log.contains("ℹ️ 2 registros repetidos (el mismo place_id): se guarda solo el "
                         "primero"))
            << log.joined();

        // A recovery file keeps each place once too.
        const auto recovery = save_recovery_file(dir.path(), records, fields,
                                                 c.ids_beside ? ids : std::vector<std::string>{});
        // The recovery file stands on its own: Z is in it even when the result file already holds
        // P0.
        EXPECT_EQ(titles_in(recovery, ResultFormat::json),
                  (std::vector<std::string>{"A", "B", "Z", "Sin id", "Sin id"}));
    }
}

TEST(PlaceIdReader, ReadsTheIdentifiersOfEitherFormat) {
    struct Case {
        const char* name;
        const char* format;
        std::string content;
        std::set<std::string> ids;
    };
    // In JSON an id counts when it is a text that is not empty, directly in an element of the
    // array, so of the odd elements P7 alone is left. In CSV the column is found by its heading; a
    // row too short to reach it gives no id, and cells beyond the heading do no harm.
    const std::vector<Case> cases = {
        {"program json",
         "json",
         "[\n  {\n    \"titulo\": \"A\",\n    \"place_id\": \"P1\"\n  },\n  {\n    \"place_id\": "
         "\"P2\"\n  }\n]",
         {"P1", "P2"}},
        {"odd json elements",
         "json",
         R"([{"place_id": ""}, {"place_id": 7}, "P3", ["place_id", "P4"], {"x": {"place_id": "P5"}},
             {"place_id": {"v": "P6"}, "y": "P6b"}, {"place_id": null}, {"a": 1, "place_id": "P7"}])",
         {"P7"}},
        {"csv with mark, quotes, line breaks and ragged rows",
         "csv",
         std::string(BOM) +
             "place_id,titulo\r\nP1,\"Bar, \"\"Pepe\"\"\"\r\n\"P2\",\"dos\nl\xC3\xADneas\"\r\n"
             "\r\nP3\r\n,sin id\r\nP4,a,b,c\r\n",
         {"P1", "P2", "P3", "P4"}},
        {"csv column found by name", "csv", "titulo,place_id\nA\nB,P9\n", {"P9"}},
        {"csv without the column", "csv", "titulo,telefono\r\nA,1\r\n", {}},
        {"empty csv", "csv", "", {}},
        {"the format chooses the reader", "csv", "place_id\r\nP1\r\n", {"P1"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        // The name ends in .json for the CSV cases too, so they pass just because the format
        // argument, not the extension, picks the reader.
        write_file(dir / "f.json", c.content);
        EXPECT_EQ(load_existing_place_ids(dir.path(), "f.json", *format_from_name(c.format), log),
                  c.ids)
            << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name << ": " << log.joined();
    }
    TempDir dir;
    CaptureLog log;
    // A file that does not exist is the normal state before a first run: no ids, and no message.
    EXPECT_TRUE(
        load_existing_place_ids(dir.path(), "missing.json", ResultFormat::json, log).empty());
    EXPECT_TRUE(load_existing_place_ids(dir.path(), "missing.csv", ResultFormat::csv, log).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(PlaceIdReader, AnUnreadableFileLogsTheErrorAndGivesNoIdentifiers) {
    struct Case {
        const char* name;
        const char* format;
        std::string content;  // "<folder>" makes a folder instead
        const char* detail;   // part of the description
    };
    // Reading is all or nothing: in the broken array P1 is complete before the cut, and still no
    // id is returned. An empty JSON file is an error here, although a merging save takes it as an
    // empty array.
    const std::vector<Case> cases = {
        {"json object", "json", "{\"place_id\": \"P1\"}", "«f» no es una lista de negocios"},
        {"json text", "json", "\"text\"", "«f» no es una lista de negocios"},
        {"empty json", "json", "", "«f» está cortado"},
        {"broken json", "json", "[{\"place_id\": \"P1\"},", "«f» está cortado"},
        {"ill-formed utf-8 in json", "json", "[{\"place_id\": \"P\xFF\"}]",
         "«f» no es un JSON válido"},
        {"csv ending inside quotes", "csv", "place_id\r\n\"P1\r\n",
         "«f» termina dentro de una celda"},
        {"json folder", "json", "<folder>", "es una carpeta"},
        {"csv folder", "csv", "<folder>", "es una carpeta"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CaptureLog log;
        // A folder can be opened or looked up like a file on some systems, so it has cases of its
        // own for both readers.
        if (c.content == "<folder>") {
            fs::create_directory(dir / "f");
        } else {
            write_file(dir / "f", c.content);
        }
        EXPECT_TRUE(
            load_existing_place_ids(dir.path(), "f", *format_from_name(c.format), log).empty())
            << c.name;
        // Asserted, because the checks after it read the first line of the log.
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.lines()[0].starts_with("⚠️ Error leyendo archivo existente: "))
            << c.name;
        EXPECT_NE(log.lines()[0].find(c.detail), std::string::npos) << log.lines()[0];
    }
}

}  // namespace
}  // namespace varnelo
