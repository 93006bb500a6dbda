#include "common/platform_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The same bytes give the same UTF-8 on every system: these cases hold for iconv on Linux and for
// the code pages on Windows alike.

namespace varnelo {
namespace {

using platform::CharsetConversion;
using namespace std::string_literals;

struct ConversionCase {
    const char* charset;
    std::string bytes;
    std::string text;
};

class CharsetConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(CharsetConversionTest, GivesTheSameUtf8Everywhere) {
    const ConversionCase& c = GetParam();
    std::string out = "left from before";
    ASSERT_EQ(platform::convert_to_utf8(c.bytes, c.charset, out), CharsetConversion::converted)
        << c.charset;
    EXPECT_EQ(out, c.text) << c.charset;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetConversionTest,
    ::testing::Values(
        // Names: any letter case, the usual aliases, "-" and "_" left out when that is needed.
        ConversionCase{"latin1", "caf\xe9", "café"}, ConversionCase{"Latin-1", "caf\xe9", "café"},
        ConversionCase{"iso_8859_15", "\xa4", "€"}, ConversionCase{"CP-1252", "\x80", "€"},
        ConversionCase{"utf_8", "caf\xc3\xa9", "café"},
        // Single-byte: what the charset lacks is U+FFFD; ISO-8859-1 keeps the C1 controls.
        ConversionCase{"windows-1252", "a\x81z", "a\uFFFDz"},
        ConversionCase{"ISO-8859-1", "\x81", "\u0081"},
        ConversionCase{"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        ConversionCase{"windows-1258", "A\xcc", "À"},  // a letter and its tone mark, joined
        // UTF-8: a bad byte is one U+FFFD and decoding goes on; a sequence cut off by the end
        // is one U+FFFD; overlong forms and surrogates are bad bytes.
        ConversionCase{"UTF-8", "a\xc3(b", "a\uFFFD(b"},
        ConversionCase{"UTF-8", "ab\xe2\x82", "ab\uFFFD"},
        ConversionCase{"UTF-8", "\xc0\xaf", "\uFFFD\uFFFD"},
        ConversionCase{"UTF-8", "\xed\xa0\x80!", "\uFFFD\uFFFD\uFFFD!"},
        ConversionCase{"UTF-8", "\xf0\x9f\x98\x80", "😀"},
        // UTF-16: a byte order mark only at the start, little-endian without one.
        ConversionCase{"UTF-16", "\xff\xfeh\0i\0"s, "hi"},
        ConversionCase{"UTF-16", "\xfe\xff\0h\0i"s, "hi"},
        ConversionCase{"UTF-16", "h\0i\0"s, "hi"},
        ConversionCase{"UTF-16LE", "\xff\xfeh\0"s, "\uFEFFh"},
        ConversionCase{"UTF-16BE", "\xd8\x3d\xde\x00"s, "😀"},
        ConversionCase{"UTF-16LE", "\x00\xdc\x61\x00"s, "\uFFFD\u61DC\uFFFD"},
        ConversionCase{"UTF-32", "\0\0\xfe\xff\0\0\0A"s, "A"},
        // Double-byte: a lead byte with a bad trail is one U+FFFD, and the trail counts again.
        ConversionCase{"Shift_JIS", "\x93\xfa\x96\x7b", "日本"},
        ConversionCase{"Shift_JIS", "\x5c", "¥"}, ConversionCase{"CP932", "\x5c", "\\"},
        ConversionCase{"Shift_JIS", "\x81 x\x93", "\uFFFD x\uFFFD"},
        ConversionCase{"EUC-JP", "\xc6\xfc\xcb\xdc\x8f\xb0\xa1", "日本丂"},
        ConversionCase{"GBK", "\xc4\xe3\xba\xc3", "你好"},
        ConversionCase{"GB2312", "\x81\x40", "\uFFFD@"},  // GBK, not GB2312
        ConversionCase{"Big5", "\xa7\x41\xa6\x6e", "你好"},
        ConversionCase{"EUC-KR", "\xbe\xc8\xb3\xe7", "안녕"},
        ConversionCase{"US-ASCII", "caf\xe9", "caf\uFFFD"}));

TEST(CharsetConversion, UnknownCharsetIsToldApart) {
    for (const char* name : {"no-such-charset", "utf-9", "x-user-defined"}) {
        std::string out = "left from before";
        EXPECT_EQ(platform::convert_to_utf8("abc", name, out), CharsetConversion::unknown_charset)
            << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}

TEST(CharsetConversion, LongTextLosesNothing) {
    // Far more than one pass of the converter's buffer, with a byte windows-1252 lacks inside.
    std::string bytes;
    std::string text;
    for (int i = 0; i < 50000; ++i) {
        bytes += i == 25000 ? "\x8d" : "\xf1";
        text += i == 25000 ? "\uFFFD" : "ñ";
    }
    std::string out;
    ASSERT_EQ(platform::convert_to_utf8(bytes, "windows-1252", out), CharsetConversion::converted);
    EXPECT_EQ(out, text);
}

}  // namespace
}  // namespace varnelo
