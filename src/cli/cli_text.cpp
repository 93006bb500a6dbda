#include "cli/cli_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "common/ascii_text.h"
#include "common/platform.h"
#include "keys/key_text.h"

namespace varnelo::cli {

namespace {

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A bound as the messages show it: "0", "86400", "0.5".
std::string shown_number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Built from FIELD_TABLE at each call, so the list in the error message follows the table.
std::string field_names() {
    std::string names;
    for (const auto& info : FIELD_TABLE) {
        if (!names.empty()) {
            names += ", ";
        }
        names += info.name;
    }
    return names;
}

// Reads at most `limit` + 1 bytes, so an oversized stream is noticed without reading it whole.
std::string read_bounded(std::istream& in, std::uintmax_t limit) {
    std::string content;
    char buffer[65536];
    // The size is tested before each 64 KiB block. With the 4 MiB limit, 64 full blocks only reach
    // it, so a 65th read is made to learn whether more follows; the caller sees the excess in
    // content.size().
    while (in && content.size() <= limit) {
        in.read(buffer, sizeof buffer);
        // The last, short read sets the fail state but still delivers bytes, so they are appended
        // by gcount before the loop tests the stream again.
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return content;
}

}  // namespace

FieldSelection parse_field_list(std::string_view text) {
    FieldSelection fields{};
    std::size_t start = 0;
    // With "title, phone" (12 characters) the first item ends at 5, the second runs from 6 to 12,
    // and start becomes 13, which ends the loop. An empty text makes one pass with a blank item.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        std::string_view item = trim(text.substr(start, comma - start));
        if (!item.empty()) {
            auto key = field_key_from_name(item);
            if (!key) {
                throw UsageError("Campo desconocido en --fields: " + in_quotes(item) +
                                 " (campos: " + field_names() + ")");
            }
            // The enum value is the index of the box, so a name given twice just sets the same box
            // again.
            fields[static_cast<int>(*key)] = true;
        }
        start = comma + 1;
    }
    return fields;
}

// The message for a bad count says "whole number, not negative": every count takes exactly those.
static_assert([] {
    for (const auto& info : SETTING_TABLE) {
        if (info.kind == SettingKind::count && (info.min != 0 || info.max != NO_UPPER_LIMIT)) {
            return false;
        }
    }
    return true;
}());

std::string checked_setting_text(Setting setting, std::string_view option, std::string_view text) {
    const SettingInfo& info = setting_info(setting);
    std::string value(trim(text));
    std::optional<double> number = read_real(value);
    std::string expected = "se espera un número de segundos entre " + shown_number(info.min) +
                           " y " + shown_number(info.max);
    if (info.kind == SettingKind::count) {
        const auto count = read_int_strict(value);
        number = count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt;
        expected = "se espera un número entero no negativo";
    }
    if (!number || *number < info.min || *number > info.max) {
        throw UsageError("Valor no válido para " + std::string(option) + ": " + in_quotes(text) +
                         " (" + expected + ")");
    }
    return value;
}

std::string setting_help(const SettingInfo& info) {
    const std::string shown(info.default_text);
    if (info.kind == SettingKind::dollars) {
        return std::string(info.help) + " (" + shown + "; vacío: nunca)";
    }
    return std::string(info.help) + " (" +
           (shown.empty() ? "sin límite si se omite o es 0" : shown + "; 0 equivale a " + shown) +
           ")";
}

std::string read_keywords_file(const std::string& path) {
    std::string content;
    if (path == "-") {
        content = read_bounded(std::cin, MAX_KEYWORDS_FILE_BYTES);
        if (std::cin.bad()) {
            throw UsageError("No se pudo leer la entrada estándar");
        }
    } else {
        std::error_code ec;
        const auto status = std::filesystem::status(platform::path_from_utf8(path), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            throw UsageError("No se pudo leer el archivo de palabras clave " + in_quotes(path) +
                             ": " + ec.message());
        }
        if (!std::filesystem::exists(status)) {
            throw UsageError("No se encontró el archivo de palabras clave: " + in_quotes(path));
        }
        if (!std::filesystem::is_regular_file(status)) {
            // A FIFO or a device is never opened: it could block or never end.
            const char* kind =
                std::filesystem::is_directory(status)
                    ? "es una carpeta"
                    : "es un dispositivo o una tubería; usa - para la entrada estándar";
            throw UsageError("El archivo de palabras clave no es un archivo normal (" +
                             std::string(kind) + "): " + in_quotes(path));
        }
        std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
        if (!in) {
            throw UsageError("No se pudo leer el archivo de palabras clave " + in_quotes(path) +
                             ": " + std::strerror(errno));
        }
        content = read_bounded(in, MAX_KEYWORDS_FILE_BYTES);
        if (in.bad()) {
            throw UsageError("No se pudo leer el archivo de palabras clave " + in_quotes(path));
        }
    }
    if (content.size() > MAX_KEYWORDS_FILE_BYTES) {
        throw UsageError("El archivo de palabras clave es demasiado grande (máximo 4 MiB): " +
                         in_quotes(path));
    }
    if (!is_valid_utf8(content)) {
        throw UsageError("El archivo de palabras clave no es texto UTF-8 válido: " +
                         in_quotes(path));
    }
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.erase(0, 3);
    }
    return content;
}

std::string mask_key(std::string_view key) {
    // Four characters of a short key would be a large part of it.
    if (!is_valid_utf8(key) || utf8_length(key) < 16) {
        return "****";
    }
    std::size_t start = key.size();
    // Steps back from the end counting only bytes that start a character (not of the form
    // 10xxxxxx), so the cut never splits one. Twenty ASCII characters give start 16; if the last
    // one were a two-byte ñ, five bytes would be shown.
    for (int kept = 0; kept < 4 && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) {
            ++kept;
        }
    }
    return "****" + std::string(key.substr(start));
}

std::filesystem::path executable_folder() {
    std::error_code ec;
    auto exe = platform::executable_path(ec);
    if (ec) {
        throw std::runtime_error("no se pudo localizar el ejecutable: " + ec.message());
    }
    return exe.parent_path();
}

}  // namespace varnelo::cli
