/*
 * Chooses the folder where the program keeps its files: beside the executable when that place is
 * writable and not an installed copy, otherwise a private folder under the user's data base. The
 * choice travels as a ProgramFolder, whose in_user_data flag later decides where the form settings
 * file goes. Environment access is passed in as a lookup, and the shorter overloads supply the
 * real process environment. Failures surface as ProgramFolderError, which program_folder_for_run
 * can turn into a fallback to the run folder.
 */
#include "common/program_folder.h"

#include <cstdlib>
#include <system_error>

#include "common/platform.h"

namespace varnelo {

namespace fs = std::filesystem;

namespace {

// Default lookup for the overloads that take no environment argument.
std::optional<std::string> process_environment(std::string_view name) {
    return platform::environment_variable(name);
}

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Creates `folder` and any missing parent, each owner-only, as the base-directory rules ask.
void make_private_folder(const fs::path& folder) {
    if (const auto error = platform::create_owner_only_folders(folder)) {
        throw ProgramFolderError("No se pudo crear la carpeta de datos " +
                                 platform::utf8_of(folder) + ": " + error_text(error.value()));
    }
}

}  // namespace

fs::path executable_folder() {
    std::error_code ec;
    const fs::path exe = platform::executable_path(ec);
    if (ec) {
        throw ProgramFolderError("No se pudo localizar el ejecutable: " + ec.message());
    }
    return exe.parent_path();
}

// Refuses anything under /usr before asking the platform, so even a process able to write there
// does not keep its data among system files.
bool can_keep_files_in(const fs::path& folder) {
    // Normalising is purely textual: "/opt/../usr/bin" becomes "/usr/bin" and is refused, but
    // symbolic links are not resolved.
    const fs::path normal = folder.lexically_normal();
    auto part = normal.begin();
    // Whole components are compared, so "/usrdata" is not mistaken for "/usr". Each end check must
    // come before its dereference, because an empty path or a bare "/" runs out of parts.
    if (part != normal.end() && *part == "/" && ++part != normal.end() && *part == "usr") {
        return false;
    }
    return platform::can_create_files_in(folder);
}

namespace {

fs::path found_or_refused(const std::optional<fs::path>& folder) {
    if (!folder) {
        throw ProgramFolderError(
            "No se encontró la carpeta personal del usuario para guardar los datos");
    }
    return *folder;
}

}  // namespace

fs::path user_data_folder(const EnvironmentLookup& environment) {
    return found_or_refused(platform::user_data_base(environment));
}

fs::path user_config_folder(const EnvironmentLookup& environment) {
    return found_or_refused(platform::user_config_base(environment));
}

fs::path form_settings_file(const ProgramFolder& folder, const EnvironmentLookup& environment) {
    // Only the user-folder case splits settings from data; beside the executable both share
    // folder.path.
    const fs::path base = folder.in_user_data ? user_config_folder(environment) : folder.path;
    return base / FORM_SETTINGS_FILE_NAME;
}

fs::path form_settings_file(const ProgramFolder& folder) {
    return form_settings_file(folder, process_environment);
}

ProgramFolder find_program_folder(const fs::path& executable_dir,
                                  const EnvironmentLookup& environment) {
    if (can_keep_files_in(executable_dir) && !platform::installed_copy(executable_dir)) {
        return {executable_dir, false};
    }
    const fs::path folder = user_data_folder(environment).lexically_normal();
    // The folder must exist before its privacy is examined, and the write test comes last, on a
    // folder already known to be private.
    make_private_folder(folder);
    // Only private_folder leaves the switch normally; the other listed results throw.
    switch (platform::make_folder_private(folder)) {
        case platform::FolderPrivacy::private_folder:
            break;
        case platform::FolderPrivacy::not_folder:
            throw ProgramFolderError("La carpeta de datos " + platform::utf8_of(folder) +
                                     " no es una carpeta");
        case platform::FolderPrivacy::foreign:
            // The key would be kept where another user can read or replace it.
            throw ProgramFolderError("La carpeta de datos " + platform::utf8_of(folder) +
                                     " pertenece a otro usuario: no se usa por seguridad");
        case platform::FolderPrivacy::failed:
            throw ProgramFolderError("No se pudo hacer privada la carpeta de datos " +
                                     platform::utf8_of(folder));
    }
    if (!platform::can_create_files_in(folder)) {
        throw ProgramFolderError("No se puede escribir en la carpeta de datos " +
                                 platform::utf8_of(folder));
    }
    return {folder, true};
}

ProgramFolder find_program_folder() {
    return find_program_folder(executable_folder(), process_environment);
}

// A missing data folder is tolerated only when the key comes from the environment; otherwise the
// original error is rethrown unchanged. Exceptions of other types pass through in both cases.
fs::path program_folder_for_run(const fs::path& run_folder, bool key_in_environment,
                                const fs::path& executable_dir,
                                const EnvironmentLookup& environment) {
    try {
        return find_program_folder(executable_dir, environment).path;
    } catch (const ProgramFolderError&) {
        if (!key_in_environment) {
            throw;
        }
        return run_folder;
    }
}

std::string data_folder_log_line(const fs::path& folder) {
    return "📁 Carpeta de datos: " + platform::utf8_of(folder);
}

}  // namespace varnelo
