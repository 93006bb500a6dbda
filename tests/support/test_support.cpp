/*
 * Gives tests temporary folders, recorders for waits and logs, a controlled environment for child
 * programs, and whole-file reads and writes. The recorders guard their data with a mutex and
 * return copies, so a test can read them while a worker thread is still adding.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace varnelo::testing {

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("varnelo-test-" + std::to_string(rd()));
        // False means the folder already exists, so another number is tried; a folder left by
        // someone else is never adopted.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission so a test that made something read-only can still clean up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on increment, so its permissions are restored before
        // it is opened. Errors go to `ec`, because a destructor must not throw.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void RecordingSleeper::sleep(double seconds) {
    {
        std::lock_guard lock(mutex_);
        waits_.push_back(seconds);
    }
    // Called after the lock is released, so the hook can call waits() without a deadlock.
    if (on_sleep) {
        on_sleep(seconds);
    }
}

std::vector<double> RecordingSleeper::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

void CaptureLog::log(std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message);
}

void CaptureLog::increment_api_calls(std::string_view call_type, double cost) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call_type);
    cost_ += cost;
}

std::vector<std::string> CaptureLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string CaptureLog::joined() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) {
        out += l;
        out += '\n';
    }
    return out;
}

bool CaptureLog::contains(std::string_view text) const {
    // joined() takes the lock itself, so it must not be held here. The search covers the joined
    // text, so "a\nb" matches two consecutive lines.
    return joined().find(text) != std::string::npos;
}

std::vector<std::string> CaptureLog::call_types() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

double CaptureLog::total_cost() const {
    std::lock_guard lock(mutex_);
    return cost_;
}

std::map<std::string, std::string> child_environment(
    const std::map<std::string, std::string>& variables) {
    std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"},
                                                      {"LC_ALL", "C.UTF-8"}};
    for (const char* name : {"HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // A variable that is unset in the test's own environment is left out, not passed on as
        // empty.
        if (const char* value = std::getenv(name)) {
            environment[name] = value;
        }
    }
    // Applied last, so the caller can replace PATH or any other default.
    for (const auto& [name, value] : variables) {
        environment[name] = value;
    }
    return environment;
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" and a byte order mark as they are for exact comparisons. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::filesystem::path testdata_dir() {
    return VARNELO_TESTDATA_DIR;
}

}  // namespace varnelo::testing
