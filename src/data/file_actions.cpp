/*
 * Lists, previews, exports and deletes the result files of a folder. result_file_path() is the
 * step from a listed name to the path the other functions take. What depends on the format, such
 * as the preview to make or a byte-order mark at the start, is decided by the file's name through
 * format_info(). Export and deletion each hold a SaveLock on the path they change while they work.
 */
#include "data/file_actions.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/ascii_text.h"
#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/csv_format.h"
#include "data/json_format.h"
#include "data/place_index.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "data/safe_file.h"

namespace varnelo {
namespace {

std::string join_cells(std::span<const std::string> cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            line.append(" | ");
        }
        line.append(cells[i]);
    }
    return line;
}

}  // namespace

std::vector<std::string> list_result_files(const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(data_dir);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
        std::string name = platform::utf8_of(entry.path().filename());
        if (is_result_file_name(name)) {
            names.push_back(std::move(name));
        }
    }
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_bare_file_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set; read as a C string, the literal
    // would end after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::filesystem::path result_file_path(const std::filesystem::path& data_dir,
                                       std::string_view name) {
    if (!is_bare_file_name(name)) {
        throw std::invalid_argument("not a file name of the list: '" + std::string(name) + "'");
    }
    // The check above keeps the result directly inside `data_dir`: joining an absolute name would
    // drop the folder, and ".." would leave it.
    return data_dir / platform::path_from_utf8(name);
}

std::string csv_preview(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    bool truncated = false;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (lines.empty()) {
                lines.push_back(join_cells(cells));
                lines.emplace_back(utf8_length(lines.front()), '-');
                return true;
            }
            // The first two lines are the heading and its rule, so the subtraction cannot wrap.
            // With 20 rows stored the size is 22, and a 21st row sets the flag and stops the
            // reader; a file of exactly 20 rows gets no note.
            if (lines.size() - 2 == PREVIEW_CSV_ROWS) {
                truncated = true;
                return false;
            }
            lines.push_back(join_cells(cells));
            return true;
        },
        true, csv_separator_of(path));
    read_file_chunks(path, [&](std::string_view chunk) { return reader.feed(chunk); });
    // Throws when the text ends inside a quoted cell, so such a file gives an error and not a
    // partial preview.
    reader.finish();
    if (truncated) {
        lines.emplace_back("... (archivo truncado para vista previa)");
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text.push_back('\n');
        }
        text.append(lines[i]);
    }
    return text;
}

std::string json_preview(const std::filesystem::path& path) {
    return reformat_json(read_file_bytes(path));
}

std::string text_preview(const std::filesystem::path& path) {
    return format_info(format_of_file_name(platform::utf8_of(path.filename()))).text_preview(path);
}

void export_result_file(const std::filesystem::path& source,
                        const std::filesystem::path& destination) {
    const std::string raw = read_file_bytes(source);
    // Checked before the lock and the writer exist, so a source that is refused leaves the
    // destination as it was.
    if (const auto bad = find_invalid_utf8(raw)) {
        throw std::runtime_error("invalid UTF-8 at byte " + std::to_string(*bad) + " of " +
                                 platform::utf8_of(source));
    }
    std::string_view text = raw;
    const bool with_bom =
        format_info(format_of_file_name(platform::utf8_of(destination.filename()))).starts_with_bom;
    if (with_bom) {
        // Dropping a mark the source already has, before one is written below, is what makes it
        // exactly one.
        text = strip_bom(text);
    }
    const auto target = resolve_save_target(destination);
    // Taken on the same resolved path the writer gets, and declared before the writer so that it
    // is released after the writer is gone.
    const SaveLock lock(target);
    SafeFileWriter out(target);
    std::string& buffer = out.buffer();
    if (with_bom) {
        buffer.append(UTF8_BOM);
    }
    // CR LF and a lone CR both become LF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb\rc" comes out as "a\nb\nc". Skipping the LF after a CR keeps one line end from
        // becoming two, and the bound covers a CR that is the last byte.
        if (text[i] == '\r') {
            buffer.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            buffer.push_back(text[i]);
        }
    }
    out.commit();
}

void delete_result_file(const std::filesystem::path& path) {
    // Looks at the entry itself, not at what a link points to: for a link to a folder, remove()
    // deletes just the link. A real folder must be stopped here, since remove() would delete an
    // empty one.
    const auto status = std::filesystem::symlink_status(path);
    if (std::filesystem::is_directory(status)) {
        throw_file_error("cannot delete a folder:", path, EISDIR);
    }
    // A save under way ends first, so it cannot bring the file back without its index.
    const SaveLock lock(path, DELETE_PATIENCE);
    // remove() returns false when nothing was there and throws by itself on other failures.
    if (!std::filesystem::remove(path)) {
        throw_file_error("cannot delete", path, ENOENT);
    }
    // An index left behind would name content no file has, and be ignored.
    std::error_code ignored;
    // The result file is already gone, so a missing index or a failure here must not turn the
    // deletion into an error.
    std::filesystem::remove(place_index_path(path), ignored);
}

}  // namespace varnelo
