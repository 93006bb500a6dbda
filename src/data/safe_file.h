#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform.h"

namespace varnelo {

// Writes a file through a temporary file ".<name>.tmp-<random>" in the same folder that replaces
// the target only on commit(), so a crash or a full disk mid-write leaves the former file whole.
// Without commit() the temporary file is removed. The target's own entry is replaced: a symbolic
// link there is replaced by the file, never written through. Failures throw std::system_error
// naming the path.
class SafeFileWriter {
  public:
    explicit SafeFileWriter(std::filesystem::path target);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    void write(std::string_view bytes);
    // Text appended here is written at the next flush_if_large(), write() or commit().
    std::string& buffer() { return buffer_; }
    void flush_if_large();
    void commit();
    // As commit(), with `before_replace` called on the finished file (flushed, under its
    // temporary name) just before it takes the target's place; if it throws, nothing is replaced.
    void commit(const std::function<void(const std::filesystem::path& written)>& before_replace);
    // Commits under the first of `name_for(1)`, `name_for(2)`, ... that does not exist yet (the
    // folder must be the target's), never replacing a file; returns the name used.
    std::filesystem::path commit_as_new(
        const std::function<std::filesystem::path(int attempt)>& name_for);
    void discard();

  private:
    void flush();
    void write_to_temp(std::string_view bytes);
    void finish_temp();

    std::filesystem::path target_;
    std::optional<platform::ReplacementFile> temp_;
    std::string buffer_;
};

// The path the save functions write to: a symbolic link is followed so the link itself survives
// the replacing rename. Throws when the target exists but is not a regular file.
std::filesystem::path resolve_save_target(const std::filesystem::path& path);

// Throws, with a message saying what it is, when `path` (links followed) exists but is not a
// regular file: a folder, a FIFO, a device or a socket is never opened, so nothing blocks on it.
void refuse_special_file(const std::filesystem::path& path);

// Serialises the saves of one file among processes (two runs, or the window and the command
// line): an advisory lock (flock) on ".<name>.lock" beside the file, taken before the file is
// read and kept until its replacement is in place. Every save of the file holds it, so the
// ".<name>.tmp-*" files found once it is taken were left by a save that was killed, and are
// removed. The lock file is removed on release; a waiter that then finds the name gone or
// reused takes the lock afresh.
class SaveLock {
  public:
    static constexpr std::chrono::seconds DEFAULT_PATIENCE{120};

    // Waits at most `patience` for another holder, calling `on_wait` once if it has to wait;
    // then throws, so a stuck process cannot hold the save forever.
    explicit SaveLock(const std::filesystem::path& target,
                      std::chrono::milliseconds patience = DEFAULT_PATIENCE,
                      const std::function<void()>& on_wait = {});
    ~SaveLock();
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Temporary files of killed saves removed when the lock was taken.
    std::size_t removed_leftovers() const { return removed_leftovers_; }

  private:
    std::filesystem::path lock_path_;
    platform::File file_;
    std::size_t removed_leftovers_ = 0;
};

// Removes the ".<name>.tmp-*" files a killed save of `target` left; only safe while holding the
// target's SaveLock. Returns how many were removed.
std::size_t remove_leftover_replacements(const std::filesystem::path& target);

// Whole content of a regular file; throws std::system_error naming the path.
std::string read_file_bytes(const std::filesystem::path& path);

// Reads a regular file piece by piece; failures throw std::system_error naming the path.
class FileReader {
  public:
    explicit FileReader(std::filesystem::path path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Appends the next piece (at most 256 KiB, less for a small file) to `buffer`; false at the
    // end of the file.
    bool append_to(std::string& buffer);

  private:
    std::filesystem::path path_;
    platform::File file_;
    std::size_t piece_ = 0;
};

// Calls `consume` with successive pieces of the file until it returns false or the file ends;
// throws std::system_error naming the path.
void read_file_chunks(const std::filesystem::path& path,
                      const std::function<bool(std::string_view)>& consume);

// Keeps the content of a file that could not be used under "<name>.damaged-<local time>" beside
// it (never replacing an earlier one) and returns that path. The file itself stays in place, so
// a later failure loses nothing; the caller removes the copy if it no longer needs it.
std::filesystem::path keep_damaged_copy(const std::filesystem::path& path);

// Throws std::system_error with the current errno and "what: path".
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path,
                                   int error_number);

}  // namespace varnelo
