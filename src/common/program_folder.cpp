#include "common/program_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace varnelo {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::string account_home() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool writable_folder(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Creates `folder` and any missing parent, each owner-only, as the base-directory rules ask.
void make_private_folder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            throw ProgramFolderError("No se pudo crear la carpeta de datos " + folder.string() +
                                     ": " + error_text(errno));
        }
    }
}

}  // namespace

fs::path executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw ProgramFolderError("No se pudo localizar el ejecutable: " + ec.message());
    }
    return exe.parent_path();
}

bool can_keep_files_in(const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    auto part = normal.begin();
    if (part != normal.end() && *part == "/" && ++part != normal.end() && *part == "usr") {
        return false;
    }
    return writable_folder(folder);
}

fs::path user_data_folder(const EnvironmentLookup& environment) {
    if (auto data_home = environment("XDG_DATA_HOME")) {
        const fs::path base(*data_home);
        // A relative value is invalid and must be ignored.
        if (base.is_absolute()) {
            return base / "varnelo";
        }
    }
    std::string home = environment("HOME").value_or("");
    if (home.empty() || !fs::path(home).is_absolute()) {
        home = account_home();
    }
    if (home.empty()) {
        throw ProgramFolderError(
            "No se encontró la carpeta personal del usuario para guardar los datos");
    }
    return fs::path(home) / ".local" / "share" / "varnelo";
}

ProgramFolder find_program_folder(const fs::path& executable_dir,
                                  const EnvironmentLookup& environment) {
    if (can_keep_files_in(executable_dir)) {
        return {executable_dir, false};
    }
    const fs::path folder = user_data_folder(environment).lexically_normal();
    make_private_folder(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw ProgramFolderError("La carpeta de datos " + folder.string() + " no es una carpeta");
    }
    if (!writable_folder(folder)) {
        throw ProgramFolderError("No se puede escribir en la carpeta de datos " + folder.string());
    }
    return {folder, true};
}

ProgramFolder find_program_folder() {
    return find_program_folder(executable_folder(), process_environment);
}

std::string data_folder_log_line(const fs::path& folder) {
    return "📁 Carpeta de datos: " + folder.string();
}

}  // namespace varnelo
