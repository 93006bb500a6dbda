/*
 * Checks the file-system layer against the real operating system: replacing a file as a whole,
 * locking between holders, and creating private folders. A replacement file is written beside its
 * target under a temporary name, synced and closed, then moved into place; dropping it earlier
 * must leave the target as it was. The tests look at folder listings and permission bits as well
 * as contents, because leftovers and wide permissions would not show in the contents. Some change
 * process-wide state, such as the umask or the file size limit, and put it back.
 */
#include "common/platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted because directory iteration has no fixed order. Names that start with a dot are listed
// too, which is how a forgotten temporary file shows up.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the zeroed struct gives 0 and the expectation records the failure.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Writes `content` through a replacement file and puts it in place; the first failure throws.
void replace_with(const fs::path& target, std::string_view content,
                  platform::FileAccess access = platform::FileAccess::like_target) {
    // Each step runs only if the ones before it succeeded, so an incomplete file cannot reach the
    // target. The throw leaves through the destructor of the replacement file, which the tests
    // below rely on to clear the temporary file away.
    std::error_code error;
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
        throw std::system_error(error);
    }
}

// As a full disk would: writes past `max_bytes` fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t max_bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal has to be ignored before the limit drops, since its default action ends the
        // process.
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process can raise the soft one again in the destructor. The limit holds for the whole
        // process, so an instance should live only around the write under test.
        limit.rlim_cur = max_bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the signal gets its old handling back only once the low limit is
    // gone.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }

  private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

TEST(ReplacementFile, ReplacesTheTargetWholeAndLeavesNothingBeside) {
    TempDir dir;
    const auto target = dir / "r.json";
    replace_with(target, "primero");
    EXPECT_EQ(read_file(target), "primero");
    replace_with(target, "segundo, más largo");
    EXPECT_EQ(read_file(target), "segundo, más largo");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"r.json"});
}

// Whatever stops the writer, the former content stays and no temporary file is left.
TEST(ReplacementFile, AFailedWriteKeepsTheFormerContent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> attempt;
    };
    // Each attempt ends at a different stage: by an exception after a partial write, by a refused
    // write, or with a finished file that is never put in place. The last one does not throw, so
    // the loop below tolerates an exception without demanding one.
    const std::vector<Case> cases = {
        {"writer throws",
         [](const fs::path& target) {
             std::error_code error;
             platform::ReplacementFile file(target, platform::FileAccess::like_target, error);
             ASSERT_FALSE(error);
             ASSERT_FALSE(file.write("a medias"));
             throw std::runtime_error("el escritor falla");
         }},
        {"disk full",
         [](const fs::path& target) {
             // Ends with the lambda, so the limit is lifted before the checks that follow, also
             // when replace_with throws.
             FileSizeLimit limit(4);
             replace_with(target, "más de cuatro bytes");
         }},
        {"never replaced",
         [](const fs::path& target) {
             std::error_code error;
             platform::ReplacementFile file(target, platform::FileAccess::like_target, error);
             ASSERT_FALSE(error);
             ASSERT_FALSE(file.write("nuevo"));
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
    // A file inside the folder reveals an attempt to clear the way by deleting or swapping it.
    write_file(target / "dentro", "x");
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
    // A refused name does not use up the replacement: the same object goes on to take the next
    // free name. This lets a caller count upwards until one fits, without writing the content
    // again.
    EXPECT_EQ(file.take_new_name(dir / "r-1.json"), std::errc::file_exists);
    EXPECT_FALSE(file.take_new_name(dir / "r-2.json"));
    EXPECT_EQ(read_file(dir / "r-1.json"), "ocupado");
    EXPECT_EQ(read_file(dir / "r-2.json"), "nuevo");
    // The temporary name is already gone although the object still lives, and r.json, named only
    // in the constructor, was not created.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"r-1.json", "r-2.json"}));
}

TEST(ReplacementFile, PermissionsFollowTheTargetOrTheOwnerAlone) {
    struct Case {
        const char* name;
        mode_t before;  // 0: no former file
        platform::FileAccess access;
        bool restrict;
        mode_t after;
    };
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
        if (c.before != 0) {
            write_file(target, "antes");
            ::chmod(target.c_str(), c.before);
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
        ::umask(saved_umask);
        // Asserted only after the umask is back, because a failed ASSERT leaves the function and
        // would pass the changed umask on to later tests.
        ASSERT_FALSE(error) << c.name << ": " << error.message();
        EXPECT_EQ(mode_of(target), c.after) << c.name;
    }
}

TEST(ReplacementFile, NamesOfItsOwnAreRecognised) {
    struct Case {
        const char* entry;
        bool ours;
    };
    // The form is a dot, the target's name, ".tmp-" and twelve characters. One character more, a
    // capital Z, a missing dot or another target's name makes it foreign, so a cleanup that uses
    // this check leaves such files alone.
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
    // Tests a name that was really generated, so the generator and the recogniser cannot drift
    // apart unnoticed.
    EXPECT_TRUE(platform::is_replacement_file_of(file.path().filename().string(), "r.json"));
}

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
    TempDir dir;
    const auto path = dir / ".r.json.lock";
    std::error_code error;
    const int first = platform::open_lock_file(path, error);
    ASSERT_GE(first, 0) << error.message();
    // The file is opened twice in one process. The two descriptors must exclude each other, so the
    // lock has to belong to the open file and not to the process.
    const int second = platform::open_lock_file(path, error);
    ASSERT_GE(second, 0) << error.message();
    EXPECT_EQ(mode_of(path) & 077, 0u);

    using platform::LockKind;
    using platform::LockResult;
    ASSERT_EQ(platform::try_lock(first, LockKind::exclusive, error), LockResult::locked);
    EXPECT_EQ(platform::try_lock(second, LockKind::exclusive, error), LockResult::held_elsewhere);
    EXPECT_EQ(platform::try_lock(second, LockKind::shared, error), LockResult::held_elsewhere);
    EXPECT_TRUE(platform::still_named(first, path));

    ::close(first);
    EXPECT_EQ(platform::try_lock(second, LockKind::shared, error), LockResult::locked);
    const int third = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(third, 0);
    EXPECT_EQ(platform::try_lock(third, LockKind::shared, error), LockResult::locked);
    // Shared locks go together, but an exclusive one is refused while the second descriptor still
    // holds its shared lock.
    EXPECT_EQ(platform::try_lock(third, LockKind::exclusive, error), LockResult::held_elsewhere);

    // A lock file removed by its former holder no longer bears the name.
    fs::remove(path);
    // The descriptor stays open and locked, yet a newcomer would create and lock a different file
    // under this path. A holder therefore has to check the name after getting the lock.
    EXPECT_FALSE(platform::still_named(second, path));
    ::close(second);
    ::close(third);
}

TEST(OwnerOnlyFolders, CreatesEachMissingParentOwnerOnly) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto folder = dir / "a" / "b" / "c";
    ASSERT_FALSE(platform::create_owner_only_folders(folder));
    for (const auto& path : {dir / "a", dir / "a" / "b", folder}) {
        EXPECT_TRUE(fs::is_directory(path)) << path;
        EXPECT_EQ(mode_of(path), 0700u) << path;
    }
    // The folder that existed before keeps its 0755: only folders created on the way become
    // private. Calling again for a complete path is no error.
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    EXPECT_FALSE(platform::create_owner_only_folders(folder));

    write_file(dir / "archivo", "x");
    EXPECT_EQ(platform::create_owner_only_folders(dir / "archivo" / "d"),
              std::errc::not_a_directory);
}

}  // namespace
}  // namespace varnelo
