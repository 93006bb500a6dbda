/*
 * Rewrites English error texts as Spanish sentences for the user, by recognising their wording.
 * spanish_error tries known patterns from the most specific to the loosest and returns at the
 * first that fits: file actions, JSON and UTF-8 errors, std::filesystem texts, then bare system
 * reasons. Both tables are matched literally, so a changed English text simply stops being
 * translated. Nothing is stored between calls.
 */
#include "common/error_text.h"

#include <array>
#include <utility>

namespace varnelo {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// strerror texts (glibc), in lower case as they follow a colon.
constexpr std::array<Pair, 18> SYSTEM_REASONS{{
    {"Permission denied", "permiso denegado"},
    {"No such file or directory", "no existe el archivo o la carpeta"},
    {"Too many levels of symbolic links", "demasiados niveles de enlaces simbólicos"},
    {"Is a directory", "es una carpeta"},
    {"Not a directory", "una parte de la ruta no es una carpeta"},
    {"No space left on device", "no queda espacio en el disco"},
    {"File exists", "ya existe"},
    {"Read-only file system", "el sistema de archivos es de solo lectura"},
    {"Disk quota exceeded", "se ha superado la cuota de disco"},
    {"Operation not permitted", "operación no permitida"},
    {"File name too long", "el nombre es demasiado largo"},
    {"Input/output error", "error de lectura o escritura en el disco"},
    {"Device or resource busy", "el archivo está en uso"},
    {"Resource temporarily unavailable", "recurso no disponible por ahora"},
    {"Too many open files", "demasiados archivos abiertos"},
    {"Connection timed out", "se agotó el tiempo de espera"},
    {"Invalid argument", "argumento no válido"},
    {"Cross-device link", "el destino está en otro disco"},
}};

// The actions of the file errors (longest first where one starts another).
constexpr std::array<Pair, 17> FILE_ACTIONS{{
    {"cannot create a file in ", "No se puede crear un archivo en la carpeta «"},
    {"cannot delete a folder: ", "No se puede eliminar una carpeta: «"},
    {"cannot keep a copy of the file ", "No se puede guardar una copia de «"},
    {"cannot keep a copy of ", "No se puede guardar una copia de «"},
    {"not a regular file: ", "No es un archivo normal: «"},
    {"cannot truncate ", "No se puede vaciar «"},
    {"cannot replace ", "No se puede reemplazar «"},
    {"cannot create ", "No se puede crear «"},
    {"cannot delete ", "No se puede eliminar «"},
    {"cannot remove ", "No se puede eliminar «"},
    {"already there: ", "Ya existe: «"},
    {"cannot write ", "No se puede escribir «"},
    {"cannot flush ", "No se puede escribir «"},
    {"cannot open ", "No se puede abrir «"},
    {"cannot read ", "No se puede leer «"},
    {"cannot lock ", "No se puede bloquear «"},
    {"not a file: ", "No es un archivo: «"},
}};

// Needs an exact match of the whole text. An unknown reason comes back unchanged, and
// spanish_error relies on that: a result equal to the input means there was no translation.
std::string_view reason_of(std::string_view english) {
    for (const auto& [from, to] : SYSTEM_REASONS) {
        if (english == from) {
            return to;
        }
    }
    return english;
}

// Brings its own leading space, so the sentences read correctly with or without a file name.
std::string named(std::string_view file) {
    return file.empty() ? std::string() : " «" + std::string(file) + "»";
}

std::string sentence_end(std::string text) {
    if (!text.empty() && text.back() != '.') {
        text.push_back('.');
    }
    return text;
}

}  // namespace

std::string spanish_error(std::string_view what, std::string_view file) {
    // "<action> <path>: <reason>", as the file functions throw them.
    for (const auto& [from, to] : FILE_ACTIONS) {
        // The first matching entry wins. That is why "cannot keep a copy of the file " stands
        // before "cannot keep a copy of ": in the other order, "the file" would end up inside the
        // quoted path.
        if (!what.starts_with(from)) {
            continue;
        }
        std::string_view rest = what.substr(from.size());
        std::string_view reason;
        // Searches from the end because a path may itself contain ": ". From "cannot open a:
        // b.json: Permission denied" come the path "a: b.json" and the result "No se puede abrir
        // «a: b.json»: permiso denegado."
        if (const auto colon = rest.rfind(": "); colon != std::string_view::npos) {
            reason = rest.substr(colon + 2);
            rest = rest.substr(0, colon);
        }
        std::string text = std::string(to) + std::string(rest) + "»";
        if (!reason.empty()) {
            text += ": " + std::string(reason_of(reason));
        }
        return sentence_end(std::move(text));
    }
    if (what.find("parse error") != std::string_view::npos) {
        // nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 17: ..."
        // and the reader's own "parse error at line 3, column 3: ...".
        std::string where;
        if (const auto at = what.find("at line "); at != std::string_view::npos) {
            std::string_view place = what.substr(at + 8);
            place = place.substr(0, place.find(':'));
            const auto comma = place.find(", column ");
            if (comma != std::string_view::npos) {
                where = " (línea " + std::string(place.substr(0, comma)) + ", columna " +
                        std::string(place.substr(comma + 9)) + ")";
            }
        }
        const bool cut = what.find("unexpected end of input") != std::string_view::npos;
        // 20 is the length of the searched phrase; the number of levels is whatever follows it up
        // to the next space.
        if (const auto deep = what.find("nesting deeper than "); deep != std::string_view::npos) {
            std::string_view levels = what.substr(deep + 20);
            levels = levels.substr(0, levels.find(' '));
            return "El archivo" + named(file) + " tiene un JSON anidado a más de " +
                   std::string(levels) + " niveles" + where + ".";
        }
        return "El archivo" + named(file) +
               (cut ? " está cortado: el JSON termina antes de tiempo" : " no es un JSON válido") +
               where + ".";
    }
    if (what.find("the top-level JSON value is not an array") != std::string_view::npos) {
        return "El archivo" + named(file) +
               " no es una lista de negocios: su JSON no es una lista.";
    }
    if (what.starts_with("invalid UTF-8 at byte ")) {
        // 22 is the length of the prefix tested above, as 21 and 51 are for the two row messages
        // below; each must change with its text. "57 of a.csv" splits into byte 57 and path
        // "a.csv"; without " of " the path is the `file` argument.
        std::string_view rest = what.substr(22);
        const auto of = rest.find(" of ");
        const std::string byte(rest.substr(0, of));
        const std::string path =
            of == std::string_view::npos ? std::string(file) : std::string(rest.substr(of + 4));
        return "El archivo" + named(path) + " no está en UTF-8 (byte " + byte + ").";
    }
    if (what.starts_with("invalid UTF-8 in row ")) {
        return "El archivo" + named(file) + " no está en UTF-8 (fila " +
               std::string(what.substr(21)) + ").";
    }
    if (what.starts_with("unexpected end of data inside a quoted cell in row ")) {
        return "El archivo" + named(file) + " termina dentro de una celda entre comillas (fila " +
               std::string(what.substr(51)) + ").";
    }
    if (what.starts_with("filesystem error: ")) {
        // std::filesystem's "filesystem error: <operation>: <reason> [<path>]".
        std::string_view rest = what.substr(18);
        std::string path(file);
        // Takes the first bracketed path, which replaces `file`. An error about two paths, "cannot
        // rename: Permission denied [a] [b]", names only "a", and both brackets are cut off before
        // the reason is looked up.
        if (const auto open = rest.find(" ["); open != std::string_view::npos) {
            path = std::string(rest.substr(open + 2, rest.find(']', open) - open - 2));
            rest = rest.substr(0, open);
        }
        const auto colon = rest.rfind(": ");
        const std::string_view reason =
            colon == std::string_view::npos ? rest : rest.substr(colon + 2);
        return "No se puede usar" + named(path) + ": " + std::string(reason_of(reason)) + ".";
    }
    // A bare strerror text, or one after a colon ("...: Permission denied").
    if (const auto colon = what.rfind(": "); colon != std::string_view::npos) {
        const std::string_view reason = what.substr(colon + 2);
        // Only a reason found in the table is replaced. The text before the colon stays as it
        // came, and no full stop is added.
        if (reason_of(reason) != reason) {
            return std::string(what.substr(0, colon)) + ": " + std::string(reason_of(reason));
        }
    }
    if (reason_of(what) != what) {
        std::string text(reason_of(what));
        // Capitalises by ASCII arithmetic, 'p' becoming 'P'. It holds because each Spanish reason
        // in the table starts with an unaccented lower-case letter; a new entry has to do the
        // same.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        // The inserted colon joins the file name: "Permiso denegado: «a.json».", or just "Permiso
        // denegado." without one.
        return text + named(file).insert(0, file.empty() ? "" : ":") + ".";
    }
    // Text that fits no pattern is returned as it came, so a message already in Spanish passes
    // through intact.
    return std::string(what);
}

}  // namespace varnelo
