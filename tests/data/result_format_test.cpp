#include "data/result_format.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "data/result_export.h"
#include "data/result_sheet.h"
#include "data/xlsx_zip_check.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Each record as its non-empty values by member name, as the table view reads the file.
std::vector<std::map<std::string, std::string>> records_of(const fs::path& path) {
    const SheetLayout layout = read_sheet_layout(path);
    std::vector<std::map<std::string, std::string>> records;
    read_sheet_rows(path, layout, [&](std::span<const SheetCell> cells) {
        auto& record = records.emplace_back();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].present && !cells[i].text.empty()) {
                record[layout.columns[i].name] = cells[i].text;
            }
        }
    });
    return records;
}

// Every row of the table is written by export_result_as from either kind of result file; the
// formats a run writes read back the same records.
TEST(FormatTable, EveryFormatTakesTheRecordsOfEitherResultFile) {
    TempDir dir;
    write_file(dir / "r.json", R"json([
  {"titulo": "Bar, \"Pepe\"", "telefono": "+34 911", "rating": 4.5, "categoria": "restaurant"},
  {"titulo": "=SUMA(1)", "place_id": "P2"}
])json");
    write_file(dir / "r.csv", std::string(UTF8_BOM) +
                                  "titulo,telefono,rating,place_id\r\n"
                                  "\"Bar, \"\"Pepe\"\"\",+34 911,4.5,\r\n'=SUMA(1),,,P2\r\n");
    for (const char* source : {"r.json", "r.csv"}) {
        const auto expected = records_of(dir / source);
        ASSERT_EQ(expected.size(), 2u);
        for (const auto& info : format_table()) {
            SCOPED_TRACE(std::string(source) + " -> " + std::string(info.dialog_filter));
            const fs::path out = dir / (std::string("de-") + source + std::string(info.extension));
            export_result_as(dir / source, out, info.format);
            const std::string written = read_file(out);
            EXPECT_EQ(written.starts_with(UTF8_BOM), info.starts_with_bom);
            if (info.written_by_runs) {
                EXPECT_EQ(records_of(out), expected);
            } else if (info.format == ResultFormat::xlsx) {
                EXPECT_EQ(find_incomplete_workbook_part(out), std::nullopt);
            } else {
                // Values as the table view shows them, every record and member kept.
                const auto read = records_of(out);
                ASSERT_EQ(read.size(), expected.size());
                for (std::size_t i = 0; i < read.size(); ++i) {
                    EXPECT_EQ(read[i].size(), expected[i].size()) << i;
                }
            }
        }
    }
}

// The names and extensions the command line, the journal and the export dialog go by.
TEST(FormatTable, NamesAndExtensionsFindTheirRows) {
    EXPECT_EQ(format_names(", ", " o "), "json o csv");
    EXPECT_EQ(format_names("|", "|"), "json|csv");
    EXPECT_EQ(format_name(DEFAULT_RESULT_FORMAT), "json");
    struct Case {
        const char* name;
        std::optional<ResultFormat> by_name;       // as --format or a journal names it
        std::optional<ResultFormat> by_extension;  // as the export dialog's name is typed
        ResultFormat read_as;
    };
    const Case cases[] = {
        {"json", ResultFormat::json, std::nullopt, ResultFormat::json},
        {"csv", ResultFormat::csv, std::nullopt, ResultFormat::json},
        {"", std::nullopt, std::nullopt, ResultFormat::json},  // the rows only exported to
        {"CSV", std::nullopt, std::nullopt, ResultFormat::json},
        {"a.CSV", std::nullopt, ResultFormat::csv, ResultFormat::csv},
        {"b.Json", std::nullopt, ResultFormat::json, ResultFormat::json},
        {"c.xlsx", std::nullopt, ResultFormat::xlsx, ResultFormat::json},
        {"d.xlsx.csv", std::nullopt, ResultFormat::csv, ResultFormat::csv},
        {"e.txt", std::nullopt, std::nullopt, ResultFormat::json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_from_name(c.name), c.by_name);
        EXPECT_EQ(format_of_extension(c.name), c.by_extension);
        EXPECT_EQ(format_of_file_name(c.name), c.read_as);
    }
    // The files tab lists what a run writes, by its exact extension.
    EXPECT_TRUE(is_result_file_name("a.csv"));
    EXPECT_FALSE(is_result_file_name("a.CSV"));
    EXPECT_FALSE(is_result_file_name("a.xlsx"));
}

}  // namespace
}  // namespace varnelo
