#include "data/result_files.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "data/csv_format.h"
#include "data/json_format.h"
#include "data/json_reader.h"
#include "data/safe_file.h"
#include "common/utf8_text.h"

namespace varnelo {
namespace {

struct OutputCell {
    std::string text;
    bool is_number = false;
};

std::optional<OutputCell> text_cell(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    OutputCell cell;
    append_utf8_sanitized(cell.text, *value);
    return cell;
}

std::optional<OutputCell> integer_cell(const std::optional<std::int64_t>& value) {
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return OutputCell{std::to_string(*value), true};
}

std::optional<OutputCell> output_cell(const BusinessData& record, FieldKey key,
                                      const FieldSelection& fields) {
    if (!is_on(fields, key)) {
        return std::nullopt;
    }
    switch (key) {
        case FieldKey::title: {
            OutputCell cell;
            append_utf8_sanitized(cell.text, record.title);
            return cell;
        }
        case FieldKey::phone:
            return text_cell(record.phone);
        case FieldKey::website:
            return text_cell(record.website);
        case FieldKey::address:
            return text_cell(record.address);
        case FieldKey::place_id:
            return text_cell(record.place_id);
        case FieldKey::rating:
            if (!record.rating || record.rating->is_zero()) {
                return std::nullopt;
            }
            return OutputCell{record.rating->to_text(), true};
        case FieldKey::total_ratings:
            return integer_cell(record.total_ratings);
        case FieldKey::opening_hours:
            return text_cell(record.opening_hours);
        case FieldKey::price_level:
            return integer_cell(record.price_level);
        case FieldKey::email:
            return text_cell(record.email);
    }
    return std::nullopt;
}

// One record as an element of the top-level array (level 1).
void append_json_record(std::string& out, const BusinessData& record,
                        const FieldSelection& fields) {
    bool any = false;
    out.push_back('{');
    for (const auto& info : FIELD_TABLE) {
        const auto cell = output_cell(record, info.key, fields);
        if (!cell) {
            continue;
        }
        out.append(any ? ",\n" : "\n");
        any = true;
        append_indent(out, 2);
        append_json_string(out, info.output_name);
        out.append(": ");
        if (cell->is_number) {
            out.append(cell->text);
        } else {
            append_json_string(out, cell->text);
        }
    }
    if (any) {
        out.push_back('\n');
        append_indent(out, 1);
    }
    out.push_back('}');
}

void append_json_records(SafeFileWriter& out, std::size_t count,
                         const std::vector<BusinessData>& records, const FieldSelection& fields) {
    for (const auto& record : records) {
        out.buffer().append(count++ == 0 ? "\n" : ",\n");
        append_indent(out.buffer(), 1);
        append_json_record(out.buffer(), record, fields);
        out.flush_if_large();
    }
    out.buffer().append(count == 0 ? "]" : "\n]");
}

void create_parent_folder(const std::filesystem::path& filepath) {
    if (!filepath.parent_path().empty()) {
        std::filesystem::create_directories(filepath.parent_path());
    }
}

// Throws when the file cannot be examined, rather than taking it for missing and replacing it.
bool has_content(const std::filesystem::path& target) {
    return std::filesystem::exists(target) && std::filesystem::file_size(target) > 0;
}

// Writes the fresh file with `write` after keeping a copy of the unusable former one, and
// removes the copy again if the write fails, so the former file is never lost.
template <typename Write>
void replace_damaged(const std::filesystem::path& target, const std::string& reason,
                     std::string_view kind, LogSink& log, Write write) {
    const auto copy = keep_damaged_copy(target);
    try {
        write();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(copy, ec);
        throw;
    }
    log.log("⚠️ El archivo " + target.string() + " no contiene " + std::string(kind) + " (" +
            reason + "): se conserva como " + copy.string() +
            " y los nuevos datos se guardan en un archivo nuevo");
}

std::vector<std::string_view> current_heading(const FieldSelection& fields) {
    std::vector<std::string_view> heading;
    for (const auto& info : FIELD_TABLE) {
        if (is_on(fields, info.key)) {
            heading.push_back(info.output_name);
        }
    }
    return heading;
}

// Field shown in each column of `heading`, by output name; the first of repeated names wins.
template <typename Name>
std::vector<std::optional<FieldKey>> column_fields(const std::vector<Name>& heading) {
    std::vector<std::optional<FieldKey>> columns(heading.size());
    for (const auto& info : FIELD_TABLE) {
        for (std::size_t i = 0; i < heading.size(); ++i) {
            if (std::string_view(heading[i]) == info.output_name) {
                columns[i] = info.key;
                break;
            }
        }
    }
    return columns;
}

void append_csv_records(SafeFileWriter& out, const std::vector<std::optional<FieldKey>>& columns,
                        const std::vector<BusinessData>& records, const FieldSelection& fields) {
    std::vector<std::string> cells(columns.size());
    for (const auto& record : records) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            auto cell = columns[i] ? output_cell(record, *columns[i], fields) : std::nullopt;
            cells[i] = cell ? std::move(cell->text) : std::string();
        }
        append_csv_row(out.buffer(), cells);
        out.flush_if_large();
    }
}

void write_new_csv(const std::filesystem::path& target, const std::vector<BusinessData>& records,
                   const FieldSelection& fields) {
    const auto heading = current_heading(fields);
    SafeFileWriter out(target);
    out.buffer().append(UTF8_BOM);
    append_csv_row(out.buffer(), heading);
    append_csv_records(out, column_fields(heading), records, fields);
    out.commit();
}

// Rewrites a CSV file whose heading lacks columns the records need: the heading gains them at
// its end, former rows keep their cells (with empty ones in the new columns) and the records are
// placed by column name, so no cell lands under the wrong heading.
void rewrite_csv_with_columns(const std::filesystem::path& target,
                              const std::vector<std::string>& heading, std::size_t old_width,
                              bool bom, const std::vector<BusinessData>& records,
                              const FieldSelection& fields) {
    SafeFileWriter out(target);
    if (bom) {
        out.buffer().append(UTF8_BOM);
    }
    append_csv_row(out.buffer(), heading);
    bool first = true;
    std::vector<std::string> row;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (first) {
                first = false;  // the former heading, replaced above
                return true;
            }
            row.assign(cells.begin(), cells.end());
            if (!row.empty() && row.size() <= old_width) {
                row.resize(heading.size());
            }
            append_csv_row(out.buffer(), row);
            out.flush_if_large();
            return true;
        },
        false);
    read_file_chunks(target, [&](std::string_view chunk) { return reader.feed(chunk); });
    reader.finish();
    append_csv_records(out, column_fields(heading), records, fields);
    out.commit();
}

std::set<std::string> read_csv_place_ids(const std::filesystem::path& path) {
    std::set<std::string> ids;
    std::optional<std::size_t> column;
    bool first = true;
    CsvReader reader([&](std::span<const std::string> cells) {
        if (first) {
            first = false;
            // As a dictionary of the heading would: a repeated name takes the last column.
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (cells[i] == "place_id") {
                    column = i;
                }
            }
            return column.has_value();
        }
        if (*column < cells.size() && !cells[*column].empty()) {
            ids.insert(cells[*column]);
        }
        return true;
    });
    read_file_chunks(path, [&](std::string_view chunk) { return reader.feed(chunk); });
    reader.finish();
    return ids;
}

// Collects the non-empty string members "place_id" of the objects in the top-level array.
class PlaceIdCollector final : public JsonEvents {
  public:
    explicit PlaceIdCollector(std::set<std::string>& ids) : ids_(ids) {}
    const std::string& error() const { return error_; }

    bool scalar(std::string_view) override { return value(); }
    bool string(std::string_view raw, bool escaped) override {
        if (depth_ == 2 && in_object_ && wanted_ && !raw.empty()) {
            ids_.insert(escaped ? decode_json_string(raw) : std::string(raw));
        }
        return value();
    }
    bool start_object() override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array() override { return open(false); }
    bool end_array() override { return close(); }
    bool key(std::string_view raw, bool escaped) override {
        wanted_ =
            depth_ == 2 && (escaped ? decode_json_string(raw) == "place_id" : raw == "place_id");
        return true;
    }

  private:
    bool value() {
        if (depth_ == 0) {
            error_ = "the top-level JSON value is not an array";
            return false;
        }
        wanted_ = false;
        return true;
    }
    bool open(bool is_object) {
        if (depth_ == 0 && is_object) {
            return value();
        }
        if (depth_ == 1) {
            in_object_ = is_object;
        }
        wanted_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        wanted_ = false;
        return true;
    }

    std::set<std::string>& ids_;
    int depth_ = 0;
    bool in_object_ = false;
    bool wanted_ = false;
    std::string error_;
};

std::set<std::string> read_json_place_ids(const std::filesystem::path& path) {
    FileReader reader(path);
    std::set<std::string> ids;
    PlaceIdCollector collector(ids);
    const auto result =
        scan_json([&reader](std::string& buffer) { return reader.append_to(buffer); }, collector);
    if (!result.ok()) {
        throw std::runtime_error(result.stopped ? collector.error() : result.error);
    }
    return ids;
}

}  // namespace

std::optional<std::string> output_value(const BusinessData& record, FieldKey key,
                                        const FieldSelection& fields) {
    auto cell = output_cell(record, key, fields);
    if (!cell) {
        return std::nullopt;
    }
    return std::move(cell->text);
}

void save_data_to_json(const std::filesystem::path& filepath,
                       const std::vector<BusinessData>& records, const FieldSelection& fields,
                       bool merge_with_existing, LogSink& log) {
    create_parent_folder(filepath);
    const auto target = resolve_save_target(filepath);
    if (merge_with_existing && has_content(target)) {
        FileReader existing(target);
        std::size_t count = 0;
        SafeFileWriter out(target);
        out.buffer().push_back('[');
        const std::string damage = copy_json_array_elements(
            [&existing](std::string& buffer) { return existing.append_to(buffer); }, out.buffer(),
            count, [&out] { out.flush_if_large(); });
        if (damage.empty()) {
            append_json_records(out, count, records, fields);
            out.commit();
            return;
        }
        out.discard();
        replace_damaged(target, damage, "una lista JSON válida", log,
                        [&] { save_data_to_json(target, records, fields, false, log); });
        return;
    }
    SafeFileWriter out(target);
    out.buffer().push_back('[');
    append_json_records(out, 0, records, fields);
    out.commit();
}

void save_data_to_csv(const std::filesystem::path& filepath,
                      const std::vector<BusinessData>& records, const FieldSelection& fields,
                      bool merge_with_existing, LogSink& log) {
    create_parent_folder(filepath);
    const auto target = resolve_save_target(filepath);
    if (!merge_with_existing || !has_content(target)) {
        write_new_csv(target, records, fields);
        return;
    }
    // Appending goes to a copy that replaces the file at the end, so the former rows stay whole
    // whatever happens; the same pass reads the heading and checks the text ends outside quotes.
    SafeFileWriter out(target);
    std::optional<std::vector<std::string>> old_heading;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (!old_heading) {
                old_heading.emplace(cells.begin(), cells.end());
            }
            return true;
        },
        false);
    char last_byte = '\n';
    read_file_chunks(target, [&](std::string_view chunk) {
        reader.feed(chunk);
        out.write(chunk);
        last_byte = chunk.back();
        return true;
    });
    try {
        reader.finish();
    } catch (const CsvError& e) {
        out.discard();
        replace_damaged(target, e.what(), "un CSV completo", log,
                        [&] { write_new_csv(target, records, fields); });
        return;
    }
    if (!old_heading) {
        // Nothing but a byte-order mark: start the file afresh.
        out.discard();
        write_new_csv(target, records, fields);
        return;
    }
    std::vector<std::string> heading = *old_heading;
    for (const auto name : current_heading(fields)) {
        if (std::find(heading.begin(), heading.end(), name) == heading.end()) {
            heading.emplace_back(name);
        }
    }
    if (heading.size() != old_heading->size()) {
        out.discard();
        rewrite_csv_with_columns(target, heading, old_heading->size(), reader.had_bom(), records,
                                 fields);
        return;
    }
    if (last_byte != '\n' && last_byte != '\r') {
        out.write("\r\n");  // a last row without its line end must not absorb the first new one
    }
    append_csv_records(out, column_fields(heading), records, fields);
    out.commit();
}

std::set<std::string> load_existing_place_ids(const std::filesystem::path& data_dir,
                                              const std::string& filename,
                                              const std::string& output_format, LogSink& log) {
    const auto path = data_dir / filename;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    try {
        return output_format == "csv" ? read_csv_place_ids(path) : read_json_place_ids(path);
    } catch (const std::exception& e) {
        log.log(std::string("⚠️ Error leyendo archivo existente: ") + e.what());
        return {};
    }
}

}  // namespace varnelo
