#include "gui/data/records_table_model.h"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>

#include "common/ascii_text.h"
#include "data/result_presentation.h"

namespace varnelo {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// Longer cells (the opening hours) also show whole in a tooltip.
constexpr std::size_t TOOLTIP_FROM = 40;

bool is_web_address(std::string_view text) {
    const auto starts = [&](std::string_view scheme) {
        return text.size() > scheme.size() && ascii_iequals(text.substr(0, scheme.size()), scheme);
    };
    return starts("http://") || starts("https://");
}

}  // namespace

QString summary_line(const RecordsSummary& summary) {
    return QStringLiteral("%1 negocios · %2 con teléfono · %3 con web · %4 con email")
        .arg(summary.records)
        .arg(summary.with_phone)
        .arg(summary.with_website)
        .arg(summary.with_email);
}

RecordsTableModel::RecordsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordsTableModel::load(const std::filesystem::path& path) {
    clear();
    const SheetLayout layout = read_sheet_layout(path);
    const std::size_t width = layout.columns.size();

    std::string pool;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
        pool.reserve(static_cast<std::size_t>(size));
    }
    std::vector<std::size_t> ends;
    ends.reserve(layout.records * width);
    std::vector<std::vector<double>> numbers(width);
    auto counted = [&](std::string_view name) {
        for (std::size_t c = 0; c < width; ++c) {
            if (layout.columns[c].name == name) {
                return c;
            }
        }
        return width;
    };
    const std::size_t phone = counted("telefono");
    const std::size_t website = counted("sitio_web");
    const std::size_t email = counted("email");
    const std::size_t rating = counted("rating");
    const std::size_t hours = counted("horarios");
    const std::size_t category = counted("categoria");
    RecordsSummary summary;

    read_sheet_rows(path, layout, [&](std::span<const SheetCell> cells) {
        for (std::size_t c = 0; c < width; ++c) {
            const SheetCell& cell = cells[c];
            const bool filled = cell.present && !cell.text.empty();
            std::optional<double> number;
            if (layout.columns[c].kind == SheetValueKind::number) {
                number = sheet_number(cell);
                numbers[c].push_back(number.value_or(NOT_A_NUMBER));
            }
            // Shown as people read them; the file keeps its values.
            if (number && c == rating) {
                pool.append(presented_rating(*number));
            } else if (filled && (c == hours || c == category)) {
                pool.append(presented_text(layout.columns[c].name, cell.text));
            } else if (filled) {
                pool.append(cell.text);
            }
            ends.push_back(pool.size());
            if (filled) {
                summary.with_phone += c == phone;
                summary.with_website += c == website;
                summary.with_email += c == email;
            }
        }
        ++summary.records;
    });
    if (summary.records == 0) {
        throw ResultFileError(std::string(NO_RECORDS_TEXT));  // emptied since its first pass
    }
    if (summary.records > static_cast<std::size_t>(INT_MAX)) {
        throw ResultFileError("El archivo tiene demasiados negocios para mostrarlos");
    }

    beginResetModel();
    columns_ = layout.columns;
    records_ = summary.records;
    pool_ = std::move(pool);
    ends_ = std::move(ends);
    numbers_ = std::move(numbers);
    order_.resize(records_);
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    summary_ = summary;
    endResetModel();
}

void RecordsTableModel::clear() {
    beginResetModel();
    columns_.clear();
    records_ = 0;
    pool_ = {};
    ends_ = {};
    numbers_ = {};
    order_ = {};
    summary_ = {};
    endResetModel();
}

std::string_view RecordsTableModel::raw(std::size_t record, std::size_t column) const {
    const std::size_t index = record * columns_.size() + column;
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(pool_).substr(begin, ends_[index] - begin);
}

SheetValueKind RecordsTableModel::column_kind(int column) const {
    return columns_.at(static_cast<std::size_t>(column)).kind;
}

QString RecordsTableModel::cell_text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return {};
    }
    const std::string_view text = raw(record_at(row), static_cast<std::size_t>(column));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString RecordsTableModel::cell_link(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount() ||
        column_kind(column) != SheetValueKind::link) {
        return {};
    }
    const std::string_view text = raw(record_at(row), static_cast<std::size_t>(column));
    return is_web_address(text)
               ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
               : QString();
}

int RecordsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_);
}

int RecordsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const std::size_t column = static_cast<std::size_t>(index.column());
    const std::size_t record = record_at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return cell_text(index.row(), index.column());
        case Qt::ToolTipRole: {
            const std::string_view text = raw(record, column);
            if (text.size() < TOOLTIP_FROM) {
                return {};
            }
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        case Qt::TextAlignmentRole:
            if (!numbers_[column].empty() && !std::isnan(numbers_[column][record])) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return {};
        case Qt::ForegroundRole:
            if (!cell_link(index.row(), index.column()).isEmpty()) {
                return QGuiApplication::palette().color(QPalette::Link);
            }
            return {};
        default:
            return {};
    }
}

QVariant RecordsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount()) {
        const std::string& heading = columns_[static_cast<std::size_t>(section)].heading;
        return QString::fromUtf8(heading.data(), static_cast<qsizetype>(heading.size()));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RecordsTableModel::sort(int column, Qt::SortOrder order) {
    if (records_ == 0) {
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<std::uint32_t> sorted(records_);
    std::iota(sorted.begin(), sorted.end(), std::uint32_t{0});
    if (column >= 0 && column < columnCount()) {
        const auto c = static_cast<std::size_t>(column);
        // Blanks keep their file order at the end.
        const auto blanks_from = std::stable_partition(
            sorted.begin(), sorted.end(), [&](std::uint32_t r) { return !raw(r, c).empty(); });
        const std::span<std::uint32_t> filled(sorted.begin(), blanks_from);

        const std::vector<double>& numbers = numbers_[c];
        QCollator collator{QLocale(QLocale::Spanish, QLocale::Spain)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(true);
        // One collation key per filled cell that is not a number, indexed like `filled`.
        std::vector<QCollatorSortKey> keys;
        std::vector<std::uint32_t> key_of(records_, 0);
        keys.reserve(filled.size());
        for (const std::uint32_t r : filled) {
            if (numbers.empty() || std::isnan(numbers[r])) {
                const std::string_view text = raw(r, c);
                key_of[r] = static_cast<std::uint32_t>(keys.size());
                keys.push_back(collator.sortKey(
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
            }
        }
        // Numbers before text that is not one; text by collation.
        auto less = [&](std::uint32_t a, std::uint32_t b) {
            const bool a_number = !numbers.empty() && !std::isnan(numbers[a]);
            const bool b_number = !numbers.empty() && !std::isnan(numbers[b]);
            if (a_number != b_number) {
                return a_number;
            }
            if (a_number) {
                return numbers[a] < numbers[b];
            }
            return keys[key_of[a]].compare(keys[key_of[b]]) < 0;
        };
        if (order == Qt::AscendingOrder) {
            std::stable_sort(filled.begin(), filled.end(), less);
        } else {
            std::stable_sort(filled.begin(), filled.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
        }
    }

    std::vector<int> new_row(records_);
    for (std::size_t row = 0; row < records_; ++row) {
        new_row[sorted[row]] = static_cast<int>(row);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(this->index(new_row[record_at(index.row())], index.column()));
    }
    order_ = std::move(sorted);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace varnelo
