#include <gtest/gtest.h>

#include "places/opening_hours.h"

namespace varnelo {
namespace {

TEST(OpeningHours, ListFormQuotesAndEscapesEachItem) {
    struct Case {
        std::vector<std::string> items;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{"Lunes: 9:00\u202fAM – 17:00"}, "['Lunes: 9:00\\u202fAM – 17:00']"},
        {{"lunes: 13:00–16:00", "martes: Cerrado"}, "['lunes: 13:00–16:00', 'martes: Cerrado']"},
        // Quote choice: double quotes only for a single quote without a double one.
        {{"O'Grove"}, "[\"O'Grove\"]"},
        {{"say \"hi\""}, "['say \"hi\"']"},
        {{"it's \"x\""}, "['it\\'s \"x\"']"},
        {{"a\\b"}, "['a\\\\b']"},
        {{"\t\n\r"}, "['\\t\\n\\r']"},
        // Controls, separators, format, private-use and unassigned code points are escaped.
        {{std::string("\x01\x7f", 2)}, "['\\x01\\x7f']"},
        {{"a\u00a0b\u2009c"}, "['a\\xa0b\\u2009c']"},
        {{"\u2028\u2029\ufeff\u200b"}, "['\\u2028\\u2029\\ufeff\\u200b']"},
        {{"\ue000\u0378"}, "['\\ue000\\u0378']"},
        {{"\U0010ffff\U000e0001"}, "['\\U0010ffff\\U000e0001']"},
        // Printable text stays, whatever the script.
        {{"miércoles: Ñu – 😀 日本 e\u0301"}, "['miércoles: Ñu – 😀 日本 e\u0301']"},
        // Bytes that are not UTF-8 are kept as escapes, not dropped.
        {{std::string("a\xff"
                      "b",
                      3)},
         "['a\\udcffb']"},
        {{""}, "['']"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opening_hours_list_form(c.items), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace varnelo
