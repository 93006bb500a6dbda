// The text layers under the result files: UTF-8 checks, JSON strings and layout, CSV rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "data/csv_format.h"
#include "data/json_format.h"
#include "data/json_reader.h"

namespace varnelo {
namespace {

using Json = nlohmann::ordered_json;

TEST(Utf8Text, FindsTheFirstIllFormedByte) {
    // `bad` is the offset where the ill-formed sequence starts, not the byte that reveals it: in
    // E2 28 A1 the fault shows at 28, yet the answer is 0.
    struct Case {
        std::string text;
        std::optional<std::size_t> bad;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8D\x95", std::nullopt},  // é – 🍕
        {"ab\xFF", 2},                                                // never a UTF-8 byte
        {"a\xC3", 1},                                                 // cut short
        {"\xC0\xAF", 0},                                              // overlong "/"
        {"x\xE0\x80\xAF", 1},                                         // overlong, 3 bytes
        {"\xED\xA0\x80", 0},                                          // surrogate
        {"ok\xF4\x90\x80\x80", 2},                                    // above U+10FFFF
        {"\xE2\x28\xA1", 0},                                          // bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_invalid_utf8(c.text), c.bad) << c.text;
        std::string clean;
        append_utf8_sanitized(clean, c.text);
        // Cleaned text must pass the same check, and must equal the input exactly when nothing was
        // wrong with it.
        EXPECT_FALSE(find_invalid_utf8(clean)) << c.text;
        EXPECT_EQ(clean == c.text, !c.bad.has_value()) << c.text;
    }
    std::string replaced;
    // The literal is split because a hex escape takes in all the hex digits after it: written
    // together, FF and b would be read as one number.
    append_utf8_sanitized(replaced,
                          "a\xFF"
                          "b");
    EXPECT_EQ(replaced,
              "a\xEF\xBF\xBD"
              "b");
    // Counts code points, not bytes: the í takes two bytes, so 7 bytes give 6.
    EXPECT_EQ(utf8_length("T\xC3\xADtulo"), 6u);
    // The mark is dropped at the start alone; the same three bytes at the end are text and stay.
    EXPECT_EQ(strip_bom("\xEF\xBB\xBFx"), "x");
    EXPECT_EQ(strip_bom("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
}

TEST(Utf8Text, EncodesCodePointsAndReplacesThoseWithNoUtf8Form) {
    std::string out;
    // One code point for each length from one to four bytes, then a surrogate and a value above
    // U+10FFFF, which both become U+FFFD.
    for (const std::uint32_t cp : {0x41u, 0xE9u, 0x2013u, 0x1F355u, 0xDC80u, 0x110000u}) {
        append_code_point(out, cp);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x80\x93\xF0\x9F\x8D\x95\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonFormat, StringsAreEscapedLikeTheJsonLibraryWithNonAsciiKept) {
    std::string every_ascii;
    // Starts at 1 because NUL has its own text below, built with an explicit length of 8 so that
    // the string does not end at the zero byte.
    for (int c = 1; c < 128; ++c) {
        every_ascii.push_back(static_cast<char>(c));
    }
    const std::vector<std::string> texts = {"", every_ascii, std::string("nul\0byte", 8),
                                            "Caf\xC3\xA9 \"El Ni\xC3\xB1o\" \\ / \xF0\x9F\x8D\x95",
                                            "l\xC3\xADnea\r\nsegunda\ttab"};
    for (const auto& text : texts) {
        std::string ours;
        append_json_string(ours, text);
        // The last argument turns off the library's ASCII-only output, so accents are compared as
        // plain UTF-8.
        EXPECT_EQ(ours, Json(text).dump(-1, ' ', false)) << text;
    }
    std::string damaged;
    // Checked apart from the loop because the library's dump throws on ill-formed UTF-8 by
    // default, while this function writes U+FFFD in its place.
    append_json_string(damaged, "x\xFFy");
    EXPECT_EQ(damaged, "\"x\xEF\xBF\xBDy\"");
}

// Records the events as text, decoding strings, to compare with what the JSON library reads.
class EventLog final : public JsonEvents {
  public:
    // Events in order, each followed by a blank, such as `[ v:1 ] ` for `[1]`. Two scans can then
    // be compared with one string comparison.
    std::string text;
    bool start_object() override { return add("{"); }
    bool end_object() override { return add("}"); }
    bool start_array() override { return add("["); }
    bool end_array() override { return add("]"); }
    // The text arrives as it stands in the document, and the flag says whether it holds escapes,
    // so decoding is needed in that case alone.
    bool key(std::string_view raw, bool escaped) override {
        return add("k:" + (escaped ? decode_json_string(raw) : std::string(raw)));
    }
    bool string(std::string_view raw, bool escaped) override {
        return add("s:" + (escaped ? decode_json_string(raw) : std::string(raw)));
    }
    bool scalar(std::string_view text_) override { return add("v:" + std::string(text_)); }

  private:
    bool add(const std::string& event) {
        text += event + " ";
        return true;
    }
};

// Hands out `text` in pieces of `size` bytes.
JsonInput in_pieces(std::string_view text, std::size_t size) {
    // The position lives in the lambda, so each call goes on from the last: 7 bytes in pieces of 3
    // give 3, 3 and 1, then false. The text is a view and must outlive the reader, and `size` must
    // be at least 1 or the position would never move.
    return [text, size, pos = std::size_t{0}](std::string& buffer) mutable {
        if (pos >= text.size()) {
            return false;
        }
        // Adds to what the buffer already holds and does not clear it; substr shortens the last
        // piece by itself.
        buffer.append(text.substr(pos, size));
        pos += size;
        return true;
    };
}

// One string goes on well past an escape, so most piece sizes cut it after the escape.
TEST(JsonReader, AcceptsExactlyWhatTheJsonLibraryAccepts) {
    // No verdict is written beside the texts: the JSON library decides for each, so a new text
    // needs just its line here, within the limit on string arrays noted below.
    const std::vector<std::string> texts = {
        "[]",
        "{}",
        " [ 1 , -2.5e+3 , 0 , -0 , 1E-2 , true , false , null ] ",
        "\"solo\"",
        "7",
        "\xEF\xBB\xBF[1]",
        R"({"a": {"b": [[], {}]}, "c": "d"})",
        R"(["\u00e9\ud83c\udf55\/\b\f\n\r\t\"\\"])",
        "[\"caf\xC3\xA9 \xF0\x9F\x8D\x95\"]",
        "[\"\\t primero, luego un texto largo con \xC3\xB1 y \\u00e1 y m\xC3\xA1s\"]",
        "",
        " ",
        "[",
        "]",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1: 2}",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[-]",
        "[+1]",
        "[tru]",
        "[nul]",
        "[True]",
        "[1] [2]",
        "[1] x",
        "[\"a\nb\"]",
        "[\"\\x\"]",
        "[\"\\u12\"]",
        "[\"\\ud83c\"]",
        "[\"\\udf55\"]",
        "[\"\\ud83c\\u0041\"]",
        "[\"\xFF\"]",
        "[\"\xC3\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"open",
        "{\"a\"",
        "{\"a\":",
        "[1 2]",
        "'single'",
        "[NaN]",
        "\xEF\xBB\xBF",
        "[\"\x7F\"]",
        "{\"a\":1 \"b\":2}"};
    for (const auto& text : texts) {
        EventLog events;
        const auto result = scan_json(text, events);
        // The events are gathered from refused texts too, up to the point of the error, and serve
        // as the reference for the piecewise reads.
        EXPECT_EQ(result.ok(), Json::accept(text)) << text << ": " << result.error;
        // Read piece by piece, whatever the cut, the events and the verdict are the same.
        for (std::size_t size = 1; size <= text.size(); ++size) {
            EventLog streamed;
            const auto piecewise = scan_json(in_pieces(text, size), streamed);
            // Comparing the messages also compares the line and column in them, so positions must
            // be counted across the cuts.
            EXPECT_EQ(piecewise.error, result.error) << text << " in pieces of " << size;
            EXPECT_EQ(streamed.text, events.text) << text << " in pieces of " << size;
        }
        EXPECT_EQ(result.error.empty(), result.ok()) << text;
        if (result.ok()) {
            // Same values as the library reads, numbers aside (they stay as written).
            const Json parsed = Json::parse(text);
            if (parsed.is_string()) {
                EXPECT_EQ(events.text, "s:" + parsed.get<std::string>() + " ");
            } else if (parsed.is_array() && !parsed.empty() && parsed[0].is_string()) {
                // Expects an array that begins with a string to hold that one element. A valid
                // text such as ["a", 1] added to the list would fail here although the reader is
                // right.
                EXPECT_EQ(events.text, "[ s:" + parsed[0].get<std::string>() + " ] ");
            }
        } else {
            EXPECT_TRUE(result.error.starts_with("parse error at line ")) << result.error;
        }
    }
    EventLog events;
    EXPECT_EQ(scan_json(R"({"a": [1, {"b": null}], "c": "x"})", events).error, "");
    EXPECT_EQ(events.text, "{ k:a [ v:1 { k:b v:null } ] k:c s:x } ");
    // Lines and columns count from 1: two blanks come before the x on the third line, hence column
    // 3.
    EXPECT_EQ(scan_json("[1,\n  2,\n  x]", events).error,
              "parse error at line 3, column 3: unexpected character 'x'");
}

TEST(JsonReader, NestingDeeperThan512LevelsIsRefused) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EventLog events;
    // Exactly the limit is still accepted; the first case below, one level more, is not.
    EXPECT_TRUE(scan_json(nested(MAX_JSON_NESTING, '[', ']'), events).ok());
    // The last text is also malformed after its 601 opening brackets, but the limit is passed at
    // the 513th, so the nesting error is the one reported.
    for (const std::string& deep :
         {nested(MAX_JSON_NESTING + 1, '[', ']'), nested(200000, '[', ']'),
          "[" + std::string(600, '[') + "{\"a\":{\"b\":" + std::string(600, ']')}) {
        const auto result = scan_json(deep, events);
        EXPECT_NE(result.error.find("nesting deeper than 512 levels"), std::string::npos)
            << result.error;
        EXPECT_THROW(reformat_json(deep), std::runtime_error);
    }
    EXPECT_EQ(reformat_json("[[[]]]"), "[\n  [\n    []\n  ]\n]");
}

TEST(JsonFormat, TheCopyCanBeFlushedWithinOneLargeElement) {
    // One element of 300 000 numbers 400 levels deep: written out it is far larger than the
    // flush threshold, and the copy must let the caller drain it long before its end.
    const std::string element = std::string(400, '[') + "0" + [] {
        std::string numbers;
        for (int i = 0; i < 300000; ++i) {
            numbers.append(",1");
        }
        return numbers;
    }() + std::string(400, ']');
    const std::string text = "[" + element + ", 2]";
    std::string out;
    std::size_t count = 0;
    std::size_t written = 0;
    std::size_t largest = 0;
    int drains = 0;
    // The callback is expected to empty `out`. The size is noted before clearing, so `largest` is
    // the most that was ever held at a drain.
    EXPECT_EQ(copy_json_array_elements(in_pieces(text, 4096), out, count,
                                       [&] {
                                           ++drains;
                                           largest = std::max(largest, out.size());
                                           written += out.size();
                                           out.clear();
                                       }),
              "");
    EXPECT_EQ(count, 2u);
    // Two elements drained once each would give two calls, so more than 10 shows that draining
    // happens inside the large one.
    EXPECT_GT(drains, 10);
    EXPECT_LT(largest, 256u * 1024 + 4096);  // the threshold plus one line at most
    // At least 240 000 000 bytes passed through a buffer that stayed near 256 KiB.
    EXPECT_GT(written, 300000u * 800);       // each number on its own deeply indented line
}

TEST(JsonFormat, ReformatsInTheLayoutOfTheResultFiles) {
    // A document the library writes comes back byte for byte.
    const Json document = Json::parse(R"([{"titulo": "Caf\u00e9", "rating": 4.0, "n": -3,
        "big": 18446744073709551615, "e": {}, "a": [], "nested": {"x": [1, {"y": null}], "t": true}},
        {}, [], "text", 4.5])");
    // The same indent of 2 and unescaped accents that reformat_json uses. The document includes
    // the largest unsigned 64-bit number, a 4.0 and empty containers, which must not be rounded,
    // shortened or spread over lines.
    const std::string stored = document.dump(2, ' ', false);
    EXPECT_EQ(reformat_json(stored), stored);

    // Hand-written numbers keep their form; whitespace and escapes are normalised.
    EXPECT_EQ(reformat_json("[4.0,4.50 ,1e2,-0.0,123456789012345678901234567890,\"\\u00e9\\/\"]"),
              "[\n  4.0,\n  4.50,\n  1e2,\n  -0.0,\n  123456789012345678901234567890,\n  "
              "\"\xC3\xA9/\"\n]");
    EXPECT_EQ(reformat_json(" {} "), "{}");
    EXPECT_EQ(reformat_json("\xEF\xBB\xBF[]"), "[]");

    // Empty, cut short, followed by more text, ill-formed UTF-8 and a bare word: each throws, so
    // no partial result is returned.
    for (const char* bad : {"", "[1,", "{} x", "[\"\xFF\"]", "nope"}) {
        EXPECT_THROW(reformat_json(bad), std::runtime_error) << bad;
    }
}

TEST(JsonFormat, SplicesTheElementsOfAnArrayOnly) {
    // The caller writes the opening bracket, and the copy adds the elements with the commas
    // between them. The result checked below has no closing bracket, so that is left to the caller
    // too, and several arrays can be joined into one.
    std::string out = "[";
    std::size_t count = 0;
    int flushes = 0;
    EXPECT_EQ(copy_json_array_elements(in_pieces(R"([1, {"a": [2]}, "x"])", 3), out, count,
                                       [&] { ++flushes; }),
              "");
    EXPECT_EQ(count, 3u);
    // Small elements stay far below the flush threshold, so the calls here are one after each
    // element.
    EXPECT_EQ(flushes, 3);
    EXPECT_EQ(out, "[\n  1,\n  {\n    \"a\": [\n      2\n    ]\n  },\n  \"x\"");
    // An empty array adds nothing to the count, which goes on from the earlier 3 and is not reset.
    // An empty callback is accepted.
    EXPECT_EQ(copy_json_array_elements(in_pieces("[]", 1), out, count, {}), "");
    EXPECT_EQ(count, 3u);

    // A document that is valid JSON but not an array is refused as well. Errors come back as text
    // here, where reformat_json throws.
    for (const char* bad : {"{}", "\"text\"", "3", "[1, 2", "[] []"}) {
        std::string ignored;
        std::size_t n = 0;
        EXPECT_NE(copy_json_array_elements(in_pieces(bad, 2), ignored, n, {}), "") << bad;
    }
}

TEST(CsvFormat, WritesMinimalQuotingAndTheEmptyRowRule) {
    struct Case {
        std::vector<std::string_view> cells;
        std::string row;
        char separator = ',';
    };
    // A cell is quoted if it holds the separator in use, a quote, CR or LF, and quotes inside are
    // doubled. With ';' a comma is plain text. A row of one empty cell is written as `""`, since a
    // blank line stands for a row with no cells.
    const std::vector<Case> cases = {
        {{"a", "b c", "d"}, "a,b c,d\r\n"},
        {{"con, coma", "con \"comillas\"", "l\xC3\xADnea\nnueva", "cr\r"},
         "\"con, coma\",\"con \"\"comillas\"\"\",\"l\xC3\xADnea\nnueva\",\"cr\r\"\r\n"},
        {{""}, "\"\"\r\n"},
        {{"", ""}, ",\r\n"},
        {{"x"}, "x\r\n"},
        {{}, "\r\n"},
        {{" lead", "'single'"}, " lead,'single'\r\n"},
        {{"a;b", "c,d", "e"}, "\"a;b\";c,d;e\r\n", ';'},
        {{""}, "\"\"\r\n", ';'},
    };
    for (const auto& c : cases) {
        std::string out;
        append_csv_row(out, c.cells, c.separator);
        EXPECT_EQ(out, c.row);
    }
}

TEST(CsvFormat, TextThatLooksLikeAFormulaGetsAnApostrophe) {
    struct Case {
        std::string_view text;
        bool formula;
    };
    // '=', '@', tab and CR mark a formula by themselves. A sign does so when a letter follows;
    // before a digit or a blank, or alone, it does not, which leaves phone numbers and negative
    // numbers as they are.
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\",\"y\")", true},
        {"@SUM(A1)", true},
        {"\tpegado", true},
        {"\rcr", true},
        {"+cmd|' /C calc'!A0", true},
        {"-rm", true},
        {"+", false},
        {"-", false},
        {"+34 954 33 12 10", false},
        {"+1-555-0100", false},
        {"- guion y blanco", false},
        {"-5", false},
        {"+\t", false},
        {"Bar = Pepe", false},
        {"", false},
        {"'ya citado", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_formula(c.text), c.formula) << c.text;
        const std::string cell = guarded_csv_text(c.text);
        EXPECT_EQ(cell, c.formula ? "'" + std::string(c.text) : std::string(c.text)) << c.text;
        // Guarding must be reversible. "'ya citado" keeps its own apostrophe because what follows
        // does not look like a formula, so the mark is not taken for a guard.
        EXPECT_EQ(unguarded_csv_text(cell), c.text) << c.text;
    }
}

// Gathers the rows of a text fed in pieces of `piece` bytes, which must be at least 1 for the loop
// to advance. The cells are copied out inside the handler, and CsvError passes through to the
// caller.
std::vector<std::vector<std::string>> read_csv(std::string_view text, std::size_t piece) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader([&](std::span<const std::string> cells) {
        rows.emplace_back(cells.begin(), cells.end());
        return true;
    });
    for (std::size_t i = 0; i < text.size(); i += piece) {
        reader.feed(text.substr(i, piece));
    }
    // Needed for a last row without a line break, such as the "d" of the third case below, and for
    // noticing a quote still open.
    reader.finish();
    return rows;
}

TEST(CsvFormat, ReadsRowsWhateverTheSizeOfThePiecesFed) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        std::string text;
        Rows rows;
    };
    // CRLF, LF and CR alone each end a row, so "c\r\rd" has an empty row in the middle. A quote
    // inside an unquoted cell is plain text, and text after a closing quote joins the cell: `"q"z`
    // gives qz.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBFtitulo,place_id\r\nA,1\r\n", {{"titulo", "place_id"}, {"A", "1"}}},
        {"\xEF\xBB\xBF\"titulo\",x\n", {{"titulo", "x"}}},
        {"\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n",
         {{"a,b", "say \"hi\"", "two\r\nlines"}}},
        {"a,b\n\nc\r\rd", {{"a", "b"}, {}, {"c"}, {}, {"d"}}},
        {"a,\r\n,\r\n\"\"\r\n", {{"a", ""}, {"", ""}, {""}}},
        {"x\"y,\"q\"z,", {{"x\"y", "qz", ""}}},
        {"short\r\nlong,row,here\r\n", {{"short"}, {"long", "row", "here"}}},
        {"\xEF\xBB\xBEx", {{"\xEF\xBB\xBEx"}}},  // U+FEFE, not a mark
        {"", {}},
    };
    for (const auto& c : cases) {
        // Small pieces cut CRLF, doubled quotes and the byte order mark in two. The U+FEFE text
        // shares its first two bytes with the mark, so those must be kept until the third is seen.
        // The + 1 gives the empty text one round.
        for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            EXPECT_EQ(read_csv(c.text, piece), c.rows) << c.text << " in pieces of " << piece;
        }
    }
}

TEST(CsvFormat, ReadsCellsPartedBySemicolons) {
    std::vector<std::vector<std::string>> rows;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            rows.emplace_back(cells.begin(), cells.end());
            return true;
        },
        true, ';');
    // The comma in the address does not part cells here, and the quoted semicolon stays inside its
    // cell.
    reader.feed("titulo;direccion\r\n\"Bar; Pepe\";Calle 1, Sevilla\r\n");
    reader.finish();
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"titulo", "direccion"},
                                                           {"Bar; Pepe", "Calle 1, Sevilla"}}));
}

TEST(CsvFormat, RejectsAnOpenQuoteAtTheEndAndIllFormedUtf8) {
    // The open quote takes in the line breaks and the rest of the text, so the error can be known
    // only once the input ends.
    EXPECT_THROW(read_csv("a,\"never closed\r\nb,c\r\n", 4), CsvError);
    EXPECT_THROW(read_csv("ok\r\nbad \xFF\r\n", 64), CsvError);

    // The merge scan reads bytes as they are.
    std::size_t rows = 0;
    // The false turns off the UTF-8 check, so the row with FF counts like the other. The handler's
    // limit of 10 is never reached with two rows.
    CsvReader lenient([&](std::span<const std::string>) { return ++rows < 10; }, false);
    lenient.feed("bad \xFF\r\nnext\r\n");
    lenient.finish();
    EXPECT_EQ(rows, 2u);
}

TEST(CsvFormat, StopsWhenTheHandlerSaysSo) {
    std::size_t rows = 0;
    // Returns true for the first row and false for the second, which asks the reader to stop
    // there.
    CsvReader reader([&](std::span<const std::string>) { return ++rows < 2; });
    // The same piece holds a third row and an open quote. Neither is acted on after the stop, so
    // the count stays at 2 and finish() does not throw for the quote.
    EXPECT_FALSE(reader.feed("a\r\nb\r\nc\r\n\"open"));
    EXPECT_NO_THROW(reader.finish());
    EXPECT_EQ(rows, 2u);
    EXPECT_TRUE(reader.stopped());
}

}  // namespace
}  // namespace varnelo
