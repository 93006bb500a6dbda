#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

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

// The whole environment of a program a test starts: a plain PATH and C.UTF-8, the test's own HOME
// (the key file is bound to the account, so the test's key store reads what the program saves)
// and sanitizer options, then `variables`.
std::map<std::string, std::string> child_environment(
    const std::map<std::string, std::string>& variables = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// tests/fixtures: the public test data (Fernet vectors, real web pages) and small fixtures.
std::filesystem::path testdata_dir();

}  // namespace varnelo::testing
