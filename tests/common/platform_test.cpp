/*
 * Tests the file layer on real files: replacement files, locks and owner-only folders. A
 * replacement goes through a fixed order: construct, write, sync and close, then take the target's
 * name or a free one; the tests stop that order at different points and look at what is left in
 * the folder. Lock tests use several handles in one process and also a child process that holds
 * the lock until its input ends or it is killed. Permissions are checked as mode bits on POSIX and
 * as access lists on Windows. The calls report through std::error_code, so a false result means
 * success.
 */
#include "common/platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_child.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lists the names in a folder as UTF-8. They are sorted because directory iteration has no defined
// order, and the tests compare whole lists to catch leftover temporary files.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(platform::utf8_of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// Gives the permission bits together with setuid, setgid and sticky, without the file type. If
// stat() fails, the zeroed struct yields 0 and the test is marked as failed.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}
#endif

// Writes `content` through a replacement file and puts it in place; the first failure throws.
void replace_with(const fs::path& target, std::string_view content,
                  platform::FileAccess access = platform::FileAccess::like_target) {
    std::error_code error;
    // The constructor reports through error, so it has to be checked before the first write. Each
    // later step runs only if the one before it succeeded.
    platform::ReplacementFile file(target, access, error);
    if (!error) {
        error = file.write(content);
    }
    if (!error) {
        error = file.sync_and_close();
    }
    if (!error) {
        error = file.replace_target();
    }
    if (error) {
        // Throwing leaves the scope of file, whose end must also clear away the temporary file.
        throw std::system_error(error);
    }
}

#ifndef _WIN32
// As a full disk would: writes past `max_bytes` fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // Lowers the file size limit of the whole process for the life of the object, so it should
    // cover only the write that is meant to fail.
    explicit FileSizeLimit(rlim_t max_bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. Ignored, the signal lets write() fail
        // with EFBIG, so this comes before the limit is lowered.
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        limit.rlim_cur = max_bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so that no write meets the low limit with the old handler in
        // place.
        std::signal(SIGXFSZ, saved_handler_);
    }

  private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};
#endif

TEST(ReplacementFile, ReplacesTheTargetWholeAndLeavesNothingBeside) {
    TempDir dir;
    const auto target = dir / "r.json";
    replace_with(target, "primero");
    EXPECT_EQ(read_file(target), "primero");
    replace_with(target, "segundo, más largo");
    EXPECT_EQ(read_file(target), "segundo, más largo");
    // Nothing but the target may remain: the temporary file lives in the same folder and would
    // show up here.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.json"});
}

// Whatever stops the writer, the former content stays and no temporary file is left.
TEST(ReplacementFile, AFailedWriteKeepsTheFormerContent) {
    struct Case {
        const char* name;
        // Starts a replacement that does not complete. It may return or throw, as only the state
        // of the folder is judged.
        std::function<void(const fs::path& target)> attempt;
    };
    const std::vector<Case> cases = {
        {"writer throws",
         [](const fs::path& target) {
             std::error_code error;
             platform::ReplacementFile file(target, platform::FileAccess::like_target, error);
             // A failed ASSERT returns from the lambda alone, so the checks after the attempt
             // still run.
             ASSERT_FALSE(error);
             ASSERT_FALSE(file.write("a medias"));
             // The exception unwinds through file after a partial write, so its destructor has to
             // do the cleaning.
             throw std::runtime_error("el escritor falla");
         }},
#ifndef _WIN32
        // A file size limit stands in for a full disk; Windows has no such limit to set.
        {"disk full",
         [](const fs::path& target) {
             // The text is longer than four bytes, so replace_with() throws before it gets to
             // replace_target(). The old limit is back once the lambda ends.
             FileSizeLimit limit(4);
             replace_with(target, "más de cuatro bytes");
         }},
#endif
        {"never replaced",
         [](const fs::path& target) {
             std::error_code error;
             platform::ReplacementFile file(target, platform::FileAccess::like_target, error);
             ASSERT_FALSE(error);
             ASSERT_FALSE(file.write("nuevo"));
             // The file is complete and closed but was never given the target's name, so it must
             // still be discarded.
             ASSERT_FALSE(file.sync_and_close());
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto target = dir / "r.json";
        write_file(target, "anterior");
        try {
            c.attempt(target);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(read_file(target), "anterior") << c.name;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.json"}) << c.name;
    }
}

TEST(ReplacementFile, AFolderInTheWayIsReportedAndLeftAlone) {
    TempDir dir;
    const auto target = dir / "r.json";
    fs::create_directory(target);
    write_file(target / "dentro", "x");
    // A file cannot be renamed over a folder, so the last step fails after the content was
    // written.
    EXPECT_THROW(replace_with(target, "nuevo"), std::system_error);
    EXPECT_EQ(read_file(target / "dentro"), "x");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.json"});
}

TEST(ReplacementFile, TakesANewNameOnlyWhenItIsFree) {
    TempDir dir;
    write_file(dir / "r-1.json", "ocupado");
    std::error_code error;
    platform::ReplacementFile file(dir / "r.json", platform::FileAccess::like_target, error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(file.write("nuevo"));
    ASSERT_FALSE(file.sync_and_close());
    // A taken name is refused without touching its content, and the same replacement file can then
    // try another, as the next line does with r-2.json.
    EXPECT_EQ(file.take_new_name(dir / "r-1.json"), std::errc::file_exists);
    EXPECT_FALSE(file.take_new_name(dir / "r-2.json"));
    EXPECT_EQ(read_file(dir / "r-1.json"), "ocupado");
    EXPECT_EQ(read_file(dir / "r-2.json"), "nuevo");
    // r.json, the name given to the constructor, never appears: the content went straight to the
    // free name.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"r-1.json", "r-2.json"}));
}

TEST(ReplacementFile, PermissionsFollowTheTargetOrTheOwnerAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX mode bits and the umask; OwnerOnlyFilesLetTheUserAloneIn is the "
                    "Windows form";
#else
    struct Case {
        const char* name;
        mode_t before;  // 0: no former file
        platform::FileAccess access;
        // Whether restrict_to_owner() is also called on the open replacement file.
        bool restrict;
        mode_t after;
    };
    // With umask 022 a new file asked for as 0666 ends up 0644. A former file passes on its mode
    // only under like_target; owner_only gives 0600 even over a 0644 file.
    const Case cases[] = {
        {"new file", 0, platform::FileAccess::like_target, false, 0644},
        {"kept from the target", 0640, platform::FileAccess::like_target, false, 0640},
        {"owner only", 0, platform::FileAccess::owner_only, false, 0600},
        {"owner only over a shared file", 0644, platform::FileAccess::owner_only, false, 0600},
        {"owner only whatever the umask", 0, platform::FileAccess::owner_only, true, 0600},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto target = dir / "f";
        // A umask that would take the owner's write away shows restrict_to_owner() sets it.
        const mode_t saved_umask = ::umask(c.restrict ? 0277 : 022);
        // The former file is written first and then given its exact mode, since chmod() is not
        // subject to the umask.
        if (c.before != 0) {
            write_file(target, "antes");
            ::chmod(target.c_str(), c.before);
        }
        // Declared outside the block so that it can be checked later; the replacement file itself
        // ends with the block, while the test's umask is still set.
        std::error_code error;
        {
            platform::ReplacementFile file(target, c.access, error);
            if (!error && c.restrict) {
                error = file.restrict_to_owner();
            }
            if (!error) {
                error = file.sync_and_close();
            }
            if (!error) {
                error = file.replace_target();
            }
        }
        ::umask(saved_umask);
        // Checked only after the umask is restored, because a failed ASSERT returns at once and
        // would leave the altered umask to later tests.
        ASSERT_FALSE(error) << c.name << ": " << error.message();
        EXPECT_EQ(mode_of(target), c.after) << c.name;
    }
#endif
}

#ifdef _WIN32
// Windows keeps who may open a file in its access list: an owner-only replacement lets the user
// alone in, one like its target takes the folder's rules as any new file does.
TEST(ReplacementFile, OwnerOnlyFilesLetTheUserAloneIn) {
    struct Case {
        const char* name;
        bool before;
        platform::FileAccess access;
        bool restrict;
        // Expected answer of owner_only_access() for the finished file.
        bool owner_only;
    };
    const Case cases[] = {
        {"new file", false, platform::FileAccess::like_target, false, false},
        {"owner only", false, platform::FileAccess::owner_only, false, true},
        {"owner only over a shared file", true, platform::FileAccess::owner_only, false, true},
        // As the key file is written: owner-only, then restricted again.
        {"owner only, restricted again", false, platform::FileAccess::owner_only, true, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Opens the folder to everyone, so a file that merely inherits its rules can be told from
        // one that lets in the user alone.
        testing::share_with_everyone(dir.path());
        const auto target = dir / "f";
        if (c.before) {
            write_file(target, "antes");
        }
        std::error_code error;
        {
            platform::ReplacementFile file(target, c.access, error);
            if (!error && c.restrict) {
                error = file.restrict_to_owner();
            }
            if (!error) {
                error = file.sync_and_close();
            }
            if (!error) {
                error = file.replace_target();
            }
        }
        ASSERT_FALSE(error) << c.name << ": " << error.message();
        EXPECT_EQ(testing::owner_only_access(target), c.owner_only) << c.name;
    }
}
#endif

#ifdef _WIN32
// True when the file system renames over a file other handles have open, as POSIX does
// (FileRenameInfoEx with POSIX semantics, NTFS on Windows 10 and later).
bool renames_over_open_files(const fs::path& folder) {
    const fs::path target = folder / "destino";
    const fs::path source = folder / "origen";
    write_file(target, "x");
    write_file(source, "y");
    std::error_code error;
    // Keeps the target open during the rename, which is the situation being probed.
    const platform::File reader = platform::open_regular_file(target, platform::OpenFor::reading,
                                                              platform::Links::follow, error);
    // Renaming through a handle needs DELETE access to the file being moved.
    const platform::File moved(::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    const std::wstring name = target.native();
    // The struct ends in an array of one character, so the name's bytes are added to its size.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS, ..._POSIX_SEMANTICS
    // The length is in bytes and not in characters, hence the factor.
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    const bool renamed =
        reader.is_open() && moved.is_open() &&
        // FileRenameInfoEx, which MinGW's headers hide behind a version test.
        ::SetFileInformationByHandle(moved.handle(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(22),
                                     rename, static_cast<DWORD>(buffer.size()));
    // After a successful rename the source name is gone, and after a failed one it is still there.
    // The overload with an error code accepts both.
    std::error_code ec;
    fs::remove(source, ec);
    return renamed;
}
#endif

// A reader that opened the former file keeps reading it whole while it is replaced and its name
// removed: what a preview or a second run does while a save puts its file in place.
TEST(ReplacementFile, AnOpenReaderKeepsTheFormerContent) {
    TempDir dir;
#ifdef _WIN32
    if (!renames_over_open_files(dir.path())) {
        GTEST_SKIP() << "this file system cannot rename over a file another handle has open "
                        "(no FileRenameInfoEx with POSIX semantics)";
    }
#endif
    const auto target = dir / "r.json";
    write_file(target, "anterior");
    std::error_code error;
    const platform::File reader = platform::open_regular_file(target, platform::OpenFor::reading,
                                                              platform::Links::follow, error);
    // The handle is opened before the replacement, so it refers to the former file and not to
    // whatever bears the name later.
    ASSERT_TRUE(reader.is_open()) << error.message();

    replace_with(target, "nuevo");
    // Opening by name now finds the new content, while the handle above still reads the old.
    EXPECT_EQ(read_file(target), "nuevo");
    char buffer[32] = {};
    const std::size_t got = platform::read_at(reader.handle(), buffer, sizeof buffer, 0, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(std::string(buffer, got), "anterior");

    EXPECT_FALSE(platform::remove_name(target));
    EXPECT_FALSE(fs::exists(target));
    // With the name gone too, the former file lasts as long as a handle is open on it; three bytes
    // from offset 0 are "ant".
    EXPECT_EQ(platform::read_at(reader.handle(), buffer, 3, 0, error), 3u);
    EXPECT_EQ(std::string(buffer, 3), "ant");
}

TEST(ReplacementFile, NamesOfItsOwnAreRecognised) {
    struct Case {
        const char* entry;
        bool ours;
    };
    // The accepted form is a dot, the target's name, ".tmp-" and twelve characters. The other rows
    // have a thirteenth character, an uppercase Z, no leading dot, another target or no suffix.
    const Case cases[] = {
        {".r.json.tmp-0123456789ab", true},  {".r.json.tmp-0123456789abc", false},
        {".r.json.tmp-0123456789aZ", false}, {"r.json.tmp-0123456789ab", false},
        {".s.json.tmp-0123456789ab", false}, {".r.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_replacement_file_of(c.entry, "r.json"), c.ours) << c.entry;
    }
    TempDir dir;
    std::error_code error;
    platform::ReplacementFile file(dir / "r.json", platform::FileAccess::like_target, error);
    ASSERT_FALSE(error);
    // Ties the check to names really produced: if the constructor's naming changed alone, this
    // would fail.
    EXPECT_TRUE(
        platform::is_replacement_file_of(platform::utf8_of(file.path().filename()), "r.json"));
}

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
    TempDir dir;
    const auto path = dir / ".r.json.lock";
    std::error_code error;
    platform::File first = platform::open_lock_file(path, error);
    ASSERT_TRUE(first.is_open()) << error.message();
    // Both handles belong to one process, so the lock has to belong to the open handle. Ordinary
    // POSIX record locks belong to the process and would not keep the second handle out.
    platform::File second = platform::open_lock_file(path, error);
    ASSERT_TRUE(second.is_open()) << error.message();
#ifdef _WIN32
    EXPECT_TRUE(testing::owner_only_access(path));
#else
    // Neither the group nor others may have any access to the lock file.
    EXPECT_EQ(mode_of(path) & 077, 0u);
#endif

    using platform::LockKind;
    using platform::LockResult;
    ASSERT_EQ(platform::try_lock(first.handle(), LockKind::exclusive, error), LockResult::locked);
    EXPECT_EQ(platform::try_lock(second.handle(), LockKind::exclusive, error),
              LockResult::held_elsewhere);
    // An exclusive lock keeps out shared ones as well.
    EXPECT_EQ(platform::try_lock(second.handle(), LockKind::shared, error),
              LockResult::held_elsewhere);
    EXPECT_TRUE(platform::still_named(first.handle(), path));

    // Closing the handle is enough to release its lock; no separate unlock is made.
    first.close();
    EXPECT_EQ(platform::try_lock(second.handle(), LockKind::shared, error), LockResult::locked);
    platform::File third = platform::open_regular_file(path, platform::OpenFor::reading,
                                                       platform::Links::follow, error);
    ASSERT_TRUE(third.is_open()) << error.message();
    EXPECT_EQ(platform::try_lock(third.handle(), LockKind::shared, error), LockResult::locked);
    // The second handle still has its shared lock, so the third cannot get an exclusive one.
    EXPECT_EQ(platform::try_lock(third.handle(), LockKind::exclusive, error),
              LockResult::held_elsewhere);
    // The lock leaves the bytes alone: a reader still reads them.
    write_file(path, "contenido");
    char buffer[16] = {};
    // "contenido" has nine bytes, all readable while shared locks are held.
    EXPECT_EQ(platform::read_at(third.handle(), buffer, sizeof buffer, 0, error), 9u);
    EXPECT_FALSE(error) << error.message();

    // A lock file removed by its former holder no longer bears the name (Windows: once the
    // last handle on it is closed, where the file system has no POSIX semantics).
    EXPECT_FALSE(platform::remove_name(path));
#ifdef _WIN32
    second.close();
    third.close();
    EXPECT_FALSE(fs::exists(path));
#else
    // The handle is still open, but its file can no longer be found under the path. A lock on it
    // would exclude nobody who opens the path afresh.
    EXPECT_FALSE(platform::still_named(second.handle(), path));
#endif
}

// Holds an exclusive lock on the file args[0] until standard input ends.
VARNELO_TEST_CHILD("hold-lock", [](const std::vector<std::string>& args) {
    std::error_code error;
    const platform::File file =
        platform::open_lock_file(platform::path_from_utf8(args.at(0)), error);
    // Exits with 1 before reporting anything, so the parent's wait for "locked" fails instead of
    // the test going on without a lock.
    if (!file.is_open() || platform::try_lock(file.handle(), platform::LockKind::exclusive,
                                              error) != platform::LockResult::locked) {
        return 1;
    }
    // Sent only once the lock is held, so the parent can wait for this word instead of guessing a
    // delay.
    testing::tell_parent("locked");
    testing::wait_for_input_end();
    return 0;
});

TEST(FileLock, ALockHeldByAnotherProcessExcludesUntilItEnds) {
    TempDir dir;
    // The blank and the ñ check that the path reaches the child intact through its UTF-8 argument.
    const auto path = dir / "carpeta ñ" / ".r.json.lock";
    fs::create_directory(path.parent_path());
    // The child's input is held open, and with it the lock, until close_input() is called.
    auto holder = testing::start_test_child("hold-lock", {platform::utf8_of(path)},
                                            testing::ChildProcess::InputEnd::held);
    ASSERT_TRUE(holder->wait_for_output("locked", 60)) << holder->finish(5).err;

    std::error_code error;
    // Opening the lock file works while another process holds it; only taking the lock is refused.
    const platform::File mine = platform::open_lock_file(path, error);
    ASSERT_TRUE(mine.is_open()) << error.message();
    using platform::LockKind;
    using platform::LockResult;
    EXPECT_EQ(platform::try_lock(mine.handle(), LockKind::shared, error),
              LockResult::held_elsewhere);
    EXPECT_EQ(platform::try_lock(mine.handle(), LockKind::exclusive, error),
              LockResult::held_elsewhere);

    holder->close_input();
    // Waits for the child to end before the lock is tried again, so the last check does not race
    // with its exit.
    EXPECT_EQ(holder->finish(30).exit_code, 0);
    EXPECT_EQ(platform::try_lock(mine.handle(), LockKind::exclusive, error), LockResult::locked);
}

// Killed, the holder lets go as well: the system ends its locks with the process.
TEST(FileLock, AHolderKilledLetsGo) {
    TempDir dir;
    const auto path = dir / ".r.json.lock";
    auto holder = testing::start_test_child("hold-lock", {platform::utf8_of(path)},
                                            testing::ChildProcess::InputEnd::held);
    ASSERT_TRUE(holder->wait_for_output("locked", 60)) << holder->finish(5).err;
    // SIGKILL cannot be caught on POSIX, so the child has no chance to release anything itself.
    ASSERT_TRUE(holder->send_signal(SIGKILL));
    EXPECT_EQ(holder->finish(30).exit_code, -1);
    std::error_code error;
    const platform::File mine = platform::open_lock_file(path, error);
    ASSERT_TRUE(mine.is_open()) << error.message();
    // The lock file left behind by the killed child is no obstacle: what counts is the lock, not
    // whether the file exists.
    EXPECT_EQ(platform::try_lock(mine.handle(), platform::LockKind::exclusive, error),
              platform::LockResult::locked);
}

TEST(OwnerOnlyFolders, CreatesEachMissingParentOwnerOnly) {
    TempDir dir;
#ifdef _WIN32
    // The parent is opened wide first, so that access passed down from it would show in the new
    // folders.
    testing::share_with_everyone(dir.path());
#else
    ::chmod(dir.path().c_str(), 0755);
#endif
    const auto folder = dir / "a" / "b" / "c";
    ASSERT_FALSE(platform::create_owner_only_folders(folder));
    // The folders in between must be as closed as the last one, not just created on the way.
    for (const auto& path : {dir / "a", dir / "a" / "b", folder}) {
        EXPECT_TRUE(fs::is_directory(path)) << path;
#ifdef _WIN32
        EXPECT_TRUE(testing::owner_only_access(path)) << path;
#else
        EXPECT_EQ(mode_of(path), 0700u) << path;
#endif
    }
#ifdef _WIN32
    EXPECT_FALSE(testing::owner_only_access(dir.path()));
#else
    // The folder that was already there keeps its own access.
    EXPECT_EQ(mode_of(dir.path()), 0755u);
#endif
    // Asking again for folders that exist is a success, not an error.
    EXPECT_FALSE(platform::create_owner_only_folders(folder));

    write_file(dir / "archivo", "x");
    // A regular file in the middle of the path is reported as an error code, not as an exception.
    EXPECT_EQ(platform::create_owner_only_folders(dir / "archivo" / "d"),
              std::errc::not_a_directory);
}

}  // namespace
}  // namespace varnelo
