#include "contacts/email_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelo {
namespace {

struct PatternCase {
    const char* text;
    std::vector<std::string> matches;
};

class EmailPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(EmailPatternTest, FindsEveryMatchLeftToRight) {
    EXPECT_EQ(find_email_matches(GetParam().text), GetParam().matches) << GetParam().text;
}

// Expected values follow a backtracking regular-expression engine whose word boundary treats
// Unicode letters and numbers as word characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailPatternTest,
    ::testing::Values(
        PatternCase{"info@empresa.es", {"info@empresa.es"}},
        PatternCase{"Escríbenos a info@empresa.es o ventas@empresa.com.",
                    {"info@empresa.es", "ventas@empresa.com"}},
        PatternCase{"first.last+tag@sub-domain.empresa.co.uk",
                    {"first.last+tag@sub-domain.empresa.co.uk"}},
        PatternCase{"(info@empresa.es)", {"info@empresa.es"}},
        PatternCase{"_info@empresa.es", {"_info@empresa.es"}},
        PatternCase{"logo@2x.png", {"logo@2x.png"}},
        // Glued to the next word: the match goes as far as the rules allow, or not at all.
        PatternCase{"contacto@empresa.esTel", {"contacto@empresa.esTel"}},
        PatternCase{"contacto@empresa.esTeléfono", {}}, PatternCase{"contacto@empresa.es123", {}},
        PatternCase{"info@empresa.es_", {}},
        PatternCase{"info@mail.example.comñ", {"info@mail.example"}},
        PatternCase{"info@empresa.es²", {}},
        // Accented letters are word characters, combining marks are not.
        PatternCase{"josémaria@empresa.es", {}}, PatternCase{"é.c@x.com", {".c@x.com"}},
        PatternCase{"ü@x.es ok@x.es", {"ok@x.es"}},
        PatternCase{"x\u0301info@empresa.es", {"info@empresa.es"}},
        PatternCase{"info@empresa.es\u0301", {"info@empresa.es"}},
        // Top-level part of 2 to 10 letters.
        PatternCase{"x@y.c", {}},
        PatternCase{"info@empresa.abcdefghij", {"info@empresa.abcdefghij"}},
        PatternCase{"info@empresa.abcdefghijk", {}},
        // Several "@" and dots.
        PatternCase{"a@b.com.x@y.com", {"a@b.com", ".x@y.com"}},
        PatternCase{"aa@bb@cc.dd", {"bb@cc.dd"}}, PatternCase{"a..b@c..d.ee", {"a..b@c..d.ee"}},
        PatternCase{"user@host-.com-", {"user@host-.com"}}, PatternCase{"@empresa.es", {}},
        PatternCase{"info@.es", {}}, PatternCase{"", {}},
        // Bytes that are not UTF-8 count as non-word characters.
        PatternCase{"\xff"
                    "info@empresa.es\xc3",
                    {"info@empresa.es"}}));

TEST(EmailPattern, AppendsAfterExistingItems) {
    std::vector<std::string> out{"first"};
    append_email_matches("a@b.es c@d.es", out);
    EXPECT_EQ(out, (std::vector<std::string>{"first", "a@b.es", "c@d.es"}));
}

}  // namespace
}  // namespace varnelo
