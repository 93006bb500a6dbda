#include "data/result_format.h"

#include <array>

#include "common/ascii_text.h"

namespace varnelo {

namespace {

std::set<std::string> json_known_ids(const std::filesystem::path& path, LogSink&) {
    return read_json_place_ids(path);
}

constexpr std::array<ResultFormatInfo, 2> FORMATS{{
    {ResultFormat::json, "json", ".json", &save_data_to_json, &json_known_ids},
    {ResultFormat::csv, "csv", ".csv", &save_data_to_csv, &read_csv_place_ids},
}};

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::filesystem::path data_folder(const std::filesystem::path& program_folder) {
    return program_folder / DATA_FOLDER_NAME;
}

std::span<const ResultFormatInfo> result_formats() {
    return FORMATS;
}

const ResultFormatInfo& format_info(ResultFormat format) {
    for (const auto& info : FORMATS) {
        if (info.format == format) {
            return info;
        }
    }
    return FORMATS.front();
}

std::string_view format_name(ResultFormat format) {
    return format_info(format).name;
}

std::string_view format_extension(ResultFormat format) {
    return format_info(format).extension;
}

std::optional<ResultFormat> format_from_name(std::string_view name) {
    for (const auto& info : FORMATS) {
        if (info.name == name) {
            return info.format;
        }
    }
    return std::nullopt;
}

ResultFormat format_of_file_name(std::string_view filename) {
    for (const auto& info : FORMATS) {
        if (filename.size() >= info.extension.size() &&
            ascii_iequals(filename.substr(filename.size() - info.extension.size()),
                          info.extension)) {
            return info.format;
        }
    }
    return ResultFormat::json;
}

bool is_result_file_name(std::string_view filename) {
    for (const auto& info : FORMATS) {
        if (ends_with(filename, info.extension)) {
            return true;
        }
    }
    return false;
}

bool has_format_extension(std::string_view filename, ResultFormat format) {
    return ends_with(filename, format_extension(format));
}

SaveSummary save_result_file(ResultFormat format, const std::filesystem::path& target,
                             const std::vector<BusinessData>& records, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log) {
    return format_info(format).save(target, records, fields, merge_with_existing, log);
}

std::set<std::string> load_existing_place_ids(const std::filesystem::path& data_dir,
                                              const std::string& filename, ResultFormat format,
                                              LogSink& log) {
    const auto path = data_dir / filename;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    try {
        return format_info(format).read_known_ids(path, log);
    } catch (const std::exception& e) {
        log.log(std::string("⚠️ Error leyendo archivo existente: ") + e.what());
        return {};
    }
}

}  // namespace varnelo
