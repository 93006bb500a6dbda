#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys/key_sources.h"

namespace varnelo::testing {

// Makes `folder` read-only for the object's lifetime. POSIX: for this thread; when the tests run
// as root, permissions alone do not stop writes, so the thread also sets aside the capabilities
// that override them. Windows: access rules deny this user adding entries to the folder and
// removing its entries. `effective()` tells whether writing into the folder really fails now.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool effective() const { return effective_; }

  private:
    std::filesystem::path folder_;
#ifdef _WIN32
    // The access lists as they were, of the folder and then of each entry, to put back.
    std::vector<std::pair<std::filesystem::path, std::shared_ptr<void>>> saved_;
#else
    bool caps_dropped_ = false;
    std::uint32_t saved_caps_[2] = {0, 0};
#endif
    bool effective_ = false;
};

#ifndef _WIN32

// Limits the size of any file this process writes, as a full disk would: writes past
// `max_bytes` fail with EFBIG instead of raising SIGXFSZ. POSIX only: Windows has no such limit.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t max_bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};
#endif

// An environment made of the given variables only.
EnvironmentLookup fake_environment(std::map<std::string, std::string> variables);

// Seconds since 1970 of an RFC 3339 time such as "1985-10-26T01:20:01-07:00".
std::int64_t unix_time(std::string_view rfc3339);

// Names of the entries of `folder`, sorted.
std::string folder_listing(const std::filesystem::path& folder);

}  // namespace varnelo::testing
