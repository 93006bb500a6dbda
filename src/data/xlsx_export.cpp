#include "data/xlsx_export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ascii_text.h"
#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/result_presentation.h"
#include "data/safe_file.h"
#include "data/xlsx_zip_check.h"

namespace varnelo {
namespace {

constexpr double MIN_COLUMN_WIDTH = 6;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

void check(lxw_error error) {
    if (error != LXW_NO_ERROR) {
        throw std::runtime_error(std::string("xlsx: ") + lxw_strerror(error));
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool has_blank_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

// The length Excel sees once the writer has %-escaped what links may not hold.
std::size_t escaped_link_length(std::string_view url) {
    std::size_t length = 0;
    for (const char c : url) {
        length += std::string_view("\"<>\\[]^{}`").find(c) == std::string_view::npos ? 1 : 3;
    }
    return length;
}

std::string link_target(SheetValueKind kind, std::string_view value) {
    if (value.empty() || has_blank_or_control(value)) {
        return {};
    }
    std::string url;
    if (kind == SheetValueKind::link) {
        const bool web = (starts_with_ignoring_case(value, "http://") && value.size() > 7) ||
                         (starts_with_ignoring_case(value, "https://") && value.size() > 8);
        if (web) {
            url = value;
        }
    } else if (kind == SheetValueKind::email) {
        const auto at = value.find('@');
        if (at != std::string_view::npos && at > 0 && at + 1 < value.size() &&
            value.find_first_of("?#&") == std::string_view::npos) {
            url = "mailto:" + std::string(value);
        }
    }
    if (escaped_link_length(url) > XLSX_MAX_LINK_LENGTH) {
        return {};
    }
    return url;
}

// Bytes of the character at `i`; the readers hand over well-formed UTF-8 only.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(length, text.size() - i);
}

bool not_in_xml(std::string_view character) {
    return character == std::string_view("\0", 1) || character == "\xEF\xBF\xBE" ||
           character == "\xEF\xBF\xBF";
}

// Spreadsheets read "_xHHHH_" in a cell as the character HHHH: a literal "_x" is written as
// "_x005F_x" ("_" by that same rule), so "_x003D_1+1" stays text and never becomes "=1+1".
std::string escape_literal_x(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == 'x') {
            out += "_x005F_";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view cell_text_unescaped(std::string_view text, std::string& storage, bool& cut);

// Text a cell can hold, as cell_text_unescaped, with literal "_x" escaped.
std::string_view cell_text(std::string_view text, std::string& storage, bool& cut) {
    if (text.find("_x") == std::string_view::npos) {
        return cell_text_unescaped(text, storage, cut);
    }
    const std::string escaped = escape_literal_x(text);
    const std::string_view shown = cell_text_unescaped(escaped, storage, cut);
    if (shown.data() != storage.data()) {
        storage.assign(shown);
    }
    return storage;
}

// Text a cell can hold: XML cannot carry NUL, U+FFFE or U+FFFF, and Excel stops at 32767
// characters (UTF-16 units). Returns `text` itself when nothing needs changing; `cut` tells
// whether the limit cut it.
std::string_view cell_text_unescaped(std::string_view text, std::string& storage, bool& cut) {
    std::size_t units = 0;
    std::size_t i = 0;
    bool clean = true;
    while (i < text.size()) {
        const std::size_t length = sequence_length(text, i);
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > XLSX_MAX_CELL_CHARACTERS) {
            break;
        }
        units += width;
        if (not_in_xml(text.substr(i, length))) {
            clean = false;
        }
        i += length;
    }
    cut = i < text.size();
    if (clean && !cut) {
        return text;
    }
    storage.clear();
    for (std::size_t j = 0; j < i;) {
        const std::size_t length = sequence_length(text, j);
        const std::string_view piece = text.substr(j, length);
        if (not_in_xml(piece)) {
            storage.append(REPLACEMENT);
        } else {
            storage.append(piece);
        }
        j += length;
    }
    return storage;
}

// A file reserved beside the target for the workbook, removed unless it replaced the target.
class TempWorkbookFile {
  public:
    explicit TempWorkbookFile(const std::filesystem::path& target) {
        std::error_code error;
        file_.emplace(target, platform::FileAccess::like_target, error);
        if (error) {
            file_.reset();
            const auto folder = target.parent_path();
            throw_file_error("cannot create a file in",
                             folder.empty() ? std::filesystem::path(".") : folder, error.value());
        }
        // The workbook writer opens it by name.
        file_->close();
    }

    const std::filesystem::path& path() const { return file_->path(); }

    void commit() {
        if (const auto error = file_->sync_and_close()) {
            throw_file_error("cannot write", file_->path(), error.value());
        }
        if (const auto error = file_->replace_target()) {
            throw_file_error("cannot replace", file_->target(), error.value());
        }
    }

  private:
    std::optional<platform::ReplacementFile> file_;
};

// Owns the workbook until workbook_close() takes it over.
class Workbook {
  public:
    explicit Workbook(const std::filesystem::path& path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // Parts stay under 4 GiB (Excel's row and cell limits), so the zip stays simple to check.
        options.use_zip64 = LXW_FALSE;
        // The library opens the name with fopen: UTF-8 there too, by the program's manifest on
        // Windows.
        workbook_ = workbook_new_opt(platform::utf8_of(path).c_str(), &options);
        if (workbook_ == nullptr) {
            throw std::runtime_error("xlsx: cannot start a workbook");
        }
    }
    ~Workbook() {
        if (workbook_ != nullptr) {
            lxw_workbook_free(workbook_);
        }
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return workbook_; }

    lxw_worksheet* add_sheet(std::string_view name) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook_, std::string(name).c_str());
        if (sheet == nullptr) {
            throw std::runtime_error("xlsx: cannot add the sheet");
        }
        // The rows go through a temporary file with stdio's 4 KiB buffer otherwise: one system
        // call per 4 KiB written and again when it is read back, which costs more than the
        // writing itself on a virtual machine. The buffer outlives the file, closed with the
        // workbook.
        if (sheet->optimize_tmpfile != nullptr) {
            rows_buffer_.resize(ROWS_BUFFER_SIZE);
            std::setvbuf(sheet->optimize_tmpfile, rows_buffer_.data(), _IOFBF, rows_buffer_.size());
        }
        return sheet;
    }

    void close() {
        lxw_workbook* workbook = workbook_;
        workbook_ = nullptr;
        check(workbook_close(workbook));
    }

  private:
    static constexpr std::size_t ROWS_BUFFER_SIZE = 1 << 20;

    lxw_workbook* workbook_ = nullptr;
    std::vector<char> rows_buffer_;
};

class SheetWriter {
  public:
    SheetWriter(Workbook& workbook, const SheetLayout& layout)
        : layout_(layout), widths_(layout.columns.size(), MIN_COLUMN_WIDTH) {
        sheet_ = workbook.add_sheet(XLSX_SHEET_NAME);
        lxw_format* bold = workbook_add_format(workbook.get());
        if (bold == nullptr) {
            throw std::runtime_error("xlsx: cannot add a format");
        }
        format_set_bold(bold);
        wrap_ = workbook_add_format(workbook.get());
        one_decimal_ = workbook_add_format(workbook.get());
        if (wrap_ == nullptr || one_decimal_ == nullptr) {
            throw std::runtime_error("xlsx: cannot add a format");
        }
        // Opening hours one day per line; ratings "4.0" and "4.5" alike.
        format_set_text_wrap(wrap_);
        format_set_align(wrap_, LXW_ALIGN_VERTICAL_TOP);
        format_set_num_format(one_decimal_, "0.0");
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            const std::string& heading = layout.columns[c].heading;
            if (!heading.empty()) {
                write_text(0, c, heading, bold);
            }
            // Room for the filter button beside a bold heading.
            fit(c, utf8_length(heading) + 3);
        }
    }

    void add_row(std::span<const SheetCell> cells) {
        ++row_;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].present && !cells[c].text.empty()) {
                write_cell(c, cells[c]);
            }
        }
    }

    // Widths, frozen heading and filter: kept by the writer and laid out when the file closes.
    void finish() {
        // The rows went to the writer's temporary file, whose failed writes it never reports.
        if (FILE* rows = sheet_->optimize_tmpfile;
            rows != nullptr && (std::fflush(rows) != 0 || std::ferror(rows) != 0)) {
            throw std::runtime_error("xlsx: cannot write the sheet's temporary file");
        }
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(sheet_, col, col, widths_[c], nullptr));
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        if (!widths_.empty()) {
            const auto last_row = static_cast<lxw_row_t>(row_);
            const auto last_col = static_cast<lxw_col_t>(widths_.size() - 1);
            check(worksheet_autofilter(sheet_, 0, 0, last_row, last_col));
            // Phones and place ids are text on purpose: no "number stored as text" warnings.
            char range[LXW_MAX_CELL_RANGE_LENGTH];
            lxw_rowcol_to_range(range, 0, 0, last_row, last_col);
            check(worksheet_ignore_errors(sheet_, LXW_IGNORE_NUMBER_STORED_AS_TEXT, range));
        }
    }

    std::size_t links() const { return links_; }
    std::size_t rows() const { return row_; }
    std::size_t cut_cells() const { return cut_cells_; }

  private:
    void write_cell(std::size_t c, const SheetCell& cell) {
        const SheetValueKind kind = layout_.columns[c].kind;
        const std::string& name = layout_.columns[c].name;
        if (kind == SheetValueKind::number) {
            if (const auto number = sheet_number(cell)) {
                check(worksheet_write_number(sheet_, static_cast<lxw_row_t>(row_),
                                             static_cast<lxw_col_t>(c), *number,
                                             name == "rating" ? one_decimal_ : nullptr));
                fit(c, cell.text.size() + 1);
                return;
            }
        } else if (kind != SheetValueKind::text && links_ < XLSX_MAX_LINKS && !cell.json_number) {
            const std::string url = link_target(kind, cell.text);
            if (!url.empty()) {
                bool cut = false;
                const std::string_view shown = cell_text(cell.text, storage_, cut);
                const std::string display(shown);
                if (worksheet_write_url_opt(sheet_, static_cast<lxw_row_t>(row_),
                                            static_cast<lxw_col_t>(c), url.c_str(), nullptr,
                                            display.c_str(), nullptr) == LXW_NO_ERROR) {
                    ++links_;
                    cut_cells_ += cut ? 1 : 0;
                    fit(c, utf8_length(display) + 1);
                    return;
                }
            }
        }
        if (name == "horarios" || name == "categoria") {
            // Shown as people read them; the result file keeps its values.
            const std::string shown = presented_text(name, cell.text);
            write_text(row_, c, shown, shown.find('\n') != std::string::npos ? wrap_ : nullptr);
            return;
        }
        write_text(row_, c, cell.text, nullptr);
    }

    void write_text(std::size_t row, std::size_t c, std::string_view text, lxw_format* format) {
        bool cut = false;
        const std::string_view shown = cell_text(text, storage_, cut);
        cut_cells_ += cut ? 1 : 0;
        text_.assign(shown);
        check(worksheet_write_string(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(c),
                                     text_.c_str(), format));
        if (row > 0) {
            // A text of several lines is as wide as its longest.
            std::size_t widest = 0;
            for (std::size_t start = 0; start <= text_.size();) {
                const std::size_t end = std::min(text_.find('\n', start), text_.size());
                widest = std::max(widest,
                                  utf8_length(std::string_view(text_).substr(start, end - start)));
                start = end + 1;
            }
            fit(c, widest + 1);
        }
    }

    void fit(std::size_t c, std::size_t characters) {
        widths_[c] =
            std::min(XLSX_MAX_COLUMN_WIDTH, std::max(widths_[c], static_cast<double>(characters)));
    }

    const SheetLayout& layout_;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* wrap_ = nullptr;
    lxw_format* one_decimal_ = nullptr;
    std::vector<double> widths_;
    std::size_t row_ = 0;
    std::size_t links_ = 0;
    std::size_t cut_cells_ = 0;
    std::string storage_;
    std::string text_;
};

// Which file a path names and how it stands: a run that saves between the two passes over it
// would otherwise mix two versions in one sheet.
}  // namespace

XlsxExportResult export_xlsx(const std::filesystem::path& source,
                             const std::filesystem::path& target) {
    const auto version = platform::file_version(source);
    const SheetLayout layout = read_sheet_layout(source);
    if (layout.records >= XLSX_MAX_ROWS) {
        throw std::runtime_error("el archivo tiene " + std::to_string(layout.records) +
                                 " negocios y una hoja de Excel admite como máximo " +
                                 std::to_string(XLSX_MAX_ROWS - 1));
    }
    if (layout.columns.size() > XLSX_MAX_COLUMNS) {
        throw std::runtime_error("el archivo tiene " + std::to_string(layout.columns.size()) +
                                 " columnas y una hoja de Excel admite como máximo " +
                                 std::to_string(XLSX_MAX_COLUMNS));
    }
    // The workbook replaces whatever has the name, a symbolic link included: never written
    // through one to the file it points at.
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        refuse_special_file(target);
    }
    const auto& destination = target;
    if (std::filesystem::equivalent(source, destination, ec)) {
        throw std::runtime_error("el archivo de destino es el mismo archivo de resultados: " +
                                 platform::utf8_of(destination));
    }

    TempWorkbookFile temp(destination);
    Workbook workbook(temp.path());
    SheetWriter sheet(workbook, layout);
    read_sheet_rows(source, layout,
                    [&sheet](std::span<const SheetCell> cells) { sheet.add_row(cells); });
    if (sheet.rows() != layout.records || platform::file_version(source) != version) {
        throw std::runtime_error(
            "el archivo de resultados cambió mientras se exportaba; vuelve a exportarlo");
    }
    sheet.finish();
    workbook.close();
    if (const auto problem = find_incomplete_workbook_part(temp.path())) {
        throw std::runtime_error("incomplete workbook (disk full?): " + *problem);
    }
    temp.commit();
    return {layout.records, layout.columns.size(), sheet.links(), sheet.cut_cells()};
}

}  // namespace varnelo
