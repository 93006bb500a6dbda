/*
 * Writes CSV rows and reads them back from input that arrives in pieces of any size. On the
 * writing side, cells are quoted only where needed, and text a spreadsheet would run as a formula
 * can be guarded with an apostrophe. CsvReader is a state machine: feed passes each piece to take,
 * which picks a step by the current state, and each finished row goes to the handler, which can
 * stop the reading. Everything needed to go on lives in the members, so a piece may end anywhere.
 * finish must be called after the last piece to deliver a row without a line break.
 */
#include "data/csv_format.h"

#include <cstring>

#include "common/utf8_text.h"

namespace varnelo {
namespace {

void append_cell(std::string& out, std::string_view cell, char separator) {
    // The array has no terminating null, so its size is passed along explicitly.
    const char special[] = {separator, '"', '\r', '\n'};
    if (cell.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    // A quote inside a quoted cell is doubled: a"b is written as "a""b".
    for (const char c : cell) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

template <typename Cell>
void append_row(std::string& out, std::span<const Cell> cells, char separator) {
    // A lone empty cell would leave a blank line, which CsvReader reports as a row without cells;
    // the quotes keep the two apart.
    if (cells.size() == 1 && std::string_view(cells[0]).empty()) {
        out.append("\"\"\r\n");
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out.push_back(separator);
        }
        append_cell(out, cells[i], separator);
    }
    out.append("\r\n");
}

}  // namespace

void append_csv_row(std::string& out, std::span<const std::string_view> cells, char separator) {
    append_row(out, cells, separator);
}

void append_csv_row(std::string& out, std::span<const std::string> cells, char separator) {
    append_row(out, cells, separator);
}

bool looks_like_formula(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    switch (text.front()) {
        case '=':
        case '@':
        case '\t':
        case '\r':
            return true;
        case '+':
        // A sign followed by a digit or a blank is ordinary text, so "+34 612" and "- nota" pass,
        // while "+SUM(A1)" counts as a formula. A sign alone does not.
        case '-': {
            if (text.size() == 1) {
                return false;
            }
            const char next = text[1];
            return !(next >= '0' && next <= '9') && next != ' ' && next != '\t';
        }
        default:
            return false;
    }
}

std::string guarded_csv_text(std::string_view text) {
    std::string cell;
    if (looks_like_formula(text)) {
        cell.reserve(text.size() + 1);
        cell.push_back('\'');
    }
    cell.append(text);
    return cell;
}

// The apostrophe goes only if the rest would have been guarded: "'=A1" becomes "=A1", but "'tis"
// stays whole.
std::string_view unguarded_csv_text(std::string_view cell) {
    if (cell.starts_with('\'') && looks_like_formula(cell.substr(1))) {
        cell.remove_prefix(1);
    }
    return cell;
}

CsvReader::CsvReader(RowHandler handler, bool check_utf8, char separator)
    : handler_(std::move(handler)), check_utf8_(check_utf8), separator_(separator) {}

// Only the count moves. The strings in `cells_` are reused from row to row, which saves
// allocations and is why start_cell clears them.
void CsvReader::end_cell() {
    ++cell_count_;
}

void CsvReader::end_row() {
    // The view covers this row's cells only, not leftovers of a longer earlier row. Later rows
    // overwrite the strings, so the handler must copy what it wants to keep.
    const std::span<const std::string> cells(cells_.data(), cell_count_);
    if (check_utf8_) {
        for (const auto& cell : cells) {
            if (find_invalid_utf8(cell)) {
                throw CsvError("invalid UTF-8 in row " + std::to_string(rows_ + 1));
            }
        }
    }
    ++rows_;
    if (!handler_(cells)) {
        stopped_ = true;
    }
    cell_count_ = 0;
}

bool CsvReader::feed(std::string_view chunk) {
    if (!bom_checked_ && !take_byte_order_mark(chunk)) {
        return !stopped_;
    }
    std::size_t i = 0;
    while (i < chunk.size() && !stopped_) {
        i = take(chunk, i);
    }
    return !stopped_;
}

// True when the rest of `chunk` can be parsed, false while the mark is undecided or once the
// handler has stopped the reading.
bool CsvReader::take_byte_order_mark(std::string_view& chunk) {
    // The mark may arrive split across pieces.
    while (!chunk.empty() && bom_bytes_seen_ < UTF8_BOM.size() &&
           chunk.front() == UTF8_BOM[bom_bytes_seen_]) {
        chunk.remove_prefix(1);
        ++bom_bytes_seen_;
    }
    if (bom_bytes_seen_ == UTF8_BOM.size()) {
        bom_checked_ = had_bom_ = true;
        return true;
    }
    if (chunk.empty()) {
        return false;  // still undecided
    }
    bom_checked_ = true;
    if (bom_bytes_seen_ > 0) {
        // Not a mark after all: those bytes are text.
        const std::string partial(UTF8_BOM.substr(0, bom_bytes_seen_));
        // `bom_checked_` is already set, so this nested call goes straight to parsing and the
        // held-back bytes come before the rest of the chunk.
        return feed(partial);
    }
    return true;
}

std::size_t CsvReader::take(std::string_view chunk, std::size_t i) {
    // The steps below index `cells_[cell_count_]`, so its string must exist before a cell starts.
    if (cell_count_ == cells_.size() &&
        (state_ == State::start_row || state_ == State::start_cell)) {
        cells_.emplace_back();
    }
    const char c = chunk[i];
    switch (state_) {
        // CR LF counts as one line end even when split between two pieces. Any other character is
        // left for the new row; the changed state keeps the loop from standing still.
        case State::after_cr:
            state_ = State::start_row;
            return c == '\n' ? i + 1 : i;
        case State::start_row:
        case State::start_cell:
            return start_cell(c, i);
        case State::in_cell:
            return take_plain_text(chunk, i);
        case State::in_quotes:
            return take_quoted_text(chunk, i);
        case State::quote_in_quotes:
            if (c == '"') {
                cells_[cell_count_].push_back('"');
                state_ = State::in_quotes;
                return i + 1;
            }
            state_ = State::in_cell;  // text after a closing quote stays in the cell
            return i;
    }
    return i;
}

std::size_t CsvReader::start_cell(char c, std::size_t i) {
    // Only at the start of a row is a line break a blank line. After a separator it closes an
    // empty last cell, so "a," gives two cells.
    if ((c == '\r' || c == '\n') && state_ == State::start_row) {
        end_row();  // a blank line: a row without cells
        state_ = c == '\r' ? State::after_cr : State::start_row;
        return i + 1;
    }
    cells_[cell_count_].clear();
    if (c == '"') {
        state_ = State::in_quotes;
        return i + 1;
    }
    state_ = State::in_cell;
    // The character is not consumed, so a separator here ends an empty cell in take_plain_text.
    return i;
}

std::size_t CsvReader::take_plain_text(std::string_view chunk, std::size_t i) {
    const std::size_t n = chunk.size();
    std::size_t end = i;
    while (end < n && chunk[end] != separator_ && chunk[end] != '\r' && chunk[end] != '\n') {
        ++end;
    }
    cells_[cell_count_].append(chunk.substr(i, end - i));
    // The piece ran out before the cell did; the next one is appended to the same string.
    if (end == n) {
        return end;
    }
    end_cell();
    if (chunk[end] == separator_) {
        state_ = State::start_cell;
    } else {
        const bool cr = chunk[end] == '\r';
        end_row();
        state_ = cr ? State::after_cr : State::start_row;
    }
    return end + 1;
}

std::size_t CsvReader::take_quoted_text(std::string_view chunk, std::size_t i) {
    const std::size_t n = chunk.size();
    const void* quote = std::memchr(chunk.data() + i, '"', n - i);
    const std::size_t end =
        quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - chunk.data()) : n;
    cells_[cell_count_].append(chunk.substr(i, end - i));
    if (end == n) {
        return end;
    }
    // Whether this quote closes the cell or is half of a doubled one depends on the next
    // character, which may come in the next piece.
    state_ = State::quote_in_quotes;
    return end + 1;
}

void CsvReader::finish() {
    if (stopped_) {
        return;
    }
    // The whole input was just the beginning of a mark, so those bytes are text.
    if (!bom_checked_ && bom_bytes_seen_ > 0) {
        bom_checked_ = true;
        const std::string partial(UTF8_BOM.substr(0, bom_bytes_seen_));
        feed(partial);
    }
    switch (state_) {
        case State::start_row:
        case State::after_cr:
            return;
        case State::in_quotes:
            throw CsvError("unexpected end of data inside a quoted cell in row " +
                           std::to_string(rows_ + 1));
        // The input ended right after a separator, which leaves one empty cell still to add. take
        // may not have run since, so its string may not exist yet.
        case State::start_cell:
            if (cell_count_ == cells_.size()) {
                cells_.emplace_back();
            }
            cells_[cell_count_].clear();
            [[fallthrough]];
        case State::in_cell:
        case State::quote_in_quotes:
            end_cell();
            end_row();
            // A second call then finds nothing left to deliver.
            state_ = State::start_row;
    }
}

}  // namespace varnelo
