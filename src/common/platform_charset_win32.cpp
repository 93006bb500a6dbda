/*
 * Turns text in a named charset into UTF-8 on Windows. convert_to_utf8 looks the name up in
 * CHARSETS, and the Kind of the entry found picks the decoder: the Unicode forms and ASCII are
 * decoded straight from the bytes, while the other kinds need a Table. That table is read from the
 * Windows code page on the first call for its entry, corrected by the entry's holes and fixes, and
 * then kept and shared between threads. The decoders append to the caller's string and turn bad
 * input into U+FFFD instead of reporting an error.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/platform_charset.h"

// The same UTF-8 as iconv on Linux gives: the Unicode forms are decoded here by iconv's rules,
// the other charsets through the Windows code page of the same name, read once into a table of
// what each byte (or byte pair) is, with the few places where iconv's table differs from
// Windows' corrected. Like iconv, a byte that does not decode becomes U+FFFD and decoding goes
// on with the byte after it.

namespace varnelo::platform {
namespace {

// U+FFFD in its three UTF-8 bytes, ready to be appended as it is.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr char16_t NONE = 0xFFFF;  // not a character (no code page maps to U+FFFF)
// A pair iconv reads and then refuses: U+FFFD, and the byte after the pair is lost with it.
constexpr char16_t REFUSED = 0xFFFE;

// Chooses the decoder in convert_to_utf8. For the kinds that go through a code page it also
// decides whether read_code_page fills the pair table.
enum class Kind {
    utf8,
    utf16,  // byte order from a leading mark, else little-endian (the mark is not text)
    utf16le,
    utf16be,
    utf32,  // as utf16
    utf32le,
    utf32be,
    ascii,
    single_byte,  // through the code page
    double_byte,  // through the code page: lead and trail bytes
    euc_jp,       // double_byte, and 0x8F with two bytes for JIS X 0212
};

// What a byte (0x00-0xFF) or a byte pair (lead << 8 | trail) is instead of what Windows says.
struct Fix {
    std::uint16_t code;
    char16_t unit;  // NONE: not a character
};

// A character followed by a combining mark that iconv puts together as one.
struct Compose {
    char16_t base;
    char16_t mark;
    char16_t composed;
};

// One row of CHARSETS. The Unicode and ASCII kinds use only names and kind; the rest describes how
// read_code_page builds the table and how the bytes are then walked. A row with compose entries
// goes to decode_composing, which looks at single bytes only, so compose belongs with single_byte
// alone.
struct Charset {
    const char* names;  // iconv's names for the charset, blank-separated
    Kind kind;
    UINT code_page = 0;
    const char* leads = nullptr;  // double_byte: lead bytes ("81-84 88-9F"); null: Windows'
    unsigned char min_trail = 0;  // double_byte: the lowest trail byte
    bool c1_holes = false;   // iconv has no character where Windows maps 0x80-0x9F to C1 controls
    bool pua_holes = false;  // iconv has no character where Windows gives a private-use one
    std::span<const Fix> fixes = {};
    // single_byte: iconv holds back characters from hold_low to hold_high to join them with a
    // mark that follows (a bad byte in between comes out first).
    std::span<const Compose> compose = {};
    // Inclusive range of characters held back until the next one is known. It may also cover
    // characters without a compose entry: those are merely written a step later. A base outside
    // the range would be written at once and could not join its mark, unless it was itself made by
    // joining.
    char16_t hold_low = 0;
    char16_t hold_high = 0;
    bool hold_composed = false;  // a composed character that takes another mark is held too
};

// Written over what Windows gives, one byte each: 0xA4, for instance, ends up as U+20AC, the euro
// sign.
constexpr Fix ISO_8859_7_FIXES[] = {
    {0xA1, 0x2018}, {0xA2, 0x2019}, {0xA4, 0x20AC}, {0xA5, 0x20AF}, {0xAA, 0x037A}};
// 0xFD and 0xFE become the invisible left-to-right and right-to-left marks.
constexpr Fix ISO_8859_8_FIXES[] = {{0xAF, 0x00AF}, {0xFD, 0x200E}, {0xFE, 0x200F}};
// Makes 0xCA a bad byte, so it gives U+FFFD.
constexpr Fix CP1255_FIXES[] = {{0xCA, NONE}};
// TIS-620 shares code page 874 with CP874; these bytes are taken out for TIS-620 only, since each
// row of CHARSETS has a table of its own.
constexpr Fix TIS_620_FIXES[] = {{0x80, NONE}, {0x85, NONE}, {0x91, NONE}, {0x92, NONE},
                                 {0x93, NONE}, {0x94, NONE}, {0x95, NONE}, {0x96, NONE},
                                 {0x97, NONE}, {0xA0, NONE}};
// Hebrew letters and points into the presentation forms.
constexpr Compose CP1255_COMPOSE[] = {
    {0x05D0, 0x05B7, 0xFB2E}, {0x05D0, 0x05B8, 0xFB2F}, {0x05D0, 0x05BC, 0xFB30},
    {0x05D1, 0x05BC, 0xFB31}, {0x05D1, 0x05BF, 0xFB4C}, {0x05D2, 0x05BC, 0xFB32},
    {0x05D3, 0x05BC, 0xFB33}, {0x05D4, 0x05BC, 0xFB34}, {0x05D5, 0x05B9, 0xFB4B},
    {0x05D5, 0x05BC, 0xFB35}, {0x05D6, 0x05BC, 0xFB36}, {0x05D8, 0x05BC, 0xFB38},
    {0x05D9, 0x05B4, 0xFB1D}, {0x05D9, 0x05BC, 0xFB39}, {0x05DA, 0x05BC, 0xFB3A},
    {0x05DB, 0x05BC, 0xFB3B}, {0x05DB, 0x05BF, 0xFB4D}, {0x05DC, 0x05BC, 0xFB3C},
    {0x05DE, 0x05BC, 0xFB3E}, {0x05E0, 0x05BC, 0xFB40}, {0x05E1, 0x05BC, 0xFB41},
    {0x05E3, 0x05BC, 0xFB43}, {0x05E4, 0x05BC, 0xFB44}, {0x05E4, 0x05BF, 0xFB4E},
    {0x05E6, 0x05BC, 0xFB46}, {0x05E7, 0x05BC, 0xFB47}, {0x05E8, 0x05BC, 0xFB48},
    {0x05E9, 0x05BC, 0xFB49}, {0x05E9, 0x05C1, 0xFB2A}, {0x05E9, 0x05C2, 0xFB2B},
    {0x05EA, 0x05BC, 0xFB4A}, {0x05F2, 0x05B7, 0xFB1F}, {0xFB2A, 0x05BC, 0xFB2C},
    {0xFB2B, 0x05BC, 0xFB2D}, {0xFB49, 0x05C1, 0xFB2C}, {0xFB49, 0x05C2, 0xFB2D}};
// Latin letters and the Vietnamese tone marks.
constexpr Compose CP1258_COMPOSE[] = {
    {0x0041, 0x0300, 0x00C0}, {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0303, 0x00C3},
    {0x0041, 0x0309, 0x1EA2}, {0x0041, 0x0323, 0x1EA0}, {0x0042, 0x0323, 0x1E04},
    {0x0043, 0x0301, 0x0106}, {0x0044, 0x0323, 0x1E0C}, {0x0045, 0x0300, 0x00C8},
    {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0303, 0x1EBC}, {0x0045, 0x0309, 0x1EBA},
    {0x0045, 0x0323, 0x1EB8}, {0x0047, 0x0301, 0x01F4}, {0x0048, 0x0323, 0x1E24},
    {0x0049, 0x0300, 0x00CC}, {0x0049, 0x0301, 0x00CD}, {0x0049, 0x0303, 0x0128},
    {0x0049, 0x0309, 0x1EC8}, {0x0049, 0x0323, 0x1ECA}, {0x004B, 0x0301, 0x1E30},
    {0x004B, 0x0323, 0x1E32}, {0x004C, 0x0301, 0x0139}, {0x004C, 0x0323, 0x1E36},
    {0x004D, 0x0301, 0x1E3E}, {0x004D, 0x0323, 0x1E42}, {0x004E, 0x0300, 0x01F8},
    {0x004E, 0x0301, 0x0143}, {0x004E, 0x0303, 0x00D1}, {0x004E, 0x0323, 0x1E46},
    {0x004F, 0x0300, 0x00D2}, {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0303, 0x00D5},
    {0x004F, 0x0309, 0x1ECE}, {0x004F, 0x0323, 0x1ECC}, {0x0050, 0x0301, 0x1E54},
    {0x0052, 0x0301, 0x0154}, {0x0052, 0x0323, 0x1E5A}, {0x0053, 0x0301, 0x015A},
    {0x0053, 0x0323, 0x1E62}, {0x0054, 0x0323, 0x1E6C}, {0x0055, 0x0300, 0x00D9},
    {0x0055, 0x0301, 0x00DA}, {0x0055, 0x0303, 0x0168}, {0x0055, 0x0309, 0x1EE6},
    {0x0055, 0x0323, 0x1EE4}, {0x0056, 0x0303, 0x1E7C}, {0x0056, 0x0323, 0x1E7E},
    {0x0057, 0x0300, 0x1E80}, {0x0057, 0x0301, 0x1E82}, {0x0057, 0x0323, 0x1E88},
    {0x0059, 0x0300, 0x1EF2}, {0x0059, 0x0301, 0x00DD}, {0x0059, 0x0303, 0x1EF8},
    {0x0059, 0x0309, 0x1EF6}, {0x0059, 0x0323, 0x1EF4}, {0x005A, 0x0301, 0x0179},
    {0x005A, 0x0323, 0x1E92}, {0x0061, 0x0300, 0x00E0}, {0x0061, 0x0301, 0x00E1},
    {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0309, 0x1EA3}, {0x0061, 0x0323, 0x1EA1},
    {0x0062, 0x0323, 0x1E05}, {0x0063, 0x0301, 0x0107}, {0x0064, 0x0323, 0x1E0D},
    {0x0065, 0x0300, 0x00E8}, {0x0065, 0x0301, 0x00E9}, {0x0065, 0x0303, 0x1EBD},
    {0x0065, 0x0309, 0x1EBB}, {0x0065, 0x0323, 0x1EB9}, {0x0067, 0x0301, 0x01F5},
    {0x0068, 0x0323, 0x1E25}, {0x0069, 0x0300, 0x00EC}, {0x0069, 0x0301, 0x00ED},
    {0x0069, 0x0303, 0x0129}, {0x0069, 0x0309, 0x1EC9}, {0x0069, 0x0323, 0x1ECB},
    {0x006B, 0x0301, 0x1E31}, {0x006B, 0x0323, 0x1E33}, {0x006C, 0x0301, 0x013A},
    {0x006C, 0x0323, 0x1E37}, {0x006D, 0x0301, 0x1E3F}, {0x006D, 0x0323, 0x1E43},
    {0x006E, 0x0300, 0x01F9}, {0x006E, 0x0301, 0x0144}, {0x006E, 0x0303, 0x00F1},
    {0x006E, 0x0323, 0x1E47}, {0x006F, 0x0300, 0x00F2}, {0x006F, 0x0301, 0x00F3},
    {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0309, 0x1ECF}, {0x006F, 0x0323, 0x1ECD},
    {0x0070, 0x0301, 0x1E55}, {0x0072, 0x0301, 0x0155}, {0x0072, 0x0323, 0x1E5B},
    {0x0073, 0x0301, 0x015B}, {0x0073, 0x0323, 0x1E63}, {0x0074, 0x0323, 0x1E6D},
    {0x0075, 0x0300, 0x00F9}, {0x0075, 0x0301, 0x00FA}, {0x0075, 0x0303, 0x0169},
    {0x0075, 0x0309, 0x1EE7}, {0x0075, 0x0323, 0x1EE5}, {0x0076, 0x0303, 0x1E7D},
    {0x0076, 0x0323, 0x1E7F}, {0x0077, 0x0300, 0x1E81}, {0x0077, 0x0301, 0x1E83},
    {0x0077, 0x0323, 0x1E89}, {0x0079, 0x0300, 0x1EF3}, {0x0079, 0x0301, 0x00FD},
    {0x0079, 0x0303, 0x1EF9}, {0x0079, 0x0309, 0x1EF7}, {0x0079, 0x0323, 0x1EF5},
    {0x007A, 0x0301, 0x017A}, {0x007A, 0x0323, 0x1E93}, {0x00A8, 0x0300, 0x1FED},
    {0x00A8, 0x0301, 0x0385}, {0x00C2, 0x0300, 0x1EA6}, {0x00C2, 0x0301, 0x1EA4},
    {0x00C2, 0x0303, 0x1EAA}, {0x00C2, 0x0309, 0x1EA8}, {0x00C2, 0x0323, 0x1EAC},
    {0x00C5, 0x0301, 0x01FA}, {0x00C6, 0x0301, 0x01FC}, {0x00C7, 0x0301, 0x1E08},
    {0x00CA, 0x0300, 0x1EC0}, {0x00CA, 0x0301, 0x1EBE}, {0x00CA, 0x0303, 0x1EC4},
    {0x00CA, 0x0309, 0x1EC2}, {0x00CA, 0x0323, 0x1EC6}, {0x00CF, 0x0301, 0x1E2E},
    {0x00D3, 0x0303, 0x1E4C}, {0x00D4, 0x0300, 0x1ED2}, {0x00D4, 0x0301, 0x1ED0},
    {0x00D4, 0x0303, 0x1ED6}, {0x00D4, 0x0309, 0x1ED4}, {0x00D4, 0x0323, 0x1ED8},
    {0x00D6, 0x0303, 0x1E4E}, {0x00D8, 0x0301, 0x01FE}, {0x00DA, 0x0303, 0x1E78},
    {0x00DC, 0x0300, 0x01DB}, {0x00DC, 0x0301, 0x01D7}, {0x00E2, 0x0300, 0x1EA7},
    {0x00E2, 0x0301, 0x1EA5}, {0x00E2, 0x0303, 0x1EAB}, {0x00E2, 0x0309, 0x1EA9},
    {0x00E2, 0x0323, 0x1EAD}, {0x00E5, 0x0301, 0x01FB}, {0x00E6, 0x0301, 0x01FD},
    {0x00E7, 0x0301, 0x1E09}, {0x00EA, 0x0300, 0x1EC1}, {0x00EA, 0x0301, 0x1EBF},
    {0x00EA, 0x0303, 0x1EC5}, {0x00EA, 0x0309, 0x1EC3}, {0x00EA, 0x0323, 0x1EC7},
    {0x00EF, 0x0301, 0x1E2F}, {0x00F3, 0x0303, 0x1E4D}, {0x00F4, 0x0300, 0x1ED3},
    {0x00F4, 0x0301, 0x1ED1}, {0x00F4, 0x0303, 0x1ED7}, {0x00F4, 0x0309, 0x1ED5},
    {0x00F4, 0x0323, 0x1ED9}, {0x00F6, 0x0303, 0x1E4F}, {0x00F8, 0x0301, 0x01FF},
    {0x00FA, 0x0303, 0x1E79}, {0x00FC, 0x0300, 0x01DC}, {0x00FC, 0x0301, 0x01D8},
    {0x0102, 0x0300, 0x1EB0}, {0x0102, 0x0301, 0x1EAE}, {0x0102, 0x0303, 0x1EB4},
    {0x0102, 0x0309, 0x1EB2}, {0x0102, 0x0323, 0x1EB6}, {0x0103, 0x0300, 0x1EB1},
    {0x0103, 0x0301, 0x1EAF}, {0x0103, 0x0303, 0x1EB5}, {0x0103, 0x0309, 0x1EB3},
    {0x0103, 0x0323, 0x1EB7}, {0x01A0, 0x0300, 0x1EDC}, {0x01A0, 0x0301, 0x1EDA},
    {0x01A0, 0x0303, 0x1EE0}, {0x01A0, 0x0309, 0x1EDE}, {0x01A0, 0x0323, 0x1EE2},
    {0x01A1, 0x0300, 0x1EDD}, {0x01A1, 0x0301, 0x1EDB}, {0x01A1, 0x0303, 0x1EE1},
    {0x01A1, 0x0309, 0x1EDF}, {0x01A1, 0x0323, 0x1EE3}, {0x01AF, 0x0300, 0x1EEA},
    {0x01AF, 0x0301, 0x1EE8}, {0x01AF, 0x0303, 0x1EEE}, {0x01AF, 0x0309, 0x1EEC},
    {0x01AF, 0x0323, 0x1EF0}, {0x01B0, 0x0300, 0x1EEB}, {0x01B0, 0x0301, 0x1EE9},
    {0x01B0, 0x0303, 0x1EEF}, {0x01B0, 0x0309, 0x1EED}, {0x01B0, 0x0323, 0x1EF1}};
// Both are box-drawing characters.
constexpr Fix KOI8_U_FIXES[] = {{0xAE, 0x255D}, {0xBE, 0x256C}};
// The percent byte 0x25 decodes to the Arabic percent sign here, so this charset is not plain
// ASCII below 0x80.
constexpr Fix IBM864_FIXES[] = {{0x25, 0x066A}};
// 0xF0 goes to a private-use character on purpose. The pua_holes step would not remove it: it is
// off for this charset, looks at pairs only and runs before the fixes.
constexpr Fix MACINTOSH_FIXES[] = {{0xBD, 0x03A9}, {0xC6, 0x0394}, {0xF0, 0xE01E}};
constexpr Fix MAC_CYRILLIC_FIXES[] = {{0xA2, 0x0490}, {0xB6, 0x0491}};
// Shift_JIS as JIS X 0201 has it (yen sign, overline), without Microsoft's mappings.
constexpr Fix SJIS_FIXES[] = {{0x5C, 0x00A5},   {0x7E, 0x203E},   {0x80, NONE},
                              {0x8160, 0x301C}, {0x8161, 0x2016}, {0x817C, 0x2212},
                              {0x8191, 0x00A2}, {0x8192, 0x00A3}, {0x81CA, 0x00AC}};
// Used for CP932, where 0x80 on its own then gives U+FFFD.
constexpr Fix LONE_80_FIXES[] = {{0x80, NONE}};
// U+327E came with KS X 1001:2002, which iconv's UHC does not take.
constexpr Fix UHC_FIXES[] = {{0x80, NONE}, {0xA2E8, REFUSED}};
// 0x8F leads JIS X 0212 here; its row 2 cell 0x37 (kept as A2 37) is iconv's fullwidth tilde.
constexpr Fix EUC_JP_FIXES[] = {{0x8F, NONE}, {0xA237, 0xFF5E}};
// GB2312 alone: none of GBK's additions inside its rows.
constexpr Fix EUC_CN_FIXES[] = {{0x80, NONE},   {0xA1A4, 0x30FB}, {0xA1AA, 0x2015}, {0xA2A1, NONE},
                                {0xA2A2, NONE}, {0xA2A3, NONE},   {0xA2A4, NONE},   {0xA2A5, NONE},
                                {0xA2A6, NONE}, {0xA2A7, NONE},   {0xA2A8, NONE},   {0xA2A9, NONE},
                                {0xA2AA, NONE}, {0xA6E0, NONE},   {0xA6E1, NONE},   {0xA6E2, NONE},
                                {0xA6E3, NONE}, {0xA6E4, NONE},   {0xA6E5, NONE},   {0xA6E6, NONE},
                                {0xA6E7, NONE}, {0xA6E8, NONE},   {0xA6E9, NONE},   {0xA6EA, NONE},
                                {0xA6EB, NONE}, {0xA6EE, NONE},   {0xA6EF, NONE},   {0xA6F0, NONE},
                                {0xA6F1, NONE}, {0xA6F2, NONE},   {0xA6F4, NONE},   {0xA6F5, NONE},
                                {0xA8BB, NONE}, {0xA8BD, NONE},   {0xA8BE, NONE},   {0xA8C0, NONE}};
// KS X 1001 alone, with its 2002 addition; 0x81-0x9F stand for the C1 controls.
constexpr auto EUC_KR_FIXES = [] {
    // 31 entries for 0x81-0x9F (0x9F - 0x81 + 1 = 31) and one more for the pair set below.
    std::array<Fix, 32> fixes{};
    // Each byte maps to the character of the same number, 0x85 to U+0085. Code page 949 uses these
    // bytes as leads, for which read_code_page leaves no single character, so the fixes have to
    // put one back. They are reached because this charset's leads begin at 0xA1.
    for (std::uint16_t b = 0x81; b <= 0x9F; ++b) {
        fixes[b - 0x81] = {b, static_cast<char16_t>(b)};
    }
    // The same pair is REFUSED in UHC_FIXES, although both charsets read code page 949.
    fixes[31] = {0xA2E8, 0x327E};
    return fixes;
}();

// Names must be in upper case, because names_match raises only the name asked for. Where a list is
// split over several string literals, each piece but the last must end in a blank, or two names
// would run together. Several rows may share a code page, as SJIS and CP932 do with 932, and still
// decode differently through their own leads and fixes. A row's position is also its slot in
// table_for.
const Charset CHARSETS[] = {
    {.names = "UTF-8 UTF8 ISO-IR-193 OSF05010001", .kind = Kind::utf8},
    {.names = "UTF-16 UTF16", .kind = Kind::utf16},
    {.names = "UTF-16LE UTF16LE", .kind = Kind::utf16le},
    {.names = "UTF-16BE UTF16BE", .kind = Kind::utf16be},
    {.names = "UTF-32 UTF32", .kind = Kind::utf32},
    {.names = "UTF-32LE UTF32LE", .kind = Kind::utf32le},
    {.names = "UTF-32BE UTF32BE", .kind = Kind::utf32be},
    {.names = "ANSI_X3.4-1968 ANSI_X3.4 ANSI_X3.4-1986 ASCII CP367 CP891 CP903 CSASCII CSIBM891 "
              "CSIBM903 "
              "IBM367 IBM891 IBM903 ISO-IR-6 ISO646-US ISO_646.IRV:1991 OSF00010020 OSF1002037B "
              "OSF10020387 US US-ASCII",
     .kind = Kind::ascii},
    {.names = "ISO-8859-1 8859_1 CP819 CSISOLATIN1 IBM819 ISO-IR-100 ISO8859-1 ISO88591 ISO_8859-1 "
              "ISO_8859-1:1987 L1 LATIN1 OSF00010001",
     .kind = Kind::single_byte,
     .code_page = 28591},
    {.names = "ISO-8859-2 8859_2 CP912 CSISOLATIN2 IBM912 ISO-IR-101 ISO8859-2 ISO88592 ISO_8859-2 "
              "ISO_8859-2:1987 L2 LATIN2 OSF00010002",
     .kind = Kind::single_byte,
     .code_page = 28592},
    {.names = "ISO-8859-3 8859_3 CSISOLATIN3 ISO-IR-109 ISO8859-3 ISO88593 ISO_8859-3 "
              "ISO_8859-3:1988 L3 "
              "LATIN3 OSF00010003",
     .kind = Kind::single_byte,
     .code_page = 28593},
    {.names = "ISO-8859-4 8859_4 CSISOLATIN4 ISO-IR-110 ISO8859-4 ISO88594 ISO_8859-4 "
              "ISO_8859-4:1988 L4 "
              "LATIN4 OSF00010004",
     .kind = Kind::single_byte,
     .code_page = 28594},
    {.names =
         "ISO-8859-5 8859_5 CP915 CSISOLATINCYRILLIC CYRILLIC IBM915 ISO-IR-144 ISO8859-5 ISO88595 "
         "ISO_8859-5 ISO_8859-5:1988 OSF00010005",
     .kind = Kind::single_byte,
     .code_page = 28595},
    {.names =
         "ISO-8859-6 8859_6 ARABIC ASMO-708 CP1089 CSISOLATINARABIC ECMA-114 IBM1089 ISO-IR-127 "
         "ISO8859-6 ISO88596 ISO_8859-6 ISO_8859-6:1987 OSF00010006",
     .kind = Kind::single_byte,
     .code_page = 28596},
    {.names =
         "ISO-8859-7 8859_7 CP813 CSISOLATINGREEK ECMA-118 ELOT_928 GREEK GREEK8 IBM813 ISO-IR-126 "
         "ISO8859-7 ISO88597 ISO_8859-7 ISO_8859-7:1987 ISO_8859-7:2003 OSF00010007",
     .kind = Kind::single_byte,
     .code_page = 28597,
     .fixes = ISO_8859_7_FIXES},
    {.names =
         "ISO-8859-8 8859_8 CP916 CSISOLATINHEBREW HEBREW IBM916 ISO-IR-138 ISO8859-8 ISO88598 "
         "ISO_8859-8 ISO_8859-8:1988 OSF00010008",
     .kind = Kind::single_byte,
     .code_page = 28598,
     .fixes = ISO_8859_8_FIXES},
    {.names = "ISO-8859-9 8859_9 CP920 CSISOLATIN5 ECMA-128 IBM920 ISO-IR-148 ISO8859-9 ISO88599 "
              "ISO_8859-9 ISO_8859-9:1989 L5 LATIN5 OSF00010009 TS-5881",
     .kind = Kind::single_byte,
     .code_page = 28599},
    {.names = "ISO-8859-13 BALTIC CP921 CSIBM921 IBM-921 IBM921 ISO-IR-179 ISO8859-13 ISO885913 L7 "
              "LATIN7",
     .kind = Kind::single_byte,
     .code_page = 28603},
    {.names =
         "ISO-8859-15 ISO-IR-203 ISO8859-15 ISO885915 ISO_8859-15 ISO_8859-15:1998 LATIN-9 LATIN9",
     .kind = Kind::single_byte,
     .code_page = 28605},
    {.names = "CP1250 MS-EE WINDOWS-1250",
     .kind = Kind::single_byte,
     .code_page = 1250,
     .c1_holes = true},
    {.names = "CP1251 MS-CYRL WINDOWS-1251",
     .kind = Kind::single_byte,
     .code_page = 1251,
     .c1_holes = true},
    {.names = "CP1252 MS-ANSI WINDOWS-1252",
     .kind = Kind::single_byte,
     .code_page = 1252,
     .c1_holes = true},
    {.names = "CP1253 MS-GREEK WINDOWS-1253",
     .kind = Kind::single_byte,
     .code_page = 1253,
     .c1_holes = true},
    {.names = "CP1254 MS-TURK WINDOWS-1254",
     .kind = Kind::single_byte,
     .code_page = 1254,
     .c1_holes = true},
    {.names = "CP1255 MS-HEBR WINDOWS-1255",
     .kind = Kind::single_byte,
     .code_page = 1255,
     .c1_holes = true,
     .fixes = CP1255_FIXES,
     .compose = CP1255_COMPOSE,
     .hold_low = 0x05D0,
     .hold_high = 0x05F2,
     .hold_composed = true},
    {.names = "CP1256 CP9448 CSIBM9448 IBM-9448 IBM9448 MS-ARAB WINDOWS-1256",
     .kind = Kind::single_byte,
     .code_page = 1256,
     .c1_holes = true},
    {.names = "CP1257 WINBALTRIM WINDOWS-1257",
     .kind = Kind::single_byte,
     .code_page = 1257,
     .c1_holes = true},
    {.names = "CP1258 WINDOWS-1258",
     .kind = Kind::single_byte,
     .code_page = 1258,
     .c1_holes = true,
     .compose = CP1258_COMPOSE,
     .hold_low = 0x0041,
     .hold_high = 0x01B0},
    {.names = "CP874 874 IBM874 WINDOWS-874",
     .kind = Kind::single_byte,
     .code_page = 874,
     .c1_holes = true},
    {.names = "TIS-620 ISO-IR-166 TIS620 TIS620-0 TIS620.2529-1 TIS620.2533-0",
     .kind = Kind::single_byte,
     .code_page = 874,
     .c1_holes = true,
     .fixes = TIS_620_FIXES},
    {.names = "KOI8-R CSKOI8R KOI8R", .kind = Kind::single_byte, .code_page = 20866},
    {.names = "KOI8-U KOI8U", .kind = Kind::single_byte, .code_page = 21866, .fixes = KOI8_U_FIXES},
    {.names = "IBM437 437 CP437 CSPC8CODEPAGE437 OSF100201B5",
     .kind = Kind::single_byte,
     .code_page = 437},
    {.names = "IBM850 850 CP850 CSPC850MULTILINGUAL OSF10020352",
     .kind = Kind::single_byte,
     .code_page = 850},
    {.names = "IBM852 852 CP852 CSPCP852 OSF10020354", .kind = Kind::single_byte, .code_page = 852},
    {.names = "IBM855 855 CP855 CSIBM855 OSF10020357", .kind = Kind::single_byte, .code_page = 855},
    {.names = "IBM857 857 CP857 CSIBM857 OSF10020359", .kind = Kind::single_byte, .code_page = 857},
    {.names = "IBM860 860 CP860 CSIBM860", .kind = Kind::single_byte, .code_page = 860},
    {.names = "IBM861 861 CP861 CPIBM861 OSF1002035D", .kind = Kind::single_byte, .code_page = 861},
    {.names = "IBM862 862 CP862 CSPC862LATINHEBREW OSF1002035E",
     .kind = Kind::single_byte,
     .code_page = 862},
    {.names = "IBM863 863 CP863 CSIBM863 OSF1002035F", .kind = Kind::single_byte, .code_page = 863},
    {.names = "IBM864 864 CP864 CSIBM864 OSF10020360",
     .kind = Kind::single_byte,
     .code_page = 864,
     .c1_holes = true,
     .fixes = IBM864_FIXES},
    {.names = "IBM865 865 CP865 CSIBM865", .kind = Kind::single_byte, .code_page = 865},
    {.names = "IBM866 866 CP866 CSIBM866", .kind = Kind::single_byte, .code_page = 866},
    {.names = "IBM869 869 CP-GR CP869 CSIBM869 OSF10020365",
     .kind = Kind::single_byte,
     .code_page = 869,
     .c1_holes = true},
    {.names = "MACINTOSH CSMACINTOSH MAC",
     .kind = Kind::single_byte,
     .code_page = 10000,
     .fixes = MACINTOSH_FIXES},
    {.names = "MAC-CYRILLIC MAC-UK MACCYRILLIC MACUK MACUKRAINIAN",
     .kind = Kind::single_byte,
     .code_page = 10007,
     .fixes = MAC_CYRILLIC_FIXES},
    {.names = "MAC-CENTRALEUROPE CP1282", .kind = Kind::single_byte, .code_page = 10029},
    {.names = "SJIS CSSHIFTJIS MS_KANJI SHIFT-JIS SHIFT_JIS",
     .kind = Kind::double_byte,
     .code_page = 932,
     .leads = "81-84 88-9F E0-EA",
     .min_trail = 0x40,
     .fixes = SJIS_FIXES},
    {.names = "CP932 CSWINDOWS31J MS932 SJIS-OPEN SJIS-WIN WINDOWS-31J",
     .kind = Kind::double_byte,
     .code_page = 932,
     .fixes = LONE_80_FIXES},
    {.names = "EUC-JP CSEUCPKDFMTJAPANESE EUCJP OSF00030010 UJIS",
     .kind = Kind::euc_jp,
     .code_page = 20932,
     .leads = "8E A1-A8 B0-F4",
     .min_trail = 0xA1,
     .pua_holes = true,
     .fixes = EUC_JP_FIXES},
    {.names = "GBK CP936 GB13000 MS936 WINDOWS-936",
     .kind = Kind::double_byte,
     .code_page = 936,
     .pua_holes = true},
    {.names = "EUC-CN CN-GB CSGB2312 EUCCN GB2312",
     .kind = Kind::double_byte,
     .code_page = 936,
     .leads = "A1-FE",
     .min_trail = 0xA1,
     .pua_holes = true,
     .fixes = EUC_CN_FIXES},
    {.names = "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CP950",
     .kind = Kind::double_byte,
     .code_page = 950,
     .leads = "A1-F9"},
    {.names = "EUC-KR CSEUCKR EUCKR OSF0004000A",
     .kind = Kind::double_byte,
     .code_page = 949,
     .leads = "A1-FE",
     .min_trail = 0xA1,
     .pua_holes = true,
     .fixes = EUC_KR_FIXES},
    {.names = "UHC CP949 MSCP949 OSF100203B5",
     .kind = Kind::double_byte,
     .code_page = 949,
     .pua_holes = true,
     .fixes = UHC_FIXES},
};

// True when name equals one whole entry of the blank-separated list. Only ASCII letters of name
// are raised to upper case, so the result does not depend on the locale.
bool names_match(std::string_view names, std::string_view name) {
    while (!names.empty()) {
        const std::size_t blank = names.find(' ');
        // Without a blank left, find gives npos and substr takes the rest, which is the last name.
        const std::string_view candidate = names.substr(0, blank);
        // Comparing lengths first keeps a prefix from matching: "ISO-8859-1" is not taken for
        // "ISO-8859-15".
        if (candidate.size() == name.size()) {
            bool same = true;
            for (std::size_t i = 0; same && i < name.size(); ++i) {
                char c = name[i];
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
                same = c == candidate[i];
            }
            if (same) {
                return true;
            }
        }
        // Steps past the blank, or empties the list after its last name to end the loop.
        names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
    }
    return false;
}

// The charset's place in CHARSETS, by its name as iconv_open takes it (letter case aside), or
// by that name without "-" and "_"; -1 when unknown.
int find_charset(std::string_view name) {
    // Only the requested name is squeezed, not those in the table, so a charset can be found this
    // way only if its row also lists a spelling without separators: "utf_8" becomes "utf8" and
    // meets "UTF8".
    std::string squeezed;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            squeezed += c;
        }
    }
    // The name as given is tried against the whole table before the squeezed one, so an exact
    // spelling wins over a squeezed match in an earlier row.
    for (const std::string_view candidate : {name, std::string_view(squeezed)}) {
        for (std::size_t i = 0; i < std::size(CHARSETS); ++i) {
            if (names_match(CHARSETS[i].names, candidate)) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Picks the shortest form by size and puts six bits into each byte after the first. U+20AC takes
// three bytes: 0xE0 | 2 is E2, 0x80 | 2 is 82 and 0x80 | 0x2C is AC. It does not check for
// surrogates or values above U+10FFFF; decode_utf16 and decode_utf32 sort those out before they
// call it.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Goes through unsigned char because plain char may be signed: 0xE9 would otherwise be negative
// and spoil comparisons, shifts and table indexes. The index must be below the size, as
// string_view does not check it.
unsigned char byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// UTF-8 as iconv reads it: sequences of up to six bytes, none longer than needed, no surrogates;
// good sequences are copied as they are.
void decode_utf8(std::string_view bytes, std::string& out) {
    // Indexed by sequence length: the lowest code that needs that many bytes. Lengths 0 and 1 do
    // not reach the check. E0 80 80 works out to 0, which is below 0x800, so it is refused as
    // longer than needed and gives three U+FFFD, one for each byte.
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = byte_at(bytes, i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t count = 0;
        char32_t code = 0;
        // C0 and C1 are left out because they could only begin a two-byte form of an ASCII
        // character. They fall to the last branch, together with stray continuation bytes and FE
        // and FF.
        if (c >= 0xC2 && c < 0xE0) {
            count = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            count = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            count = 4;
            code = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            count = 5;
            code = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            // The longest form carries 1 + 5 * 6 = 31 bits, so code cannot overflow its 32 bits.
            count = 6;
            code = c & 0x01;
        } else {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        if (i + count > n) {
            // Cut off by the end: one U+FFFD for the rest when it all continues the sequence.
            std::size_t k = i + 1;
            while (k < n && (byte_at(bytes, k) & 0xC0) == 0x80) {
                ++k;
            }
            out += REPLACEMENT;
            if (k == n) {
                break;
            }
            // Something other than a continuation byte follows, so only the first byte is bad. E2
            // 41 at the end of the text gives U+FFFD and then "A".
            ++i;
            continue;
        }
        std::size_t k = 1;
        // Starts after the first byte and stops at the first one that is not a continuation,
        // leaving k below count as the sign of a broken sequence.
        for (; k < count && (byte_at(bytes, i + k) & 0xC0) == 0x80; ++k) {
            code = code << 6 | (byte_at(bytes, i + k) & 0x3F);
        }
        // The surrogate test catches forms such as ED A0 80, which works out to 0xD800. After a
        // refusal only one byte is skipped, so a good character right behind a broken sequence is
        // still read.
        if (k < count || code < SMALLEST[count] || (code >= 0xD800 && code <= 0xDFFF)) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        out.append(bytes.substr(i, count));
        i += count;
    }
}

// Input shorter than the mark is simply unequal, because substr cuts to what is there.
bool starts_with_bytes(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

// UTF-16 as iconv reads it: the byte order mark only at the very start; a surrogate out of its
// pair is one bad byte.
void decode_utf16(std::string_view bytes, Kind kind, std::string& out) {
    // Little-endian is the default for utf16 without a mark as well; only a big-endian mark or the
    // big-endian kind changes it.
    bool little = kind != Kind::utf16be;
    std::size_t i = 0;
    // The kinds with a fixed byte order do not look for a mark. One at their start is ordinary
    // text there and comes out as U+FEFF.
    if (kind == Kind::utf16) {
        if (starts_with_bytes(bytes, "\xFF\xFE")) {
            i = 2;
        } else if (starts_with_bytes(bytes, "\xFE\xFF")) {
            little = false;
            i = 2;
        }
    }
    const std::size_t n = bytes.size();
    // Reads the two bytes at the given place in the byte order settled above. The caller must have
    // checked that both exist.
    const auto unit = [&](std::size_t at) -> char32_t {
        const char32_t a = byte_at(bytes, at);
        const char32_t b = byte_at(bytes, at + 1);
        return little ? (b << 8 | a) : (a << 8 | b);
    };
    while (i < n) {
        if (i + 2 > n) {
            out += REPLACEMENT;  // cut off by the end
            break;
        }
        const char32_t first = unit(i);
        if (first < 0xD800 || first > 0xDFFF) {
            append_utf8(out, first);
            i += 2;
            continue;
        }
        // A low surrogate without a high one before it. Skipping one byte instead of two shifts
        // the pairing of what follows: little-endian 00 DC 41 00 gives U+FFFD, then U+41DC from DC
        // 41, then U+FFFD for the last byte.
        if (first >= 0xDC00) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // A high surrogate with fewer than two bytes after it: one U+FFFD stands for all that is
        // left.
        if (i + 4 > n) {
            out += REPLACEMENT;
            break;
        }
        const char32_t second = unit(i + 2);
        // No low surrogate follows, so again only one byte is given up and reading resumes in the
        // middle of the unit.
        if (second < 0xDC00 || second > 0xDFFF) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        i += 4;
    }
}

// Reads four bytes per character, little-endian unless the kind or a leading mark says otherwise.
// As in decode_utf16, only the kind without a fixed order drops the mark, and a bad value costs
// one byte, not four.
void decode_utf32(std::string_view bytes, Kind kind, std::string& out) {
    using namespace std::string_view_literals;
    bool little = kind != Kind::utf32be;
    std::size_t i = 0;
    if (kind == Kind::utf32) {
        // The sv suffix keeps the zero bytes in the marks. As plain C strings this one would
        // shrink to FF FE and the big-endian one to nothing, which matches any text.
        if (starts_with_bytes(bytes, "\xFF\xFE\0\0"sv)) {
            i = 4;
        } else if (starts_with_bytes(bytes, "\0\0\xFE\xFF"sv)) {
            little = false;
            i = 4;
        }
    }
    const std::size_t n = bytes.size();
    while (i < n) {
        // One to three bytes left over give a single U+FFFD between them.
        if (i + 4 > n) {
            out += REPLACEMENT;
            break;
        }
        char32_t code = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Puts the most significant byte in first, which is the last of the four when
            // little-endian: 41 00 00 00 is read from its end and gives 0x41.
            code = code << 8 | byte_at(bytes, little ? i + 3 - k : i + k);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        append_utf8(out, code);
        i += 4;
    }
}

// Each byte stands alone, so a run of bytes from 0x80 up gives as many U+FFFD as it has bytes.
void decode_ascii(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            out += REPLACEMENT;
        }
    }
}

// What each byte and byte pair of a code page decodes to, iconv's way.
struct Table {
    std::array<char16_t, 256> single{};  // NONE: not a character on its own
    std::array<bool, 256> lead{};        // starts a pair
    std::vector<char16_t> pairs;         // by lead << 8 | trail; double-byte only
};

// One character from the code page: its UTF-16 unit, or NONE. False when Windows refuses the
// question itself rather than the bytes.
bool decode_one(UINT code_page, const char* bytes, int size, char16_t& unit) {
    // Room for two units, so that two bytes which are really two characters are reported as such
    // instead of failing for lack of space.
    wchar_t wide[2];
    // MB_ERR_INVALID_CHARS makes Windows fail on undecodable bytes instead of putting in a default
    // character, which could not be told from real text.
    const int written = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, size, wide, 2);
    if (written == 0) {
        unit = NONE;
        // Undecodable bytes are a valid answer, recorded as NONE. Another error means the table
        // cannot be trusted to be complete, and read_code_page gives up on it.
        return GetLastError() == ERROR_NO_UNICODE_TRANSLATION;
    }
    // Two units for two bytes are two characters, not a pair.
    unit = written == 1 ? static_cast<char16_t>(wide[0]) : NONE;
    return true;
}

// True when b lies in one of the inclusive hexadecimal ranges; an item without "-" is a single
// byte. With "81-84 88-9F", 0x86 falls between the two ranges and gives false. The text may hold
// only hex digits, "-" and blanks, because the loop moves on just as far as strtoul can read.
bool in_ranges(const char* ranges, unsigned b) {
    // "81-84 88-9F E0-EA"
    for (const char* p = ranges; *p != '\0';) {
        char* end = nullptr;
        const unsigned long low = std::strtoul(p, &end, 16);
        unsigned long high = low;
        if (*end == '-') {
            high = std::strtoul(end + 1, &end, 16);
        }
        if (b >= low && b <= high) {
            return true;
        }
        p = *end == ' ' ? end + 1 : end;
    }
    return false;
}

// Asks Windows about each byte and, behind each of its lead bytes, each possible second byte. The
// charset's corrections follow in a fixed order: holes first, then the fixes, which have the last
// word. Null means that Windows refused a question.
std::unique_ptr<const Table> read_code_page(const Charset& charset) {
    auto table = std::make_unique<Table>();
    const UINT cp = charset.code_page;
    const bool pairs = charset.kind == Kind::double_byte || charset.kind == Kind::euc_jp;
    if (pairs) {
        // One entry for each two-byte value, so an index needs no bounds check. Starting from NONE
        // leaves pairs behind bytes that Windows does not use as leads undecodable.
        table->pairs.assign(0x10000, NONE);
    }
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (!decode_one(cp, &byte, 1, table->single[b])) {
            return nullptr;
        }
        if (!pairs || !IsDBCSLeadByteEx(cp, static_cast<BYTE>(b))) {
            continue;
        }
        // A byte Windows uses as a lead has no meaning alone, even when this charset does not
        // accept it as a lead. In EUC-CN, 0x81 is such a byte: it gives U+FFFD and the next byte
        // is read on its own.
        table->single[b] = NONE;
        table->lead[b] = charset.leads == nullptr || in_ranges(charset.leads, b);
        // Filled also for leads left out of charset.leads, since decode_with_table looks up the
        // rows behind 0x8F in EUC-JP here without asking for the lead flag.
        for (unsigned t = 0; t < 256; ++t) {
            const char pair[2] = {byte, static_cast<char>(t)};
            if (!decode_one(cp, pair, 2, table->pairs[b << 8 | t])) {
                return nullptr;
            }
        }
    }
    if (charset.c1_holes) {
        for (unsigned b = 0x80; b < 0xA0; ++b) {
            // Only a byte mapped to its own number is a hole. In code page 1252, 0x80 is the euro
            // sign and stays, while 0x81 comes back as U+0081 and is dropped.
            if (table->single[b] == b) {
                table->single[b] = NONE;
            }
        }
    }
    if (charset.pua_holes) {
        for (char16_t& unit : table->pairs) {
            // The private-use area of the Unicode characters that fit in one unit.
            if (unit >= 0xE000 && unit <= 0xF8FF) {
                unit = NONE;
            }
        }
    }
    for (const Fix& fix : charset.fixes) {
        // Codes below 0x100 correct a single byte, the others a pair. A pair fix is valid only for
        // the double-byte kinds, because the pair table is empty for the rest. Fixes do not change
        // the lead flags.
        if (fix.code < 0x100) {
            table->single[fix.code] = fix.unit;
        } else {
            table->pairs[fix.code] = fix.unit;
        }
    }
    return table;
}

// The code page's table, read on first use; null when Windows cannot give it.
const Table* table_for(int index) {
    struct Loaded {
        std::once_flag once;
        std::unique_ptr<const Table> table;
    };
    // One slot for each row of CHARSETS, not for each code page, because rows that share a page
    // are corrected differently. The slots last as long as the program, so the returned pointer
    // can be used without a lock.
    static std::array<Loaded, std::size(CHARSETS)> loaded;
    Loaded& slot = loaded[static_cast<std::size_t>(index)];
    // Threads that ask for the same charset at once wait for a single read. A null result is kept
    // too, so a code page that could not be read is not tried again. If the read throws, the flag
    // stays unset and the next call tries afresh.
    std::call_once(slot.once, [&] { slot.table = read_code_page(CHARSETS[index]); });
    return slot.table.get();
}

// For entries of the single-byte table. REFUSED is a mark for pairs, which decode_with_table
// handles before it writes anything.
void put(std::string& out, char16_t unit) {
    if (unit == NONE) {
        out += REPLACEMENT;
    } else {
        append_utf8(out, unit);
    }
}

// Takes each byte as the start of a three-byte EUC-JP form, as the lead of a pair or as a
// character of its own, in that order. When a longer form fails, only its first byte is used up
// and the next one is examined afresh.
void decode_with_table(std::string_view bytes, const Charset& charset, const Table& table,
                       std::string& out) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = byte_at(bytes, i);
        if (charset.kind == Kind::euc_jp && b == 0x8F) {
            // JIS X 0212: 0x8F and a pair that Windows' 20932 keeps with the trail's top bit off.
            if (i + 2 < n) {
                const unsigned char row = byte_at(bytes, i + 1);
                const unsigned char cell = byte_at(bytes, i + 2);
                if (row >= 0xA1 && row <= 0xFE && cell >= 0xA1 && cell <= 0xFE) {
                    // 8F A2 B7 looks up row A2 with cell B7 - 80 = 37, the entry A237 that
                    // EUC_JP_FIXES sets to U+FF5E. Ordinary pairs cannot hit these entries,
                    // because their second byte must be at least min_trail, 0xA1.
                    const char16_t unit = table.pairs[row << 8 | (cell - 0x80)];
                    if (unit != NONE) {
                        append_utf8(out, unit);
                        i += 3;
                        continue;
                    }
                }
            } else if (i + 2 == n && byte_at(bytes, i + 1) >= 0xA2 &&
                       byte_at(bytes, i + 1) <= 0xED) {
                out += REPLACEMENT;  // a JIS X 0212 row cut off by the end
                break;
            }
            // Bad second or third byte, no such character, or too little text left: 0x8F alone is
            // replaced, and the bytes after it are read again as ordinary ones.
            out += REPLACEMENT;
            ++i;
            continue;
        }
        if (table.lead[b]) {
            // min_trail is 0 where the charset sets none, which leaves the decision about the
            // second byte to the pair table.
            if (i + 1 < n && byte_at(bytes, i + 1) >= charset.min_trail) {
                const char16_t unit = table.pairs[b << 8 | byte_at(bytes, i + 1)];
                if (unit == REFUSED) {
                    out += REPLACEMENT;
                    // In UHC, A2 E8 41 gives just one U+FFFD and the "A" is dropped. The index may
                    // pass the end of the text here, which the loop condition allows for.
                    i += 3;
                    continue;
                }
                if (unit != NONE) {
                    append_utf8(out, unit);
                    i += 2;
                    continue;
                }
            }
            // The second byte is missing or does not fit, and it is not swallowed: in SJIS, 81 20
            // gives U+FFFD and then the blank, as 0x20 is below the lowest trail byte 0x40.
            out += REPLACEMENT;
            ++i;
            continue;
        }
        put(out, table.single[b]);
        ++i;
    }
}

// A single-byte charset whose letters iconv joins with the combining marks after them.
void decode_composing(std::string_view bytes, const Charset& charset, const Table& table,
                      std::string& out) {
    // The joined character for a base and a mark, or NONE when the two do not combine.
    const auto composed = [&](char16_t base, char16_t mark) -> char16_t {
        for (const Compose& c : charset.compose) {
            if (c.base == base && c.mark == mark) {
                return c.composed;
            }
        }
        return NONE;
    };
    // Whether a character made by joining can itself be the base of a further join.
    const auto takes_marks = [&](char16_t unit) {
        for (const Compose& c : charset.compose) {
            if (c.base == unit) {
                return true;
            }
        }
        return false;
    };
    // At most one character waits here, and what came before it is already in the output. NONE
    // means that nothing waits.
    char16_t held = NONE;
    for (const char c : bytes) {
        const char16_t unit = table.single[static_cast<unsigned char>(c)];
        if (unit == NONE) {
            out += REPLACEMENT;  // before the held character, as iconv reports it
            // The held character stays held, so a mark after the bad byte can still join it:
            // letter, bad byte, mark gives U+FFFD and then the joined letter.
            continue;
        }
        if (held != NONE) {
            const char16_t joined = composed(held, unit);
            if (joined != NONE) {
                // In CP1255, U+05E9 with U+05BC makes U+FB49, which has entries of its own and is
                // held; U+05C1 then makes U+FB2C, which has none and is written. CP1258 leaves
                // hold_composed off, so a letter there takes one mark and is written.
                if (charset.hold_composed && takes_marks(joined)) {
                    held = joined;
                } else {
                    append_utf8(out, joined);
                    held = NONE;
                }
                continue;
            }
            // The two do not combine, so the held character goes out first to keep the order of
            // the text. The new one may be held in its turn below.
            append_utf8(out, held);
            held = NONE;
        }
        if (unit >= charset.hold_low && unit <= charset.hold_high) {
            held = unit;
        } else {
            append_utf8(out, unit);
        }
    }
    // The text may end while a character still waits for a mark; without this it would be lost.
    if (held != NONE) {
        append_utf8(out, held);
    }
}

}  // namespace

// The result tells only whether a converter was available; undecodable bytes still count as
// converted. The output is emptied before the input is read, so bytes must not point into out.
CharsetConversion convert_to_utf8(std::string_view bytes, std::string_view charset,
                                  std::string& out) {
    out.clear();
    const int index = find_charset(charset);
    if (index < 0) {
        return CharsetConversion::unknown_charset;
    }
    const Charset& found = CHARSETS[index];
    switch (found.kind) {
        case Kind::utf8:
            decode_utf8(bytes, out);
            return CharsetConversion::converted;
        case Kind::utf16:
        case Kind::utf16le:
        case Kind::utf16be:
            decode_utf16(bytes, found.kind, out);
            return CharsetConversion::converted;
        case Kind::utf32:
        case Kind::utf32le:
        case Kind::utf32be:
            decode_utf32(bytes, found.kind, out);
            return CharsetConversion::converted;
        case Kind::ascii:
            decode_ascii(bytes, out);
            return CharsetConversion::converted;
        // These kinds leave the switch and go on to the code page. The others have returned by now
        // and do not depend on which code pages are installed.
        case Kind::single_byte:
        case Kind::double_byte:
        case Kind::euc_jp:
            break;
    }
    // A code page this Windows does not have is a charset it does not know.
    if (!IsValidCodePage(found.code_page)) {
        return CharsetConversion::unknown_charset;
    }
    const Table* table = table_for(index);
    // The code page exists but could not be read into a table, which is reported apart from an
    // unknown name.
    if (table == nullptr) {
        return CharsetConversion::failed;
    }
    // Only charsets with joining rules pay for holding characters back; the rest are written as
    // soon as they are looked up.
    if (found.compose.empty()) {
        decode_with_table(bytes, found, *table, out);
    } else {
        decode_composing(bytes, found, *table, out);
    }
    return CharsetConversion::converted;
}

}  // namespace varnelo::platform
