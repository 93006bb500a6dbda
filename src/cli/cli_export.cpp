#include "cli/cli_export.h"

#include <cstdio>
#include <exception>

#include "cli/cli_text.h"
#include "cli/exit_codes.h"
#include "common/error_text.h"
#include "common/platform.h"
#include "common/utf8_text.h"
#include "data/file_actions.h"
#include "data/result_export.h"
#include "data/result_format.h"
#include "data/result_sheet.h"

namespace varnelo::cli {

namespace fs = std::filesystem;

namespace {

void print_line(std::FILE* out, const std::string& text) {
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace

std::optional<fs::path> find_result_file(const std::string& file, const fs::path& folder) {
    std::error_code ec;
    if (is_bare_file_name(file)) {
        const fs::path in_data = data_folder(folder) / platform::path_from_utf8(file);
        if (fs::exists(in_data, ec)) {
            return in_data;
        }
    }
    if (!file.empty() && fs::exists(platform::path_from_utf8(file), ec)) {
        return platform::path_from_utf8(file);
    }
    return std::nullopt;
}

int export_command(const ExportOptions& options) {
    if (options.file.empty()) {
        throw UsageError("Falta el archivo de resultados que exportar (FILE)");
    }
    if (options.out.empty()) {
        throw UsageError("Falta el libro de Excel que escribir (OUT.xlsx)");
    }
    if (!is_valid_utf8(options.file) || !is_valid_utf8(options.out)) {
        throw UsageError("Los nombres de archivo no son texto UTF-8 válido");
    }
    // A workbook written over a result file by a slip of the arguments would lose it.
    if (format_of_extension(platform::utf8_of(platform::path_from_utf8(options.out).filename())) !=
        ResultFormat::xlsx) {
        throw UsageError("El libro de Excel debe terminar en .xlsx: '" + options.out + "'");
    }
    std::error_code ec;
    const fs::path folder = options.dir.empty()
                                ? fs::current_path(ec)
                                : fs::absolute(platform::path_from_utf8(options.dir), ec);
    if (ec || !fs::is_directory(folder, ec)) {
        throw UsageError("La carpeta no existe: '" + options.dir + "'");
    }

    const auto source = find_result_file(options.file, folder);
    if (!source) {
        print_line(stderr, "Error: No se encontró el archivo: '" + options.file + "' (ni en " +
                               platform::utf8_of(data_folder(folder)) + " ni como ruta)");
        return EXIT_FAILED;
    }
    ExportSummary summary;
    try {
        summary =
            export_result_as(*source, platform::path_from_utf8(options.out), ResultFormat::xlsx);
    } catch (const ResultFileError& e) {
        // The files tab's preview says the same of this file.
        print_line(stderr, "Error al leer el archivo: " +
                               spanish_error(e.what(), platform::utf8_of(source->filename())));
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        print_line(stderr, "Error al exportar: " +
                               spanish_error(e.what(), platform::utf8_of(source->filename())));
        return EXIT_FAILED;
    }
    print_line(stdout, "Archivo exportado a " + options.out);
    if (const std::string cut = cut_cells_line(summary); !cut.empty()) {
        print_line(stdout, cut);
    }
    return EXIT_OK;
}

}  // namespace varnelo::cli
