/*
 * Checks the text rules that turn what the user types into keywords and a result file name.
 * Keywords are split and trimmed; a name is normalised, falls back to the first keyword, gets the
 * format's extension and is cut to a length that leaves room for longer names beside it.
 */
#include <gtest/gtest.h>

#include "run/run_text.h"

namespace varnelo {
namespace {

// Pieces are trimmed and empty ones dropped, but repeats stay: "x, x" gives two keywords.
TEST(ParseKeywords, SplitsOnLinesCommasAndSemicolons) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V keywords;
    } cases[] = {
        {"restaurantes Madrid, bares Madrid;\n\ncafeterías Madrid",
         V{"restaurantes Madrid", "bares Madrid", "cafeterías Madrid"}},
        {"  uno  \n\tdos\t", V{"uno", "dos"}},
        {"a\r\nb", V{"a", "b"}},
        {"x, x", V{"x", "x"}},
        {", ;", V{}},
        {"", V{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_keywords(c.text), c.keywords) << c.text;
    }
}

// Accents are folded and capitals lowered, runs of spaces and hyphens become one hyphen, and a tab
// simply disappears. Slashes go while dots stay, so "../../etc/passwd" ends up as the single name
// "....etcpasswd".
TEST(NormalizeFilename, MakesASafeName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Café Niño Ñandú.JSON", "cafe-nino-nandu.json"},
        {"restaurantes Madrid Centro", "restaurantes-madrid-centro"},
        {"Mi Lista", "mi-lista"},
        {"a\tb", "ab"},
        {"  --a   b--  ", "a-b"},
        {"../../etc/passwd", "....etcpasswd"},
        {"!!!", ""},
        {"ÀÉÎÕÜ ç", "aeiou-c"},
        {"日本語 tienda", "tienda"},
        {"data_2024.v1", "data_2024.v1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_filename(c.in), c.out) << c.in;
    }
}

// The extension is added unless the name already ends in that of the chosen format, whatever its
// case: "clientes.csv" saved as JSON becomes "clientes.csv.json".
TEST(ResultFileName, DerivesTheNameAsStartDoes) {
    struct Case {
        const char* typed;
        const char* keyword;
        const char* format;
        const char* name;
    } cases[] = {
        {"", "restaurantes Madrid", "json", "restaurantes-madrid-data.json"},
        {"Mi Lista", "x", "csv", "mi-lista.csv"},
        {"clientes.csv", "x", "json", "clientes.csv.json"},
        {"clientes.json", "x", "json", "clientes.json"},
        {"clientes.CSV", "x", "csv", "clientes.csv"},
        // Nothing kept of the typed name: the first keyword's name, never a hidden ".csv".
        {"???", "x", "json", "x-data.json"},
        {"\xF0\x9F\x98\x80", "caf\xC3\xA9s", "csv", "cafes-data.csv"},
        {"-", "x", "csv", "x-data.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(result_file_name(c.typed, c.keyword, *format_from_name(c.format)), c.name)
            << c.typed;
    }
}

// The stem is limited to 223 characters: with ".csv" that is 227, and the 28 of
// ".damaged-YYYYmmdd-HHMMSS-999" bring it to exactly 255.
TEST(ResultFileName, ALongNameIsCutSoEveryNameBesideItFits) {
    // 300 letters of two bytes each; the limit applies after folding, so 223 plain "e" remain.
    std::string e_acute;
    for (int i = 0; i < 300; ++i) {
        e_acute += "\xC3\xA9";
    }
    std::string words = "Mi";
    std::string kept = "mi";
    for (int i = 0; i < 60; ++i) {
        words += " Caf\xC3\xA9";
        // "mi" and 44 times "-cafe" make 222 characters; the 223rd would be the hyphen, which is
        // dropped.
        if (i < 44) {
            kept += "-cafe";
        }
    }
    struct Case {
        std::string typed;
        std::string keyword;
        std::string name;
        bool cut;
    } cases[] = {
        {std::string(300, 'a'), "x", std::string(223, 'a') + ".csv", true},
        {std::string(300, 'a') + ".csv", "x", std::string(223, 'a') + ".csv", true},
        {e_acute, "x", std::string(223, 'e') + ".csv", true},
        // The cut falls on a "-": it goes too, the extension follows a letter.
        {words, "x", kept + ".csv", true},
        {"", std::string(300, 'b'), std::string(223, 'b') + ".csv", true},
        {std::string(223, 'c'), "x", std::string(223, 'c') + ".csv", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the call has to set it in both cases.
        bool cut = !c.cut;
        const std::string name = result_file_name(c.typed, c.keyword, ResultFormat::csv, cut);
        EXPECT_EQ(name, c.name) << c.typed;
        EXPECT_EQ(cut, c.cut) << c.typed;
        // The longest name kept beside it: "NAME.damaged-YYYYmmdd-HHMMSS-999".
        EXPECT_LE(name.size() + 28, 255u) << name;
    }
}

}  // namespace
}  // namespace varnelo
