#include "cli/cli_status.h"

#include <cstdio>
#include <sstream>

#include "cli/cli_text.h"
#include "cli/exit_codes.h"
#include "common/log_text.h"
#include "common/platform.h"
#include "common/program_folder.h"
#include "keys/key_sources.h"
#include "keys/secure_config.h"

namespace varnelo::cli {

namespace {

namespace fs = std::filesystem;

// Discards the lines the key lookup would log, so that only the run's state is printed.
class SilentSink final : public LogSink {
  public:
    void log(std::string_view) override {}
};

std::string interrupted_line(const FoundJournal& found) {
    const std::string file = found.filename.empty() ? std::string("?") : found.filename;
    return "⏸️ Ejecución interrumpida de '" + file + "': " + journal_counts(found);
}

}  // namespace

int status_command(const std::string& dir) {
    std::error_code ec;
    const fs::path folder =
        dir.empty() ? fs::current_path(ec) : fs::absolute(platform::path_from_utf8(dir), ec);
    if (ec || !fs::is_directory(folder, ec)) {
        throw UsageError("La carpeta no existe: '" + dir + "'");
    }
    // The key only tells whether the run can go on with it; where it comes from is not shown.
    const fs::path program_folder = find_program_folder().path;
    SecureConfig secure_config(program_folder, std::cerr);
    SilentSink silent;
    std::ostringstream ignored;
    const auto key = find_api_key(secure_config, program_folder, silent, ignored);
    const FoundJournal found = find_run_journal(folder, key, false, false);
    // As the log shows it: a folder name cannot forge a line.
    const std::string shown = sanitize_log_line(platform::utf8_of(folder));
    switch (found.state) {
        case FoundJournal::State::none:
            std::printf("ℹ️ No hay ninguna ejecución interrumpida en %s\n", shown.c_str());
            break;
        case FoundJournal::State::in_use:
            std::printf("▶️ Hay una ejecución en curso en %s\n", shown.c_str());
            break;
        case FoundJournal::State::resumable:
            std::printf("%s\n", interrupted_line(found).c_str());
            std::printf("💡 Continúala con: varnelo-cli run --resume%s\n",
                        dir.empty() ? "" : (" --dir '" + shown + "'").c_str());
            break;
        case FoundJournal::State::newer:
            std::printf("%s\n%s\n", interrupted_line(found).c_str(), found.problem.c_str());
            break;
        case FoundJournal::State::not_resumable:
            std::printf("%s\n%s\n", interrupted_line(found).c_str(), found.problem.c_str());
            std::printf("💡 La próxima ejecución guardará sus negocios en su archivo\n");
            break;
    }
    return EXIT_OK;
}

}  // namespace varnelo::cli
