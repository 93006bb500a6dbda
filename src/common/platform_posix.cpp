/*
 * Replaces files whole: a temporary sibling is created beside the target, written, synced and
 * closed, then renamed over it, so a reader finds the old content or the new one. Callers write
 * first, then call sync_and_close, then replace_target or take_new_name; success in either clears
 * path_, which leaves the destructor nothing to delete. The rest wraps system services: flock
 * locks, owner-only folders, process facts from /proc and a terminal without echo. That terminal's
 * saved state is shared by the whole process, so only one HiddenTerminalInput may be active at a
 * time.
 */
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "common/platform.h"

namespace varnelo::platform {

namespace fs = std::filesystem;

namespace {

// The constructor builds temporary names from these two constants and is_replacement_file_of
// recognises them by the same two.
constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t TEMP_SUFFIX_LENGTH = 12;

// Must run straight after the failing call, since a later one may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Uses the low 48 bits of one random value, lowest four first: a value ending in 0x2f starts the
// suffix with "f2".
std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix(TEMP_SUFFIX_LENGTH, '0');
    std::uint64_t value = generator();
    for (char& c : suffix) {
        c = digits[value & 0xF];
        value >>= 4;
    }
    return suffix;
}

// A rename is a change to the folder, so the folder needs its own flush to survive a power cut.
// Failure is ignored because the file already has its new name. A bare file name has an empty
// parent, hence ".".
void sync_folder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The one place a finished file takes its final name: the rename, then the folder flushed.
std::error_code rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    sync_folder(to.parent_path());
    return {};
}

// For a file that was closed for a writer that used its path.
std::error_code sync_by_path(const fs::path& path) {
    // fsync flushes the file's data whichever descriptor wrote it, so opening read-only is enough.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Taken before close, which may change errno.
        const auto error = last_error();
        if (fd >= 0) {
            ::close(fd);
        }
        return error;
    }
    ::close(fd);
    return {};
}

}  // namespace

// Ends either with an open descriptor and a clear error, or with an empty path_ and the error set.
ReplacementFile::ReplacementFile(fs::path target, FileAccess access, std::error_code& error)
    : target_(std::move(target)) {
    error.clear();
    const auto folder = target_.parent_path();
    // The umask still applies: 0666 under umask 022 gives 0644.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A leading dot and an ending of its own keep it out of file lists.
        std::string name(1, '.');
        // For "a.json" the name looks like ".a.json.tmp-0123456789ab".
        name.append(target_.filename().string()).append(TEMP_MARK).append(random_suffix());
        path_ = folder / name;
        // O_EXCL refuses a name that already exists, even a link, so nothing already there is
        // opened or overwritten.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ >= 0) {
            break;
        }
        // Only a name collision can be cured by another suffix; other errors end the loop at once.
        if (errno != EEXIST) {
            error = last_error();
            break;
        }
        error = std::make_error_code(std::errc::file_exists);
    }
    if (fd_ < 0) {
        // This object created no file, so remove() must find no path to delete.
        path_.clear();
        return;
    }
    // An earlier collision may have left file_exists here.
    error.clear();
    // The replaced file's permissions carry over; a link's target is none of our business.
    struct stat old {};
    // fchmod ignores the umask, so an old mode of 0640 is carried over exactly. With owner_only
    // the file stays at 0600 at most.
    if (access == FileAccess::like_target && ::lstat(target_.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode)) {
        ::fchmod(fd_, old.st_mode & 07777);
    }
}

ReplacementFile::~ReplacementFile() {
    remove();
}

// Needs the descriptor still open, so it comes before close() or sync_and_close().
std::error_code ReplacementFile::restrict_to_owner() {
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) {
        return last_error();
    }
    return {};
}

// The system may accept only part of the bytes: if 4 of 10 are written, the next turn offers the
// remaining 6. An error can leave the temporary file incomplete, but the target is untouched.
std::error_code ReplacementFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Lets another writer use the path; sync_and_close() then reopens the file by name to flush it.
void ReplacementFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::error_code ReplacementFile::sync_and_close() {
    if (fd_ < 0) {
        return sync_by_path(path_);
    }
    if (::fsync(fd_) != 0) {
        return last_error();
    }
    // Forgotten before closing, because Linux releases the descriptor even when close reports an
    // error, and a second close could hit a number already reused.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return last_error();
    }
    return {};
}

// On failure path_ is kept, so the destructor still deletes the temporary file.
std::error_code ReplacementFile::replace_target() {
    if (auto error = rename_over(path_, target_)) {
        return error;
    }
    path_.clear();
    return {};
}

std::error_code ReplacementFile::take_new_name(const fs::path& name) {
    // A second name for the finished file appears whole, and never over an existing one.
    std::error_code error;
    // Unlike rename, a hard link fails when the name is taken.
    fs::create_hard_link(path_, name, error);
    if (error) {
        return error;
    }
    ::unlink(path_.c_str());
    path_.clear();
    sync_folder(name.parent_path());
    return {};
}

void ReplacementFile::remove() {
    close();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

// For "a.json" the entry must have 1 + 6 + 5 + 12 = 24 characters. The size is tested first, which
// keeps the later substr positions in range.
bool is_replacement_file_of(std::string_view entry, std::string_view target_name) {
    // ".<name>.tmp-" and exactly the random suffix, nothing longer.
    if (entry.size() != 1 + target_name.size() + TEMP_MARK.size() + TEMP_SUFFIX_LENGTH ||
        !entry.starts_with('.') || entry.substr(1, target_name.size()) != target_name ||
        entry.substr(1 + target_name.size(), TEMP_MARK.size()) != TEMP_MARK) {
        return false;
    }
    const auto suffix = entry.substr(entry.size() - TEMP_SUFFIX_LENGTH);
    return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Never waits for the lock. `error` is also set for held_elsewhere and unsupported, so callers
// tell the cases apart by the result.
LockResult try_lock(int fd, LockKind kind, std::error_code& error) {
    error.clear();
    const int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(fd, operation) == 0) {
            return LockResult::locked;
        }
        if (errno == EINTR) {
            continue;
        }
        error = last_error();
        if (errno == EWOULDBLOCK) {
            return LockResult::held_elsewhere;
        }
        if (errno == ENOLCK || errno == EOPNOTSUPP) {
            return LockResult::unsupported;
        }
        return LockResult::failed;
    }
}

// Existing content is kept, as nothing truncates it. The caller owns the returned descriptor,
// which is negative on failure.
int open_lock_file(const fs::path& path, std::error_code& error) {
    error.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        error = last_error();
    }
    return fd;
}

// A lock belongs to the opened file, not to its name. If the path was deleted or recreated
// meanwhile, device and inode no longer match and the lock guards a file others won't find.
bool still_named(int fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::error_code create_owner_only_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Climbs until something exists: for /home/u/.local/share with only /home/u present, it
    // collects share, then .local. They are created in reverse, parents first.
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may create the same folder in between, so EEXIST is accepted.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return last_error();
        }
    }
    return {};
}

fs::path executable_path(std::error_code& error) {
    return fs::read_symlink("/proc/self/exe", error);
}

FolderPrivacy make_folder_private(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return FolderPrivacy::not_folder;
    }
    if (info.st_uid != ::geteuid()) {
        return FolderPrivacy::foreign;
    }
    // Looks at the write bits of group and others: 0775 becomes 0700, while 0755 is left as it is.
    if ((info.st_mode & 022) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return FolderPrivacy::failed;
    }
    return FolderPrivacy::private_folder;
}

// Adding an entry needs both write and search permission, tested for the effective user without
// creating anything.
bool can_create_files_in(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string account_home_folder() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small; it doubles from 4096 bytes up to 1 MiB. `entry`
    // points into the buffer, so the result is copied out before returning.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

double milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is sought because the name itself may contain one.
    auto close = content.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Field 22 is the start time in clock ticks after boot; the name in field 2 may hold blanks.
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    // The text now starts at field 3, so the loop leaves field 22 in `field`.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    double start_ticks = std::stod(field);
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    // With an uptime of 100 s and a start at 9000 ticks of 1/100 s, the result is 10000 ms.
    return (uptime - start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long resident_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the leading blanks and stops at the unit: "VmRSS: 5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

namespace {

// The signal handler reads these, so they cannot live in the object.
termios saved_terminal;
struct sigaction saved_interrupt {};
struct sigaction saved_termination {};

// The signal is raised again under its default action, so the parent sees the process ended by it.
// Only calls allowed inside a signal handler are used.
void restore_terminal_and_reraise(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

HiddenTerminalInput::HiddenTerminalInput() {
    // Fails when standard input is not a terminal, and then nothing is changed.
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        return;
    }
    active_ = true;
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_reraise;
    // Handlers go in before echo is turned off, so an interrupt cannot leave the terminal silent.
    sigaction(SIGINT, &restore, &saved_interrupt);
    sigaction(SIGTERM, &restore, &saved_termination);
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

HiddenTerminalInput::~HiddenTerminalInput() {
    restore();
}

// Clearing active_ makes a second call, such as the destructor's, do nothing. The terminal is
// restored before the old handlers return, so a signal in between still meets the restoring one.
void HiddenTerminalInput::restore() {
    if (!active_) {
        return;
    }
    active_ = false;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    sigaction(SIGINT, &saved_interrupt, nullptr);
    sigaction(SIGTERM, &saved_termination, nullptr);
}

}  // namespace varnelo::platform
