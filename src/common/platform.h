#pragma once

// What the program asks of the operating system, in one place: open files and their handles,
// files replaced whole, advisory locks, owner-only files and folders, where the executable and
// the user's folders are, local time, libraries loaded at run time, the terminal, interrupts and
// figures about the process. platform_posix.cpp implements it for Linux and other POSIX systems,
// platform_win32.cpp for Windows. Paths are UTF-8 in std::filesystem::path on both.
// Failures come back as error codes in the generic (errno) category on both systems, so each
// caller words its own message and compares them the same way.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnelo::platform {

// Paths hold UTF-8 text as it is (POSIX) or as UTF-16 (Windows); these two convert on both
// systems, where a plain std::string would go through the Windows code page.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An open file: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using FileHandle = void*;
#else
using FileHandle = int;
#endif
FileHandle invalid_file();

// Owns one open file and closes it.
class File {
  public:
    File() : handle_(invalid_file()) {}
    explicit File(FileHandle handle) : handle_(handle) {}
    ~File() { close(); }
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FileHandle handle() const { return handle_; }
    bool is_open() const { return handle_ != invalid_file(); }
    FileHandle release();
    std::error_code close();

  private:
    FileHandle handle_;
};

enum class OpenFor {
    reading,    // read only
    appending,  // read and write, every write at the end
};
enum class Links {
    follow,     // a symbolic link at the path is followed
    no_follow,  // never through a symbolic link: an error instead
};

// Opens a regular file: a folder gives std::errc::is_a_directory and anything else that is not a
// regular file (FIFO, device, socket) std::errc::invalid_argument, without waiting on or acting
// on it.
File open_regular_file(const std::filesystem::path& path, OpenFor mode, Links links,
                       std::error_code& error);

// Reads up to `size` bytes at the file's position (through interruptions); 0 at the end.
std::size_t read(FileHandle file, char* buffer, std::size_t size, std::error_code& error);
// Reads up to `size` bytes at `offset` without moving the position; 0 at the end.
std::size_t read_at(FileHandle file, char* buffer, std::size_t size, std::uint64_t offset,
                    std::error_code& error);
// Writes every byte, through interruptions and short writes.
std::error_code write_all(FileHandle file, std::string_view bytes);
// The same at the end of a file opened for appending, wherever reads left its position.
std::error_code append_all(FileHandle file, std::string_view bytes);
// Flushes the file's content to the disk.
std::error_code sync(FileHandle file);
std::error_code truncate(FileHandle file, std::uint64_t size);
std::uint64_t file_size(FileHandle file, std::error_code& error);

// Who may read the file that replaces a target.
enum class FileAccess {
    like_target,  // the permissions of the regular file it replaces, the usual ones otherwise
    owner_only,   // the owner alone
};

// A file created beside `target` under the hidden name ".<name>.tmp-<random>", written whole
// before it takes the target's place, so a crash or a full disk mid-write leaves the former file
// as it was. It is removed unless it took the target's place or a name of its own.
class ReplacementFile {
  public:
    // Creates the file (never through a symbolic link); on failure `error` says why and the
    // object holds nothing.
    ReplacementFile(std::filesystem::path target, FileAccess access, std::error_code& error);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    // Sets the permissions to the owner's alone whatever the umask.
    std::error_code restrict_to_owner();
    // Writes every byte, through interruptions and short writes.
    std::error_code write(std::string_view bytes);
    // Lets go of the file unflushed, for a writer that opens it by its path.
    void close();
    // Flushes the content to the disk and closes the file.
    std::error_code sync_and_close();
    // Renames the flushed file over the target, then flushes the folder so the new name survives
    // a power cut (a folder that cannot be flushed is no error: the content already is).
    std::error_code replace_target();
    // Gives the flushed file `name` in the same folder, which must not exist yet
    // (std::errc::file_exists then), and drops the temporary name.
    std::error_code take_new_name(const std::filesystem::path& name);
    // Closes and removes the file now.
    void remove();

  private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    File file_;
    bool created_owner_only_ = false;
};

// True when `entry` is a name ReplacementFile gives beside a file called `target_name`.
bool is_replacement_file_of(std::string_view entry, std::string_view target_name);

// Advisory locks on whole files. One excludes locks taken through other opens of the same file,
// by this process or another (a shared lock only exclusive ones), and lasts until that open
// file is closed.
enum class LockKind { shared, exclusive };
enum class LockResult { locked, held_elsewhere, unsupported, failed };

// One attempt, without waiting, on the open `file`; `error` is set when it failed. The lock
// never stops anyone reading or writing the file's bytes.
LockResult try_lock(FileHandle file, LockKind kind, std::error_code& error);

// Opens `path` read-write to hold a lock on, creating it owner-only when missing and never
// through a symbolic link; nothing open with `error` set on failure.
File open_lock_file(const std::filesystem::path& path, std::error_code& error);

// Which file a name holds and how it last changed, to tell whether it changed meanwhile.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t id = 0;  // inode, or the file index on Windows
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileVersion&) const = default;
};
// Nothing when `path` cannot be looked at (links followed).
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// True when `path` still names the open `file` (a lock file removed or replaced meanwhile
// excludes nobody).
bool still_named(FileHandle file, const std::filesystem::path& path);

// Removes the name `path`, also while files are open on it (they keep reading what they have).
std::error_code remove_name(const std::filesystem::path& path);

// Gives `existing` a second name `name`, which must not exist yet (std::errc::file_exists then).
std::error_code link_file(const std::filesystem::path& existing, const std::filesystem::path& name);

// Creates `folder` and each missing parent, owner-only.
std::error_code create_owner_only_folders(const std::filesystem::path& folder);

// The running executable's own path.
std::filesystem::path executable_path(std::error_code& error);

// True when the program in `folder` was put there by the installer (Windows: its uninstaller
// beside it), so its data belongs in the user's data folder even if `folder` is writable.
bool installed_copy(const std::filesystem::path& folder);

// Where a user's own data and settings go when the program's folder cannot keep them:
// $XDG_DATA_HOME/varnelo and $XDG_CONFIG_HOME/varnelo (or under the home folder) on POSIX,
// %LOCALAPPDATA%\Varnelo for both on Windows. `environment` looks variables up.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::filesystem::path> user_data_base(const EnvironmentLookup& environment);
std::optional<std::filesystem::path> user_config_base(const EnvironmentLookup& environment);

// A variable of the process's environment, in UTF-8.
std::optional<std::string> environment_variable(std::string_view name);
// Sets (or with nullopt removes) one, for this process and the programs it starts.
void set_environment_variable(std::string_view name, const std::optional<std::string>& value);

// The command line's arguments in UTF-8 (on Windows from the wide command line, whatever the
// code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The local time of `when`, as the system's time zone rules give it.
std::tm local_time(std::time_t when);

// What the key file is bound to: the host name, the system's name and the user's home folder.
// Throws std::system_error when the host name cannot be read.
std::string machine_identity();

// A library loaded at run time (dlopen / LoadLibraryW), kept for the life of the process.
// Null with `why` set when it cannot be loaded.
void* load_library(const char* name, std::string& why);
void* library_symbol(void* library, const char* name);
// The file name of the curl library on this system.
const char* curl_library_name();

// True when `folder` is a folder in which the effective user can create files.
// How a folder that keeps the user's secrets stands (symbolic links followed).
enum class FolderPrivacy {
    private_folder,  // the user's own, writable by no one else (made 0700 when it was)
    foreign,         // owned by another user
    not_folder,      // missing or not a folder
    failed,          // its rights could not be changed
};
// Like ssh with ~/.ssh: the user's own folder that others may write to is made owner-only;
// another user's is reported.
FolderPrivacy make_folder_private(const std::filesystem::path& folder);

bool can_create_files_in(const std::filesystem::path& folder);

// The effective user's home folder from the account database; empty when it has none.
std::string account_home_folder();

// The user's home folder as the program reads it for the key's identity: $HOME (else the
// account database) on POSIX, %USERPROFILE% on Windows; no trailing separator.
std::string home_folder_for_identity();

// Milliseconds since the process started, by the system's own clock; -1 when unknown.
double milliseconds_since_process_start();

// The process's resident memory in KiB; -1 when unknown.
long resident_memory_kib();

// Stops the terminal on standard input from echoing what is typed, until restore() or the end
// of this object. If Ctrl-C or a termination request ends the program meanwhile, the echo is put
// back first. Does nothing when standard input is not a terminal.
// Terminal: whether `stream` is one, and its width in columns (0 when unknown).
bool is_terminal(std::FILE* stream);
int terminal_columns(std::FILE* stream);
// Standard output and error carry UTF-8 bytes as they are: the Windows console shows them as
// UTF-8 and no line ending is changed (POSIX: nothing to do).
void use_utf8_console();
// A write to a closed pipe is an error return, not the end of the process.
void ignore_broken_pipes();

class HiddenTerminalInput {
  public:
    HiddenTerminalInput();
    ~HiddenTerminalInput();
    HiddenTerminalInput(const HiddenTerminalInput&) = delete;
    HiddenTerminalInput& operator=(const HiddenTerminalInput&) = delete;

    // False when standard input is not a terminal whose echo could be turned off.
    bool active() const { return active_; }
    void restore();

  private:
    bool active_ = false;
};

// Turns Ctrl-C and termination requests (SIGINT/SIGTERM on POSIX; Ctrl-C, Ctrl-Break and the
// console being closed on Windows) into calls on one thread of its own, so nothing runs inside a
// signal handler. `prepare` must run before any other thread starts (POSIX: every thread then
// inherits the blocked set and only the watcher receives them).
class InterruptWatcher {
  public:
    // `on_interrupt(signal, count)`: SIGINT for Ctrl-C, SIGTERM for a termination request;
    // count is 1 for the first request, 2 for the second...
    using Handler = std::function<void(int signal, int count)>;

    static void prepare();

    explicit InterruptWatcher(Handler on_interrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    struct State;  // what the system's event thread reaches on Windows

  private:
    std::unique_ptr<State> state_;
};

}  // namespace varnelo::platform
