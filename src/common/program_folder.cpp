/*
 * Chooses where the program keeps its files: beside the executable when that folder is writable
 * and not under /usr, otherwise in the user's data folder, which is created and checked before it
 * is returned. The environment arrives as a lookup function, and the shorter overloads pass the
 * process's own. The in_user_data flag of the result later decides where the form settings go.
 * Failures are thrown as ProgramFolderError, which program_folder_for_run absorbs when the key
 * comes from the environment.
 */
#include "common/program_folder.h"

#include <cstdlib>
#include <system_error>

#include "common/platform.h"

namespace varnelo {

namespace fs = std::filesystem;

namespace {

// A variable set to nothing gives an empty string, not nullopt. The name is copied because getenv
// needs a terminating zero, which a string_view does not promise.
std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Creates `folder` and any missing parent, each owner-only, as the base-directory rules ask.
void make_private_folder(const fs::path& folder) {
    if (const auto error = platform::create_owner_only_folders(folder)) {
        throw ProgramFolderError("No se pudo crear la carpeta de datos " + folder.string() + ": " +
                                 error_text(error.value()));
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

bool can_keep_files_in(const fs::path& folder) {
    // Normalised first, so "/opt/../usr/bin" counts as being under /usr. This works on the text
    // alone and does not resolve links.
    const fs::path normal = folder.lexically_normal();
    auto part = normal.begin();
    // Compares whole components: "/usr/bin" splits into "/", "usr" and "bin", while "/usrlocal"
    // does not match.
    if (part != normal.end() && *part == "/" && ++part != normal.end() && *part == "usr") {
        return false;
    }
    return platform::can_create_files_in(folder);
}

namespace {

// `variable` when it is an absolute path, else `fallback` under the home folder; + "varnelo".
fs::path user_folder(const EnvironmentLookup& environment, std::string_view variable,
                     const fs::path& fallback) {
    // An empty value makes a path that is not absolute, so it falls through to the home folder
    // like an unset one.
    if (auto base_text = environment(variable)) {
        const fs::path base(*base_text);
        // A relative value is invalid and must be ignored.
        if (base.is_absolute()) {
            return base / "varnelo";
        }
    }
    std::string home = environment("HOME").value_or("");
    // The account's entry is asked only when HOME is missing, empty or relative.
    if (home.empty() || !fs::path(home).is_absolute()) {
        home = platform::account_home_folder();
    }
    if (home.empty()) {
        throw ProgramFolderError(
            "No se encontró la carpeta personal del usuario para guardar los datos");
    }
    // With home /home/u and fallback .local/share this gives /home/u/.local/share/varnelo.
    return fs::path(home) / fallback / "varnelo";
}

}  // namespace

fs::path user_data_folder(const EnvironmentLookup& environment) {
    return user_folder(environment, "XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path user_config_folder(const EnvironmentLookup& environment) {
    return user_folder(environment, "XDG_CONFIG_HOME", ".config");
}

fs::path form_settings_file(const ProgramFolder& folder, const EnvironmentLookup& environment) {
    const fs::path base = folder.in_user_data ? user_config_folder(environment) : folder.path;
    return base / FORM_SETTINGS_FILE_NAME;
}

fs::path form_settings_file(const ProgramFolder& folder) {
    return form_settings_file(folder, process_environment);
}

ProgramFolder find_program_folder(const fs::path& executable_dir,
                                  const EnvironmentLookup& environment) {
    if (can_keep_files_in(executable_dir)) {
        return {executable_dir, false};
    }
    const fs::path folder = user_data_folder(environment).lexically_normal();
    make_private_folder(folder);
    // A folder that existed already keeps its owner and mode through the creation step, so both
    // are examined here.
    switch (platform::make_folder_private(folder)) {
        case platform::FolderPrivacy::private_folder:
            break;
        case platform::FolderPrivacy::not_folder:
            throw ProgramFolderError("La carpeta de datos " + folder.string() +
                                     " no es una carpeta");
        case platform::FolderPrivacy::foreign:
            // The key would be kept where another user can read or replace it.
            throw ProgramFolderError("La carpeta de datos " + folder.string() +
                                     " pertenece a otro usuario: no se usa por seguridad");
        case platform::FolderPrivacy::failed:
            throw ProgramFolderError("No se pudo hacer privada la carpeta de datos " +
                                     folder.string());
    }
    // Being private does not prove it can be written: an owned folder with mode 0500 passes the
    // check above and is stopped here.
    if (!platform::can_create_files_in(folder)) {
        throw ProgramFolderError("No se puede escribir en la carpeta de datos " + folder.string());
    }
    return {folder, true};
}

ProgramFolder find_program_folder() {
    return find_program_folder(executable_folder(), process_environment);
}

fs::path program_folder_for_run(const fs::path& run_folder, bool key_in_environment,
                                const fs::path& executable_dir,
                                const EnvironmentLookup& environment) {
    try {
        return find_program_folder(executable_dir, environment).path;
    } catch (const ProgramFolderError&) {
        // Without a key in the environment the run depends on the program folder, so the original
        // exception goes on to the caller.
        if (!key_in_environment) {
            throw;
        }
        return run_folder;
    }
}

std::string data_folder_log_line(const fs::path& folder) {
    return "📁 Carpeta de datos: " + folder.string();
}

}  // namespace varnelo
