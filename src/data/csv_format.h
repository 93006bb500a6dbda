#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// Appends one CSV row ended by CR LF, cells parted by `separator` (',' or ';'): a cell is quoted
// only when it holds the separator, a double quote, a CR or a LF (inner quotes doubled); a row of
// one empty cell is written "" so it is not blank.
void append_csv_row(std::string& out, std::span<const std::string_view> cells,
                    char separator = ',');
void append_csv_row(std::string& out, std::span<const std::string> cells, char separator = ',');

// Whether a spreadsheet would take `text` for a formula rather than text: it starts with '=',
// '@', a tab or a CR, or with '+' or '-' followed by something other than a digit or a blank
// (so "+34 954 33 12 10" and "-5" stay plain).
bool looks_like_formula(std::string_view text);

// `text` as a CSV cell of data from outside (a name, an address, a web page): with a leading
// apostrophe when it looks like a formula, which spreadsheets show as text and do not run.
std::string guarded_csv_text(std::string_view text);

// The value behind a cell written by guarded_csv_text().
std::string_view unguarded_csv_text(std::string_view cell);

class CsvError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads CSV text pushed in pieces of any size. Rows end in CR LF, LF or CR outside quotes; a blank
// line is a row without cells; a quote inside an unquoted cell, or after a closing quote, is kept
// as text. A leading byte-order mark is skipped. The handler gets each row's cells and returns
// false to stop reading.
class CsvReader {
  public:
    using RowHandler = std::function<bool(std::span<const std::string> cells)>;

    // With `check_utf8`, a cell that is not well-formed UTF-8 throws CsvError. Cells are parted
    // by `separator`.
    explicit CsvReader(RowHandler handler, bool check_utf8 = true, char separator = ',');

    // Returns false once the handler has asked to stop.
    bool feed(std::string_view chunk);
    // Ends the text; throws CsvError when it ends inside a quoted cell.
    void finish();

    std::size_t rows() const { return rows_; }
    bool stopped() const { return stopped_; }
    bool had_bom() const { return had_bom_; }

  private:
    enum class State { start_row, after_cr, start_cell, in_cell, in_quotes, quote_in_quotes };

    // Reads the start of the text as a byte-order mark as far as it is one; false when nothing
    // more of this piece is to be read now.
    bool take_byte_order_mark(std::string_view& chunk);
    // Reads from `chunk[i]` as the state says; returns where to go on.
    std::size_t take(std::string_view chunk, std::size_t i);
    std::size_t start_cell(char c, std::size_t i);
    std::size_t take_plain_text(std::string_view chunk, std::size_t i);
    std::size_t take_quoted_text(std::string_view chunk, std::size_t i);
    void end_cell();
    void end_row();

    RowHandler handler_;
    bool check_utf8_;
    char separator_;
    State state_ = State::start_row;
    std::vector<std::string> cells_;
    std::size_t cell_count_ = 0;
    std::size_t rows_ = 0;
    std::size_t bom_bytes_seen_ = 0;
    bool bom_checked_ = false;
    bool had_bom_ = false;
    bool stopped_ = false;
};

}  // namespace varnelo
