/*
 * Does the program's file, lock, folder, environment, terminal and signal work with POSIX calls,
 * plus Linux's /proc for figures on the process. A ReplacementFile is written under a hidden name
 * beside its target, flushed, then renamed over the target or linked under a new name; clearing
 * path_ afterwards keeps the destructor away from the result. last_error() must run before another
 * call can change errno. InterruptWatcher needs prepare() first, while HiddenTerminalInput keeps
 * its saved settings at file level, where a signal handler can reach them.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/platform_detail.h"

namespace varnelo::platform {

namespace fs = std::filesystem;

namespace {

using detail::random_suffix;
using detail::TEMP_MARK;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Makes a changed name in the folder survive a power loss, as a file's own fsync() covers only its
// contents. A bare file name has an empty parent, which means the current folder.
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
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

FileHandle invalid_file() {
    return -1;
}

// The handle is released before the system call, so a second close() succeeds and a descriptor
// whose close failed is not closed again, when another file may have its number.
std::error_code File::close() {
    if (handle_ < 0) {
        return {};
    }
    const int fd = release();
    return ::close(fd) == 0 ? std::error_code{} : last_error();
}

// Opens existing files only, as there is no O_CREAT. The type is checked on the descriptor, not
// the path, so it is that of the file later calls use.
File open_regular_file(const fs::path& path, OpenFor mode, Links links, std::error_code& error) {
    error.clear();
    // O_NONBLOCK: a FIFO swapped in after the caller looked must not block the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= mode == OpenFor::reading ? O_RDONLY : O_RDWR | O_APPEND;
    if (links == Links::no_follow) {
        flags |= O_NOFOLLOW;
    }
    File file(::open(path.c_str(), flags));
    if (!file.is_open()) {
        error = last_error();
        return file;
    }
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0) {
        error = last_error();
        return File();
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument);
        return File();
    }
    const int status = ::fcntl(file.handle(), F_GETFL);
    if (status >= 0) {
        ::fcntl(file.handle(), F_SETFL, status & ~O_NONBLOCK);
    }
    return file;
}

// A return of 0 is either end of file or a failure; only `error` tells them apart.
std::size_t read(FileHandle file, char* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    for (;;) {
        const ssize_t got = ::read(file, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = last_error();
            return 0;
        }
    }
}

std::size_t read_at(FileHandle file, char* buffer, std::size_t size, std::uint64_t offset,
                    std::error_code& error) {
    error.clear();
    for (;;) {
        const ssize_t got = ::pread(file, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = last_error();
            return 0;
        }
    }
}

// One write() may take only part: of 10 bytes with 4 taken, remove_prefix() leaves 6 for the next
// turn. After an error, earlier parts stay written.
std::error_code write_all(FileHandle file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file, bytes.data(), bytes.size());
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

std::error_code append_all(FileHandle file, std::string_view bytes) {
    return write_all(file, bytes);  // O_APPEND puts every write at the end
}

std::error_code sync(FileHandle file) {
    return ::fsync(file) == 0 ? std::error_code{} : last_error();
}

std::error_code truncate(FileHandle file, std::uint64_t size) {
    return ::ftruncate(file, static_cast<off_t>(size)) == 0 ? std::error_code{} : last_error();
}

std::uint64_t file_size(FileHandle file, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        error = last_error();
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Tries up to 100 names such as ".a.txt.tmp-0123456789ab" in the target's own folder, which suits
// the later rename(), as that can't cross file systems. O_EXCL makes a taken name fail with
// EEXIST, the one error that leads to another try.
ReplacementFile::ReplacementFile(fs::path target, FileAccess access, std::error_code& error)
    : target_(std::move(target)) {
    error.clear();
    const auto folder = target_.parent_path();
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A leading dot and an ending of its own keep it out of file lists.
        std::string name(1, '.');
        name.append(target_.filename().string()).append(TEMP_MARK).append(random_suffix());
        path_ = folder / name;
        file_ =
            File(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (file_.is_open()) {
            break;
        }
        if (errno != EEXIST) {
            error = last_error();
            break;
        }
        error = std::make_error_code(std::errc::file_exists);
    }
    if (!file_.is_open()) {
        // With no path left, remove() has nothing to delete, so a name this object didn't create
        // stays.
        path_.clear();
        return;
    }
    // An earlier turn may have left file_exists here although a later name worked.
    error.clear();
    // The replaced file's permissions carry over; a link's target is none of our business.
    struct stat old {};
    // lstat() sees a link itself, so S_ISREG fails and the mode stays as created. The umask
    // doesn't narrow fchmod(): a target of 0664 gives exactly 0664.
    if (access == FileAccess::like_target && ::lstat(target_.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode)) {
        ::fchmod(file_.handle(), old.st_mode & 07777);
    }
}

// Works through the open handle, so it has to come before close() or sync_and_close().
std::error_code ReplacementFile::restrict_to_owner() {
    if (::fchmod(file_.handle(), S_IRUSR | S_IWUSR) != 0) {
        return last_error();
    }
    return {};
}

// After an earlier close() the file is opened again by its path, as fsync() needs a descriptor.
std::error_code ReplacementFile::sync_and_close() {
    if (!file_.is_open()) {
        return sync_by_path(path_);
    }
    if (auto error = sync(file_.handle())) {
        return error;
    }
    return file_.close();
}

// Call sync_and_close() first, as only the name is flushed here, not the contents. On failure
// path_ is kept, so the destructor still removes the temporary file.
std::error_code ReplacementFile::replace_target() {
    if (auto error = rename_over(path_, target_)) {
        return error;
    }
    path_.clear();
    return {};
}

// Both names must be on one file system, as hard links can't cross them. If linking fails, the
// temporary name stays for the destructor to remove.
std::error_code ReplacementFile::take_new_name(const fs::path& name) {
    // A second name for the finished file appears whole, and never over an existing one.
    std::error_code error;
    fs::create_hard_link(path_, name, error);
    if (error) {
        return error;
    }
    ::unlink(path_.c_str());
    path_.clear();
    sync_folder(name.parent_path());
    return {};
}

// flock() ties the lock to the open file, not to the process, so two separate opens in one process
// exclude each other. `error` is filled for held_elsewhere too.
LockResult try_lock(FileHandle fd, LockKind kind, std::error_code& error) {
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

// Takes no lock itself: that is try_lock() on the returned handle. Existing contents stay, as
// there is no O_TRUNC.
File open_lock_file(const fs::path& path, std::error_code& error) {
    error.clear();
    File file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!file.is_open()) {
        error = last_error();
    }
    return file;
}

// Matters once a lock is won: if the name was removed or given to another file meanwhile,
// newcomers open a different file and this lock doesn't keep them out. A failed lookup counts as
// no.
bool still_named(FileHandle fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Follows links. The time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<FileVersion> file_version(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileVersion{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::error_code remove_name(const fs::path& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code link_file(const fs::path& existing, const fs::path& name) {
    return ::link(existing.c_str(), name.c_str()) == 0 ? std::error_code{} : last_error();
}

// Walks up to the first name that exists, then creates the missing folders from the top down. With
// /a present and /a/b/c asked for, `missing` is {/a/b/c, /a/b} and /a/b is made first.
std::error_code create_owner_only_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is no failure: another process may have made the folder since the walk, and a
        // trailing slash puts the same folder in the list twice.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return last_error();
        }
    }
    return {};
}

fs::path executable_path(std::error_code& error) {
    return fs::read_symlink("/proc/self/exe", error);
}

bool installed_copy(const fs::path&) {
    // A package installs under /usr, which the program folder rule already leaves out.
    return false;
}

namespace {

// `variable` when it is an absolute path, else `fallback` under the home folder.
std::optional<fs::path> xdg_base(const EnvironmentLookup& environment, std::string_view variable,
                                 const fs::path& fallback) {
    if (auto base_text = environment(variable)) {
        const fs::path base(*base_text);
        // A relative value is invalid and must be ignored.
        if (base.is_absolute()) {
            return base / "varnelo";
        }
    }
    std::string home = environment("HOME").value_or("");
    // An empty or relative HOME gives way to the account database. With HOME at /home/u and a
    // fallback of ".config" the result is /home/u/.config/varnelo.
    if (home.empty() || !fs::path(home).is_absolute()) {
        home = account_home_folder();
    }
    if (home.empty()) {
        return std::nullopt;
    }
    return fs::path(home) / fallback / "varnelo";
}

}  // namespace

std::optional<fs::path> user_data_base(const EnvironmentLookup& environment) {
    return xdg_base(environment, "XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<fs::path> user_config_base(const EnvironmentLookup& environment) {
    return xdg_base(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(std::string(name).c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(std::string(name).c_str());
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

// Trailing slashes go, so that /home/u/ and /home/u give the same identity; a lone / stays.
std::string home_folder_for_identity() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        std::string text(home);
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        return text;
    }
    return account_home_folder();
}

// Joins the parts without separators, as in "boxLinux/home/u". Any change to their order or
// spelling gives the same machine another identity.
std::string machine_identity() {
    utsname names{};
    if (::uname(&names) != 0) {
        throw std::system_error(last_error(), "uname");
    }
    return std::string(names.nodename) + names.sysname + home_folder_for_identity();
}

// RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a later
// call. `why` is written only on failure.
void* load_library(const char* name, std::string& why) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        why = reason != nullptr ? reason : "motivo desconocido";
    }
    return library;
}

void* library_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

const char* curl_library_name() {
    // The name the library's package installs it under; its major version is the ABI.
    return "libcurl.so.4";
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int terminal_columns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 0;
}

void use_utf8_console() {}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

FolderPrivacy make_folder_private(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return FolderPrivacy::not_folder;
    }
    if (info.st_uid != ::geteuid()) {
        return FolderPrivacy::foreign;
    }
    // 022 covers the write rights of group and others: 0755 passes as it is, while 0775 leaves 020
    // and is cut to 0700.
    if ((info.st_mode & 022) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return FolderPrivacy::failed;
    }
    return FolderPrivacy::private_folder;
}

bool can_create_files_in(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string account_home_folder() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // Doubles the buffer while the entry doesn't fit, from 4096 bytes up to 1 MiB. An unknown user
    // leaves `found` null.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

// Both times count from boot: 500000 ticks at 100 per second are 5000 s, so an uptime of 5000.25 s
// gives 250 ms.
double milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Field 22 is the start time in clock ticks after boot; the name in field 2 may hold blanks.
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    // The text after ") " starts at field 3, so 20 reads leave field 22 in `field`.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    double start_ticks = std::stod(field);
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return (uptime - start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

long resident_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // In "VmRSS:  1234 kB" the label takes 6 characters; stol() skips the blanks and stops
        // before " kB".
        if (line.rfind("VmRSS:", 0) == 0) {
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

// The signal is blocked while its handler runs, so the raised one arrives on return and ends the
// process in the default way, with the terminal already restored.
void restore_terminal_and_reraise(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

// Only one object may be active at a time, as the saved settings are shared. Without a terminal on
// standard input nothing is changed.
HiddenTerminalInput::HiddenTerminalInput() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        return;
    }
    active_ = true;
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_reraise;
    // The handlers go in after saved_terminal is filled and before echo goes off, so whenever they
    // run they have valid settings to put back.
    sigaction(SIGINT, &restore, &saved_interrupt);
    sigaction(SIGTERM, &restore, &saved_termination);
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

HiddenTerminalInput::~HiddenTerminalInput() {
    restore();
}

// Does its work once. The terminal is restored while the handlers are still in place, so an
// interrupt in between can't leave echo off.
void HiddenTerminalInput::restore() {
    if (!active_) {
        return;
    }
    active_ = false;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    sigaction(SIGINT, &saved_interrupt, nullptr);
    sigaction(SIGTERM, &saved_termination, nullptr);
}

namespace {

// Sent by the destructor to end the wait; only the watcher accepts it.
constexpr int WAKE_SIGNAL = SIGUSR2;

sigset_t watched_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, WAKE_SIGNAL);
    return set;
}

}  // namespace

struct InterruptWatcher::State {
    Handler on_interrupt;
    std::atomic<bool> closing{false};
    std::thread thread;
};

// Call it before other threads start, as they inherit the blocked mask. A thread without it could
// take SIGINT itself, and the process would end without the watcher seeing it.
void InterruptWatcher::prepare() {
    sigset_t set = watched_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The handler runs on an ordinary thread, so it isn't limited to async-signal-safe calls. `count`
// covers both signals: SIGINT, then SIGTERM, arrive as (SIGINT, 1) and (SIGTERM, 2).
InterruptWatcher::InterruptWatcher(Handler on_interrupt) : state_(std::make_unique<State>()) {
    state_->on_interrupt = std::move(on_interrupt);
    state_->thread = std::thread([state = state_.get()] {
        const sigset_t set = watched_set();
        int count = 0;
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) {
                continue;
            }
            if (signal == WAKE_SIGNAL) {
                if (state->closing.load()) {
                    return;
                }
                continue;  // someone else's SIGUSR2: not ours to act on
            }
            state->on_interrupt(signal, ++count);
        }
    });
}

// `closing` is set before the wake signal; otherwise the thread could take that signal for a
// foreign one, wait again and never be joined. join() also waits for a running handler, so the
// handler must not destroy the watcher.
InterruptWatcher::~InterruptWatcher() {
    state_->closing.store(true);
    pthread_kill(state_->thread.native_handle(), WAKE_SIGNAL);
    state_->thread.join();
}

}  // namespace varnelo::platform
