#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnelo {

// The folder that holds data/, the log, the checkpoint, the run journal and the key files.
struct ProgramFolder {
    std::filesystem::path path;
    // True when the executable's folder could not be written and the user's data folder is used.
    bool in_user_data = false;
};

// Looks up an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The program folder cannot be found or made; what() is a Spanish sentence for the user.
class ProgramFolderError final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The folder of the running executable. Throws ProgramFolderError.
std::filesystem::path executable_folder();

// True when the program may keep its files in `folder`: the effective user can create files in
// it, and it is not under /usr, where installed programs live and nothing is written at run time
// (even when root could).
bool can_keep_files_in(const std::filesystem::path& folder);

// $XDG_DATA_HOME/varnelo, or ~/.local/share/varnelo when XDG_DATA_HOME is unset, empty or not an
// absolute path. The home folder comes from HOME, else from the account. Nothing is created.
std::filesystem::path user_data_folder(const EnvironmentLookup& environment);

// $XDG_CONFIG_HOME/varnelo, or ~/.config/varnelo, by the same rules. Nothing is created.
std::filesystem::path user_config_folder(const EnvironmentLookup& environment);

// The file where the window keeps its form between starts: in the program folder of a portable
// copy (the executable's own), in the user's config folder when the program folder is the
// user's data folder (an installed package). Nothing is created.
std::filesystem::path form_settings_file(const ProgramFolder& folder,
                                         const EnvironmentLookup& environment);
std::filesystem::path form_settings_file(const ProgramFolder& folder);

inline constexpr const char* FORM_SETTINGS_FILE_NAME = "varnelo.conf";

// The program folder for an executable in `executable_dir`: that folder when the program may keep
// its files there (a build folder, an unpacked copy), otherwise the user's data folder, created
// owner-only (0700) with any missing parent. Throws ProgramFolderError when neither can be used.
ProgramFolder find_program_folder(const std::filesystem::path& executable_dir,
                                  const EnvironmentLookup& environment);

// The same for the running executable and the process's environment.
ProgramFolder find_program_folder();

// The folder whose key and settings a command-line run in `run_folder` reads: the program
// folder; or, when that cannot be had and the key comes from the environment (so nothing is
// read there), the run's own folder.
std::filesystem::path program_folder_for_run(const std::filesystem::path& run_folder,
                                             bool key_in_environment,
                                             const std::filesystem::path& executable_dir,
                                             const EnvironmentLookup& environment);

// The first line a session logs: where its files are.
std::string data_folder_log_line(const std::filesystem::path& folder);

}  // namespace varnelo
