#include "common/program_folder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Variables = std::map<std::string, std::string>;

EnvironmentLookup environment_of(Variables variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(std::string(name));
        if (it == variables.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string account_home() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_dir : "";
}

constexpr uid_t NOBODY = 65534;

// Runs `check` as an ordinary user: in a child process switched to nobody when the tests run as
// root (root may write anywhere), else right here. `prepare` hands the files to that user.
bool as_unprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) {
        return check();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void give_to_unprivileged(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0) << path;
    }
}

TEST(UserDataFolder, FollowsXdgDataHomeElseTheHomeFolder) {
    struct Case {
        const char* name;
        Variables variables;
        std::string expected;
    } cases[] = {
        {"xdg set", {{"XDG_DATA_HOME", "/srv/datos"}, {"HOME", "/home/ana"}}, "/srv/datos/varnelo"},
        {"xdg unset", {{"HOME", "/home/ana"}}, "/home/ana/.local/share/varnelo"},
        {"xdg empty",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}},
         "/home/ana/.local/share/varnelo"},
        {"xdg relative is ignored",
         {{"XDG_DATA_HOME", "datos"}, {"HOME", "/home/ana"}},
         "/home/ana/.local/share/varnelo"},
        {"no HOME: the account's home", {}, account_home() + "/.local/share/varnelo"},
        {"relative HOME: the account's home",
         {{"HOME", "ana"}},
         account_home() + "/.local/share/varnelo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_data_folder(environment_of(c.variables)), fs::path(c.expected)) << c.name;
    }
}

// The remembered form: beside a portable copy, in the user's config folder for an installed one.
TEST(FormSettingsFile, PortableCopyKeepsItBesideTheProgramInstalledInTheConfigFolder) {
    struct Case {
        const char* name;
        ProgramFolder folder;
        Variables variables;
        std::string expected;
    } cases[] = {
        {"portable", {"/opt/varnelo", false}, {{"HOME", "/home/ana"}}, "/opt/varnelo/varnelo.conf"},
        {"installed, xdg set",
         {"/home/ana/.local/share/varnelo", true},
         {{"XDG_CONFIG_HOME", "/srv/conf"}, {"HOME", "/home/ana"}},
         "/srv/conf/varnelo/varnelo.conf"},
        {"installed, xdg unset",
         {"/home/ana/.local/share/varnelo", true},
         {{"HOME", "/home/ana"}},
         "/home/ana/.config/varnelo/varnelo.conf"},
        {"installed, xdg relative is ignored",
         {"/home/ana/.local/share/varnelo", true},
         {{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/ana"}},
         "/home/ana/.config/varnelo/varnelo.conf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_settings_file(c.folder, environment_of(c.variables)), fs::path(c.expected))
            << c.name;
    }
}

TEST(ProgramFolder, WritableExecutableFolderIsKeptAndNothingElseIsMade) {
    TempDir temp;
    const fs::path exe_dir = temp / "bin";
    fs::create_directory(exe_dir);
    const ProgramFolder folder =
        find_program_folder(exe_dir, environment_of({{"XDG_DATA_HOME", (temp / "xdg").string()}}));
    EXPECT_EQ(folder.path, exe_dir);
    EXPECT_FALSE(folder.in_user_data);
    EXPECT_FALSE(fs::exists(temp / "xdg"));
}

TEST(ProgramFolder, InstalledExecutableUsesAPrivateUserFolderWithPrivateParents) {
    TempDir temp;
    const mode_t old_umask = ::umask(0);  // the folder must be owner-only whatever the umask
    const ProgramFolder folder = find_program_folder(
        "/usr/bin", environment_of({{"XDG_DATA_HOME", (temp / "a" / "b").string()}}));
    ::umask(old_umask);
    EXPECT_TRUE(folder.in_user_data);
    EXPECT_EQ(folder.path, temp / "a" / "b" / "varnelo");
    EXPECT_EQ(mode_of(folder.path), 0700U);
    EXPECT_EQ(mode_of(temp / "a"), 0700U);

    // A second start finds the folder as it is and leaves its mode alone.
    fs::permissions(folder.path, fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
    EXPECT_EQ(find_program_folder("/usr/bin",
                                  environment_of({{"XDG_DATA_HOME", (temp / "a" / "b").string()}}))
                  .path,
              folder.path);
    EXPECT_EQ(mode_of(folder.path), 0750U);
}

TEST(ProgramFolder, ReadOnlyExecutableFolderUsesTheUserFolderOfAnOrdinaryUser) {
    TempDir temp;
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path exe_dir = temp / "bin";
    const fs::path home = temp / "home";
    fs::create_directory(exe_dir);
    fs::create_directory(home);
    give_to_unprivileged(home);
    fs::permissions(exe_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);

    const bool ok = as_unprivileged([&] {
        if (can_keep_files_in(exe_dir)) {
            return false;
        }
        const ProgramFolder folder = find_program_folder(exe_dir, environment_of({{"HOME", home}}));
        return folder.in_user_data && folder.path == home / ".local" / "share" / "varnelo" &&
               fs::is_directory(folder.path);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "varnelo"));
    EXPECT_TRUE(fs::is_empty(exe_dir));
}

TEST(ProgramFolder, UnusableUserFolderIsAClearError) {
    TempDir temp;
    testing::write_file(temp / "archivo", "x");
    struct Case {
        const char* name;
        fs::path xdg;
        std::string message_start;
    } cases[] = {
        {"cannot be created", temp / "archivo" / "sub", "No se pudo crear la carpeta de datos "},
        {"is a file", temp.path(), "La carpeta de datos "},
    };
    testing::write_file(temp / "varnelo", "no soy una carpeta");
    for (const auto& c : cases) {
        try {
            find_program_folder("/usr/bin", environment_of({{"XDG_DATA_HOME", c.xdg.string()}}));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ProgramFolderError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0U) << c.name << e.what();
        }
    }
}

// Where the key is kept: a folder others may write to is made owner-only when it is the user's
// own, and refused when it is another user's (also through a symbolic link).
TEST(ProgramFolder, ADataFolderOthersControlIsMadePrivateOrRefused) {
    TempDir temp;
    const fs::path open = temp / "abierta" / "varnelo";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    EXPECT_EQ(find_program_folder("/usr/bin",
                                  environment_of({{"XDG_DATA_HOME", (temp / "abierta").string()}}))
                  .path,
              open);
    EXPECT_EQ(mode_of(open), 0700U);

    // Another user's folder: as root, one given to nobody; otherwise a folder root owns.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        foreign = temp / "ajena";
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::all);
        give_to_unprivileged(foreign);
    }
    fs::create_directory(temp / "enlace");
    fs::create_directory_symlink(foreign, temp / "enlace" / "varnelo");
    try {
        find_program_folder("/usr/bin",
                            environment_of({{"XDG_DATA_HOME", (temp / "enlace").string()}}));
        ADD_FAILURE() << "no error";
    } catch (const ProgramFolderError& e) {
        EXPECT_NE(std::string(e.what()).find("pertenece a otro usuario"), std::string::npos)
            << e.what();
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(mode_of(foreign), 0777U);  // left as it is
    }
}

// A command-line run with the key in the environment reads nothing from the data folder, so one
// that cannot be made does not stop it.
TEST(ProgramFolder, ARunWithTheKeyInTheEnvironmentNeedsNoDataFolder) {
    TempDir temp;
    testing::write_file(temp / "archivo", "x");
    const auto broken = environment_of({{"XDG_DATA_HOME", (temp / "archivo").string()}});
    EXPECT_EQ(program_folder_for_run(temp / "run", true, "/usr/bin", broken), temp / "run");
    EXPECT_THROW(program_folder_for_run(temp / "run", false, "/usr/bin", broken),
                 ProgramFolderError);
    const auto fine = environment_of({{"XDG_DATA_HOME", (temp / "xdg").string()}});
    EXPECT_EQ(program_folder_for_run(temp / "run", true, "/usr/bin", fine),
              temp / "xdg" / "varnelo");
}

TEST(ProgramFolder, FirstLogLineNamesTheFolder) {
    EXPECT_EQ(data_folder_log_line("/home/ana/.local/share/varnelo"),
              "📁 Carpeta de datos: /home/ana/.local/share/varnelo");
}

}  // namespace
}  // namespace varnelo
