#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"
#include "common/sleeper.h"

namespace varnelo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // `name` is UTF-8 text, also on Windows (where a plain string would go through the code page).
    std::filesystem::path operator/(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// Records every wait instead of sleeping; `on_sleep` lets a test act during a wait.
class RecordingSleeper final : public Sleeper {
  public:
    void sleep(double seconds) override;
    std::vector<double> waits() const;
    std::function<void(double)> on_sleep;

  private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
};

// Collects log lines and counted calls in memory.
class CaptureLog final : public LogSink, public CallCounter {
  public:
    void log(std::string_view message) override;
    void increment_api_calls(std::string_view call_type, double cost) override;
    std::vector<std::string> lines() const;
    std::string joined() const;  // every line, each followed by "\n"
    bool contains(std::string_view text) const;
    std::vector<std::string> call_types() const;
    double total_cost() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> calls_;
    double cost_ = 0.0;
};

// The whole environment of a program a test starts, then `variables`. POSIX: a plain PATH and
// C.UTF-8, the test's own HOME (the key file is bound to the account, so the test's key store
// reads what the program saves) and sanitizer options. Windows: the system's own variables, the
// test's USERPROFILE and LOCALAPPDATA for the same reason, and a PATH that starts with this
// build's programs (their libraries).
std::map<std::string, std::string> child_environment(
    const std::map<std::string, std::string>& variables = {});

// Sets (or with nullopt removes) a variable of this process's environment while it lives, then
// puts back what was there.
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// This build's folder of programs, absolute.
std::filesystem::path bin_dir();
// The program `name` of this build: "varnelo-cli", or "varnelo-cli.exe" on Windows.
std::filesystem::path program_path(std::string_view name);
// Copies the program `name` into `folder` with what it loads from its own folder (on Windows the
// curl library and Qt's qt.conf), for a test of a copy installed elsewhere; returns the copy's
// path.
std::filesystem::path copy_program(std::string_view name, const std::filesystem::path& folder);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// The Python 3 that runs the tests' workbook reader (tests/data/xlsx_dump.py). On Windows the
// one VARNELO_TEST_PYTHON names or python.exe on the PATH; nothing when there is neither.
std::optional<std::filesystem::path> python_program();

#ifdef _WIN32
// True when the access list of `path` lets the current user in and nobody else but the system
// and the administrators: the Windows form of a 0600 file or a 0700 folder.
bool owner_only_access(const std::filesystem::path& path);
// Lets everyone read `folder` and what is made in it, as a 0755 folder does.
void share_with_everyone(const std::filesystem::path& folder);
#endif

// tests/fixtures: the public test data (Fernet vectors, real web pages) and small fixtures.
std::filesystem::path testdata_dir();

}  // namespace varnelo::testing
