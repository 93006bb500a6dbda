/*
 * Reads a result file into a compact table and serves it to Qt views, cut to displayable lengths
 * and sortable without moving the data. RecordsTable::read first gets the layout, which
 * shown_layout narrows to the displayed columns, then streams the rows into one text pool with
 * index arrays, counting for the summary on the way. The model keeps that table unchanged and
 * holds a row order beside it; sort replaces just this order. A read that fails throws, and
 * no_table turns the exception into the line shown in place of a table.
 */
#include "gui/data/records_table_model.h"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QStringList>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "common/ascii_text.h"
#include "data/result_presentation.h"

namespace varnelo {

namespace {

// Marks a cell without a number. NaN is not equal even to itself, so it has to be tested with
// std::isnan.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// Longer cells (the opening hours) also show in a tooltip.
constexpr std::size_t TOOLTIP_FROM = 40;
// Members named in the summary line, and their length there.
constexpr std::size_t LISTED_HIDDEN = 3;
constexpr qsizetype LISTED_NAME_CHARS = 30;

// Column indexes are stored as std::uint8_t, so the highest possible one is 255.
static_assert(SHEET_COLUMNS.size() + MAX_EXTRA_COLUMNS <= 256, "a cell's column is one byte");

bool is_web_address(std::string_view text) {
    const auto starts = [&](std::string_view scheme) {
        return text.size() > scheme.size() && ascii_iequals(text.substr(0, scheme.size()), scheme);
    };
    return starts("http://") || starts("https://");
}

// The length is passed on because a string_view need not end in a zero byte.
QString whole_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The columns the table shows: the first of each field-table member and the first
// MAX_EXTRA_COLUMNS others; the rest go to the summary.
SheetLayout shown_layout(SheetLayout layout, RecordsSummary& summary) {
    SheetLayout shown;
    shown.format = layout.format;
    shown.records = layout.records;
    std::array<bool, SHEET_COLUMNS.size()> known_shown{};
    std::size_t extra = 0;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        SheetColumn& column = layout.columns[i];
        // The distance from the start serves as the index; for a name not in the field table it
        // equals SHEET_COLUMNS.size().
        const auto known = std::find_if(SHEET_COLUMNS.begin(), SHEET_COLUMNS.end(),
                                        [&](const SheetColumnInfo& info) {
                                            return info.output_name == column.name;
                                        }) -
                           SHEET_COLUMNS.begin();
        // The size test comes first and guards the array access. exchange returns the old mark:
        // false for the first column of a name, true for a repeat, which is then counted among the
        // extras.
        const bool first_known = known < static_cast<std::ptrdiff_t>(SHEET_COLUMNS.size()) &&
                                 !std::exchange(known_shown[static_cast<std::size_t>(known)], true);
        // extra is compared before it grows, so exactly MAX_EXTRA_COLUMNS extras pass. A first
        // known column skips the count and is kept wherever it stands.
        if (!first_known && extra++ >= MAX_EXTRA_COLUMNS) {
            ++summary.hidden_columns;
            if (summary.hidden_names.size() < LISTED_HIDDEN) {
                summary.hidden_names.push_back(std::move(column.name));
            }
            continue;
        }
        shown.columns.push_back(std::move(column));
        // Positions stay in step with the columns kept. The list can be shorter than the columns,
        // so its size is checked.
        if (i < layout.csv_positions.size()) {
            shown.csv_positions.push_back(layout.csv_positions[i]);
        }
    }
    return shown;
}

}  // namespace

QString summary_line(const RecordsSummary& summary) {
    QString line = QStringLiteral("%1 negocios · %2 con teléfono · %3 con web · %4 con email")
                       .arg(summary.records)
                       .arg(summary.with_phone)
                       .arg(summary.with_website)
                       .arg(summary.with_email);
    if (summary.hidden_columns == 0) {
        return line;
    }
    QStringList names;
    for (const std::string& name : summary.hidden_names) {
        names << shown_text(name, LISTED_NAME_CHARS);
    }
    // Tells that more are hidden than named: five hidden columns give three names and the
    // ellipsis, three give the names alone.
    if (summary.hidden_columns > summary.hidden_names.size()) {
        names << QStringLiteral("…");
    }
    // The names are filled in last, so a "%1" inside a column name is not taken for a placeholder.
    line += summary.hidden_columns == 1
                ? QStringLiteral(" · 1 columna más sin mostrar: %1").arg(names.join(", "))
                : QStringLiteral(" · %1 columnas más sin mostrar: %2")
                      .arg(summary.hidden_columns)
                      .arg(names.join(", "));
    return line;
}

// Expects max_chars of at least 1. With 30, at most 120 bytes are decoded, and a text of 31 plain
// letters comes back as 29 letters and the ellipsis, 30 in all.
QString shown_text(std::string_view text, qsizetype max_chars) {
    // A character takes at most 4 bytes: no more is decoded than can fill the line.
    const std::size_t most_bytes = static_cast<std::size_t>(max_chars) * 4;
    QString shown = whole_text(text.substr(0, most_bytes));
    // Both tests are needed: the first sees a decoded text that is too long, the second one whose
    // bytes were already cut. A character broken by that cut lies at the far end and goes with the
    // truncation.
    if (shown.size() <= max_chars && text.size() <= most_bytes) {
        return shown;
    }
    qsizetype keep = max_chars - 1;
    if (keep > 0 && shown.at(keep - 1).isHighSurrogate()) {
        --keep;  // never half a character
    }
    shown.truncate(keep);
    shown += QStringLiteral("…");
    return shown;
}

// Throws the stored exception again to sort it by type, so the pointer must not be null. The
// special types stand before the general ones, as the first matching handler wins. The flag in
// each result says whether the text tab should come to the front.
NoTable no_table(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NotRecordsError&) {
        // Readable but not a list of records (a hand-made file): its text is all there is.
        return {QStringLiteral("Sin tabla: el archivo no es una lista de negocios"), true};
    } catch (const ResultFileError& e) {
        // A list without records is a valid result: it gets the ordinary summary with zeros, and
        // the current tab stays.
        if (e.what() == NO_RECORDS_TEXT) {
            return {summary_line({}), false};
        }
        return {QStringLiteral("Sin tabla: %1").arg(QString::fromUtf8(e.what())), true};
    } catch (const std::bad_alloc&) {
        return {QStringLiteral(
                    "Sin tabla: no hay memoria suficiente para mostrar el archivo como tabla"),
                true};
    } catch (const std::exception& e) {
        return {QStringLiteral("Sin tabla: %1").arg(QString::fromUtf8(e.what())), true};
    }
}

// Blank cells take no room in the text arrays. If record 0 has "ab" in column 0 and "c" in column
// 2, and record 1 has "def" in column 1, pool_ is "abcdef", begins_ is 0, 2, 3, cell_columns_ is
// 0, 2, 1 and first_cell_ is 0, 2, 3.
RecordsTable RecordsTable::read(const std::filesystem::path& path) {
    RecordsTable table;
    RecordsSummary& summary = table.summary_;
    const SheetLayout layout = shown_layout(read_sheet_layout(path), summary);
    // Qt counts rows in int, so a larger number could not be addressed by the views.
    if (layout.records > static_cast<std::size_t>(INT_MAX)) {
        throw ResultFileError("el archivo tiene demasiados negocios para mostrarlos");
    }
    const std::size_t width = layout.columns.size();

    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The file size is just a first guess for the pool, saving repeated growth; without it the
    // pool grows as needed.
    if (!ec) {
        table.pool_.reserve(static_cast<std::size_t>(size));
    }
    table.first_cell_.reserve(layout.records + 1);
    table.numbers_.resize(width);
    // A missing column gives width, which no c reaches, so its counter stays at zero and its
    // special treatment never applies.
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

    read_sheet_rows(path, layout, [&](std::span<const SheetCell> cells) {
        // Checked again for the rows themselves, because the file may have changed since its
        // layout was read.
        if (summary.records == static_cast<std::size_t>(INT_MAX)) {
            throw ResultFileError("el archivo tiene demasiados negocios para mostrarlos");
        }
        // Noted before the record's cells are added, so it points at the first of them; for a
        // wholly blank record it equals the next record's start.
        table.first_cell_.push_back(table.begins_.size());
        for (std::size_t c = 0; c < width; ++c) {
            const SheetCell& cell = cells[c];
            std::optional<double> number;
            if (layout.columns[c].kind == SheetValueKind::number) {
                number = sheet_number(cell);
                // Pushed for blank cells too, ahead of the skip below, so that numbers_[c] can be
                // indexed by record. Columns of other kinds keep an empty vector.
                table.numbers_[c].push_back(number.value_or(NOT_A_NUMBER));
            }
            if (!cell.present || cell.text.empty()) {
                continue;  // a blank costs nothing
            }
            table.begins_.push_back(table.pool_.size());
            table.cell_columns_.push_back(static_cast<std::uint8_t>(c));
            // Shown as people read them; the file keeps its values.
            if (number && c == rating) {
                table.pool_.append(presented_rating(*number));
            } else if (c == hours || c == category) {
                table.pool_.append(presented_text(layout.columns[c].name, cell.text));
            } else {
                table.pool_.append(cell.text);
            }
            // Each comparison adds 0 or 1, and blanks have left the loop by now, so only filled
            // cells are counted.
            summary.with_phone += c == phone;
            summary.with_website += c == website;
            summary.with_email += c == email;
        }
        ++summary.records;
    });
    if (summary.records == 0) {
        throw ResultFileError(std::string(NO_RECORDS_TEXT));  // emptied since its first pass
    }
    // One closing entry past the last record, because text reads first_cell_[record + 1] as the
    // end of a record.
    table.first_cell_.push_back(table.begins_.size());
    table.columns_ = layout.columns;
    table.records_ = summary.records;
    return table;
}

// The binary search needs ascending columns within a record, which the loop in read provides. In
// the example there, record 0 and column 2 search entries 0 to 1, find entry 1, and return pool_
// from 2 to 3, "c". The view points into pool_ and ends with the table.
std::string_view RecordsTable::text(std::size_t record, std::size_t column) const {
    const auto first = cell_columns_.begin() + static_cast<std::ptrdiff_t>(first_cell_[record]);
    const auto last = cell_columns_.begin() + static_cast<std::ptrdiff_t>(first_cell_[record + 1]);
    const auto found = std::lower_bound(first, last, column);
    if (found == last || *found != column) {
        return {};
    }
    const auto cell = static_cast<std::size_t>(found - cell_columns_.begin());
    // The last cell of the table has no successor, so it runs to the end of the pool.
    const std::size_t end = cell + 1 < begins_.size() ? begins_[cell + 1] : pool_.size();
    return std::string_view(pool_).substr(begins_[cell], end - begins_[cell]);
}

double RecordsTable::number(std::size_t record, std::size_t column) const {
    return numbers_[column].empty() ? NOT_A_NUMBER : numbers_[column][record];
}

RecordsTableModel::RecordsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordsTableModel::load(const std::filesystem::path& path) {
    // Emptied first, so a read that throws leaves an empty model, not the previous file's rows.
    clear();
    show(RecordsTable::read(path));
}

void RecordsTableModel::show(RecordsTable table) {
    beginResetModel();
    table_ = std::move(table);
    // Row r shows record order_[r], which starts out as the file's order. 32 bits are enough, as
    // read refuses more than INT_MAX records.
    order_.resize(table_.records());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    endResetModel();
}

void RecordsTableModel::clear() {
    beginResetModel();
    table_ = {};
    order_ = {};
    endResetModel();
}

// at throws for a column out of range, so callers check it first, as cell_link does.
SheetValueKind RecordsTableModel::column_kind(int column) const {
    return table_.columns().at(static_cast<std::size_t>(column)).kind;
}

// Gives the full text, unlike data, which shortens it for display.
QString RecordsTableModel::cell_text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return {};
    }
    return whole_text(raw(record_at(row), static_cast<std::size_t>(column)));
}

QString RecordsTableModel::cell_link(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount() ||
        column_kind(column) != SheetValueKind::link) {
        return {};
    }
    const std::string_view text = raw(record_at(row), static_cast<std::size_t>(column));
    return is_web_address(text) ? whole_text(text) : QString();
}

// Cells have no children in a flat table, so a valid parent yields zero rows; columnCount does the
// same.
int RecordsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_.records());
}

int RecordsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_.columns().size());
}

QVariant RecordsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const std::size_t column = static_cast<std::size_t>(index.column());
    const std::size_t record = record_at(index.row());
    // Cells are cut for showing: laying out megabytes of text for a tooltip or a width takes
    // the window's whole attention for seconds.
    switch (role) {
        case Qt::DisplayRole:
            return shown_text(raw(record, column));
        case Qt::ToolTipRole: {
            const std::string_view text = raw(record, column);
            // Counted in bytes, not characters: twenty "é" take 40 bytes and get a tooltip
            // already.
            if (text.size() < TOOLTIP_FROM) {
                return {};
            }
            return shown_text(text);
        }
        case Qt::TextAlignmentRole:
            // Decided cell by cell, so text inside a number column keeps the default alignment.
            if (!std::isnan(table_.number(record, column))) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return {};
        case Qt::ForegroundRole:
            if (column_kind(index.column()) == SheetValueKind::link &&
                is_web_address(raw(record, column))) {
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
        return shown_text(table_.columns()[static_cast<std::size_t>(section)].heading);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Builds a new order from the file's order each time, so one sort does not build on the last, and
// equal values keep their file order. A column out of range, such as the -1 of a cleared
// indicator, restores the file's order.
void RecordsTableModel::sort(int column, Qt::SortOrder order) {
    const std::size_t records = table_.records();
    if (records == 0) {
        return;
    }
    // Must precede any change to order_, since views use this signal to note their selection and
    // current cell as persistent indexes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<std::uint32_t> sorted(records);
    std::iota(sorted.begin(), sorted.end(), std::uint32_t{0});
    if (column >= 0 && column < columnCount()) {
        const auto c = static_cast<std::size_t>(column);
        // Blanks keep their file order at the end.
        const auto blanks_from = std::stable_partition(
            sorted.begin(), sorted.end(), [&](std::uint32_t r) { return !raw(r, c).empty(); });
        const std::span<std::uint32_t> filled(sorted.begin(), blanks_from);

        QCollator collator{QLocale(QLocale::Spanish, QLocale::Spain)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Digits inside text compare by value, so "Local 2" comes before "Local 10".
        collator.setNumericMode(true);
        // One collation key per filled cell that is not a number, indexed like `filled`.
        std::vector<QCollatorSortKey> keys;
        // Leads from a record to its sort key. With records 4, 7 and 9 filled and 7 a number,
        // key_of[4] is 0 and key_of[9] is 1; the unused 0 of record 7 is not read, as the
        // comparison handles numbers first.
        std::vector<std::uint32_t> key_of(records, 0);
        keys.reserve(filled.size());
        for (const std::uint32_t r : filled) {
            if (std::isnan(table_.number(r, c))) {
                key_of[r] = static_cast<std::uint32_t>(keys.size());
                keys.push_back(collator.sortKey(whole_text(raw(r, c))));
            }
        }
        // Numbers before text that is not one; text by collation.
        auto less = [&](std::uint32_t a, std::uint32_t b) {
            const double a_value = table_.number(a, c);
            const double b_value = table_.number(b, c);
            // Settled before any "<", since comparing with NaN is false both ways and would give
            // the sort an inconsistent order. The values 4.5, "n/d" and 3 come out as 3, 4.5,
            // "n/d".
            if (std::isnan(a_value) != std::isnan(b_value)) {
                return !std::isnan(a_value);
            }
            if (!std::isnan(a_value)) {
                return a_value < b_value;
            }
            return keys[key_of[a]].compare(keys[key_of[b]]) < 0;
        };
        if (order == Qt::AscendingOrder) {
            std::stable_sort(filled.begin(), filled.end(), less);
        } else {
            // The arguments are swapped instead of reversing the result, so equal values still
            // keep file order. Text now precedes numbers, and blanks stay last because they are
            // outside filled.
            std::stable_sort(filled.begin(), filled.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return less(b, a); });
        }
    }

    // The inverse of sorted: for the order 2, 0, 1, record 2 gets row 0, record 0 row 1 and record
    // 1 row 2.
    std::vector<int> new_row(records);
    for (std::size_t row = 0; row < records; ++row) {
        new_row[sorted[row]] = static_cast<int>(row);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // record_at must still see the old order here to tell which record an index meant, so
        // order_ is replaced after this loop.
        after.append(this->index(new_row[record_at(index.row())], index.column()));
    }
    order_ = std::move(sorted);
    // Moves selections and the current cell along with their records; without it they would stay
    // at their row numbers and point at other records.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace varnelo
