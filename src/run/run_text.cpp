#include "run/run_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/ascii_text.h"

namespace varnelo {

std::vector<std::string> parse_keywords(std::string_view text) {
    std::vector<std::string> keywords;
    std::string piece;
    // Trimming happens once a piece is complete, so blanks inside a keyword survive: "a b, ;c"
    // gives "a b" and "c".
    auto flush = [&] {
        auto t = trim(piece);
        if (!t.empty()) {
            keywords.emplace_back(t);
        }
        piece.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n' || c == '\r') {
            flush();
        } else {
            piece.push_back(c);
        }
    }
    // The last piece has no separator after it; without this call "a,b" would lose "b".
    flush();
    return keywords;
}

namespace {

// Lower-cases every code point and decomposes canonically, dropping combining marks.
std::string lower_nfd_without_marks(const std::string& text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t length = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    while (pos < length) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, length - pos, &cp);
        if (n <= 0) {
            ++pos;  // an invalid byte can only be dropped later anyway
            continue;
        }
        pos += n;
        // Lowering comes before decomposing: "Ñ" becomes "ñ", which splits into "n" and a
        // combining tilde, and the tilde is dropped below.
        cp = utf8proc_tolower(cp);
        utf8proc_int32_t decomposed[32];
        int last_boundclass = 0;
        utf8proc_ssize_t count =
            utf8proc_decompose_char(cp, decomposed, 32, UTF8PROC_DECOMPOSE, &last_boundclass);
        // The returned count can exceed the buffer size, in which case the array does not hold the
        // whole result; such a code point is left out.
        if (count < 0 || count > 32) {
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < count; ++i) {
            const utf8proc_property_t* prop = utf8proc_get_property(decomposed[i]);
            // Some marks have combining class 0, so the category is tested as well.
            if (prop->combining_class != 0 || prop->category == UTF8PROC_CATEGORY_MN ||
                prop->category == UTF8PROC_CATEGORY_MC || prop->category == UTF8PROC_CATEGORY_ME) {
                continue;
            }
            utf8proc_uint8_t buf[4];
            utf8proc_ssize_t w = utf8proc_encode_char(decomposed[i], buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
        }
    }
    return out;
}

}  // namespace

std::string normalize_filename(std::string_view filename) {
    std::string text(filename);
    for (char& c : text) {
        if (c == ' ') {
            c = '-';
        }
    }
    text = lower_nfd_without_marks(text);

    std::string kept;
    for (char c : text) {
        bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // Bytes of multi-byte characters fall outside the allowed ranges. The "-" is compared with
        // the last byte kept, not the last one read, so "a-😀-b" gives "a-b".
        if (allowed && !(c == '-' && !kept.empty() && kept.back() == '-')) {
            kept.push_back(c);
        }
    }
    auto first = kept.find_first_not_of('-');
    // Reached when nothing was kept or just "-"; the empty result is what result_file_name takes
    // for "no name".
    if (first == std::string::npos) {
        return {};
    }
    auto last = kept.find_last_not_of('-');
    return kept.substr(first, last - first + 1);
}

namespace {

// Most file systems allow 255 bytes per name, and the longest name kept beside a result file
// NAME is its damaged copy "NAME.damaged-YYYYmmdd-HHMMSS-999" (28 more); the index's temporary
// "..NAME.ids.tmp-" + 12 hex digits needs 23 more, the file's own temporary 18.
constexpr std::size_t MAX_RESULT_NAME_BYTES = 255 - 28;

// `name` cut to MAX_RESULT_NAME_BYTES, its `extension` kept; never inside a UTF-8 character,
// and without the "-" or "." the cut leaves before the extension.
std::string bounded_file_name(std::string name, const std::string& extension, bool& cut) {
    cut = name.size() > MAX_RESULT_NAME_BYTES;
    if (!cut) {
        return name;
    }
    std::size_t end = MAX_RESULT_NAME_BYTES - extension.size();
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    while (end > 0 && (name[end - 1] == '-' || name[end - 1] == '.')) {
        --end;
    }
    name.resize(end);
    return name + extension;
}

}  // namespace

std::string result_file_name(std::string_view typed_name, std::string_view first_keyword,
                             ResultFormat output_format) {
    bool cut = false;
    return result_file_name(typed_name, first_keyword, output_format, cut);
}

std::string result_file_name(std::string_view typed_name, std::string_view first_keyword,
                             ResultFormat output_format, bool& cut) {
    std::string name = normalize_filename(typed_name);
    // A typed name of which nothing is kept ("😀", "-") is no name: a bare ".csv" would hide.
    if (name.empty()) {
        name = normalize_filename(first_keyword) + "-data";
    }
    const std::string extension(format_extension(output_format));
    if (name.size() < extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        name += extension;
    }
    return bounded_file_name(std::move(name), extension, cut);
}

}  // namespace varnelo
