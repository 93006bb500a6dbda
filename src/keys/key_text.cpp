#include "keys/key_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <system_error>

namespace varnelo {

namespace {

// Decodes the code point that starts at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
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
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return end - start;
}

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
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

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
    // O_NONBLOCK: a FIFO picked by mistake must not block the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw KeyFileError("no se puede abrir " + in_quotes(path) + ": " + errno_text(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw KeyFileError("no se puede leer " + in_quotes(path) + ": " + errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw KeyFileError(in_quotes(path) + " no es un archivo normal");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_KEY_FILE_BYTES) {
        throw KeyFileError(in_quotes(path) + " es demasiado grande para contener una API Key (" +
                           std::to_string(st.st_size) + " bytes; máximo " +
                           std::to_string(MAX_KEY_FILE_BYTES) + ")");
    }
    // Read one byte past the limit so a file that grew after fstat is still caught.
    std::string content(MAX_KEY_FILE_BYTES + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        ssize_t r = ::read(fd, content.data() + got, content.size() - got);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw KeyFileError("no se puede leer " + in_quotes(path) + ": " + errno_text(errno));
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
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
    OPENSSL_cleanse(content.data(), content.size());
    return text;
}

std::string redact(std::string_view text, std::string_view secret) {
    std::string out(text);
    if (secret.empty()) {
        return out;
    }
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + 3)) {
        out.replace(at, secret.size(), "***");
    }
    return out;
}

}  // namespace varnelo
