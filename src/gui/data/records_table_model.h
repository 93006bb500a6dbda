#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/result_sheet.h"

namespace varnelo {

// Members beyond the field table's shown as columns; the others are only counted and named in
// the summary, so a file of thousands of member names stays a table of a few columns.
inline constexpr std::size_t MAX_EXTRA_COLUMNS = 50;
// Characters a cell, its tooltip or a heading shows at most; a longer text ends in "…".
inline constexpr qsizetype MAX_SHOWN_CHARS = 500;

struct RecordsSummary {
    std::size_t records = 0;
    std::size_t with_phone = 0;
    std::size_t with_website = 0;
    std::size_t with_email = 0;
    std::size_t hidden_columns = 0;         // members left out of the table
    std::vector<std::string> hidden_names;  // the first few of them
};

// "N negocios · N con teléfono · N con web · N con email", then the members left out, if any.
QString summary_line(const RecordsSummary& summary);

// At most `max_chars` characters of the UTF-8 `text`, the last one "…" when it is cut.
QString shown_text(std::string_view text, qsizetype max_chars = MAX_SHOWN_CHARS);

// What the preview says instead of a table when reading one failed with `error`, the file's text
// being readable.
struct NoTable {
    QString line;             // the summary line
    bool text_first = false;  // the text is all there is: put it in front
};
NoTable no_table(std::exception_ptr error);

// The records of one result file with the workbook's columns (see MAX_EXTRA_COLUMNS), read on
// any thread. The filled cells live in one text pool with their column, record by record, so a
// file of 100 000 records costs a few bytes per cell beyond its text and nothing for the members
// a record lacks.
class RecordsTable {
  public:
    // Throws ResultFileError when the file is damaged, unreadable or holds no record
    // (NotRecordsError when it is no list of records), std::bad_alloc when it does not fit.
    static RecordsTable read(const std::filesystem::path& path);

    const std::vector<SheetColumn>& columns() const { return columns_; }
    std::size_t records() const { return records_; }
    const RecordsSummary& summary() const { return summary_; }
    // The cell as stored in the file; empty when the record lacks it.
    std::string_view text(std::size_t record, std::size_t column) const;
    // The cell's value in a number column; NaN for other cells.
    double number(std::size_t record, std::size_t column) const;

  private:
    std::vector<SheetColumn> columns_;
    std::size_t records_ = 0;
    std::string pool_;                          // the filled cells' text, in file order
    std::vector<std::size_t> begins_;           // filled cell -> its start in pool_
    std::vector<std::uint8_t> cell_columns_;    // filled cell -> its column
    std::vector<std::size_t> first_cell_;       // record -> its first filled cell; one more at end
    std::vector<std::vector<double>> numbers_;  // number columns: value, NaN when not a number
    RecordsSummary summary_;
};

// A RecordsTable for a view, sortable by any column.
class RecordsTableModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit RecordsTableModel(QObject* parent = nullptr);

    // Reads the result file at `path` on this thread; throws as RecordsTable::read, the model
    // then being empty.
    void load(const std::filesystem::path& path);
    // Shows a table read elsewhere, in file order.
    void show(RecordsTable table);
    void clear();

    const RecordsSummary& summary() const { return table_.summary(); }
    // The column's kind of value.
    SheetValueKind column_kind(int column) const;
    // The cell at a row as the view shows it (sorted), whole as stored in the file.
    QString cell_text(int row, int column) const;
    // A web address to open for the cell: http(s) text of a link column, otherwise empty.
    QString cell_link(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Blank cells go last in either order; number columns sort by value, text by the Spanish
    // collation; equal cells keep their file order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  private:
    std::string_view raw(std::size_t record, std::size_t column) const {
        return table_.text(record, column);
    }
    std::size_t record_at(int row) const { return order_[static_cast<std::size_t>(row)]; }

    RecordsTable table_;
    std::vector<std::uint32_t> order_;  // view row -> record
};

}  // namespace varnelo
