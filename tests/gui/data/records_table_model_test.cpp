// The table of a result file as the view asks for it: what a cell shows, the summary line, and
// what is said when there is no table.
#include "gui/data/records_table_model.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// QString, which these macros open when Qt is built inside one. Without it a failed comparison
// would not print the text as readable UTF-8.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace varnelo {
namespace {

using testing::TempDir;
using testing::write_file;

// The const char* constructor decodes UTF-8, so one "ñ" counts as one QChar but one "😀" as two, a
// surrogate pair.
QString repeated(const char* text, int times) {
    return QString(text).repeated(times);
}

TEST(RecordsTableModelTest, LongCellsShowCutToAFewHundredCharactersEndingInAnEllipsis) {
    const std::string long_name(20000, 'n');
    struct Case {
        QString stored;
        QString shown;
        bool tooltip;  // from 40 bytes on, the tooltip shows what the cell shows
    };
    // The limit is 500 UTF-16 units with the ellipsis included: 500 letters stay whole, while 501
    // become 499 plus "…". For the emoji, 499 units would end inside the 250th pair, so the cut
    // falls back to 249 pairs, 498 units, plus "…".
    const std::vector<Case> cases = {
        {"Bar", "Bar", false},
        {repeated("a", 45), repeated("a", 45), true},
        {repeated("b", 500), repeated("b", 500), true},
        {repeated("c", 501), repeated("c", 499) + "…", true},
        {repeated("d", 20000), repeated("d", 499) + "…", true},
        {repeated("ñ", 20000), repeated("ñ", 499) + "…", true},
        // Never half of a character beyond the basic plane.
        {repeated("😀", 600), repeated("😀", 249) + "…", true},
    };
    std::string json = "[";
    for (const auto& c : cases) {
        json += R"({"titulo": ")" + c.stored.toStdString() + R"("},)";
    }
    // Each record above ends in a comma, so this last object also keeps the JSON valid. Its
    // 20000-letter key adds a second column, whose header is checked at the end, and one row
    // beyond the cases.
    json += R"({")" + long_name + R"(": "x"}])";
    TempDir dir;
    write_file(dir / "r.json", json);
    RecordsTableModel model;
    model.load(dir / "r.json");

    ASSERT_EQ(model.rowCount(), static_cast<int>(cases.size()) + 1);
    for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
        const Case& c = cases[static_cast<std::size_t>(row)];
        SCOPED_TRACE(row);
        const QModelIndex cell = model.index(row, 0);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), c.shown);
        // Short cells must give no tooltip; an empty variant turns into an empty string, which
        // equals QString().
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), c.tooltip ? c.shown : QString());
        EXPECT_LE(c.shown.size(), MAX_SHOWN_CHARS);
        // Kept whole for sorting and opening links.
        EXPECT_EQ(model.cell_text(row, 0), c.stored);
    }
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), repeated("n", 499) + "…");
}

TEST(RecordsTableModelTest, SummaryNamesAFewOfTheMembersLeftOut) {
    const QString counts = "7 negocios · 3 con teléfono · 2 con web · 1 con email";
    const std::string long_name(40, 'z');
    struct Case {
        std::size_t hidden;
        std::vector<std::string> names;
        QString line;
    };
    // One hidden column takes the singular wording. In the last case the 40-letter name is cut to
    // 29 letters plus "…", and the closing ", …" appears because 19950 columns are hidden but
    // three names are given.
    const std::vector<Case> cases = {
        {0, {}, counts},
        {1, {"zona"}, counts + " · 1 columna más sin mostrar: zona"},
        {3, {"a", "b", "c"}, counts + " · 3 columnas más sin mostrar: a, b, c"},
        {19950,
         {"a", long_name, "c"},
         counts + " · 19950 columnas más sin mostrar: a, " + QString(29, 'z') + "…, c, …"},
    };
    for (const auto& c : cases) {
        // Designated initializers must follow the order in which the struct declares its fields.
        const RecordsSummary summary{.records = 7,
                                     .with_phone = 3,
                                     .with_website = 2,
                                     .with_email = 1,
                                     .hidden_columns = c.hidden,
                                     .hidden_names = c.names};
        EXPECT_EQ(summary_line(summary), c.line) << c.hidden;
    }
}

TEST(RecordsTableModelTest, WithoutATableTheLineSaysWhatIsWrong) {
    struct Case {
        std::exception_ptr error;
        QString line;
        bool text_first;
    };
    // The second and fourth errors have the same type, so the message decides: NO_RECORDS_TEXT
    // gives a summary of zeros with text_first false, while other text is put after "Sin tabla: ".
    // The English detail of NotRecordsError does not reach the line.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(NotRecordsError("element 2 of the JSON array is not an object")),
         "Sin tabla: el archivo no es una lista de negocios", true},
        {std::make_exception_ptr(ResultFileError(std::string(NO_RECORDS_TEXT))),
         "0 negocios · 0 con teléfono · 0 con web · 0 con email", false},
        {std::make_exception_ptr(std::bad_alloc()),
         "Sin tabla: no hay memoria suficiente para mostrar el archivo como tabla", true},
        {std::make_exception_ptr(
             ResultFileError("el archivo tiene demasiados negocios para mostrarlos")),
         "Sin tabla: el archivo tiene demasiados negocios para mostrarlos", true},
    };
    for (const auto& c : cases) {
        const NoTable shown = no_table(c.error);
        EXPECT_EQ(shown.line, c.line);
        EXPECT_EQ(shown.text_first, c.text_first) << c.line.toStdString();
    }
}

}  // namespace
}  // namespace varnelo
