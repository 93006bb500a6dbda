// The workbook export, read back the way a spreadsheet program reads it: the zip container and
// the sheet's XML, through tests/data/xlsx_dump.py (Python's standard library only).
#include "data/xlsx_export.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/platform.h"
#include "data/file_actions.h"
#include "data/result_export.h"
#include "data/xlsx_zip_check.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// At the start of a test that reads a workbook back.
#define NEEDS_READER()                                                                   \
    if (!testing::python_program()) {                                                    \
        GTEST_SKIP() << "no Python for Windows here to read the workbook back (install " \
                        "one or name it in VARNELO_TEST_PYTHON)";                        \
    }

// Runs the reader script with `args` and returns what it printed. `folder` is where relative names
// in `args` are looked up, which the --rezip calls rely on. `python_program()` must hold a value
// by then, which is what NEEDS_READER checks.
std::string run_dump_script(const std::vector<std::string>& args, const fs::path& folder) {
    // The script sits beside the test data folder, not inside it, hence the step up to the parent.
    // Its path goes first in the argument list, because Python takes the first plain argument as
    // the script and hands the rest to it.
    const fs::path script = testing::testdata_dir().parent_path() / "data" / "xlsx_dump.py";
    std::vector<std::string> all{platform::utf8_of(script)};
    all.insert(all.end(), args.begin(), args.end());
#ifdef _WIN32
    // Python's UTF-8 mode: without it, output sent to a pipe on Windows may use the local code
    // page, and the accented headings would not compare equal.
    const auto environment = testing::child_environment({{"PYTHONUTF8", "1"}});
#else
    // `getenv` gives null for an unset variable, and building a std::string from null is
    // undefined, so the map below falls back to a fixed path.
    const char* path_variable = std::getenv("PATH");
    const std::map<std::string, std::string> environment = {
        {"LC_ALL", "C.UTF-8"}, {"PATH", path_variable != nullptr ? path_variable : "/usr/bin"}};
#endif
    // A 65 000-link workbook takes the reader a while on a loaded machine.
    auto result =
        testing::run_program(*testing::python_program(), all, environment, folder, {}, 240);
    // EXPECT and not ASSERT: the fatal form returns from the function without a value, which does
    // not compile in one that returns a string. After a failed run the code goes on, and `dump`
    // then throws if the output is not JSON.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

// What the first sheet of `workbook` holds (see xlsx_dump.py for the shape).
json dump(const fs::path& workbook) {
    // Throws a parse error when the script printed no valid JSON, so a test that calls this stops
    // there instead of checking an empty sheet.
    return json::parse(run_dump_script({platform::utf8_of(workbook)}, workbook.parent_path()));
}

// Files in `dir` other than `keep`: temporary leftovers of a write.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& keep) {
    // Looks at the top level only and reports folders as well as files. The order of a directory
    // listing is unspecified, so the result suits a comparison with an empty list, as the tests
    // here make, rather than with several names in a row.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = platform::utf8_of(entry.path().filename());
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            others.push_back(name);
        }
    }
    return others;
}

// Joins the heading row from column A to `last`, closing each heading with '|', and checks on the
// way that each one is bold. With `last` 'C' it reads A1, B1 and C1 and gives, say,
// "Título|Teléfono|Rating|". Columns are single letters, so it reaches Z at most, and the cells up
// to `last` have to exist.
std::string headings(const json& sheet, char last) {
    std::string text;
    for (char c = 'A'; c <= last; ++c) {
        const std::string ref = std::string(1, c) + "1";
        EXPECT_TRUE(sheet["cells"][ref]["bold"].get<bool>()) << ref;
        text += sheet["cells"][ref]["value"].get<std::string>() + "|";
    }
    return text;
}

// One string that looks like a list, not a JSON array. It has single quotes and no double ones, so
// it can be pasted between JSON quotes without escaping.
constexpr std::string_view HOURS =
    "['Lunes: 9:00–14:00, 17:00–20:30', 'Martes: 9:00–14:00, 17:00–20:30', 'Miércoles: 9:00–"
    "14:00', 'Jueves: Cerrado', 'Viernes: 9:00–14:00', 'Sábado: Cerrado', 'Domingo: Cerrado']";

// HOURS as the workbook shows them.
const std::string HOURS_SHOWN =
    "Lunes: 9:00–14:00, 17:00–20:30\nMartes: 9:00–14:00, 17:00–20:30\nMiércoles: 9:00–14:00\n"
    "Jueves: Cerrado\nViernes: 9:00–14:00\nSábado: Cerrado\nDomingo: Cerrado";

// Follows three records through the export: the first fills the known columns, the second and
// third carry values that tempt a spreadsheet to see a formula or a number. The expected cells
// show that the column decides the kind, and that a value which does not fit a number column falls
// back to text.
TEST(XlsxExport, JsonFileBecomesOneTypedSheetWithSpanishHeadings) {
    NEEDS_READER();
    TempDir dir;
    // Members in another order than the program writes them, one unknown member, values of the
    // wrong JSON type: the columns still follow the field table and each value keeps its kind.
    write_file(dir / "bares.json", R"json([
  {
    "titulo": "=HYPERLINK(\"http://evil.example\",\"x\")",
    "busqueda": "bares madrid",
    "telefono": "+34 913 65 32 52",
    "sitio_web": "https://bar.example.es/carta",
    "direccion": "Calle Mayor 1, Madrid",
    "place_id": "0123456789",
    "rating": 4.5,
    "total_ratings": 120,
    "horarios": ")json" + std::string(HOURS) +
                                       R"json(",
    "nivel_precios": 2,
    "email": "info@bar.example.es",
    "enlace_maps": "https://maps.google.com/?cid=123",
    "latitud": 40.4167754,
    "longitud": -3.7037902,
    "categoria": "night_club",
    "estado": "abierto"
  },
  {
    "nota": {"a": [1, "dos"]},
    "titulo": "-5 de descuento",
    "telefono": 600111222,
    "rating": null
  },
  {
    "titulo": "@bar",
    "rating": "4",
    "total_ratings": "muchas",
    "place_id": "+1"
  }
])json");
    // 17 columns are the 16 known members of the first record plus the unknown "nota". The 3 links
    // are the site, the email and the map of the first record; the address inside the HYPERLINK
    // title does not count.
    const auto result = export_xlsx(dir / "bares.json", dir / "bares.xlsx");
    EXPECT_EQ(result.records, 3u);
    EXPECT_EQ(result.columns, 17u);
    EXPECT_EQ(result.links, 3u);

    const json sheet = dump(dir / "bares.xlsx");
    EXPECT_TRUE(sheet["zip_ok"].get<bool>());
    EXPECT_EQ(sheet["sheets"], json::array({"Contactos"}));
    EXPECT_EQ(headings(sheet, 'Q'),
              "Título|Teléfono|Sitio web|Dirección|Place ID|Rating|Reseñas|Horarios|"
              "Nivel de precios|Email|Enlace Maps|Latitud|Longitud|Categoría|Estado|Búsqueda|"
              "nota|");
    // Only the heading row is frozen: one row above the split and no column to its left.
    EXPECT_EQ(sheet["pane"], json({{"ySplit", "1"}, {"xSplit", nullptr}, {"state", "frozen"}}));
    // The range takes in the heading row and the three records, rows 1 to 4, and runs to Q, the
    // 17th column.
    EXPECT_EQ(sheet["autofilter"], "A1:Q4");
    // Excel by default flags digits stored as text, such as E2 and B3, so the accepted range has
    // to cover the same cells as the table.
    EXPECT_EQ(sheet["text_numbers_accepted"], "A1:Q4");

    // The pairs to watch are those where the JSON type and the cell type differ. The phone
    // 600111222 is a JSON number but lands as text, the rating "4" is a JSON string but lands as a
    // number, and "muchas" in the reviews column cannot be a number and stays text. The place id
    // keeps its leading zero because it is text, and the category "night_club" is shown as
    // "Discoteca".
    const struct {
        const char* ref;
        const char* type;  // "n" number, "inlineStr" text (never "formula")
        std::string value;
    } expected[] = {
        {"A2", "inlineStr", "=HYPERLINK(\"http://evil.example\",\"x\")"},
        {"B2", "inlineStr", "+34 913 65 32 52"},
        {"C2", "inlineStr", "https://bar.example.es/carta"},
        {"D2", "inlineStr", "Calle Mayor 1, Madrid"},
        {"E2", "inlineStr", "0123456789"},
        {"F2", "n", "4.5"},
        {"G2", "n", "120"},
        {"H2", "inlineStr", HOURS_SHOWN},
        {"I2", "n", "2"},
        {"J2", "inlineStr", "info@bar.example.es"},
        {"K2", "inlineStr", "https://maps.google.com/?cid=123"},
        {"L2", "n", "40.4167754"},
        {"M2", "n", "-3.7037902"},
        {"N2", "inlineStr", "Discoteca"},
        {"O2", "inlineStr", "abierto"},
        {"P2", "inlineStr", "bares madrid"},
        {"A3", "inlineStr", "-5 de descuento"},
        {"B3", "inlineStr", "600111222"},
        {"Q3", "inlineStr", R"({"a":[1,"dos"]})"},
        {"A4", "inlineStr", "@bar"},
        {"E4", "inlineStr", "+1"},
        {"F4", "n", "4"},
        {"G4", "inlineStr", "muchas"},
    };
    for (const auto& cell : expected) {
        SCOPED_TRACE(cell.ref);
        // Fatal on purpose: `operator[]` on a const json does not check for a missing key, so
        // reading an absent cell below would be undefined behaviour.
        ASSERT_TRUE(sheet["cells"].contains(cell.ref));
        EXPECT_EQ(sheet["cells"][cell.ref]["type"], cell.type);
        EXPECT_EQ(sheet["cells"][cell.ref]["value"], cell.value);
        EXPECT_FALSE(sheet["cells"][cell.ref]["bold"].get<bool>());
    }
    // Hours wrap, one day per line; ratings show one decimal; the stored values stay numbers.
    EXPECT_TRUE(sheet["cells"]["H2"].value("wrap", false));
    // The counterpart of H2: an ordinary text column does not get the wrapping style.
    EXPECT_FALSE(sheet["cells"]["A2"].value("wrap", false));
    EXPECT_EQ(sheet["cells"]["F2"].value("num_format", ""), "0.0");
    EXPECT_EQ(sheet["cells"]["F4"].value("num_format", ""), "0.0");
    EXPECT_EQ(sheet["cells"]["G2"].value("num_format", ""), "");
    // An empty value makes no cell at all rather than an empty one. F3 comes from a rating of
    // null, C3, Q2 and Q4 from members their records lack.
    for (const char* absent : {"F3", "C3", "Q2", "Q4"}) {
        EXPECT_FALSE(sheet["cells"].contains(absent)) << absent;
    }
    // The whole map is compared, so an extra link, for instance one on the HYPERLINK title in A2,
    // would fail here too. An email cell shows the bare address while its link has "mailto:" in
    // front.
    EXPECT_EQ(sheet["links"], json({{"C2", "https://bar.example.es/carta"},
                                    {"J2", "mailto:info@bar.example.es"},
                                    {"K2", "https://maps.google.com/?cid=123"}}));

    // Widths follow the content: a phone fits whole, the hours as wide as their longest day.
    EXPECT_GE(sheet["widths"]["2"].get<double>(), 16);
    // Widths are keyed by column number counted from 1, so "2" is B. The phone "+34 913 65 32 52"
    // has 16 characters, which is where the lower bound comes from.
    EXPECT_LT(sheet["widths"]["2"].get<double>(), 25);
    // The longest line is "Martes: 9:00–14:00, 17:00–20:30" with 31 characters, so a width of 31
    // to 33 fits it. Counted in bytes it would be 35, since each of its two dashes takes three in
    // UTF-8, and the whole text taken as one line would be far wider.
    EXPECT_NEAR(sheet["widths"]["8"].get<double>(), 32, 1);
    EXPECT_GE(sheet["widths"]["9"].get<double>(), 16);  // "Nivel de precios" and its button
}

// CSV has no types, so numbers and links can come only from the column a value stands in. The
// sample also holds what such a file may contain: a byte order mark, a blank line, a quoted comma
// and rows of unequal length.
TEST(XlsxExport, ProgramWrittenCsvGivesTheSameKindsOfCells) {
    NEEDS_READER();
    TempDir dir;
    // The heading ends in a comma, which makes a seventh, unnamed column. In the last row "sobra"
    // is the eighth value, one past the heading, while the seventh is empty in both rows.
    write_file(dir / "bares.csv",
               "\xEF\xBB\xBFtitulo,telefono,sitio_web,rating,total_ratings,email,\r\n"
               "Bar Uno,+34 913 65 32 52,https://uno.example.es,4.5,120,,\r\n"
               "\r\n"
               "\"Dos, S.L.\",,,,,dos@example.es,,sobra\r\n");
    // The blank line between the two rows is not a record, so the count is 2.
    const auto result = export_xlsx(dir / "bares.csv", dir / "bares.xlsx");
    EXPECT_EQ(result.records, 2u);

    const json sheet = dump(dir / "bares.xlsx");
    // A cell past the heading keeps a column of its own, without a name; the heading's unnamed,
    // empty column does not.
    EXPECT_EQ(headings(sheet, 'F'), "Título|Teléfono|Sitio web|Rating|Reseñas|Email|");
    // The empty seventh column is dropped and the eighth value moves up into G. That is why
    // "sobra" is looked for in G3, and why the filter reaches G although G1 has no cell.
    EXPECT_FALSE(sheet["cells"].contains("G1"));
    EXPECT_EQ(sheet["autofilter"], "A1:G3");
    // Comparing the whole object also shows that the cell carries no wrapping and no number
    // format, since further keys would make it differ.
    EXPECT_EQ(sheet["cells"]["B2"],
              json({{"type", "inlineStr"}, {"value", "+34 913 65 32 52"}, {"bold", false}}));
    EXPECT_EQ(sheet["cells"]["D2"]["type"], "n");
    EXPECT_EQ(sheet["cells"]["D2"]["value"], "4.5");
    EXPECT_EQ(sheet["cells"]["E2"]["type"], "n");
    // The first row has nothing between the commas for the email, and as with JSON an empty value
    // leaves no cell.
    EXPECT_FALSE(sheet["cells"].contains("F2"));
    EXPECT_EQ(sheet["cells"]["A3"]["value"], "Dos, S.L.");
    EXPECT_EQ(sheet["cells"]["G3"]["value"], "sobra");
    EXPECT_EQ(sheet["links"],
              json({{"C2", "https://uno.example.es"}, {"F3", "mailto:dos@example.es"}}));

    // A file kept with ';' between cells, and a formula-like title the CSV writer made inert.
    write_file(dir / "punto_y_coma.csv",
               "\xEF\xBB\xBFtitulo;telefono;rating\r\n'=1+2;+34 600 11 22 33;4,5\r\n");
    export_xlsx(dir / "punto_y_coma.csv", dir / "punto_y_coma.xlsx");
    const json other = dump(dir / "punto_y_coma.xlsx");
    EXPECT_EQ(headings(other, 'C'), "Título|Teléfono|Rating|");
    // The file holds '=1+2 with an apostrophe in front. The export takes that mark off again and
    // keeps the cell as text, so the title reads as it was without turning into a formula.
    EXPECT_EQ(other["cells"]["A2"]["value"], "=1+2");
    EXPECT_EQ(other["cells"]["A2"]["type"], "inlineStr");
    EXPECT_EQ(other["cells"]["B2"]["value"], "+34 600 11 22 33");
    EXPECT_EQ(other["cells"]["C2"]["type"], "n");  // a decimal comma, as such files have
    EXPECT_EQ(other["cells"]["C2"]["value"], "4.5");
}

// One record for each case, with the same text expected in the cell whether or not it becomes a
// link: an address that cannot be linked is still shown whole.
TEST(XlsxExport, OnlyUsableAddressesBecomeLinks) {
    NEEDS_READER();
    TempDir dir;
    // The part before the letters has 19 characters, so with 240 more the address comes to 259,
    // just past the limit.
    const std::string long_url = "https://example.es/" + std::string(240, 'a');
    const struct {
        const char* member;
        std::string value;
        const char* link;  // as stored (%-escaped where needed); nullptr: plain text
    } cases[] = {
        {"sitio_web", "HTTPS://MAYUS.EXAMPLE.ES", "HTTPS://MAYUS.EXAMPLE.ES"},
        {"sitio_web", "http://example.es/?q=[1]", "http://example.es/?q=%5b1%5d"},
        {"sitio_web", "http://example.es/a b", nullptr},
        {"sitio_web", "www.sin-esquema.es", nullptr},
        {"sitio_web", "javascript:alert(1)", nullptr},
        {"sitio_web", "https://", nullptr},
        {"sitio_web", long_url, nullptr},  // past Excel's 255 characters
        {"enlace_maps", "ftp://example.es/", nullptr},
        {"email", "ventas@example.es", "mailto:ventas@example.es"},
        {"email", "no es un correo", nullptr},
        {"email", "a@b.es?subject=hola", nullptr},
        {"email", "@example.es", nullptr},
    };
    // Record i of the array ends up in sheet row i + 2, because row 1 holds the headings. The
    // fixed title keeps column A filled, so the tested members start at B.
    json records = json::array();
    for (const auto& c : cases) {
        records.push_back({{"titulo", "x"}, {c.member, c.value}});
    }
    write_file(dir / "enlaces.json", records.dump());
    export_xlsx(dir / "enlaces.json", dir / "enlaces.xlsx");
    const json sheet = dump(dir / "enlaces.xlsx");

    int row = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Columns follow the field table and not the order of the cases: site, email, map, which
        // after the title are B, C and D. The table puts the email before the map although the
        // cases name the map first.
        const char column = c.member == std::string_view("sitio_web") ? 'B'
                            : c.member == std::string_view("email")   ? 'C'
                                                                      : 'D';
        const std::string ref = std::string(1, column) + std::to_string(row++);
        // The cell keeps the address as it was given. Only the link target is escaped: "?q=[1]"
        // stays so in the cell and is "?q=%5b1%5d" in the link.
        EXPECT_EQ(sheet["cells"][ref]["value"], c.value);
        EXPECT_EQ(sheet["cells"][ref]["type"], "inlineStr");
        if (c.link != nullptr) {
            ASSERT_TRUE(sheet["links"].contains(ref));
            EXPECT_EQ(sheet["links"][ref], c.link);
        } else {
            EXPECT_FALSE(sheet["links"].contains(ref));
        }
    }
}

// The record lists its members in an order unlike the expected one, so the headings come out right
// only if the field table sets it. Profiles become links, while the WhatsApp number and the cell
// with two further emails stay text: B2, E2 and F2 are the whole link map.
TEST(XlsxExport, WhatTheSiteToldFollowsTheOtherColumnsWithProfilesAsLinks) {
    NEEDS_READER();
    TempDir dir;
    write_file(dir / "lola.json", R"json([{
        "razon_social": "Casa Lola Restauración, S.L.",
        "cif": "B86561412",
        "whatsapp": "+34612345678",
        "x": "https://twitter.com/CasaLolaSev",
        "facebook": "https://www.facebook.com/casalolasevilla",
        "otros_emails": "eventos@casalola.es; administracion@casalola.es",
        "busqueda": "casa lola",
        "email": "reservas@casalola.es",
        "titulo": "Casa Lola"
    }])json");
    const auto result = export_xlsx(dir / "lola.json", dir / "lola.xlsx");
    EXPECT_EQ(result.columns, 9u);
    const json sheet = dump(dir / "lola.xlsx");
    EXPECT_EQ(headings(sheet, 'I'),
              "Título|Email|Búsqueda|Otros emails|Facebook|X|WhatsApp|CIF|Razón social|");
    EXPECT_EQ(sheet["cells"]["F2"]["value"], "https://twitter.com/CasaLolaSev");
    EXPECT_EQ(sheet["cells"]["G2"]["value"], "+34612345678");
    EXPECT_EQ(sheet["cells"]["G2"]["type"], "inlineStr");
    EXPECT_EQ(sheet["links"], json({{"B2", "mailto:reservas@casalola.es"},
                                    {"E2", "https://www.facebook.com/casalolasevilla"},
                                    {"F2", "https://twitter.com/CasaLolaSev"}}));
}

TEST(XlsxExport, LinksPastExcelsCountStayText) {
    NEEDS_READER();
    TempDir dir;
    // Two links a row: the last rows pass the count.
    const std::size_t count = XLSX_MAX_LINKS / 2 + 3;
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += (i == 0 ? "" : ",") + std::string(R"({"sitio_web": "https://n)") + n +
                R"(.example.es", "email": "a@n)" + n + R"(.example.es"})";
    }
    write_file(dir / "muchos.json", text + "]");
    const auto result = export_xlsx(dir / "muchos.json", dir / "muchos.xlsx");
    EXPECT_EQ(result.records, count);
    // The result counts the links written, not the addresses that could have been links, and the
    // next check finds the same number in the sheet itself.
    EXPECT_EQ(result.links, XLSX_MAX_LINKS);
    const json sheet = dump(dir / "muchos.xlsx");
    EXPECT_EQ(sheet["links"].size(), XLSX_MAX_LINKS);
    // The last record has index count - 1 and stands in row count + 1, below the heading row.
    const std::string last_row = std::to_string(count + 1);
    EXPECT_EQ(sheet["cells"]["A" + last_row]["value"],
              "https://n" + std::to_string(count - 1) + ".example.es");
    EXPECT_EQ(sheet["cells"]["B" + last_row]["type"], "inlineStr");
    EXPECT_FALSE(sheet["links"].contains("A" + last_row));
    EXPECT_FALSE(sheet["links"].contains("B" + last_row));
    // The boundary from the other side. Record M/2 is the last one with links, and its row M/2 + 1
    // equals count - 2, since count is M/2 + 3.
    EXPECT_TRUE(sheet["links"].contains("B" + std::to_string(count - 2)));
}

// Cells are counted as Excel counts characters (UTF-16 units): a cell just at the limit is
// whole, one a unit past it is cut, wherever in the sheet it is.
TEST(XlsxExport, CountsTheCellsItCut) {
    // No reader is needed, as the test looks only at the counts and messages the export returns.
    TempDir dir;
    const std::string at_limit(XLSX_MAX_CELL_CHARACTERS, 'a');
    std::string emoji_past;  // 2 units each: one unit too many
    // With the limit of 32 767 this is 32 767 / 2 + 1 = 16 384 signs, or 32 768 UTF-16 units.
    // Counted as code points the text would seem to fit, and counted as bytes it would be far
    // over.
    for (std::size_t i = 0; i < XLSX_MAX_CELL_CHARACTERS / 2 + 1; ++i) {
        emoji_past += "\xF0\x9F\x8D\xBA";
    }
    // 5 MiB in one title: however much is cut off a cell, it counts as one cut cell.
    const std::string huge(5 * 1024 * 1024, 'x');
    write_file(dir / "largos.json", R"([{"titulo": ")" + huge + R"(", "direccion": ")" + at_limit +
                                        R"("}, {"titulo": "Bar", "direccion": ")" + emoji_past +
                                        R"("}, {"titulo": ")" + at_limit + R"("}])");
    // The two are the huge title of the first record and the emoji address of the second. The
    // address and the title that sit exactly at the limit are not counted.
    EXPECT_EQ(export_xlsx(dir / "largos.json", dir / "largos.xlsx").cut_cells, 2u);
    // The same count has to come through the general export function and into the message for the
    // user. With nothing cut that message is empty, as the last check shows.
    EXPECT_EQ(cut_cells_line(
                  export_result_as(dir / "largos.json", dir / "otro.xlsx", ResultFormat::xlsx)),
              "⚠️ 2 celdas recortadas a 32 767 caracteres: el límite de Excel");
    write_file(dir / "cortos.json", R"([{"titulo": ")" + at_limit + R"("}])");
    EXPECT_EQ(export_xlsx(dir / "cortos.json", dir / "cortos.xlsx").cut_cells, 0u);
    EXPECT_EQ(cut_cells_line(
                  export_result_as(dir / "cortos.json", dir / "cortos2.xlsx", ResultFormat::xlsx)),
              "");
}

TEST(XlsxExport, TextBeyondWhatACellHoldsIsCutAndControlsStayReadable) {
    NEEDS_READER();
    TempDir dir;
    const std::string huge(XLSX_MAX_CELL_CHARACTERS + 10, 'x');
    write_file(dir / "raro.json",
               R"([{"titulo": ")" + huge + R"(", "direccion": "a\u0000b\u0001c\uffff"}])");
    export_xlsx(dir / "raro.json", dir / "raro.xlsx");
    const json sheet = dump(dir / "raro.xlsx");
    EXPECT_EQ(sheet["cells"]["A2"]["value"], std::string(XLSX_MAX_CELL_CHARACTERS, 'x'));
    // NUL and U+FFFF cannot be stored; a control character is kept in Excel's escaped form.
    EXPECT_EQ(sheet["cells"]["B2"]["value"],
              "a\xEF\xBF\xBD"
              "b_x0001_c\xEF\xBF\xBD");
}

// A literal "_x" is escaped, so a spreadsheet never reads "_xHHHH_" in a name as a character.
TEST(XlsxExport, TextThatLooksLikeAnEscapeStaysText) {
    NEEDS_READER();
    TempDir dir;
    // The phone column comes before the address column in the sheet, so "max_x" is checked in B2
    // and the address in C2.
    write_file(
        dir / "x.json",
        R"([{"titulo": "Bar _x0041__x0042_", "direccion": "_x003D_1+1", "telefono": "max_x"}])");
    export_xlsx(dir / "x.json", dir / "x.xlsx");
    const json cells = dump(dir / "x.xlsx")["cells"];
    // _x005F_ is the escape for the underscore itself, so "_x0041_" is stored as "_x005F_x0041_"
    // and a spreadsheet shows the original again. The script returns the stored form without
    // undoing it. In B2 the "_x" is escaped even though no digits follow.
    EXPECT_EQ(cells["A2"]["value"], "Bar _x005F_x0041__x005F_x0042_");
    EXPECT_EQ(cells["B2"]["value"], "max_x005F_x");
    EXPECT_EQ(cells["C2"]["value"], "_x005F_x003D_1+1");
}

// A symbolic link at the workbook's name is replaced, never written through.
TEST(XlsxExport, ALinkAtTheTargetIsReplacedNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: Windows lets only privileged accounts or developer mode make "
                    "them, and this C++ library makes none there";
#endif
    NEEDS_READER();
    TempDir dir;
    write_file(dir / "a.json", R"([{"titulo": "Bar"}])");
    write_file(dir / "otro.txt", "no me toques");
    // The link's target is relative and resolves from the link's own folder, so it points at the
    // text file beside it. Writing through the link would overwrite that file.
    fs::create_symlink("otro.txt", dir / "enlace.xlsx");
    export_xlsx(dir / "a.json", dir / "enlace.xlsx");
    EXPECT_EQ(read_file(dir / "otro.txt"), "no me toques");
    // `is_symlink` looks at the link itself and not at its target, so this shows that a regular
    // file now stands at that name.
    EXPECT_FALSE(fs::is_symlink(dir / "enlace.xlsx"));
    EXPECT_EQ(dump(dir / "enlace.xlsx")["cells"]["A2"]["value"], "Bar");
}

// Damaged and empty files: the preview's description, and nothing written.
TEST(XlsxExport, UnusableFileIsRefusedWithThePreviewsMessage) {
    // Covers both formats: empty, cut short, wrong encoding, wrong shape, no records, nesting 600
    // levels deep. "element 2" in one message counts from 1: the number 2 is the second element of
    // that array.
    const struct {
        const char* name;
        std::string content;
        std::string message;  // empty: the preview's own error
    } cases[] = {
        {"vacio.json", "", ""},
        {"cortado.json", R"([{"titulo": "Bar)", ""},
        {"utf8.json", "[{\"titulo\": \"\xff\"}]", ""},
        {"objeto.json", R"({"titulo": "Bar"})", "the top-level JSON value is not an array"},
        {"numeros.json", R"([{"titulo": "Bar"}, 2])",
         "element 2 of the JSON array is not an object"},
        {"lista_vacia.json", "[]", std::string(NO_RECORDS_TEXT)},
        {"vacio.csv", "", std::string(NO_RECORDS_TEXT)},
        {"cabecera.csv", "\xEF\xBB\xBFtitulo,telefono\r\n\r\n", std::string(NO_RECORDS_TEXT)},
        {"profundo.json", R"([{"nota": )" + std::string(600, '[') + std::string(600, ']') + "}]",
         ""},
        {"comillas.csv", "titulo\r\n\"Bar abierto\r\n", ""},
        {"utf8.csv", "titulo\r\nBar \xff\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / c.name, c.content);
        std::string expected = c.message;
        // Where no message is given, the preview reads the same file first and its error text
        // becomes the expected one. The two functions therefore have to word the same damage
        // alike, and a preview that succeeds is itself a failure.
        if (expected.empty()) {
            try {
                text_preview(dir / c.name);
                ADD_FAILURE() << "the preview reads it";
            } catch (const std::exception& e) {
                expected = e.what();
            }
        }
        // An older workbook is already at the target, so the checks below can tell whether a
        // refused export touched it.
        write_file(dir / "antes.xlsx", "contenido anterior");
        try {
            export_xlsx(dir / c.name, dir / "antes.xlsx");
            // Reached only if the export did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "exported";
        } catch (const ResultFileError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        // The second target does not exist yet. With the listing below it shows that a refusal
        // creates neither that file nor a temporary one.
        EXPECT_THROW(export_xlsx(dir / c.name, dir / "nuevo.xlsx"), ResultFileError);
        EXPECT_EQ(read_file(dir / "antes.xlsx"), "contenido anterior");
        EXPECT_EQ(other_files(dir.path(), {c.name, "antes.xlsx"}), std::vector<std::string>{});
    }
}

// A missing source is reported as a fault of the result file. A target equal to the source, or one
// that is a folder, is refused too, and the source must come out of it unchanged.
TEST(XlsxExport, MissingSourceOrSameFileIsRefused) {
    TempDir dir;
    EXPECT_THROW(export_xlsx(dir / "no_existe.json", dir / "a.xlsx"), ResultFileError);
    const std::string text = R"([{"titulo": "Bar"}])";
    write_file(dir / "bares.json", text);
    EXPECT_THROW(export_xlsx(dir / "bares.json", dir / "bares.json"), std::runtime_error);
    fs::create_directory(dir / "carpeta.xlsx");
    EXPECT_THROW(export_xlsx(dir / "bares.json", dir / "carpeta.xlsx"), std::exception);
    EXPECT_EQ(read_file(dir / "bares.json"), text);
    EXPECT_EQ(other_files(dir.path(), {"bares.json", "carpeta.xlsx"}), std::vector<std::string>{});
}

TEST(XlsxExport, ReplacesAnOlderWorkbookWhole) {
    NEEDS_READER();
    TempDir dir;
    write_file(dir / "a.json", R"([{"titulo": "Primero"}])");
    // The older content is not a zip, so the reader can open the file only if it was replaced and
    // not added to.
    write_file(dir / "libro.xlsx", "contenido anterior");
    export_xlsx(dir / "a.json", dir / "libro.xlsx");
    EXPECT_EQ(dump(dir / "libro.xlsx")["cells"]["A2"]["value"], "Primero");
    EXPECT_EQ(other_files(dir.path(), {"a.json", "libro.xlsx"}), std::vector<std::string>{});
}

// A disk that fills up while the workbook is written: a child process whose file size limit
// makes every write past 16 KiB fail.
TEST(XlsxExport, FailedWriteLeavesTheFormerTargetAndNoPartialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a file size limit (setrlimit): POSIX only";
#else
    TempDir dir;
    std::string text = "[";
    // The workbook has to grow well past 16 KiB, or the child would meet no error and end with 1.
    // The numbers change from row to row, so the rows are not mere repeats.
    for (int i = 0; i < 3000; ++i) {
        text += (i == 0 ? "" : ",") + std::string(R"({"titulo": "Negocio )") + std::to_string(i) +
                R"(", "telefono": "+34 600 000 )" + std::to_string(i) +
                R"(", "direccion": "Calle )" + std::to_string(i * 7919) + R"("})";
    }
    write_file(dir / "grande.json", text + "]");
    write_file(dir / "libro.xlsx", "contenido anterior");

    // The limit is set in a child because it holds for the whole process, and an ordinary process
    // cannot raise its hard limit again. The parent needs to write freely afterwards.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the file size limit raises SIGXFSZ, which by default kills the process. Once
        // ignored, the write fails with an error instead, as on a full disk, and the export gets
        // to handle it. This has to come before the first write.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 3;
        try {
            // The wanted outcome is an exception other than ResultFileError, which gives 0: that
            // type speaks of the source file, and the source is sound here. No exception gives 1,
            // and blaming the source gives 2.
            export_xlsx(dir / "grande.json", dir / "libro.xlsx");
            code = 1;
        } catch (const ResultFileError&) {
            code = 2;
        } catch (const std::exception&) {
            code = 0;
        }
        // Ends the child at once, without destructors or exit handlers. Its copy of `dir` must not
        // clean up the folder the parent is about to check, and returning would let the child
        // carry on with the remaining tests.
        std::_Exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only for a process that ended by itself. A child killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: blamed on the source";
    // A plain comparison, so that a failure does not print a whole binary workbook.
    EXPECT_TRUE(read_file(dir / "libro.xlsx") == "contenido anterior");
    EXPECT_EQ(other_files(dir.path(), {"grande.json", "libro.xlsx"}), std::vector<std::string>{});

    // Without the limit the same export works.
    export_xlsx(dir / "grande.json", dir / "libro.xlsx");
    // Record 2999, the last one, stands in row 3001: one row for the headings, and records counted
    // from 0.
    EXPECT_EQ(dump(dir / "libro.xlsx")["cells"]["A3001"]["value"], "Negocio 2999");
#endif
}

TEST(XlsxZipCheck, FindsAWorkbookPartCutShort) {
    NEEDS_READER();
    TempDir dir;
    // The record has an address because link targets are stored in the sheet's relationships part,
    // which is one of the two parts cut short below.
    write_file(dir / "a.json", R"([{"titulo": "Bar", "sitio_web": "https://bar.example.es"}])");
    export_xlsx(dir / "a.json", dir / "libro.xlsx");
    EXPECT_EQ(find_incomplete_workbook_part(dir / "libro.xlsx"), std::nullopt);

    // The same parts zipped by another writer pass; one cut short does not, nor a cut zip.
    run_dump_script({"--rezip", "libro.xlsx", "copia.xlsx"}, dir.path());
    EXPECT_EQ(find_incomplete_workbook_part(dir / "copia.xlsx"), std::nullopt);
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"}) {
        // A part name as the fourth argument makes the script shorten that part in the copy. The
        // zip around it stays well formed, so the fault can be found only by looking into the
        // part.
        run_dump_script({"--rezip", "libro.xlsx", "cortado.xlsx", part}, dir.path());
        const auto problem = find_incomplete_workbook_part(dir / "cortado.xlsx");
        ASSERT_TRUE(problem.has_value()) << part;
        // The description has to name the damaged part, not just report that something is wrong.
        EXPECT_NE(problem->find(part), std::string::npos) << *problem;
    }
    const std::string whole = read_file(dir / "libro.xlsx");
    // A zip ends with the record that leads to its list of parts, 22 bytes when it has no comment.
    // Without the last 30 bytes that record is gone or broken.
    write_file(dir / "truncado.xlsx", whole.substr(0, whole.size() - 30));
    EXPECT_TRUE(find_incomplete_workbook_part(dir / "truncado.xlsx").has_value());
    write_file(dir / "texto.xlsx", "esto no es un zip");
    EXPECT_TRUE(find_incomplete_workbook_part(dir / "texto.xlsx").has_value());
}

// Every member the program writes has its heading and kind, in the field table's order whatever
// the file's; a member of someone else's stays as it is named, as text, after them.
TEST(ResultSheet, KnownMembersHaveTheirHeadingKindAndPlace) {
    using K = SheetValueKind;
    // One expected column: the member's name in the file, the heading shown for it and the kind
    // that decides how its values are written.
    struct Column {
        const char* name;
        const char* heading;
        SheetValueKind kind;
    };
    // The order of this list is itself part of the check. The last entry, "notas", stands for a
    // member the program does not know: it comes after the others, its own name serves as heading
    // and it is text.
    const std::vector<Column> expected = {
        {"titulo", "Título", K::text},
        {"telefono", "Teléfono", K::text},
        {"sitio_web", "Sitio web", K::link},
        {"direccion", "Dirección", K::text},
        {"place_id", "Place ID", K::text},
        {"rating", "Rating", K::number},
        {"total_ratings", "Reseñas", K::number},
        {"horarios", "Horarios", K::text},
        {"nivel_precios", "Nivel de precios", K::number},
        {"email", "Email", K::email},
        {"enlace_maps", "Enlace Maps", K::link},
        {"latitud", "Latitud", K::number},
        {"longitud", "Longitud", K::number},
        {"categoria", "Categoría", K::text},
        {"estado", "Estado", K::text},
        {"busqueda", "Búsqueda", K::text},
        {"otros_emails", "Otros emails", K::text},
        {"facebook", "Facebook", K::link},
        {"instagram", "Instagram", K::link},
        {"linkedin", "LinkedIn", K::link},
        {"tiktok", "TikTok", K::link},
        {"youtube", "YouTube", K::link},
        {"x", "X", K::link},
        {"whatsapp", "WhatsApp", K::text},
        {"cif", "CIF", K::text},
        {"razon_social", "Razón social", K::text},
        {"email_verificado", "Email verificado", K::text},
        {"sin_local", "Sin local", K::text},
        {"fecha", "Fecha", K::text},
        {"notas", "notas", K::text},
    };
    // The record is written back to front: "notas" first, then the rest from "fecha" up to
    // "titulo". The + 1 skips "notas", which is already there. The values are plain strings even
    // for number columns, so the kind has to come from the name.
    std::string record = "{\"notas\": \"n\"";
    for (auto it = expected.rbegin() + 1; it != expected.rend(); ++it) {
        record += std::string(", \"") + it->name + "\": \"v\"";
    }
    TempDir dir;
    write_file(dir / "todo.json", "[" + record + "}]");
    const SheetLayout layout = read_sheet_layout(dir / "todo.json");
    // Fatal, because the loop below indexes the columns by position and would run past the end of
    // a shorter list.
    ASSERT_EQ(layout.columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(layout.columns[i].name, expected[i].name);
        EXPECT_EQ(layout.columns[i].heading, expected[i].heading);
        EXPECT_EQ(layout.columns[i].kind, expected[i].kind);
    }
}

// Reading rows calls back into the code that uses them. An exception from that handler has to come
// out with its type and text unchanged, or a failed write would be reported as a damaged source,
// the outcome that the disk-full test marks with 2.
TEST(ResultSheet, AFailureOfTheRowHandlerIsNotBlamedOnTheFile) {
    TempDir dir;
    write_file(dir / "a.json", R"([{"titulo": "Bar"}])");
    // The layout is read in a first pass over the file and then handed to the pass over the rows.
    const SheetLayout layout = read_sheet_layout(dir / "a.json");
    try {
        read_sheet_rows(dir / "a.json", layout,
                        [](std::span<const SheetCell>) { throw std::length_error("lleno"); });
        // Reached if the handler's exception was swallowed. Had it been turned into another type,
        // the catch below would not match and the test would fail with that one.
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "lleno");
    }
}

}  // namespace
}  // namespace varnelo
