#include "data/result_files.h"

#include <algorithm>
#include <compare>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/csv_format.h"
#include "data/json_format.h"
#include "data/json_reader.h"
#include "data/place_index.h"
#include "data/safe_file.h"

namespace varnelo {
namespace {

// A value ready to be written. is_number makes the JSON writer leave out the quotes and the CSV
// writer leave out the guard, so the text must then be a valid number by itself.
struct OutputCell {
    std::string text;
    bool is_number = false;
};

// A cell for each kind of record member; `part` picks the latitude (0) or the longitude (1).
std::optional<OutputCell> cell_of(const std::string& title, int) {
    OutputCell cell;
    append_utf8_sanitized(cell.text, title);
    return cell;
}

std::optional<OutputCell> cell_of(const std::optional<std::string>& value, int) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    OutputCell cell;
    append_utf8_sanitized(cell.text, *value);
    return cell;
}

std::optional<OutputCell> cell_of(const std::optional<std::int64_t>& value, int) {
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return OutputCell{std::to_string(*value), true};
}

std::optional<OutputCell> cell_of(const std::optional<Number>& value, int) {
    if (!value || value->is_zero()) {
        return std::nullopt;
    }
    return OutputCell{value->to_text(), true};
}

std::optional<OutputCell> cell_of(const std::optional<Coordinates>& value, int part) {
    // Zero is a real position here, not a missing value.
    if (!value) {
        return std::nullopt;
    }
    return OutputCell{(part == 1 ? value->longitude : value->latitude).to_text(), true};
}

std::optional<OutputCell> cell_of(const std::optional<BusinessStatus>& value, int) {
    if (!value) {
        return std::nullopt;
    }
    return OutputCell{std::string(business_status_text(*value)), false};
}

std::optional<OutputCell> output_cell(const BusinessData& record, const OutputColumn& column,
                                      const FieldSelection& fields) {
    if (!is_on(fields, column.key)) {
        return std::nullopt;
    }
    // A field of one value shows it in each of its columns; one of several, one per column.
    const auto& values = field_values(column.key).values;
    const bool one_value = values[1].journal_name.empty();
    const auto& value = values[one_value ? 0 : static_cast<std::size_t>(column.part)];
    return value_of(record, value.member,
                    [&](const auto& member) { return cell_of(member, column.part); });
}

// One record as an element of the top-level array (level 1).
void append_json_record(std::string& out, const BusinessData& record,
                        const FieldSelection& fields) {
    bool any = false;
    out.push_back('{');
    for (const auto& column : OUTPUT_COLUMNS) {
        const auto cell = output_cell(record, column, fields);
        if (!cell) {
            continue;
        }
        // Each member brings its own separator in front, so columns without a cell leave no stray
        // comma, and a record without any cell is written as {}.
        out.append(any ? ",\n" : "\n");
        any = true;
        append_indent(out, 2);
        append_json_string(out, column.name);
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

// The records a save writes, by reference, in list order.
using RecordList = std::vector<const BusinessData*>;

// The place id of record `i` as a save writes it: the one given beside it, else its own; empty
// when it has none.
std::string written_id(const std::vector<BusinessData>& records, std::span<const std::string> ids,
                       std::size_t i) {
    std::string id;
    if (i < ids.size() && !ids[i].empty()) {
        append_utf8_sanitized(id, ids[i]);
    } else if (records[i].place_id) {
        append_utf8_sanitized(id, *records[i].place_id);
    }
    return id;
}

// The records, each place id once (the first record of it) and every record without one;
// `kept_ids` gets the id of each record kept, `repeated` counts those left out.
RecordList each_place_once(const std::vector<BusinessData>& records,
                           std::span<const std::string> place_ids,
                           std::vector<std::string>& kept_ids, std::size_t& repeated) {
    RecordList list;
    list.reserve(records.size());
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string id = written_id(records, place_ids, i);
        if (!id.empty() && !taken.insert(id).second) {
            ++repeated;
            continue;
        }
        kept_ids.push_back(std::move(id));
        list.push_back(&records[i]);
    }
    return list;
}

// What a save learns of the places a file holds while it reads it.
struct FilePlaces {
    std::set<std::string> ids;   // the place_id cells
    std::set<std::string> keys;  // name and address of the records without one
    // Array elements, or CSV data rows that are not blank; not_in_file compares it with the size
    // of the index.
    std::size_t records = 0;
};

// One save of a result file with its place index: what the file and its index hold, the ids
// of the records to write, and, once written, the ids the index gains.
class IndexedSave {
  public:
    // Has to run under the lock and before the target is replaced, because the fingerprint taken
    // here stands for the former content, and the index is read against it. With a missing or
    // empty target both the fingerprint and the index ids stay unset. The records, ids and log are
    // borrowed from the caller.
    IndexedSave(const std::filesystem::path& target, const std::vector<BusinessData>& records,
                std::span<const std::string> record_ids, LogSink& log)
        : index_path_(place_index_path(target)),
          records_(records),
          record_ids_(record_ids),
          log_(log) {
        if (has_content_quietly(target)) {
            before_ = file_fingerprint(target);
            if (auto index = read_place_index(index_path_)) {
                index_ids_ = place_index_ids(std::move(*index), *before_);
            }
        }
    }

    // The merging writers fill this while they read the old file, and must be done before they
    // call not_in_file.
    FilePlaces& file() { return file_; }

    // The place id of record `i`, as it would be written; empty when it has none.
    std::string id_of(std::size_t i) const { return written_id(records_, record_ids_, i); }

    // The records whose place is not in the file as read, in list order. A place is in it when
    // the index or a place_id cell has its id, or, for the records the index cannot vouch for,
    // when a record without an id has its name and address; the index then learns its id.
    RecordList not_in_file(SaveSummary& summary) {
        const bool vouched = index_ids_ && index_ids_->size() >= file_.records;
        if (index_ids_) {
            sorted_index_.assign(index_ids_->begin(), index_ids_->end());
            std::sort(sorted_index_.begin(), sorted_index_.end());
        }
        RecordList list;
        list.reserve(records_.size());
        std::unordered_set<std::string> taken;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const BusinessData& record = records_[i];
            const std::string id = id_of(i);
            if (!id.empty() && !taken.insert(id).second) {
                ++summary.repeated;
                continue;
            }
            if (!id.empty() && (file_.ids.contains(id) || indexed(id))) {
                ++summary.left_out;
                continue;
            }
            if (!vouched && !file_.keys.empty()) {
                const auto key = name_address_key(record.title, record.address.value_or(""));
                if (!key.empty() && file_.keys.contains(key)) {
                    ++summary.left_out;
                    ++summary.same_name_and_address;
                    joined_.push_back(id);
                    continue;
                }
            }
            joined_.push_back(id);
            list.push_back(&record);
        }
        merged_ = true;
        return list;
    }

    // Every record goes into a new file, each place once.
    RecordList all_records(SaveSummary& summary) {
        joined_.clear();
        merged_ = false;
        return each_place_once(records_, record_ids_, joined_, summary.repeated);
    }

    // Puts the written file in place, its index first: the index names both the content
    // written and the one it replaces, so it fits the file whichever a kill leaves.
    void commit(SafeFileWriter& out) {
        // The callback receives the path of the finished replacement, so the fingerprint is taken
        // from the very bytes that will become the target.
        out.commit([this](const std::filesystem::path& written) { write_index(written); });
    }

  private:
    static bool has_content_quietly(const std::filesystem::path& target) {
        std::error_code ec;
        // file_size returns the largest possible value when it fails, which would pass for
        // content, hence the final test of ec. An error here only means going without the index;
        // has_content below throws instead.
        return std::filesystem::is_regular_file(target, ec) &&
               std::filesystem::file_size(target, ec) > 0 && !ec;
    }

    // Answers false until not_in_file has filled sorted_index_; write_index relies on it only for
    // merged saves, where that has happened.
    bool indexed(std::string_view id) const {
        return std::binary_search(sorted_index_.begin(), sorted_index_.end(), id);
    }

    void write_index(const std::filesystem::path& written) {
        try {
            std::vector<PlaceIndex::Version> versions;
            std::vector<std::string_view> ids;  // into the strings this save holds
            if (merged_) {
                // The index's ids and the file's own cells, each once; the records added are
                // none of these.
                if (index_ids_) {
                    ids.assign(index_ids_->begin(), index_ids_->end());
                }
                for (const auto& id : file_.ids) {
                    if (!id.empty() && !indexed(id)) {
                        ids.push_back(id);
                    }
                }
                if (before_) {
                    versions.push_back({*before_, ids.size()});
                }
            }
            std::unordered_set<std::string_view> added;
            for (const auto& id : joined_) {
                if (!id.empty() && added.insert(id).second) {
                    ids.push_back(id);
                }
            }
            versions.push_back({file_fingerprint(written), ids.size()});
            SafeFileWriter out(index_path_);
            out.write(place_index_text(versions, ids));
            out.commit();
        } catch (const std::exception& e) {
            // The former index names the former content only: readers then fall back to the
            // file's own ids, and the next save writes the index again.
            log_.log(std::string("⚠️ No se pudo guardar el índice de place_id: ") + e.what());
        }
    }

    std::filesystem::path index_path_;
    // Held by reference, like the log and the ids behind the span, so a save must not outlive the
    // call that supplied them.
    const std::vector<BusinessData>& records_;
    std::span<const std::string> record_ids_;
    LogSink& log_;
    // Fingerprint of the content about to be replaced; unset when there was none.
    std::optional<FileFingerprint> before_;
    // Unset when there is no index to use, which is not the same as an index without ids.
    std::optional<std::vector<std::string>> index_ids_;
    FilePlaces file_;
    std::vector<std::string_view> sorted_index_;  // the index's ids, for lookups
    bool merged_ = false;
    // Ids of the records taken, with an empty entry for one that has none, plus the ids of records
    // matched by name and address.
    std::vector<std::string> joined_;
};

// `count` is the number of elements already in the array: a fresh file passes 0, while a merge
// over 3 elements passes 3 so that the first new one starts with a comma. It also writes the
// closing bracket, so it must be called exactly once per file, even with no records to add.
void append_json_records(SafeFileWriter& out, std::size_t count, const RecordList& records,
                         const FieldSelection& fields) {
    for (const auto* record : records) {
        out.buffer().append(count++ == 0 ? "\n" : ",\n");
        append_indent(out.buffer(), 1);
        append_json_record(out.buffer(), *record, fields);
        out.flush_if_large();
    }
    out.buffer().append(count == 0 ? "]" : "\n]");
}

void create_parent_folder(const std::filesystem::path& filepath) {
    // A bare file name has an empty parent path, which names no folder to create.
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
    log.log("⚠️ El archivo " + platform::utf8_of(target) + " no contiene " + std::string(kind) +
            " (" + reason + "): se conserva como " + platform::utf8_of(copy) +
            " y los nuevos datos se guardan en un archivo nuevo");
}

// The names follow the order of OUTPUT_COLUMNS, which fixes the column order of new files, and the
// views point at the names stored there.
std::vector<std::string_view> current_heading(const FieldSelection& fields) {
    std::vector<std::string_view> heading;
    for (const auto& column : OUTPUT_COLUMNS) {
        if (is_on(fields, column.key)) {
            heading.push_back(column.name);
        }
    }
    return heading;
}

// What each column of `heading` shows, by output name; the first of repeated names wins.
template <typename Name>
std::vector<std::optional<OutputColumn>> column_fields(const std::vector<Name>& heading) {
    // A heading that matches no output column stays unset. append_csv_records writes blanks under
    // it, so columns added by hand keep their place.
    std::vector<std::optional<OutputColumn>> columns(heading.size());
    for (const auto& column : OUTPUT_COLUMNS) {
        for (std::size_t i = 0; i < heading.size(); ++i) {
            if (std::string_view(heading[i]) == column.name) {
                columns[i] = column;
                // Stopping at the first match leaves a repeated heading unset, so the value is
                // written once per row.
                break;
            }
        }
    }
    return columns;
}

// The column so named, as a dictionary of the heading would: the last one.
std::optional<std::size_t> named_column(std::span<const std::string> heading,
                                        std::string_view name) {
    std::optional<std::size_t> column;
    for (std::size_t i = 0; i < heading.size(); ++i) {
        if (heading[i] == name) {
            column = i;
        }
    }
    return column;
}

// The column holding place ids.
std::optional<std::size_t> place_id_column(std::span<const std::string> heading) {
    return named_column(heading, "place_id");
}

void append_csv_records(SafeFileWriter& out,
                        const std::vector<std::optional<OutputColumn>>& columns,
                        const RecordList& records, const FieldSelection& fields, char separator) {
    std::vector<std::string> cells(columns.size());
    for (const auto* record : records) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // A column present in the file but switched off for this save also ends up blank,
            // because output_cell checks the selection.
            auto cell = columns[i] ? output_cell(*record, *columns[i], fields) : std::nullopt;
            if (!cell) {
                cells[i].clear();
            } else if (cell->is_number) {
                cells[i] = std::move(cell->text);
            } else {
                // Text is guarded, and the readers undo that with unguarded_csv_text; a comparison
                // of ids has to use the unguarded form.
                cells[i] = guarded_csv_text(cell->text);
            }
        }
        append_csv_row(out.buffer(), cells, separator);
        out.flush_if_large();
    }
}

SaveSummary write_new_csv(const std::filesystem::path& target, const FieldSelection& fields,
                          IndexedSave& save) {
    const auto heading = current_heading(fields);
    SafeFileWriter out(target);
    out.buffer().append(UTF8_BOM);
    append_csv_row(out.buffer(), heading);
    SaveSummary summary;
    const RecordList records = save.all_records(summary);
    append_csv_records(out, column_fields(heading), records, fields, ',');
    save.commit(out);
    summary.records_in_file = records.size();
    return summary;
}

// Rewrites a CSV file whose heading lacks columns the records need, under `heading` (the former
// one, possibly widened, then the new names): former rows keep their cells where they were, with
// empty ones up to the new width, and the records are placed by column name.
void rewrite_csv_with_columns(const std::filesystem::path& target,
                              const std::vector<std::string>& heading, char separator, bool bom,
                              const RecordList& records, const FieldSelection& fields,
                              IndexedSave& save) {
    // Reads the target again while writing its replacement. The caller has already discarded the
    // writer it had open for the same target.
    SafeFileWriter out(target);
    if (bom) {
        out.buffer().append(UTF8_BOM);
    }
    append_csv_row(out.buffer(), heading, separator);
    bool first = true;
    std::vector<std::string> row;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (first) {
                first = false;  // the former heading, replaced above
                return true;
            }
            row.assign(cells.begin(), cells.end());
            // A blank line stays blank instead of turning into a row of empty cells. Any other row
            // is padded: 5 cells under a heading of 8 gain 3 empty ones. The caller makes the
            // heading at least as wide as the widest row, so resize never cuts a cell.
            if (!row.empty()) {
                row.resize(heading.size());
            }
            // Cells go back as they were read, guard included, so nothing is guarded twice.
            append_csv_row(out.buffer(), row, separator);
            out.flush_if_large();
            return true;
        },
        false, separator);
    read_file_chunks(target, [&](std::string_view chunk) { return reader.feed(chunk); });
    reader.finish();
    append_csv_records(out, column_fields(heading), records, fields, separator);
    save.commit(out);
}

}  // namespace

std::set<std::string> read_csv_place_ids(const std::filesystem::path& path, LogSink& log) {
    std::set<std::string> ids;
    std::optional<std::size_t> column;
    bool first = true;
    std::size_t bad_rows = 0;
    std::size_t first_bad_row = 0;
    std::size_t row_number = 0;
    // Checked row by row, so one bad byte costs its row and not every id of the file.
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            ++row_number;
            if (first) {
                first = false;
                column = place_id_column(cells);
                return column.has_value();
            }
            for (const auto& cell : cells) {
                if (find_invalid_utf8(cell)) {
                    if (bad_rows++ == 0) {
                        first_bad_row = row_number;
                    }
                    return true;
                }
            }
            if (*column < cells.size() && !cells[*column].empty()) {
                ids.emplace(unguarded_csv_text(cells[*column]));
            }
            return true;
        },
        false, csv_separator_of(path));
    read_file_chunks(path, [&](std::string_view chunk) { return reader.feed(chunk); });
    reader.finish();
    if (bad_rows == 1) {
        log.log("⚠️ La fila " + std::to_string(first_bad_row) + " de " +
                platform::utf8_of(path) +
                " no es texto UTF-8 válido: se omite al buscar duplicados");
    } else if (bad_rows > 1) {
        log.log("⚠️ " + std::to_string(bad_rows) + " filas de " + platform::utf8_of(path) +
                " no son texto UTF-8 válido (la primera, la fila " + std::to_string(first_bad_row) +
                "): se omiten al buscar duplicados");
    }
    return ids;
}

namespace {

// Collects from the objects of the top-level array their non-empty string members "place_id"
// and, when asked, the name and address of those without one.
class PlaceIdCollector final : public JsonEvents {
  public:
    // With `keys` left null only ids are collected, as read_json_place_ids needs; a merge passes
    // both sets.
    PlaceIdCollector(std::set<std::string>& ids, std::set<std::string>* keys = nullptr)
        : ids_(ids), keys_(keys) {}
    const std::string& error() const { return error_; }

    bool scalar(std::string_view) override { return value(); }
    bool string(std::string_view raw, bool escaped) override {
        // Depth 2 inside an object means a direct member of an array element. In [{"place_id":
        // "x", "extra": {"place_id": "y"}}] the collector takes x and ignores y, which sits at
        // depth 3. An empty string is skipped, so it counts as having no id.
        if (depth_ == 2 && in_object_ && wanted_ != Member::none && !raw.empty()) {
            std::string text = escaped ? decode_json_string(raw) : std::string(raw);
            switch (wanted_) {
                case Member::place_id:
                    has_id_ = true;
                    ids_.insert(std::move(text));
                    break;
                case Member::title:
                    title_ = std::move(text);
                    break;
                case Member::address:
                    address_ = std::move(text);
                    break;
                case Member::none:
                    break;
            }
        }
        return value();
    }
    bool start_object() override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array() override { return open(false); }
    bool end_array() override { return close(); }
    bool key(std::string_view raw, bool escaped) override {
        wanted_ = Member::none;
        if (depth_ == 2) {
            const auto is = [&](std::string_view name) {
                return escaped ? decode_json_string(raw) == name : raw == name;
            };
            if (is("place_id")) {
                wanted_ = Member::place_id;
            } else if (keys_ != nullptr && is("titulo")) {
                wanted_ = Member::title;
            } else if (keys_ != nullptr && is("direccion")) {
                wanted_ = Member::address;
            }
        }
        return true;
    }

  private:
    enum class Member { none, place_id, title, address };

    // Ends each scalar or string. At depth 0 the document is a bare value, and returning false
    // stops the scan with error_ set; elsewhere wanted_ is cleared, because a key applies to one
    // value only.
    bool value() {
        if (depth_ == 0) {
            error_ = "the top-level JSON value is not an array";
            return false;
        }
        wanted_ = Member::none;
        return true;
    }
    bool open(bool is_object) {
        // A top-level object is refused in the same way as a bare value.
        if (depth_ == 0 && is_object) {
            return value();
        }
        // At depth 1 a new element of the top-level array begins, so whatever the previous one
        // left is cleared. An element that is itself an array turns in_object_ off, and its
        // strings are ignored.
        if (depth_ == 1) {
            in_object_ = is_object;
            has_id_ = false;
            title_.clear();
            address_.clear();
        }
        wanted_ = Member::none;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        wanted_ = Member::none;
        // The depth has already been lowered, so 1 means an element has just ended. The key is
        // built here and not earlier because members may come in any order, and an id may follow
        // the title and address.
        if (depth_ == 1 && in_object_ && keys_ != nullptr && !has_id_) {
            if (auto key = name_address_key(title_, address_); !key.empty()) {
                keys_->insert(std::move(key));
            }
        }
        return true;
    }

    std::set<std::string>& ids_;
    std::set<std::string>* keys_;
    // Containers open at the moment: 1 inside the top-level array, 2 inside one of its elements.
    int depth_ = 0;
    bool in_object_ = false;
    Member wanted_ = Member::none;
    bool has_id_ = false;
    std::string title_;
    std::string address_;
    std::string error_;
};

}  // namespace

std::set<std::string> read_json_place_ids(const std::filesystem::path& path) {
    FileReader reader(path);
    std::set<std::string> ids;
    PlaceIdCollector collector(ids);
    const auto result =
        scan_json([&reader](std::string& buffer) { return reader.append_to(buffer); }, collector);
    // `stopped` tells a refusal by the collector, which has its own message, from malformed JSON
    // described by the scanner. Either way the ids gathered so far are not returned, unlike the
    // CSV reader, which skips bad rows.
    if (!result.ok()) {
        throw std::runtime_error(result.stopped ? collector.error() : result.error);
    }
    return ids;
}

namespace {

SaveSummary write_json(const std::filesystem::path& target,
                       const std::vector<BusinessData>& records, const FieldSelection& fields,
                       bool merge_with_existing, IndexedSave& save, LogSink& log) {
    SaveSummary summary;
    if (merge_with_existing && has_content(target)) {
        std::optional<FileReader> existing(std::in_place, target);
        std::size_t count = 0;
        PlaceIdCollector collector(save.file().ids, &save.file().keys);
        SafeFileWriter out(target);
        out.buffer().push_back('[');
        const std::string damage = copy_json_array_elements(
            [&existing](std::string& buffer) { return existing->append_to(buffer); }, out.buffer(),
            count, [&out] { out.flush_if_large(); }, &collector);
        // Read whole: let go of it before it is replaced (Windows replaces no open file).
        existing.reset();
        if (damage.empty()) {
            save.file().records = count;
            const RecordList kept = save.not_in_file(summary);
            append_json_records(out, count, kept, fields);
            save.commit(out);
            summary.records_in_file = count + kept.size();
            return summary;
        }
        out.discard();
        replace_damaged(target, damage, "una lista JSON válida", log,
                        [&] { summary = write_json(target, records, fields, false, save, log); });
        return summary;
    }
    SafeFileWriter out(target);
    out.buffer().push_back('[');
    const RecordList written = save.all_records(summary);
    append_json_records(out, 0, written, fields);
    save.commit(out);
    summary.records_in_file = written.size();
    return summary;
}

// Gives an empty view for an absent column or a short row. Otherwise the view refers to the row's
// own text and has to be used before the next row is read.
std::string_view cell_at(std::span<const std::string> cells, std::optional<std::size_t> column) {
    return column && *column < cells.size() ? unguarded_csv_text(cells[*column])
                                            : std::string_view();
}

SaveSummary write_csv(const std::filesystem::path& target, const FieldSelection& fields,
                      bool merge_with_existing, IndexedSave& save, LogSink& log) {
    if (!merge_with_existing || !has_content(target)) {
        return write_new_csv(target, fields, save);
    }
    // New rows must use the separator the file already has, or they would be read as a single
    // cell.
    const char separator = csv_separator_of(target);
    // Appending goes to a copy that replaces the file at the end, so the former rows stay whole
    // whatever happens; the same pass reads the heading, the ids and the widest row, and checks
    // the text ends outside quotes.
    SafeFileWriter out(target);
    std::optional<std::vector<std::string>> old_heading;
    std::optional<std::size_t> id_column;
    std::optional<std::size_t> title_column;
    std::optional<std::size_t> address_column;
    FilePlaces& places = save.file();
    std::size_t data_rows = 0;
    std::size_t widest = 0;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (!old_heading) {
                old_heading.emplace(cells.begin(), cells.end());
                id_column = place_id_column(cells);
                title_column = named_column(cells, "titulo");
                address_column = named_column(cells, "direccion");
                return true;
            }
            if (cells.empty()) {
                return true;  // a blank line holds no place
            }
            ++data_rows;
            widest = std::max(widest, cells.size());
            // A row gives either its id or, lacking one, its name and address, never both; the ids
            // are unguarded so that they compare equal to those of the records.
            if (id_column && *id_column < cells.size() && !cells[*id_column].empty()) {
                places.ids.emplace(unguarded_csv_text(cells[*id_column]));
            } else if (auto key = name_address_key(cell_at(cells, title_column),
                                                   cell_at(cells, address_column));
                       !key.empty()) {
                places.keys.insert(std::move(key));
            }
            return true;
        },
        false, separator);
    char last_byte = '\n';
    read_file_chunks(target, [&](std::string_view chunk) {
        reader.feed(chunk);
        // The raw bytes are copied, not the parsed cells, so the former rows keep their quoting
        // and line ends. Returning true whatever the reader says keeps the copy complete.
        out.write(chunk);
        last_byte = chunk.back();
        return true;
    });
    // finish() throws when the text ends inside quotes. Rows appended after that would become part
    // of the open cell, so the file is handled as damaged.
    try {
        reader.finish();
    } catch (const CsvError& e) {
        out.discard();
        SaveSummary summary;
        replace_damaged(target, e.what(), "un CSV completo", log,
                        [&] { summary = write_new_csv(target, fields, save); });
        return summary;
    }
    if (!old_heading) {
        // Nothing but a byte-order mark: start the file afresh.
        out.discard();
        return write_new_csv(target, fields, save);
    }
    // Blank lines are not in this count, which keeps it comparable with the number of ids in the
    // index.
    places.records = data_rows;
    SaveSummary summary;
    const RecordList kept = save.not_in_file(summary);
    summary.records_in_file = data_rows + kept.size();
    std::vector<std::string> heading = *old_heading;
    std::vector<std::string> missing;
    for (const auto name : current_heading(fields)) {
        if (std::find(heading.begin(), heading.end(), name) == heading.end()) {
            missing.emplace_back(name);
        }
    }
    if (!missing.empty()) {
        // Cells beyond the heading (a row edited by hand) stay where they are, under columns
        // without a name; the new columns start after the widest row, so no cell ever ends up
        // under a heading it was not written for, nor is taken for a place id later.
        heading.resize(std::max(heading.size(), widest));
        heading.insert(heading.end(), missing.begin(), missing.end());
        // This replacement already contains the old heading, so it is dropped, and the file is
        // read again under the new one.
        out.discard();
        rewrite_csv_with_columns(target, heading, separator, reader.had_bom(), kept, fields, save);
        return summary;
    }
    if (last_byte != '\n' && last_byte != '\r') {
        out.write("\r\n");  // a last row without its line end must not absorb the first new one
    }
    // The columns are looked up in the file's own heading, so new cells follow its order even
    // where it differs from that of OUTPUT_COLUMNS.
    append_csv_records(out, column_fields(heading), kept, fields, separator);
    save.commit(out);
    return summary;
}

// Saves `target` under its lock, with the lines a save logs besides its errors.
template <typename Write>
SaveSummary locked_save(const std::filesystem::path& filepath,
                        const std::vector<BusinessData>& records,
                        std::span<const std::string> place_ids, LogSink& log, Write write) {
    create_parent_folder(filepath);
    const auto target = resolve_save_target(filepath);
    SaveLock lock(target, SaveLock::DEFAULT_PATIENCE, [&] {
        log.log("⏳ Otra ejecución está guardando " + platform::utf8_of(target) +
                ": se espera a que termine");
    });
    remove_leftover_replacements(place_index_path(target));
    IndexedSave save(target, records, place_ids, log);
    const SaveSummary summary = write(target, save);
    if (const auto by_id = summary.left_out - summary.same_name_and_address; by_id > 0) {
        log.log("ℹ️ " + std::to_string(by_id) + " negocios ya estaban en " +
                platform::utf8_of(target) + " (guardados por otra ejecución): no se repiten");
    }
    if (summary.repeated > 0) {
        log.log("ℹ️ " + std::to_string(summary.repeated) +
                " registros repetidos (el mismo place_id): se guarda solo el primero");
    }
    if (summary.same_name_and_address > 0) {
        log.log("ℹ️ " + std::to_string(summary.same_name_and_address) +
                " negocios ya estaban en " + platform::utf8_of(target) +
                " con el mismo nombre y dirección: no se repiten");
    }
    return summary;
}

}  // namespace

SaveSummary save_data_to_json(const std::filesystem::path& filepath,
                              const std::vector<BusinessData>& records,
                              const FieldSelection& fields, bool merge_with_existing,
                              LogSink& log) {
    // With no separate ids, each record's own place_id is used.
    return save_data_to_json(filepath, records, {}, fields, merge_with_existing, log);
}

SaveSummary save_data_to_json(const std::filesystem::path& filepath,
                              const std::vector<BusinessData>& records,
                              std::span<const std::string> place_ids, const FieldSelection& fields,
                              bool merge_with_existing, LogSink& log) {
    return locked_save(filepath, records, place_ids, log,
                       [&](const std::filesystem::path& target, IndexedSave& save) {
                           return write_json(target, records, fields, merge_with_existing, save,
                                             log);
                       });
}

SaveSummary save_data_to_csv(const std::filesystem::path& filepath,
                             const std::vector<BusinessData>& records, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log) {
    return save_data_to_csv(filepath, records, {}, fields, merge_with_existing, log);
}

SaveSummary save_data_to_csv(const std::filesystem::path& filepath,
                             const std::vector<BusinessData>& records,
                             std::span<const std::string> place_ids, const FieldSelection& fields,
                             bool merge_with_existing, LogSink& log) {
    return locked_save(filepath, records, place_ids, log,
                       [&](const std::filesystem::path& target, IndexedSave& save) {
                           // The records are not passed on because `save` already holds them.
                           return write_csv(target, fields, merge_with_existing, save, log);
                       });
}

std::filesystem::path save_recovery_file(const std::filesystem::path& folder,
                                         const std::vector<BusinessData>& records,
                                         const FieldSelection& fields,
                                         std::span<const std::string> place_ids) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "varnelo-recuperado-%Y%m%d-%H%M%S", &local);
    const auto name_for = [&](int attempt) {
        return folder /
               platform::path_from_utf8(
                   std::string(stamp) +
                   (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".json");
    };
    std::vector<std::string> ids;
    std::size_t repeated = 0;
    SafeFileWriter out(name_for(1));
    out.buffer().push_back('[');
    append_json_records(out, 0, each_place_once(records, place_ids, ids, repeated), fields);
    return out.commit_as_new(name_for);
}

// Reads the first row once with each separator and keeps the reading that makes more sense. For
// titulo;direccion;place_id, ';' finds 3 known names in 3 cells and ',' finds none in 1 cell, so
// ';' wins.
char detect_csv_separator(std::string_view start) {
    struct Reading {
        std::size_t known = 0;
        std::size_t cells = 0;
        // The default comparison follows the order of the members: known names decide, and the
        // number of cells only breaks a tie. Swapping the two fields would change the result.
        auto operator<=>(const Reading&) const = default;
    };
    const auto read_heading = [start](char separator) {
        Reading reading;
        CsvReader reader(
            [&](std::span<const std::string> cells) {
                reading.cells = cells.size();
                for (const auto& cell : cells) {
                    for (const auto& column : OUTPUT_COLUMNS) {
                        reading.known += cell == column.name;
                    }
                }
                // Stops after the first row, since the heading is all that is judged.
                return false;
            },
            false, separator);
        try {
            reader.feed(start);
            // `start` may end before the first line does; finish() closes that last row so that it
            // is judged too.
            reader.finish();
        } catch (const CsvError&) {
            // A first row cut inside quotes: judged by what was read.
        }
        return reading;
    };
    // ';' has to be strictly better, so a tie, such as a heading with a single column, gives ','.
    return read_heading(';') > read_heading(',') ? ';' : ',';
}

char csv_separator_of(const std::filesystem::path& path) {
    FileReader reader(path);
    std::string start;
    // A single read is enough for the heading in general; a longer one is judged by the part that
    // was read.
    reader.append_to(start);
    return detect_csv_separator(start);
}

}  // namespace varnelo
