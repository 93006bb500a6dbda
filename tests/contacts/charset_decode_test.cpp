/*
 * Checks how a downloaded body becomes UTF-8 text, starting from its Content-Type header. The
 * first suite reads the charset parameter out of the header; the second decodes whole bodies,
 * where that charset, the default for text types or detection from the bytes decides the result.
 * Bad bytes and unknown charsets still give text and not an error.
 */
#include "contacts/charset_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace varnelo {
namespace {

struct CharsetCase {
    const char* content_type;
    const char* charset;
};

class CharsetFromContentTypeTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetFromContentTypeTest, ReadsTheParameter) {
    EXPECT_EQ(charset_from_content_type(GetParam().content_type), GetParam().charset);
}

// The parameter name matches in any case and may have blanks around the equals sign, and either
// kind of quote is removed. It must match as a whole, so charsetx gives nothing.
INSTANTIATE_TEST_SUITE_P(Cases, CharsetFromContentTypeTest,
                         ::testing::Values(CharsetCase{"text/html; charset=UTF-8", "UTF-8"},
                                           CharsetCase{"text/html;charset='latin1'", "latin1"},
                                           CharsetCase{"text/html; foo=bar; Charset = \"utf-8\" ",
                                                       "utf-8"},
                                           CharsetCase{"text/html", ""}, CharsetCase{"", ""},
                                           CharsetCase{"text/html; charsetx=a", ""}));

struct DecodeCase {
    std::string body;
    const char* content_type;
    std::string text;
};

class DecodeBodyTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBodyTest, DecodesToUtf8) {
    EXPECT_EQ(decode_body(GetParam().body, GetParam().content_type), GetParam().text)
        << GetParam().content_type;
}

const std::string SPANISH_UTF8 =
    "Información de contacto: llámenos o escríbanos, la dirección está en la página.";
// The same sentence as above in Latin-1, so both must decode to one text. The literal is split
// after \xed because the "ba" that follows would be read as more hex digits.
const std::string SPANISH_LATIN1 =
    "Informaci\xf3n de contacto: ll\xe1menos o escr\xed"
    "banos, la direcci\xf3n est\xe1 en la "
    "p\xe1gina.";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBodyTest,
    ::testing::Values(
        DecodeCase{"caf\xe9", "text/html; charset=ISO-8859-1", "café"},
        DecodeCase{"caf\xe9", "text/html", "café"},  // a text type without charset
        DecodeCase{"caf\xc3\xa9", "text/html; charset=utf-8", "café"},
        DecodeCase{"caf\xe9", "text/html; charset=latin-1", "café"},
        DecodeCase{"\x93\xfa\x96\x7b", "text/html; charset=Shift_JIS", "日本"},
        // Undecodable bytes become U+FFFD; an unknown or odd charset falls back to UTF-8.
        DecodeCase{"caf\xe9!", "text/html; charset=utf-8", "caf\uFFFD!"},
        DecodeCase{"ab\xe2\x82", "text/html; charset=utf-8", "ab\uFFFD"},
        DecodeCase{"caf\xc3\xa9", "text/html; charset=no-such-charset", "café"},
        DecodeCase{"caf\xc3\xa9", "text/html; charset=utf-8//IGNORE", "café"},
        // No content type, or one that is not text: by detection.
        DecodeCase{SPANISH_UTF8, "", SPANISH_UTF8}, DecodeCase{SPANISH_LATIN1, "", SPANISH_UTF8},
        DecodeCase{SPANISH_LATIN1, "application/octet-stream", SPANISH_UTF8},
        DecodeCase{"", "", ""}));

}  // namespace
}  // namespace varnelo
