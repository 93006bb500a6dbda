/*
 * Reads key files and prepares text for error messages. read_key_text_file chains the steps:
 * read_small_file bounds the size and returns the bytes, the UTF-8 check follows, and only then
 * does trimming run, since the trimming helpers index bytes on the assumption of valid UTF-8. A
 * file that cannot be opened, read or accepted ends in a KeyFileError.
 */
#include "keys/key_text.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <system_error>

#include "common/platform.h"

namespace varnelo {

namespace {

// Decodes the code point that starts at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // pass for ASCII.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits.
    // For C2 A0, `extra` is 1 and the mask 0x1F, so 0x02 shifted by six and joined with 0x20 gives
    // 0xA0, the no-break space.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Length in bytes of the code point that ends just before `end` in valid UTF-8.
std::size_t previous_length(std::string_view text, std::size_t end) {
    // `end` must be above zero, or the subtraction wraps around.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return end - start;
}

// The range from 0x2000 stops at 0x200A, so a zero-width space (0x200B) is kept.
bool is_trimmed_away(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

}  // namespace

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string in_quotes(const std::filesystem::path& path) {
    std::string text = platform::utf8_of(path);
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// The result is a view into `text`, so the caller's buffer must outlive it. For text that is all
// white space the first loop consumes everything, the second does not run, and the view is empty.
std::string_view trim_key_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_trimmed_away(next_code_point(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t len = previous_length(text, end);
        std::size_t at = end - len;
        if (!is_trimmed_away(next_code_point(text, at))) {
            break;
        }
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::string read_small_file(const std::filesystem::path& path) {
    // A FIFO picked by mistake must not block the open.
    std::error_code error;
    const platform::File file = platform::open_regular_file(path, platform::OpenFor::reading,
                                                            platform::Links::follow, error);
    if (error == std::errc::is_a_directory || error == std::errc::invalid_argument) {
        throw KeyFileError(in_quotes(path) + " no es un archivo normal");
    }
    if (error) {
        throw KeyFileError("no se puede abrir " + in_quotes(path) + ": " +
                           errno_text(error.value()));
    }
    const std::uint64_t size = platform::file_size(file.handle(), error);
    if (error) {
        throw KeyFileError("no se puede leer " + in_quotes(path) + ": " +
                           errno_text(error.value()));
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MAX_KEY_FILE_BYTES) {
        throw KeyFileError(in_quotes(path) + " es demasiado grande para contener una API Key (" +
                           std::to_string(size) + " bytes; máximo " +
                           std::to_string(MAX_KEY_FILE_BYTES) + ")");
    }
    // Read one byte past the limit so a file that grew after the size was read is still caught.
    std::string content(MAX_KEY_FILE_BYTES + 1, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on until end of file or a full
    // buffer. A file of exactly 65536 bytes passes; one more byte fills the buffer and is refused
    // below.
    while (got < content.size()) {
        const std::size_t r =
            platform::read(file.handle(), content.data() + got, content.size() - got, error);
        if (error) {
            throw KeyFileError("no se puede leer " + in_quotes(path) + ": " +
                               errno_text(error.value()));
        }
        if (r == 0) {
            break;
        }
        got += r;
    }
    if (got > MAX_KEY_FILE_BYTES) {
        throw KeyFileError(in_quotes(path) + " es demasiado grande para contener una API Key");
    }
    content.resize(got);
    return content;
}

std::string read_key_text_file(const std::filesystem::path& path) {
    std::string content = read_small_file(path);
    if (!is_valid_utf8(content)) {
        throw KeyFileError(in_quotes(path) + " no es texto UTF-8 válido");
    }
    std::string text(trim_key_text(content));
    // `text` is a separate copy, so wiping the raw buffer leaves the result intact.
    OPENSSL_cleanse(content.data(), content.size());
    return text;
}

std::string redact(std::string_view text, std::string_view secret) {
    std::string out(text);
    // An empty string is found at every position, so the loop below would keep inserting stars
    // without end.
    if (secret.empty()) {
        return out;
    }
    // The search resumes after the three inserted stars; otherwise a secret such as "*" would
    // match its own replacement again and again.
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + 3)) {
        out.replace(at, secret.size(), "***");
    }
    return out;
}

}  // namespace varnelo
