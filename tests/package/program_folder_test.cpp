/*
 * Checks the choice between keeping data beside the executable and in a per-user folder, along
 * with the folder's permissions, the settings file that goes with it and the errors raised when it
 * cannot be used. Variables reach the code through a lookup built from a map, so cases do not
 * touch the process environment; the account's home and the system's known folder are still read
 * from the machine. Tests that create files do so under a TempDir. On POSIX some steps depend on
 * whether the tests run as root, because root is not stopped by permission bits and can give files
 * away.
 */
#include "common/program_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shlobj.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/platform.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Variables = std::map<std::string, std::string>;

// The map is moved into the closure, so the lookup stays valid after the caller's temporary is
// gone. A variable set to "" comes back as an empty string, while one not in the map comes back as
// nullopt; the "empty" and "unset" cases depend on that difference.
EnvironmentLookup environment_of(Variables variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(std::string(name));
        if (it == variables.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// The variable that names the user's data folder, and the program's folder inside it.
#ifdef _WIN32
constexpr const char* DATA_HOME = "LOCALAPPDATA";
constexpr const char* APP_FOLDER = "Varnelo";
#else
constexpr const char* DATA_HOME = "XDG_DATA_HOME";
constexpr const char* APP_FOLDER = "varnelo";
#endif

// A folder whose program keeps its data in the user's folder: where installed programs live on
// POSIX (/usr/bin), a copy the installer put in `temp` (its uninstaller beside it) on Windows.
fs::path installed_folder(const TempDir& temp) {
#ifdef _WIN32
    const fs::path folder = temp / "Programs" / "Varnelo";
    fs::create_directories(folder);
    // These two files are the folder's whole content. The test of the installed executable counts
    // exactly two entries here after a start, so adding a file means changing that count too.
    testing::write_file(folder / "uninstall.exe", "MZ");
    testing::write_file(folder / "varnelo.exe", "MZ");
    return folder;
#else
    (void)temp;
    // Root may write here, yet the tests expect the user's folder even when they run as root. The
    // choice for this path therefore cannot rest on write access alone.
    return "/usr/bin";
#endif
}

#ifndef _WIN32
unsigned mode_of(const fs::path& path) {
    // stat follows symbolic links, so for a link this reads the mode of its target.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // directory's 040700 becomes 0700. A stray special bit would therefore make a comparison with
    // 0700 fail.
    return info.st_mode & 07777;
}

// Reads the home folder from the account database for the effective user and ignores HOME, which
// is the fallback the cases expect. The text is copied into the returned string, because
// getpwuid's storage may be overwritten by a later call. An account with no entry gives an empty
// string.
std::string account_home() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_dir : "";
}

// Serves as both the user and the group number, so no account has to be looked up by name.
constexpr uid_t NOBODY = 65534;

// Runs `check` as an ordinary user: in a child process switched to nobody when the tests run as
// root (root may write anywhere), else right here. `prepare` hands the files to that user.
bool as_unprivileged(const std::function<bool()>& check) {
    // Without root, permission bits already apply to the current user, so no child process is
    // needed.
    if (::geteuid() != 0) {
        return check();
    }
    // The check runs in a copy of the process, so the parent keeps its root rights for later
    // steps. Only the exit status comes back: variables the check changes and test failures it
    // records stay in the child, which is why it reports through its return value.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once the user is no longer root, the process may not change its
        // groups. If a step fails, the rest are skipped, `check` does not run and the child exits
        // with 1. Using _exit keeps the child from running exit handlers or the destructors of
        // objects copied from the parent, such as a TempDir.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status to trust, so a crash inside the check counts as
    // a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Changes the owner of this one path and not of anything inside it. The ASSERT needs a void
// function and leaves only this helper when it fails; the calling test goes on.
void give_to_unprivileged(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0) << path;
    }
}
#endif

TEST(UserDataFolder, FollowsXdgDataHomeElseTheHomeFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "XDG folders are POSIX; FollowsLocalAppData is the Windows form";
#else
    // The last two rows build their expected path from the account database at run time, so they
    // hold on whichever machine and user runs them. A relative XDG_DATA_HOME is passed over for
    // HOME, and a relative HOME for the account's home.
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
#endif
}

#ifdef _WIN32
fs::path known_local_app_data() {
    PWSTR found = nullptr;
    fs::path path;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &found) == S_OK) {
        // Copies the text before the system's buffer is freed below. On failure the path stays
        // empty, and CoTaskMemFree accepts a null pointer, so both outcomes share the same
        // cleanup.
        path = found;
    }
    ::CoTaskMemFree(found);
    return path;
}

// %LOCALAPPDATA%\Varnelo, or the system's own local application data folder when the variable
// is unset, empty or not an absolute path; the same folder holds the settings.
TEST(UserDataFolder, FollowsLocalAppData) {
    const fs::path known = known_local_app_data();
    // With an empty path, `known / "Varnelo"` would be just the relative "Varnelo", and the
    // fallback cases would fail with a misleading message.
    ASSERT_FALSE(known.empty());
    struct Case {
        const char* name;
        Variables variables;
        // Held as a path and not as narrow text, because on Windows a path built from a narrow
        // string is read in the system's code page. The case with "Begoña" needs its UTF-8 bytes
        // converted explicitly.
        fs::path expected;
    } cases[] = {
        {"set",
         {{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}},
         "C:\\Users\\ana\\AppData\\Local\\Varnelo"},
        {"not ASCII",
         {{"LOCALAPPDATA", "C:\\Users\\Begoña\\AppData\\Local"}},
         platform::path_from_utf8("C:\\Users\\Begoña\\AppData\\Local\\Varnelo")},
        {"unset", {}, known / "Varnelo"},
        {"empty", {{"LOCALAPPDATA", ""}}, known / "Varnelo"},
        {"relative is ignored", {{"LOCALAPPDATA", "datos"}}, known / "Varnelo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_data_folder(environment_of(c.variables)), c.expected) << c.name;
        EXPECT_EQ(user_config_folder(environment_of(c.variables)), c.expected) << c.name;
    }
}
#endif

// The remembered form: beside a portable copy, in the user's config folder for an installed one.
TEST(FormSettingsFile, PortableCopyKeepsItBesideTheProgramInstalledInTheConfigFolder) {
#ifdef _WIN32
    struct Case {
        const char* name;
        // The second member says whether the folder is the user's own data folder. With false the
        // file sits in the given folder whatever the variables say; with true it is placed through
        // the variables.
        ProgramFolder folder;
        Variables variables;
        std::string expected;
    } cases[] = {
        {"portable",
         {"D:\\Varnelo", false},
         {{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}},
         "D:\\Varnelo\\varnelo.conf"},
        {"installed",
         {"C:\\Users\\ana\\AppData\\Local\\Varnelo", true},
         {{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}},
         "C:\\Users\\ana\\AppData\\Local\\Varnelo\\varnelo.conf"},
    };
#else
    struct Case {
        const char* name;
        // For an installed copy, data and settings part ways: data in
        // /home/ana/.local/share/varnelo goes with settings in /srv/conf/varnelo when
        // XDG_CONFIG_HOME is absolute, and in /home/ana/.config/varnelo when it is unset or
        // relative.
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
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(form_settings_file(c.folder, environment_of(c.variables)), fs::path(c.expected))
            << c.name;
    }
}

TEST(ProgramFolder, WritableExecutableFolderIsKeptAndNothingElseIsMade) {
    TempDir temp;
    const fs::path exe_dir = temp / "bin";
    fs::create_directory(exe_dir);
    // The data home names a folder that does not exist yet, so its absence at the end shows that
    // the user's folder was not created just in case.
    const ProgramFolder folder = find_program_folder(
        exe_dir, environment_of({{DATA_HOME, platform::utf8_of(temp / "xdg")}}));
    EXPECT_EQ(folder.path, exe_dir);
    EXPECT_FALSE(folder.in_user_data);
    EXPECT_FALSE(fs::exists(temp / "xdg"));
}

TEST(ProgramFolder, InstalledExecutableUsesAPrivateUserFolderWithPrivateParents) {
    TempDir temp;
    const fs::path installed = installed_folder(temp);
    // Neither "a" nor "b" exists, so the call has to create the parents as well as the program's
    // own folder, and the checks below can look at the mode of an outer one.
    const auto environment = environment_of({{DATA_HOME, platform::utf8_of(temp / "a" / "b")}});
#ifdef _WIN32
    const ProgramFolder folder = find_program_folder(installed, environment);
#else
    // With a zero umask, a plain creation with mode 0777 would show up as 0777 in the checks
    // below. The umask belongs to the whole process, so it is put back before any check runs.
    const mode_t old_umask = ::umask(0);  // the folder must be owner-only whatever the umask
    const ProgramFolder folder = find_program_folder(installed, environment);
    ::umask(old_umask);
#endif
    EXPECT_TRUE(folder.in_user_data);
    EXPECT_EQ(folder.path, temp / "a" / "b" / APP_FOLDER);
#ifdef _WIN32
    EXPECT_TRUE(testing::owner_only_access(folder.path));
    EXPECT_TRUE(testing::owner_only_access(temp / "a"));
    // Nothing is written beside the installed program.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed), fs::directory_iterator()), 2);
    // A second start finds the folder as it is.
    EXPECT_EQ(find_program_folder(installed, environment).path, folder.path);
#else
    EXPECT_EQ(mode_of(folder.path), 0700U);
    // The outermost created parent is private too, not just the last folder in the path.
    EXPECT_EQ(mode_of(temp / "a"), 0700U);

    // A second start finds the folder as it is and leaves its mode alone.
    fs::permissions(folder.path, fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
    EXPECT_EQ(find_program_folder(installed, environment).path, folder.path);
    // 0700 plus group read (040) and group execute (010) gives 0750. Nobody but the owner gains
    // write access, unlike the 0777 folder in a later test, which is cut back to 0700.
    EXPECT_EQ(mode_of(folder.path), 0750U);
#endif
}

#ifdef _WIN32
// The portable zip unpacked anywhere writable keeps its data beside the program; the same
// folder with the installer's uninstaller in it is an installed copy.
TEST(ProgramFolder, AnInstalledCopyIsKnownByItsUninstaller) {
    TempDir temp;
    // The space and the accented letter also take the path through the handling of names that are
    // not plain ASCII.
    const fs::path folder = temp / "Varnelo portátil";
    fs::create_directory(folder);
    testing::write_file(folder / "varnelo.exe", "MZ");
    const auto environment = environment_of({{DATA_HOME, platform::utf8_of(temp / "local")}});
    EXPECT_FALSE(platform::installed_copy(folder));
    EXPECT_EQ(find_program_folder(folder, environment).path, folder);
    // While the folder counts as portable, the user's data home is left uncreated.
    EXPECT_FALSE(fs::exists(temp / "local"));

    testing::write_file(folder / "uninstall.exe", "MZ");
    EXPECT_TRUE(platform::installed_copy(folder));
    // The folder and environment are the same as in the first call; only the uninstaller file has
    // been added, and the answer changes with it.
    const ProgramFolder installed = find_program_folder(folder, environment);
    EXPECT_TRUE(installed.in_user_data);
    EXPECT_EQ(installed.path, temp / "local" / "Varnelo");
    EXPECT_TRUE(fs::is_directory(installed.path));
    EXPECT_EQ(form_settings_file(installed, environment),
              temp / "local" / "Varnelo" / "varnelo.conf");
}
#endif

TEST(ProgramFolder, ReadOnlyExecutableFolderUsesTheUserFolderOfAnOrdinaryUser) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a user whose permissions stop writes (setuid to nobody): POSIX only";
#else
    TempDir temp;
    // The other user has to pass through the temporary folder to reach "bin" and "home". Execute
    // permission alone allows that without letting it list the contents.
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path exe_dir = temp / "bin";
    const fs::path home = temp / "home";
    fs::create_directory(exe_dir);
    fs::create_directory(home);
    // The data folder is created by the unprivileged user, who therefore needs to own the home it
    // goes into.
    give_to_unprivileged(home);
    // Replaces the whole mode, leaving 0555. The owner loses write access as well, so the check
    // also holds when the tests run without root and the current user owns the folder.
    fs::permissions(exe_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);

    const bool ok = as_unprivileged([&] {
        // Shows first that the folder really refuses files for this user; otherwise the result
        // below would prove nothing about the fallback.
        if (can_keep_files_in(exe_dir)) {
            return false;
        }
        const ProgramFolder folder = find_program_folder(exe_dir, environment_of({{"HOME", home}}));
        return folder.in_user_data && folder.path == home / ".local" / "share" / "varnelo" &&
               fs::is_directory(folder.path);
    });
    EXPECT_TRUE(ok);
    // Folders made by the child process remain on disk, so the parent can check them directly.
    EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "varnelo"));
    EXPECT_TRUE(fs::is_empty(exe_dir));
#endif
}

TEST(ProgramFolder, UnusableUserFolderIsAClearError) {
    TempDir temp;
    const fs::path installed = installed_folder(temp);
    // A regular file stands where a parent folder would be needed. Creation below it fails even
    // for root, so this case does not depend on who runs the tests.
    testing::write_file(temp / "archivo", "x");
    struct Case {
        const char* name;
        fs::path xdg;
        std::string message_start;
    } cases[] = {
        {"cannot be created", temp / "archivo" / "sub", "No se pudo crear la carpeta de datos "},
        {"is a file", temp.path(), "La carpeta de datos "},
    };
    // Takes the place of the data folder for the second case, whose data home is the temporary
    // folder itself. It has to be there before the loop starts.
    testing::write_file(temp / APP_FOLDER, "no soy una carpeta");
    for (const auto& c : cases) {
        try {
            find_program_folder(installed, environment_of({{DATA_HOME, platform::utf8_of(c.xdg)}}));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ProgramFolderError& e) {
            // rfind with position 0 can match only at the beginning, so this tests for a prefix.
            // The remainder of the message is left unchecked.
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0U) << c.name << e.what();
        }
    }
}

// Where the key is kept: a folder others may write to is made owner-only when it is the user's
// own, and refused when it is another user's (also through a symbolic link).
TEST(ProgramFolder, ADataFolderOthersControlIsMadePrivateOrRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "mode bits, a folder given to another user (chown) and a symbolic link: "
                    "POSIX; on Windows the per-user folder's own rights keep others out";
#else
    TempDir temp;
    const fs::path open = temp / "abierta" / "varnelo";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    EXPECT_EQ(find_program_folder("/usr/bin",
                                  environment_of({{"XDG_DATA_HOME", (temp / "abierta").string()}}))
                  .path,
              open);
    // The existing folder is accepted and its mode goes from 0777 to 0700, because the user
    // running the test owns it.
    EXPECT_EQ(mode_of(open), 0700U);

    // Another user's folder: as root, one given to nobody; otherwise a folder root owns.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        foreign = temp / "ajena";
        fs::create_directory(foreign);
        // With all permissions granted, the refusal has to come from who owns the folder and not
        // from a failed write.
        fs::permissions(foreign, fs::perms::all);
        give_to_unprivileged(foreign);
    }
    fs::create_directory(temp / "enlace");
    // The link takes the name the program looks for inside the data home. The link itself belongs
    // to the user running the test, so the refusal depends on checking the owner of its target.
    fs::create_directory_symlink(foreign, temp / "enlace" / "varnelo");
    try {
        find_program_folder("/usr/bin",
                            environment_of({{"XDG_DATA_HOME", (temp / "enlace").string()}}));
        ADD_FAILURE() << "no error";
    } catch (const ProgramFolderError& e) {
        EXPECT_NE(std::string(e.what()).find("pertenece a otro usuario"), std::string::npos)
            << e.what();
    }
    // Without root the link leads to "/", whose mode the test has not set, so there is no known
    // value to compare with.
    if (::geteuid() == 0) {
        EXPECT_EQ(mode_of(foreign), 0777U);  // left as it is
    }
#endif
}

// A command-line run with the key in the environment reads nothing from the data folder, so one
// that cannot be made does not stop it.
TEST(ProgramFolder, ARunWithTheKeyInTheEnvironmentNeedsNoDataFolder) {
    TempDir temp;
    const fs::path installed = installed_folder(temp);
    testing::write_file(temp / "archivo", "x");
    // The data home is a regular file, so no program folder can be created inside it.
    const auto broken = environment_of({{DATA_HOME, platform::utf8_of(temp / "archivo")}});
    // With the flag set, the failure is absorbed and the first argument is returned as the
    // fallback. The next call changes only the flag and gets the error instead.
    EXPECT_EQ(program_folder_for_run(temp / "run", true, installed, broken), temp / "run");
    EXPECT_THROW(program_folder_for_run(temp / "run", false, installed, broken),
                 ProgramFolderError);
    const auto fine = environment_of({{DATA_HOME, platform::utf8_of(temp / "xdg")}});
    // The flag does not choose the fallback by itself: when the data folder can be made, it is
    // used even though the key is in the environment.
    EXPECT_EQ(program_folder_for_run(temp / "run", true, installed, fine),
              temp / "xdg" / APP_FOLDER);
}

TEST(ProgramFolder, FirstLogLineNamesTheFolder) {
    EXPECT_EQ(data_folder_log_line("/home/ana/.local/share/varnelo"),
              "📁 Carpeta de datos: /home/ana/.local/share/varnelo");
}

}  // namespace
}  // namespace varnelo
