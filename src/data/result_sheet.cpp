#include "data/result_sheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>
#include <unordered_map>

#include "common/ascii_text.h"
#include "common/field_table.h"
#include "common/platform.h"
#include "data/csv_format.h"
#include "data/json_reader.h"
#include "data/result_files.h"
#include "data/result_format.h"
#include "data/safe_file.h"

namespace varnelo {
namespace {

// One past the last table index, so column_order sorts unknown names after the known ones.
constexpr std::size_t NOT_KNOWN = SHEET_COLUMNS.size();

std::size_t known_index(std::string_view name) {
    for (std::size_t i = 0; i < SHEET_COLUMNS.size(); ++i) {
        if (SHEET_COLUMNS[i].output_name == name) {
            return i;
        }
    }
    return NOT_KNOWN;
}

SheetColumn make_column(std::string name) {
    SheetColumn column;
    const std::size_t known = known_index(name);
    if (known != NOT_KNOWN) {
        column.heading = SHEET_COLUMNS[known].heading;
        column.kind = SHEET_COLUMNS[known].kind;
    } else {
        column.heading = name;
    }
    // Moved last, since the lookup and the heading of an unknown column still read `name` above.
    column.name = std::move(name);
    return column;
}

// Positions of `names` once ordered: known members by their table place, then the others as
// they came. The sort is stable, so repeated names keep their order.
std::vector<std::size_t> column_order(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorts positions rather than names, so CSV can still find each cell. An unknown name followed
    // by the table's second and first columns gives 2, 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return known_index(names[a]) < known_index(names[b]);
    });
    return order;
}

// `is_transparent`, here and in std::equal_to<>, lets `find` take a string_view without building a
// std::string for each member of each record.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using NameIndex = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

// ---- JSON: an array of objects ----

enum class ValueType { string, number, other, null };

// Receives begin_record, then a member call for each member, then end_record. The `text` may view
// a buffer that the next event overwrites, so an implementation must copy what it keeps.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    virtual void begin_record() = 0;
    virtual void member(std::string_view name, std::string_view text, ValueType type) = 0;
    virtual void end_record() = 0;
};

// Turns the scanner's events into records. Values nested inside a member are handed over as
// their compact JSON text, so nothing the file holds is dropped.
class RecordEvents final : public JsonEvents {
  public:
    explicit RecordEvents(RecordSink& sink) : sink_(sink) {}
    const std::string& error() const { return error_; }

    bool start_array() override { return open('['); }
    bool start_object() override { return open('{'); }
    bool end_array() override { return close(']'); }
    bool end_object() override { return close('}'); }

    bool key(std::string_view raw, bool escaped) override {
        // Inside a nested value the raw text is copied with its escapes as they are, so the
        // rebuilt JSON stays valid. Only names of the record's own members are decoded.
        if (!nested_counts_.empty()) {
            nested_separator();
            nested_.push_back('"');
            nested_.append(raw);
            nested_.append("\":");
            after_key_ = true;
            return true;
        }
        // Copied because the value belonging to this name comes in a later event.
        name_ = escaped ? decode_json_string(raw) : std::string(raw);
        return true;
    }

    bool string(std::string_view raw, bool escaped) override {
        if (!nested_counts_.empty()) {
            nested_value();
            nested_.push_back('"');
            nested_.append(raw);
            nested_.push_back('"');
            return true;
        }
        if (!in_record()) {
            return not_a_record();
        }
        if (escaped) {
            scratch_ = decode_json_string(raw);
            sink_.member(name_, scratch_, ValueType::string);
        } else {
            sink_.member(name_, raw, ValueType::string);
        }
        return true;
    }

    bool scalar(std::string_view text) override {
        if (!nested_counts_.empty()) {
            nested_value();
            nested_.append(text);
            return true;
        }
        if (!in_record()) {
            return not_a_record();
        }
        // The first character is enough to tell a number from a literal; true and false become
        // `other`.
        const char first = text.front();
        const ValueType type = (first == '-' || (first >= '0' && first <= '9')) ? ValueType::number
                               : text == "null"                                 ? ValueType::null
                                                                                : ValueType::other;
        sink_.member(name_, text, type);
        return true;
    }

  private:
    // `depth_` is 0 outside the array, 1 between its elements and 2 inside a record. Deeper levels
    // are counted by `nested_counts_` alone, so this stays 2 throughout a nested value.
    bool in_record() const { return depth_ == 2; }

    // The false return stops the scan, and scan_records then throws with `error_`. `elements_`
    // counts finished records: in [{}, 5] it is 1 when the 5 arrives, so the message names element
    // 2.
    bool not_a_record() {
        error_ = depth_ == 0 ? "the top-level JSON value is not an array"
                             : "element " + std::to_string(elements_ + 1) +
                                   " of the JSON array is not an object";
        return false;
    }

    bool open(char bracket) {
        // Nested levels are tested first because `depth_` is still 2 there. For the member value
        // [1,{"b":2}] the text grows as "[", "[1", "[1,{", and so on, with one counter pushed per
        // bracket.
        if (!nested_counts_.empty()) {
            nested_value();
            nested_.push_back(bracket);
            nested_counts_.push_back(0);
            return true;
        }
        if (depth_ == 0 && bracket == '[') {
            depth_ = 1;
            return true;
        }
        if (depth_ == 1 && bracket == '{') {
            depth_ = 2;
            sink_.begin_record();
            return true;
        }
        if (depth_ == 2) {
            // Replaces the text of the previous nested member and clears the key flag, so that a
            // first array value is counted properly.
            nested_.assign(1, bracket);
            nested_counts_.push_back(0);
            after_key_ = false;
            return true;
        }
        return not_a_record();
    }

    bool close(char bracket) {
        if (!nested_counts_.empty()) {
            nested_.push_back(bracket);
            nested_counts_.pop_back();
            // Only the outermost bracket completes the member; inner ones just return to the
            // counter of the level around them.
            if (nested_counts_.empty()) {
                sink_.member(name_, nested_, ValueType::other);
            }
            return true;
        }
        if (depth_ == 2) {
            sink_.end_record();
            ++elements_;
        }
        --depth_;
        return true;
    }

    void nested_separator() {
        // The test sees the count before it is raised, so the first value of a level gets no comma
        // and later ones do.
        if (nested_counts_.back()++ > 0) {
            nested_.push_back(',');
        }
    }

    void nested_value() {
        // The key has already written the comma and counted the pair. Counting its value too would
        // put a comma after the colon.
        if (after_key_) {
            after_key_ = false;
            return;
        }
        nested_separator();
    }

    RecordSink& sink_;
    int depth_ = 0;
    std::size_t elements_ = 0;
    std::string name_;
    std::string scratch_;
    std::string nested_;
    std::vector<std::size_t> nested_counts_;  // values written so far at each nested level
    bool after_key_ = false;
    std::string error_;
};

// Records reach the sink as they are scanned, so it may have received some before a later error
// throws.
void scan_records(const std::filesystem::path& path, RecordSink& sink) {
    FileReader reader(path);
    RecordEvents events(sink);
    const auto result =
        scan_json([&reader](std::string& buffer) { return reader.append_to(buffer); }, events);
    // Tested before the general failure because the reason for a stop is held by `events`, and
    // callers can tell it by its exception type.
    if (result.stopped) {
        throw NotRecordsError(events.error());
    }
    if (!result.ok()) {
        throw ResultFileError(result.error);
    }
}

// First pass over JSON: gathers the distinct member names and the record count. The type is
// ignored, so a member that is null throughout still gets a column.
class MemberCollector final : public RecordSink {
  public:
    void begin_record() override { ++records; }
    void member(std::string_view name, std::string_view, ValueType) override {
        if (seen_.find(name) == seen_.end()) {
            seen_.emplace(std::string(name), names.size());
            names.emplace_back(name);
        }
    }
    void end_record() override {}

    std::size_t records = 0;
    std::vector<std::string> names;  // in order of first appearance

  private:
    NameIndex seen_;
};

// Second pass over JSON: places each member in its layout column and passes the row on at the
// record's end. It keeps a reference to the callback, which must outlive it, and reuses one set of
// cells for all records.
class RowBuilder final : public RecordSink {
  public:
    RowBuilder(const SheetLayout& layout,
               const std::function<void(std::span<const SheetCell>)>& row)
        : cells_(layout.columns.size()), row_(row) {
        for (std::size_t i = 0; i < layout.columns.size(); ++i) {
            columns_.emplace(layout.columns[i].name, i);
        }
    }
    void begin_record() override {
        // Only the flag is reset, so an absent cell still holds an earlier record's text. Readers
        // must test `present` before using it.
        for (auto& cell : cells_) {
            cell.present = false;
        }
    }
    void member(std::string_view name, std::string_view text, ValueType type) override {
        const auto found = columns_.find(name);
        if (found == columns_.end()) {
            return;  // a column left out, or the file changed since its layout was read
        }
        SheetCell& cell = cells_[found->second];
        cell.present = type != ValueType::null;  // a later member of the same name wins
        cell.json_number = type == ValueType::number;
        cell.text.assign(text);
    }
    void end_record() override { row_(cells_); }

  private:
    NameIndex columns_;
    std::vector<SheetCell> cells_;
    const std::function<void(std::span<const SheetCell>)>& row_;
};

// ---- CSV: a heading row, then one row per record ----

bool is_json_number_text(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    // A leading zero must stand alone: "0.5" goes on to the fraction, while "007" stops after its
    // first digit and fails the final length test. Codes with leading zeros therefore remain text.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    // Leftover characters refuse the text, so "12 km" is no number though it starts with one.
    return i == text.size();
}

// Reads the file's rows; blank lines are not records.
void scan_csv(const std::filesystem::path& path, char separator,
              const std::function<void(std::span<const std::string>)>& heading,
              const std::function<void(std::span<const std::string>)>& row) {
    // The first row goes to `heading` even when it has no cells; the blank test applies only to
    // later rows.
    bool first = true;
    CsvReader reader(
        [&](std::span<const std::string> cells) {
            if (first) {
                first = false;
                heading(cells);
            } else if (!cells.empty()) {
                row(cells);
            }
            return true;
        },
        true, separator);
    read_file_chunks(path, [&](std::string_view chunk) { return reader.feed(chunk); });
    reader.finish();
}

// Cells past the heading go to columns without a name; a position without a name that never
// holds a value is left out.
SheetLayout csv_layout(const std::filesystem::path& path) {
    SheetLayout layout;
    layout.format = ResultFormat::csv;
    std::vector<std::string> names;  // by position
    std::vector<bool> has_value;     // by position
    scan_csv(
        path, csv_separator_of(path),
        [&](std::span<const std::string> cells) {
            names.assign(cells.begin(), cells.end());
            has_value.assign(cells.size(), false);
        },
        [&](std::span<const std::string> cells) {
            ++layout.records;
            if (cells.size() > names.size()) {
                names.resize(cells.size());
                has_value.resize(cells.size(), false);
            }
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (!cells[i].empty()) {
                    has_value[i] = true;
                }
            }
        });
    for (const std::size_t position : column_order(names)) {
        if (!names[position].empty() || has_value[position]) {
            layout.columns.push_back(make_column(names[position]));
            layout.csv_positions.push_back(position);
        }
    }
    return layout;
}

// A decimal written with a comma, as spreadsheets save numbers in files that part cells by ';'.
void read_decimal_comma(std::string& text) {
    // Only the first comma is replaced and the result must be a full number. "4,5" becomes "4.5";
    // "1.234,5" would become "1.234.5" and is left alone.
    const auto comma = text.find(',');
    if (comma != std::string::npos) {
        std::string dotted = text;
        dotted[comma] = '.';
        if (is_json_number_text(dotted)) {
            text = std::move(dotted);
        }
    }
}

void csv_rows(const std::filesystem::path& path, const SheetLayout& layout,
              const std::function<void(std::span<const SheetCell>)>& row) {
    // Inverts `csv_positions`. With two columns at positions 2 and 0 this becomes {1, 2, 0}, where
    // the 2 marks position 1 as left out.
    std::vector<std::size_t> column_of;  // by position; layout.columns.size() when left out
    for (std::size_t c = 0; c < layout.csv_positions.size(); ++c) {
        const std::size_t position = layout.csv_positions[c];
        if (position >= column_of.size()) {
            column_of.resize(position + 1, layout.columns.size());
        }
        column_of[position] = c;
    }
    // Found once and used twice, to split the rows and to decide whether a comma may be a decimal
    // mark.
    const char separator = csv_separator_of(path);
    std::vector<SheetCell> cells(layout.columns.size());
    scan_csv(
        path, separator, [](std::span<const std::string>) {},
        [&](std::span<const std::string> values) {
            for (auto& cell : cells) {
                cell.present = false;
            }
            // Bounds both sides: a short row leaves its last cells absent, and cells past the
            // positions in the layout are ignored.
            const std::size_t count = std::min(values.size(), column_of.size());
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t c = column_of[i];
                // An empty cell stays absent, as a JSON null does.
                if (c == cells.size() || values[i].empty()) {
                    continue;
                }
                SheetCell& cell = cells[c];
                cell.present = true;
                // The apostrophe that kept a formula-like text inert in the CSV file is not part
                // of the value; the workbook stores text as text anyway.
                cell.text.assign(unguarded_csv_text(values[i]));
                // Limited to number columns so that a comma in ordinary text is never touched.
                // With ',' as separator the text is kept as read.
                if (separator == ';' && layout.columns[c].kind == SheetValueKind::number) {
                    read_decimal_comma(cell.text);
                }
            }
            row(cells);
        });
}

// Leaves `csv` and `csv_positions` at their defaults; names alone link JSON members to columns.
SheetLayout json_layout(const std::filesystem::path& path) {
    MemberCollector collector;
    scan_records(path, collector);
    SheetLayout layout;
    layout.records = collector.records;
    for (const std::size_t i : column_order(collector.names)) {
        layout.columns.push_back(make_column(collector.names[i]));
    }
    return layout;
}

template <typename Read>
auto as_result_file_error(Read read) {
    // ResultFileError is caught first so that it passes with its own type. The general handler
    // would reduce it to its message.
    try {
        return read();
    } catch (const ResultFileError&) {
        throw;
    } catch (const std::exception& e) {
        // Unreadable files (missing, a folder, bad UTF-8 in a CSV) read as the preview says.
        throw ResultFileError(e.what());
    }
}

}  // namespace

SheetLayout read_json_sheet_layout(const std::filesystem::path& path) {
    return json_layout(path);
}

SheetLayout read_csv_sheet_layout(const std::filesystem::path& path) {
    return csv_layout(path);
}

void read_json_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                          const SheetRowHandler& row) {
    RowBuilder builder(layout, row);
    scan_records(path, builder);
}

void read_csv_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                         const SheetRowHandler& row) {
    csv_rows(path, layout, row);
}

SheetLayout read_sheet_layout(const std::filesystem::path& path) {
    SheetLayout layout = as_result_file_error([&] {
        return format_info(format_of_file_name(platform::utf8_of(path.filename())))
            .sheet_layout(path);
    });
    if (layout.records == 0) {
        throw ResultFileError(std::string(NO_RECORDS_TEXT));
    }
    return layout;
}

void read_sheet_rows(const std::filesystem::path& path, const SheetLayout& layout,
                     const std::function<void(std::span<const SheetCell>)>& row) {
    // What the caller's handler throws (a failed write) passes unchanged, never as a read error.
    std::exception_ptr handler_error;
    const std::function<void(std::span<const SheetCell>)> guarded =
        [&](std::span<const SheetCell> cells) {
            try {
                row(cells);
            } catch (...) {
                handler_error = std::current_exception();
                throw;
            }
        };
    try {
        as_result_file_error([&] {
            format_info(layout.format).sheet_rows(path, layout, guarded);
            return 0;
        });
    } catch (...) {
        if (handler_error) {
            std::rethrow_exception(handler_error);
        }
        throw;
    }
}

std::optional<double> sheet_number(const SheetCell& cell) {
    // JSON has already marked its numbers, while other text must match the JSON number grammar.
    // This keeps out "inf" and "nan", which from_chars would accept.
    if (!cell.present || !(cell.json_number || is_json_number_text(cell.text))) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = cell.text.data() + cell.text.size();
    const auto [ptr, ec] = std::from_chars(cell.text.data(), end, value);
    // Requires the whole text to be used and the value to fit a double: "1e999" is well formed but
    // out of range, so it gives no number.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace varnelo
