/*
 * Converts a saved result file to another format, or copies it when its name already has the
 * wanted one. The conversions share one path: read the source's layout, lock the destination, read
 * the source again row by row while formatting each cell by its column's kind, then commit. Cells
 * match columns by position, so layout and rows must come from the same source.
 */
#include "data/result_export.h"

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/csv_format.h"
#include "data/file_actions.h"
#include "data/json_format.h"
#include "data/result_presentation.h"
#include "data/result_sheet.h"
#include "data/safe_file.h"

namespace varnelo {
namespace {

void write_json(SafeFileWriter& out, const std::filesystem::path& source,
                const SheetLayout& layout) {
    std::string& buffer = out.buffer();
    buffer.push_back('[');
    std::size_t count = 0;
    read_sheet_rows(source, layout, [&](std::span<const SheetCell> cells) {
        // The separator goes before each record, so none trails the last: two records give "[\n
        // {...},\n  {...}\n]" and no records give "[]".
        buffer.append(count++ == 0 ? "\n" : ",\n");
        append_indent(buffer, 1);
        buffer.push_back('{');
        bool any = false;
        for (std::size_t i = 0; i < cells.size() && i < layout.columns.size(); ++i) {
            const SheetCell& cell = cells[i];
            const SheetColumn& column = layout.columns[i];
            // A column without a heading has no name to serve as a member key, so its cells are
            // left out too.
            if (!cell.present || cell.text.empty() || column.name.empty()) {
                continue;  // a run leaves empty values out
            }
            buffer.append(any ? ",\n" : "\n");
            any = true;
            append_indent(buffer, 2);
            append_json_string(buffer, column.name);
            buffer.append(": ");
            // The column's kind alone is not enough: a cell in a number column that does not parse
            // as a number is written as a quoted string, which keeps the JSON valid.
            if (column.kind == SheetValueKind::number && sheet_number(cell)) {
                buffer.append(cell.text);
            } else {
                append_json_string(buffer, cell.text);
            }
        }
        // A record whose cells were all skipped closes at once as "{}", but still counts as an
        // element.
        if (any) {
            buffer.push_back('\n');
            append_indent(buffer, 1);
        }
        buffer.push_back('}');
        out.flush_if_large();
    });
    buffer.append(count == 0 ? "]" : "\n]");
}

void write_csv(SafeFileWriter& out, const std::filesystem::path& source, const SheetLayout& layout,
               bool for_excel) {
    // The Excel variant writes decimal commas, so the comma cannot also separate cells.
    const char separator = for_excel ? ';' : ',';
    std::string& buffer = out.buffer();
    buffer.append(UTF8_BOM);
    std::vector<std::string> row;
    for (const auto& column : layout.columns) {
        row.push_back(column.name);
    }
    append_csv_row(buffer, row, separator);
    read_sheet_rows(source, layout, [&](std::span<const SheetCell> cells) {
        // The row is reused, so it is reset each time: a source row shorter than the heading ends
        // in empty cells instead of the previous record's values.
        row.assign(layout.columns.size(), std::string());
        for (std::size_t i = 0; i < cells.size() && i < row.size(); ++i) {
            const SheetCell& cell = cells[i];
            const SheetColumn& column = layout.columns[i];
            if (!cell.present) {
                continue;
            }
            const auto number =
                column.kind == SheetValueKind::number ? sheet_number(cell) : std::nullopt;
            // Only text goes through the guard; a number such as -3.5 is written without it.
            if (!number) {
                row[i] = guarded_csv_text(for_excel ? presented_text(column.name, cell.text)
                                                    : cell.text);
            } else if (!for_excel) {
                row[i] = cell.text;
            } else if (column.name == "rating") {
                row[i] = presented_rating(*number, ',');
            } else {
                row[i] = cell.text;
                // Only the decimal mark changes, digits stay as stored: "-34.60" becomes "-34,60".
                for (char& c : row[i]) {
                    c = c == '.' ? ',' : c;
                }
            }
        }
        append_csv_row(buffer, row, separator);
        out.flush_if_large();
    });
}

// Read first: a file that cannot be read leaves the destination as it was.
template <typename Write>
void convert(const std::filesystem::path& source, const std::filesystem::path& destination,
             Write write) {
    const SheetLayout layout = read_sheet_layout(source);
    // The lock and the writer must use the same resolved path. The writer is declared after the
    // lock, so it is destroyed before the lock is released, also when write throws and commit is
    // never reached.
    const auto target = resolve_save_target(destination);
    const SaveLock lock(target);
    SafeFileWriter out(target);
    write(out, layout);
    out.commit();
}

}  // namespace

ExportSummary export_result_as(const std::filesystem::path& source,
                               const std::filesystem::path& destination, ResultFormat format) {
    if (format == format_of_file_name(platform::utf8_of(source.filename()))) {
        export_result_file(source, destination);
        // A plain copy shortens no cell, so the summary stays empty.
        return {};
    }
    return format_info(format).write_export(source, destination);
}

std::string cut_cells_line(const ExportSummary& summary) {
    if (summary.cut_cells == 0) {
        return {};
    }
    if (summary.cut_cells == 1) {
        return "⚠️ 1 celda recortada a 32 767 caracteres: el límite de Excel";
    }
    return "⚠️ " + std::to_string(summary.cut_cells) +
           " celdas recortadas a 32 767 caracteres: el límite de Excel";
}

ExportSummary export_as_json(const std::filesystem::path& source,
                             const std::filesystem::path& destination) {
    convert(source, destination, [&](SafeFileWriter& out, const SheetLayout& layout) {
        write_json(out, source, layout);
    });
    return {};
}

ExportSummary export_as_csv(const std::filesystem::path& source,
                            const std::filesystem::path& destination) {
    convert(source, destination, [&](SafeFileWriter& out, const SheetLayout& layout) {
        write_csv(out, source, layout, false);
    });
    return {};
}

ExportSummary export_as_excel_csv(const std::filesystem::path& source,
                                  const std::filesystem::path& destination) {
    convert(source, destination, [&](SafeFileWriter& out, const SheetLayout& layout) {
        write_csv(out, source, layout, true);
    });
    return {};
}

}  // namespace varnelo
