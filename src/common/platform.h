#pragma once

// What the program asks of the operating system, in one place: files replaced whole, advisory
// locks, owner-only files and folders, where the executable lives, figures about the process and
// hidden terminal input. platform_posix.cpp implements it for Linux and other POSIX systems.
// Failures come back as error codes (errno values on POSIX) so each caller words its own message.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnelo::platform {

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
    int fd_ = -1;
};

// True when `entry` is a name ReplacementFile gives beside a file called `target_name`.
bool is_replacement_file_of(std::string_view entry, std::string_view target_name);

// Advisory locks on whole files. One excludes locks taken through other opens of the same file,
// by this process or another (a shared lock only exclusive ones), and lasts until that open
// file is closed.
enum class LockKind { shared, exclusive };
enum class LockResult { locked, held_elsewhere, unsupported, failed };

// One attempt, without waiting, on the open file `fd`; `error` is set when it failed.
LockResult try_lock(int fd, LockKind kind, std::error_code& error);

// Opens `path` read-write to hold a lock on, creating it owner-only when missing and never
// through a symbolic link; -1 with `error` set on failure.
int open_lock_file(const std::filesystem::path& path, std::error_code& error);

// True when `path` still names the open file `fd` (a lock file removed or replaced meanwhile
// excludes nobody).
bool still_named(int fd, const std::filesystem::path& path);

// Creates `folder` and each missing parent, owner-only.
std::error_code create_owner_only_folders(const std::filesystem::path& folder);

// The running executable's own path.
std::filesystem::path executable_path(std::error_code& error);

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

// Milliseconds since the process started, by the system's own clock; -1 when unknown.
double milliseconds_since_process_start();

// The process's resident memory in KiB; -1 when unknown.
long resident_memory_kib();

// Stops the terminal on standard input from echoing what is typed, until restore() or the end
// of this object. If Ctrl-C or a termination request ends the program meanwhile, the echo is put
// back first. Does nothing when standard input is not a terminal.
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

}  // namespace varnelo::platform
