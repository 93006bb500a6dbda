#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/result_sheet.h"

namespace varnelo {

struct RecordsSummary {
    std::size_t records = 0;
    std::size_t with_phone = 0;
    std::size_t with_website = 0;
    std::size_t with_email = 0;
};

// "N negocios · N con teléfono · N con web · N con email"
QString summary_line(const RecordsSummary& summary);

// The records of one result file as a table with the workbook's columns. The cells live in one
// text pool and are turned into QStrings only when the view asks for them, so a file of 100 000
// records costs a few bytes per cell beyond its text and no widget per cell.
class RecordsTableModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit RecordsTableModel(QObject* parent = nullptr);

    // Reads the result file at `path`. Throws ResultFileError when it is damaged, unreadable or
    // holds no record; the model is then empty.
    void load(const std::filesystem::path& path);
    void clear();

    const RecordsSummary& summary() const { return summary_; }
    // The column's kind of value.
    SheetValueKind column_kind(int column) const;
    // The cell at a row as the view shows it (sorted), as stored in the file.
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
    std::string_view raw(std::size_t record, std::size_t column) const;
    std::size_t record_at(int row) const { return order_[static_cast<std::size_t>(row)]; }

    std::vector<SheetColumn> columns_;
    std::size_t records_ = 0;
    std::string pool_;                          // every cell's text, record by record
    std::vector<std::size_t> ends_;             // end in pool_ of cell (record, column)
    std::vector<std::vector<double>> numbers_;  // number columns: value, NaN when not a number
    std::vector<std::uint32_t> order_;          // view row -> record
    RecordsSummary summary_;
};

}  // namespace varnelo
