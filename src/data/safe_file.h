#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace varnelo {

// Writes a file through a temporary file in the same folder that replaces the target only on
// commit(), so a crash or a full disk mid-write leaves the former file whole. Without commit()
// the temporary file is removed. Failures throw std::system_error naming the path.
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
    void discard();

  private:
    void flush();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::string buffer_;
};

// The path the save functions write to: a symbolic link is followed so the link itself survives
// the replacing rename. Throws when the target exists but is not a regular file.
std::filesystem::path resolve_save_target(const std::filesystem::path& path);

// Whole content of a file; throws std::system_error naming the path.
std::string read_file_bytes(const std::filesystem::path& path);

// Reads a file piece by piece; failures throw std::system_error naming the path.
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
    int fd_ = -1;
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
