// The later fields in result files: their members and columns, and files written before them
// still loading and merging.
#include <gtest/gtest.h>

#include "common/platform.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "support/field_selection.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::fields_on;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The UTF-8 byte order mark, which the CSV texts expected below start with.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The later fields plus title and place_id. The first ten fields are otherwise off, so a member
// such as telefono in an expected text can only come from a file written earlier.
const FieldSelection EXTRA =
    fields_on({FieldKey::title, FieldKey::place_id, FieldKey::maps_url, FieldKey::coordinates,
               FieldKey::category, FieldKey::business_status, FieldKey::search_phrase});

// The record the tests start from; they copy it and change single members. Its search phrase
// begins with "=" and holds a comma, so in CSV it needs both the apostrophe and the quotes, while
// JSON shows it unchanged.
BusinessData extra_record() {
    BusinessData r;
    r.title = "Taberna La Concha";
    r.place_id = "N1";
    r.maps_url = "https://maps.google.com/?cid=1234567890";
    r.coordinates = Coordinates{Number{40.4111739}, Number{-3.7081386}};
    r.category = "Restaurante";
    r.business_status = BusinessStatus::closed_temporarily;
    r.search_phrase = "=tabernas, Madrid";
    return r;
}

// Compares whole files byte for byte, with one record for each of the three business states and
// with gaps in different places.
TEST(ExtraFields, MembersAndColumnsInFieldOrder) {
    TempDir dir;
    CaptureLog log;
    BusinessData whole_degrees = extra_record();
    whole_degrees.place_id = "N2";
    // Number keeps whether a value was an integer or a double: the latitude is written as 0 and
    // the longitude as 40.0. It also shows that a latitude of zero counts as a value and is not
    // left out like an empty one.
    whole_degrees.coordinates = Coordinates{Number{std::int64_t{0}}, Number{40.0}};
    whole_degrees.business_status = BusinessStatus::operational;
    whole_degrees.search_phrase.reset();
    BusinessData closed = extra_record();
    closed.place_id = "N3";
    closed.business_status = BusinessStatus::closed_permanently;
    closed.maps_url = "";  // empty values are left out, as for the ten
    closed.coordinates.reset();
    closed.category.reset();
    const std::vector<BusinessData> records{extra_record(), whole_degrees, closed};

    save_data_to_json(dir / "r.json", records, EXTRA, false, log);
    // The single coordinates field gives two members, latitud and longitud. A missing value leaves
    // no member at all, neither null nor an empty string.
    EXPECT_EQ(read_file(dir / "r.json"),
              "[\n"
              "  {\n"
              "    \"titulo\": \"Taberna La Concha\",\n"
              "    \"place_id\": \"N1\",\n"
              "    \"enlace_maps\": \"https://maps.google.com/?cid=1234567890\",\n"
              "    \"latitud\": 40.4111739,\n"
              "    \"longitud\": -3.7081386,\n"
              "    \"categoria\": \"Restaurante\",\n"
              "    \"estado\": \"cerrado temporalmente\",\n"
              "    \"busqueda\": \"=tabernas, Madrid\"\n"
              "  },\n"
              "  {\n"
              "    \"titulo\": \"Taberna La Concha\",\n"
              "    \"place_id\": \"N2\",\n"
              "    \"enlace_maps\": \"https://maps.google.com/?cid=1234567890\",\n"
              "    \"latitud\": 0,\n"
              "    \"longitud\": 40.0,\n"
              "    \"categoria\": \"Restaurante\",\n"
              "    \"estado\": \"abierto\"\n"
              "  },\n"
              "  {\n"
              "    \"titulo\": \"Taberna La Concha\",\n"
              "    \"place_id\": \"N3\",\n"
              "    \"estado\": \"cerrado definitivamente\",\n"
              "    \"busqueda\": \"=tabernas, Madrid\"\n"
              "  }\n"
              "]");

    save_data_to_csv(dir / "r.csv", records, EXTRA, false, log);
    // In CSV a missing value still needs its cell, or the later ones would shift. N3 is followed
    // by four empty cells, for link, latitude, longitude and category, before its state.
    EXPECT_EQ(read_file(dir / "r.csv"),
              std::string(BOM) +
                  "titulo,place_id,enlace_maps,latitud,longitud,categoria,estado,busqueda\r\n"
                  "Taberna La Concha,N1,https://maps.google.com/?cid=1234567890,40.4111739,"
                  "-3.7081386,Restaurante,cerrado temporalmente,\"'=tabernas, Madrid\"\r\n"
                  "Taberna La Concha,N2,https://maps.google.com/?cid=1234567890,0,40.0,"
                  "Restaurante,abierto,\r\n"
                  "Taberna La Concha,N3,,,,,cerrado definitivamente,\"'=tabernas, Madrid\"\r\n");

    // A box that is off keeps its members out, whatever the record holds.
    save_data_to_json(dir / "t.json", records, fields_on({FieldKey::title, FieldKey::category}),
                      false, log);
    // The first two records do hold coordinates, so only the selection can have kept them out.
    EXPECT_EQ(read_file(dir / "t.json").find("latitud"), std::string::npos);
    EXPECT_TRUE(log.lines().empty());
}

// Checks the entry in the field table first, then what a save writes with the date switched on,
// and last what keep_fields does with it off.
TEST(ExtraFields, TheDateIsTheLastFieldOffByDefault) {
    const FieldInfo& last = FIELD_TABLE.back();
    EXPECT_EQ(last.key, FieldKey::fetched_at);
    EXPECT_EQ(last.label, "Fecha");
    EXPECT_EQ(last.output_name, "fecha");
    EXPECT_FALSE(last.default_on);
    EXPECT_EQ(field_key_from_name("fetched_at"), FieldKey::fetched_at);

    TempDir dir;
    CaptureLog log;
    FieldSelection fields = EXTRA;
    // A selection is indexed by the number of the key. It is a copy that changes here, so EXTRA
    // stays without the date for the end of this test.
    fields[static_cast<int>(FieldKey::fetched_at)] = true;
    BusinessData dated = extra_record();
    dated.fetched_at = "2026-12-15";
    BusinessData undated = extra_record();
    undated.place_id = "N2";
    save_data_to_json(dir / "r.json", {dated, undated}, fields, false, log);
    const std::string json = read_file(dir / "r.json");
    EXPECT_NE(
        json.find("    \"busqueda\": \"=tabernas, Madrid\",\n    \"fecha\": \"2026-12-15\"\n"),
        std::string::npos)
        << json;
    // The search starts at N2, the second record, so the date of the first one is not found by
    // mistake.
    EXPECT_EQ(json.find("\"fecha\"", json.find("N2")), std::string::npos);
    save_data_to_csv(dir / "r.csv", {dated, undated}, fields, false, log);
    const std::string csv = read_file(dir / "r.csv");
    EXPECT_NE(csv.find(",busqueda,fecha\r\n"), std::string::npos);
    // The date is the last cell of its row, straight after the quoted search phrase.
    EXPECT_NE(csv.find(",\"'=tabernas, Madrid\",2026-12-15\r\n"), std::string::npos) << csv;
    // Off, as by default: the record keeps no date and the file shows none.
    keep_fields(dated, EXTRA);
    EXPECT_FALSE(dated.fetched_at);
}

// Files with the older columns are loaded, then merged with records that have the new ones, and
// last the CSV takes a row with fewer fields than it has columns. Each step works on the file the
// one before it left.
TEST(ExtraFields, FilesWrittenBeforeThemKeepLoadingAndMerging) {
    TempDir dir;
    CaptureLog log;
    // As a run with the first ten boxes wrote them.
    write_file(dir / "old.json",
               "[\n  {\n    \"titulo\": \"Viejo\",\n    \"telefono\": \"91 1\",\n"
               "    \"place_id\": \"O1\",\n    \"rating\": 4.5\n  }\n]");
    // The second row has a quoted comma in its title and empty cells around its id, so the id is
    // found only when the cells are split correctly.
    write_file(dir / "old.csv", std::string(BOM) +
                                    "titulo,telefono,place_id,rating\r\n"
                                    "Viejo,91 1,O1,4.5\r\n"
                                    "\"Otro, S.L.\",,O2,\r\n");
    EXPECT_EQ(load_existing_place_ids(dir.path(), "old.json", ResultFormat::json, log),
              (std::set<std::string>{"O1"}));
    EXPECT_EQ(load_existing_place_ids(dir.path(), "old.csv", ResultFormat::csv, log),
              (std::set<std::string>{"O1", "O2"}));

    BusinessData repeated = extra_record();
    repeated.place_id = "O1";  // saved since by another run: left out
    const std::vector<BusinessData> records{extra_record(), repeated};
    const auto json_summary = save_data_to_json(dir / "old.json", records, EXTRA, true, log);
    // One former record plus N1. The repeated O1 adds nothing, and its new values do not replace
    // the stored ones.
    EXPECT_EQ(json_summary.records_in_file, 2u);
    EXPECT_EQ(read_file(dir / "old.json"),
              "[\n  {\n    \"titulo\": \"Viejo\",\n    \"telefono\": \"91 1\",\n"
              "    \"place_id\": \"O1\",\n    \"rating\": 4.5\n  },\n"
              "  {\n"
              "    \"titulo\": \"Taberna La Concha\",\n"
              "    \"place_id\": \"N1\",\n"
              "    \"enlace_maps\": \"https://maps.google.com/?cid=1234567890\",\n"
              "    \"latitud\": 40.4111739,\n"
              "    \"longitud\": -3.7081386,\n"
              "    \"categoria\": \"Restaurante\",\n"
              "    \"estado\": \"cerrado temporalmente\",\n"
              "    \"busqueda\": \"=tabernas, Madrid\"\n"
              "  }\n"
              "]");

    // The CSV gains the new columns after its own; former rows keep their cells.
    const auto csv_summary = save_data_to_csv(dir / "old.csv", records, EXTRA, true, log);
    // The former rows O1 and O2 plus N1; the repeated O1 is left out here as well.
    EXPECT_EQ(csv_summary.records_in_file, 3u);
    // Six columns are new, so each former row gets six empty cells at its end. The new row has
    // empty cells under telefono and rating, which its selection does not include.
    EXPECT_EQ(read_file(dir / "old.csv"),
              std::string(BOM) +
                  "titulo,telefono,place_id,rating,enlace_maps,latitud,longitud,categoria,estado,"
                  "busqueda\r\n"
                  "Viejo,91 1,O1,4.5,,,,,,\r\n"
                  "\"Otro, S.L.\",,O2,,,,,,,\r\n"
                  "Taberna La Concha,,N1,,https://maps.google.com/?cid=1234567890,40.4111739,"
                  "-3.7081386,Restaurante,cerrado temporalmente,\"'=tabernas, Madrid\"\r\n");

    // And a file with the new columns takes rows of a run without them.
    BusinessData plain;
    plain.title = "Sencillo";
    plain.place_id = "P1";
    // Only two fields are selected, but the heading keeps its ten columns and the values go under
    // their own names: title first, id third.
    save_data_to_csv(dir / "old.csv", {plain}, fields_on({FieldKey::title, FieldKey::place_id}),
                     true, log);
    const std::string merged = read_file(dir / "old.csv");
    // The expected row is 21 bytes long: 8 for the title, 2 for the id, 9 commas for ten columns
    // and 2 for the line ending. Comparing the tail shows that it is the last row.
    EXPECT_EQ(merged.substr(merged.size() - 21), "Sencillo,,P1,,,,,,,\r\n");
    EXPECT_EQ(load_existing_place_ids(dir.path(), "old.csv", ResultFormat::csv, log),
              (std::set<std::string>{"O1", "O2", "N1", "P1"}));
    // One line for each of the two merges that met O1 again, in the order of the saves. The last
    // save repeats nothing and so adds no line.
    const std::vector<std::string> left_out = {
        "ℹ️ 1 negocios ya estaban en " + platform::utf8_of(dir / "old.json") +
            " (guardados por otra ejecución): no se repiten",
        "ℹ️ 1 negocios ya estaban en " + platform::utf8_of(dir / "old.csv") +
            " (guardados por otra ejecución): no se repiten"};
    EXPECT_EQ(log.lines(), left_out);
}

// Compares whole records, so a field that keep_fields forgot to clear would show up as a
// difference.
TEST(ExtraFields, KeepFieldsDropsWhatNoBoxAsksFor) {
    BusinessData record = extra_record();
    record.phone = "91 1";
    record.website = "https://a.example";
    record.address = "C. Mayor 1";
    record.rating = Number{4.5};
    record.total_ratings = 3;
    record.opening_hours = "[]";
    record.price_level = 2;
    record.email = "a@a.example";
    BusinessData kept = record;
    // An empty selection has every box off, yet the title stays: the bare record below differs
    // from a default one only in that.
    keep_fields(kept, FieldSelection{});
    BusinessData bare;
    bare.title = record.title;
    EXPECT_EQ(kept, bare);

    kept = record;
    keep_fields(kept, EXTRA);
    // The eight members set above are gone and the later ones are untouched.
    EXPECT_EQ(kept, extra_record());
}

TEST(ExtraFields, SemicolonFilesAreKnownByTheNewHeadingsToo) {
    // Cut at semicolons, this heading gives latitud and longitud whole; cut at commas, only
    // categoria. In the next one a comma frees enlace_maps, while a semicolon gives no known
    // heading.
    EXPECT_EQ(detect_csv_separator("latitud;longitud;estado,categoria\r\n"), ';');
    EXPECT_EQ(detect_csv_separator("enlace_maps,busqueda;x\r\n"), ',');
}

}  // namespace
}  // namespace varnelo
