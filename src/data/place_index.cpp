/*
 * Keeps, beside a result file, a hidden text file with the ids of its places, tied to the file's
 * content by size and SHA-256. place_index_text() writes the first line, one "file" line per
 * version, a blank line and then one id per line; parse_place_index() takes that apart and refuses
 * the whole text at the first thing that does not fit. The versions share one id list, each
 * covering its first `count` ids. A reader fingerprints the result file and passes that to
 * place_index_ids(), which gives ids only for matching content. name_address_key() stands apart
 * and builds a comparison key from a name and an address.
 */
#include "data/place_index.h"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/safe_file.h"

namespace varnelo {

namespace {

constexpr std::string_view INDEX_MAGIC = "varnelo-place-ids 1";
// The same with every id escaped ("\\", "\n", "\r"): written only when some id holds a line
// break, so an index of plain ids stays byte for byte what it always was.
constexpr std::string_view ESCAPED_INDEX_MAGIC = "varnelo-place-ids 1 escaped";
constexpr std::string_view INDEX_SUFFIX = ".ids";

// Lets unique_ptr free the context on each way out, including an exception while the file is being
// read.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Two lower-case digits per byte, high half first: 0x0A gives "0a". parse_version() accepts only
// lower case, so the two must agree.
std::string hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(DIGITS[bytes[i] >> 4]);
        out.push_back(DIGITS[bytes[i] & 0x0F]);
    }
    return out;
}

template <typename Number>
bool read_number(std::string_view text, Number& value) {
    // The number must use up the whole text: "12x", an empty text and a value too large for the
    // type all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "file SIZE SHA256 COUNT".
std::optional<PlaceIndex::Version> parse_version(std::string_view line) {
    std::vector<std::string_view> words;
    // Two blanks in a row make an empty word, which the checks below refuse wherever it stands.
    while (!line.empty()) {
        const auto space = line.find(' ');
        words.push_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    PlaceIndex::Version version;
    // The word count is tested first because the later conditions index into `words`. A SHA-256
    // digest has 32 bytes, hence 64 digits.
    if (words.size() != 4 || words[0] != "file" || words[2].size() != 64 ||
        words[2].find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        !read_number(words[1], version.file.size) || !read_number(words[3], version.count)) {
        return std::nullopt;
    }
    version.file.sha256 = std::string(words[2]);
    return version;
}

bool needs_escaping(std::string_view id) {
    // A backslash alone does not count: an unescaped index stores it as it is, and only a line
    // break would split an id over two lines.
    return id.find_first_of("\r\n") != std::string_view::npos;
}

void append_escaped(std::string& out, std::string_view id) {
    for (const char c : id) {
        switch (c) {
            // The backslash has to be doubled too, or an id holding a real backslash followed by
            // "n" would read back as a line break.
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
}

// Nothing for a stray or unknown escape: such a line is no id this program wrote.
std::optional<std::string> unescaped(std::string_view line) {
    std::string id;
    id.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            id.push_back(line[i]);
            continue;
        }
        // A backslash at the very end has nothing after it to say what it stands for.
        if (++i == line.size()) {
            return std::nullopt;
        }
        switch (line[i]) {
            case '\\':
                id.push_back('\\');
                break;
            case 'n':
                id.push_back('\n');
                break;
            case 'r':
                id.push_back('\r');
                break;
            default:
                return std::nullopt;
        }
    }
    return id;
}

// Takes letters and numbers of any script; marks, punctuation, symbols and blanks act as
// separators in normalised().
bool is_letter_or_digit(utf8proc_int32_t code_point) {
    switch (utf8proc_category(code_point)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// Case-folded, compatibility-decomposed, without marks; every run of other characters is one
// blank, none at either end.
std::string normalised(std::string_view text) {
    std::string clean;
    // utf8proc_map() fails on ill-formed UTF-8, so the text is repaired first and one bad byte
    // does not cost the whole key.
    append_utf8_sanitized(clean, text);
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
        static_cast<utf8proc_ssize_t>(clean.size()), &mapped,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD |
                                       UTF8PROC_STRIPMARK | UTF8PROC_COMPOSE));
    if (length < 0) {
        // An empty result makes name_address_key() give no key.
        return {};
    }
    // utf8proc_map() allocates the buffer with malloc and leaves it to the caller. It is owned
    // before the loop, whose appends may throw.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    std::string out;
    bool gap = false;
    for (utf8proc_ssize_t pos = 0; pos < length;) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(mapped + pos, length - pos, &code_point);
        if (n <= 0) {
            break;
        }
        if (is_letter_or_digit(code_point)) {
            // The blank is written only when another letter or digit follows, so separators at
            // either end leave nothing. "¡Café  Sol!" becomes "cafe sol".
            if (gap && !out.empty()) {
                out.push_back(' ');
            }
            gap = false;
            out.append(reinterpret_cast<const char*>(mapped + pos), static_cast<std::size_t>(n));
        } else {
            gap = true;
        }
        pos += n;
    }
    return out;
}

}  // namespace

FileFingerprint file_fingerprint(const std::filesystem::path& path) {
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 no disponible");
    }
    FileFingerprint fingerprint;
    // Size and digest come from the same pass over the file, so they describe the same bytes, and
    // the file is never held whole in memory.
    read_file_chunks(path, [&](std::string_view chunk) {
        fingerprint.size += chunk.size();
        EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
        return true;
    });
    // The array has room for the longest digest OpenSSL supports; `length` receives the 32 bytes
    // that SHA-256 fills.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    fingerprint.sha256 = hex(digest, length);
    return fingerprint;
}

std::filesystem::path place_index_path(const std::filesystem::path& result_file) {
    // "a.csv" has its index in ".a.csv.ids" in the same folder.
    return result_file.parent_path() /
           platform::path_from_utf8("." + platform::utf8_of(result_file.filename()) +
                                    std::string(INDEX_SUFFIX));
}

bool is_place_index_name(std::string_view filename) {
    // At least one character must stand between the leading dot and the suffix: ".ids" and "..ids"
    // are refused, ".a.ids" is accepted.
    return filename.size() > 1 + INDEX_SUFFIX.size() && filename.front() == '.' &&
           filename.ends_with(INDEX_SUFFIX);
}

std::string place_index_text(const std::vector<PlaceIndex::Version>& versions,
                             const std::vector<std::string_view>& ids) {
    // One id with a line break switches the whole list to the escaped form, because the parser
    // learns the form from the first line alone.
    const bool escaped = std::any_of(ids.begin(), ids.end(), needs_escaping);
    std::string text(escaped ? ESCAPED_INDEX_MAGIC : INDEX_MAGIC);
    text.push_back('\n');
    for (const auto& version : versions) {
        text += "file " + std::to_string(version.file.size) + " " + version.file.sha256 + " " +
                std::to_string(version.count) + "\n";
    }
    text.push_back('\n');
    // To be read back, ids must be non-empty, well-formed UTF-8, and no fewer than the largest
    // version count; parse_place_index() refuses anything else.
    for (const auto id : ids) {
        if (escaped) {
            append_escaped(text, id);
        } else {
            text += id;
        }
        text.push_back('\n');
    }
    return text;
}

std::string place_index_text(const PlaceIndex& index) {
    return place_index_text(index.versions,
                            std::vector<std::string_view>(index.ids.begin(), index.ids.end()));
}

std::optional<PlaceIndex> parse_place_index(std::string_view text) {
    // Every line ends with its line break: a file cut short is no index.
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        // The text is known to end in a line break, so find() always succeeds here and `start`
        // moves on each time.
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || (lines.front() != INDEX_MAGIC && lines.front() != ESCAPED_INDEX_MAGIC)) {
        return std::nullopt;
    }
    const bool escaped = lines.front() == ESCAPED_INDEX_MAGIC;
    PlaceIndex index;
    std::size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        auto version = parse_version(lines[i]);
        if (!version) {
            return std::nullopt;
        }
        index.versions.push_back(std::move(*version));
    }
    if (i == lines.size()) {
        return std::nullopt;  // no blank line after the versions
    }
    for (++i; i < lines.size(); ++i) {
        // Checking the line before unescaping is enough, since the escapes replace ASCII with
        // ASCII and cannot change whether it is well formed.
        if (lines[i].empty() || !is_valid_utf8(lines[i])) {
            return std::nullopt;
        }
        if (!escaped) {
            index.ids.emplace_back(lines[i]);
        } else if (auto id = unescaped(lines[i])) {
            index.ids.push_back(std::move(*id));
        } else {
            return std::nullopt;
        }
    }
    for (const auto& version : index.versions) {
        // Keeps the resize in place_index_ids() a pure shortening; a larger count would fill the
        // list up with empty ids.
        if (version.count > index.ids.size()) {
            return std::nullopt;
        }
    }
    return index;
}

std::optional<PlaceIndex> read_place_index(const std::filesystem::path& index_path) {
    std::error_code ec;
    // A link is not followed and counts as no index. With the error code, a failed status query
    // also ends here and does not throw.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(index_path, ec))) {
        return std::nullopt;
    }
    try {
        return parse_place_index(read_file_bytes(index_path));
    } catch (const std::exception&) {
        // A file that cannot be read is treated like one that does not parse: the caller just has
        // no index.
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> place_index_ids(PlaceIndex&& index,
                                                        const FileFingerprint& current) {
    // The newest first: the same content twice (a save that added nothing) has the larger count.
    for (auto it = index.versions.rbegin(); it != index.versions.rend(); ++it) {
        if (it->file == current) {
            // With counts 3 and 5 and content matching the first version, only the first 3 ids are
            // returned. The index is used up by this; when nothing matches, it is left untouched.
            index.ids.resize(it->count);
            return std::move(index.ids);
        }
    }
    return std::nullopt;
}

std::string name_address_key(std::string_view title, std::string_view address) {
    std::string name = normalised(title);
    std::string place = normalised(address);
    // Both parts are required: with the address missing, different businesses of the same name
    // would share a key. Callers have to take an empty key as no key, not as a match.
    if (name.empty() || place.empty()) {
        return {};
    }
    // normalised() leaves only letters, digits and blanks, so the separator cannot occur in either
    // part, and "a b" with "c" differs from "a" with "b c".
    return name + '\x1F' + place;
}

}  // namespace varnelo
