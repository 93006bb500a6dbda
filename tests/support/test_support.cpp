#include "support/test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/platform.h"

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

std::filesystem::path TempDir::operator/(std::string_view name) const {
    return path_ / platform::path_from_utf8(name);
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
#ifdef _WIN32
    std::map<std::string, std::string> environment;
    for (const char* name :
         {"SystemRoot", "SystemDrive", "windir", "ComSpec", "PATHEXT", "TEMP", "TMP", "USERNAME",
          "COMPUTERNAME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "APPDATA",
          "ProgramData", "ProgramFiles"}) {
        if (auto value = platform::environment_variable(name)) {
            environment[name] = *value;
        }
    }
    environment["PATH"] =
        platform::utf8_of(bin_dir()) + ";" + platform::environment_variable("PATH").value_or("");
#else
    std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"},
                                                      {"LC_ALL", "C.UTF-8"}};
    for (const char* name : {"HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (auto value = platform::environment_variable(name)) {
            environment[name] = *value;
        }
    }
#endif
    for (const auto& [name, value] : variables) {
        environment[name] = value;
    }
    return environment;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(platform::environment_variable(name_)) {
    platform::set_environment_variable(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    platform::set_environment_variable(name_, saved_);
}

std::filesystem::path bin_dir() {
    static const std::filesystem::path folder = std::filesystem::absolute(VARNELO_BIN_DIR);
    return folder;
}

std::filesystem::path program_path(std::string_view name) {
#ifdef _WIN32
    return bin_dir() / (std::string(name) + ".exe");
#else
    return bin_dir() / name;
#endif
}

std::filesystem::path copy_program(std::string_view name, const std::filesystem::path& folder) {
    const auto program = program_path(name);
    const auto copy = folder / program.filename();
    std::filesystem::copy_file(program, copy);
#ifdef _WIN32
    // Loaded from the program's own folder only, never through PATH; and where Qt's plugins are,
    // when this build says so beside its programs.
    std::filesystem::copy_file(bin_dir() / platform::curl_library_name(),
                               folder / platform::curl_library_name());
    if (std::filesystem::exists(bin_dir() / "qt.conf")) {
        std::filesystem::copy_file(bin_dir() / "qt.conf", folder / "qt.conf");
    }
#endif
    return copy;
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

#ifdef _WIN32
namespace {

// The current user's SID, in `buffer`.
PSID current_user(std::vector<unsigned char>& buffer) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool got =
        size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return got ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

}  // namespace

bool owner_only_access(const std::filesystem::path& path) {
    std::vector<unsigned char> user;
    const PSID me = current_user(user);
    if (me == nullptr) {
        return false;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // The system and the administrators reach every file anyway; anyone else let in is too many.
    const auto is_well_known = [](PSID sid, WELL_KNOWN_SID_TYPE type) {
        return ::IsWellKnownSid(sid, type) != FALSE;
    };
    bool mine = false;
    bool others = dacl == nullptr;  // no list at all lets everyone in
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace) ||
            static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (::EqualSid(sid, me)) {
            mine = true;
        } else if (!is_well_known(sid, WinLocalSystemSid) &&
                   !is_well_known(sid, WinBuiltinAdministratorsSid)) {
            others = true;
        }
    }
    ::LocalFree(descriptor);
    return mine && !others;
}

void share_with_everyone(const std::filesystem::path& folder) {
    PACL former = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &former, nullptr, &descriptor) != ERROR_SUCCESS) {
        throw std::runtime_error("share_with_everyone: the folder's rights cannot be read");
    }
    EXPLICIT_ACCESS_W rule{};
    rule.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    rule.grfAccessMode = GRANT_ACCESS;
    rule.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    rule.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    rule.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    rule.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL shared = nullptr;
    DWORD result = ::SetEntriesInAclW(1, &rule, former, &shared);
    if (result == ERROR_SUCCESS) {
        result =
            ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, shared, nullptr);
        ::LocalFree(shared);
    }
    ::LocalFree(descriptor);
    if (result != ERROR_SUCCESS) {
        throw std::runtime_error("share_with_everyone: error " + std::to_string(result));
    }
}
#endif

std::optional<std::filesystem::path> python_program() {
#ifdef _WIN32
    if (auto named = platform::environment_variable("VARNELO_TEST_PYTHON")) {
        return platform::path_from_utf8(*named);
    }
    wchar_t found[MAX_PATH];
    if (::SearchPathW(nullptr, L"python.exe", nullptr, MAX_PATH, found, nullptr) != 0) {
        return std::filesystem::path(found);
    }
    return std::nullopt;
#else
    if (std::filesystem::exists("/usr/bin/python3")) {
        return std::filesystem::path("/usr/bin/python3");
    }
    return std::filesystem::path("python3");
#endif
}

std::filesystem::path testdata_dir() {
    static const std::filesystem::path folder = std::filesystem::absolute(VARNELO_TESTDATA_DIR);
    return folder;
}

}  // namespace varnelo::testing
