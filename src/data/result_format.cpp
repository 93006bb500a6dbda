#include "data/result_format.h"

#include "common/ascii_text.h"
#include "common/error_text.h"
#include "common/platform.h"
#include "data/place_index.h"

namespace varnelo {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool ends_with_any_case(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           ascii_iequals(text.substr(text.size() - tail.size()), tail);
}

}  // namespace

std::filesystem::path data_folder(const std::filesystem::path& program_folder) {
    return program_folder / platform::path_from_utf8(DATA_FOLDER_NAME);
}

std::span<const ResultFormatInfo> result_formats() {
    // The table lists them first.
    static const std::size_t count = [] {
        std::size_t n = 0;
        while (n < format_table().size() && format_table()[n].written_by_runs) {
            ++n;
        }
        return n;
    }();
    return format_table().first(count);
}

const ResultFormatInfo& format_info(ResultFormat format) {
    for (const auto& info : format_table()) {
        if (info.format == format) {
            return info;
        }
    }
    return format_table().front();
}

std::string_view format_name(ResultFormat format) {
    return format_info(format).name;
}

std::string_view format_extension(ResultFormat format) {
    return format_info(format).extension;
}

std::optional<ResultFormat> format_from_name(std::string_view name) {
    for (const auto& info : result_formats()) {
        if (info.name == name) {
            return info.format;
        }
    }
    return std::nullopt;
}

std::string format_names(std::string_view separator, std::string_view last_separator) {
    const auto formats = result_formats();
    std::string text;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) {
            text.append(i + 1 == formats.size() ? last_separator : separator);
        }
        text.append(formats[i].name);
    }
    return text;
}

ResultFormat format_of_file_name(std::string_view filename) {
    for (const auto& info : result_formats()) {
        if (ends_with_any_case(filename, info.extension)) {
            return info.format;
        }
    }
    return DEFAULT_RESULT_FORMAT;
}

bool is_result_file_name(std::string_view filename) {
    for (const auto& info : result_formats()) {
        if (ends_with(filename, info.extension)) {
            return true;
        }
    }
    return false;
}

bool has_format_extension(std::string_view filename, ResultFormat format) {
    return ends_with(filename, format_extension(format));
}

std::optional<ResultFormat> format_of_extension(std::string_view filename) {
    for (const auto& info : format_table()) {
        if (ends_with_any_case(filename, info.extension)) {
            return info.format;
        }
    }
    return std::nullopt;
}

SaveSummary save_result_file(ResultFormat format, const std::filesystem::path& target,
                             const std::vector<BusinessData>& records, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log,
                             std::span<const std::string> place_ids) {
    return format_info(format).save(target, records, place_ids, fields, merge_with_existing, log);
}

std::set<std::string> load_existing_place_ids(const std::filesystem::path& data_dir,
                                              const std::string& filename, ResultFormat format,
                                              LogSink& log) {
    const auto path = data_dir / platform::path_from_utf8(filename);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    std::set<std::string> ids;
    try {
        ids = format_info(format).read_known_ids(path, log);
    } catch (const std::exception& e) {
        log.log("⚠️ Error leyendo archivo existente: " + spanish_error(e.what(), filename));
        return {};
    }
    // Saves write the index beside the file a symbolic link names.
    std::error_code link_error;
    const auto real = std::filesystem::is_symlink(std::filesystem::symlink_status(path, link_error))
                          ? std::filesystem::canonical(path, link_error)
                          : path;
    const auto index_path = place_index_path(link_error ? path : real);
    if (auto index = read_place_index(index_path)) {
        std::optional<std::vector<std::string>> indexed;
        try {
            indexed = place_index_ids(std::move(*index), file_fingerprint(path));
        } catch (const std::exception&) {
            // Read a moment ago: taken as an index that does not fit.
        }
        if (indexed) {
            ids.insert(std::make_move_iterator(indexed->begin()),
                       std::make_move_iterator(indexed->end()));
        } else {
            log.log("ℹ️ El índice de place_id de " + filename +
                    " no corresponde al archivo (cambiado fuera del programa): se usan los "
                    "place_id del propio archivo");
        }
    }
    return ids;
}

}  // namespace varnelo
