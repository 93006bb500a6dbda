/*
 * Helpers for tests that need a hostile or fixed environment: a folder that refuses writes, a cap
 * on file size, made-up environment variables, and plain conversions of times and folder contents.
 * The folder and size guards change real system state in their constructors and undo it in their
 * destructors, so the change lasts as long as the object. Windows makes a folder read-only through
 * access lists, Linux through mode bits and capabilities. Both then try to create a file and keep
 * the outcome in effective_, because the settings alone do not prove that writing is blocked.
 */
#include "support/keys_test_util.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#else
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>

#include "common/platform.h"

namespace varnelo::testing {

namespace {

// True when a file can be created in `folder` (and it is removed again).
bool can_create_in(const std::filesystem::path& folder) {
    const auto probe = folder / ".probe";
    bool created = false;
    {
        std::ofstream file(probe);
        created = file.is_open();
    }
    if (created) {
        std::error_code ec;
        std::filesystem::remove(probe, ec);
    }
    return created;
}

}  // namespace

#ifdef _WIN32

namespace {

// The access list of `path` now, for putting back; null when it cannot be read.
std::shared_ptr<void> access_list_of(const std::filesystem::path& path, PACL* dacl) {
    // `dacl` ends up pointing into this descriptor, so it is valid just as long as the returned
    // pointer is held. LocalFree is the release that the call requires.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::shared_ptr<void>(descriptor, [](void* d) { ::LocalFree(d); });
}

// Puts a rule that denies the current user `denied` in front of `path`'s own rules, on that
// object alone (nothing inherits it). Returns the former access list.
std::shared_ptr<void> deny(const std::filesystem::path& path, DWORD denied) {
    PACL former = nullptr;
    auto saved = access_list_of(path, &former);
    if (!saved) {
        return nullptr;
    }
    EXPLICIT_ACCESS_W rule{};
    rule.grfAccessPermissions = denied;
    rule.grfAccessMode = DENY_ACCESS;
    rule.grfInheritance = NO_INHERITANCE;
    rule.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    rule.Trustee.TrusteeType = TRUSTEE_IS_USER;
    rule.Trustee.ptstrName = const_cast<wchar_t*>(L"CURRENT_USER");
    PACL with_rule = nullptr;
    if (::SetEntriesInAclW(1, &rule, former, &with_rule) != ERROR_SUCCESS) {
        return nullptr;
    }
    const DWORD result =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, with_rule, nullptr);
    ::LocalFree(with_rule);
    // Null tells the caller that the rules were not changed, so there is nothing to put back.
    return result == ERROR_SUCCESS ? saved : nullptr;
}

void put_back(const std::filesystem::path& path, const std::shared_ptr<void>& saved) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(saved.get(), &present, &dacl, &defaulted)) {
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, present ? dacl : nullptr, nullptr);
    }
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // The entries first: once the folder denies removing, their rules still change.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        // Windows lets a file be deleted by a right on the file itself or by one on its folder, so
        // DELETE is denied here and FILE_DELETE_CHILD on the folder below. Entries deeper down are
        // left as they are.
        if (auto saved = deny(entry.path(), DELETE)) {
            saved_.emplace_back(entry.path(), std::move(saved));
        }
    }
    if (auto saved = deny(folder_, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD)) {
        // Placed at the front so that the destructor restores the folder first and its entries
        // after it, the reverse of the order used here.
        saved_.emplace(saved_.begin(), folder_, std::move(saved));
    }
    effective_ = !can_create_in(folder_);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    for (const auto& [path, saved] : saved_) {
        put_back(path, saved);
    }
}

#else

namespace {

// These two capabilities let a process, typically root, pass over mode bits. They are bits 1 and
// 2, so the mask is 2 + 4 = 6 and lies in the first of the two 32-bit words.
constexpr std::uint32_t DAC_CAPS = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool get_caps(__user_cap_data_struct (&data)[2]) {
    // Version 3 of the interface spreads 64 capability bits over two structures, hence the array
    // of two. Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Replaces the whole mode with 0500: the owner can list and enter the folder but not add or
    // remove names.
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    __user_cap_data_struct caps[2]{};
    if (get_caps(caps) && (caps[0].effective & DAC_CAPS) != 0) {
        saved_caps_[0] = caps[0].effective;
        saved_caps_[1] = caps[1].effective;
        // Lowered in the effective set alone. The permitted set keeps them, and that is what
        // allows the destructor to raise them again. Capabilities belong to a thread, so create
        // and destroy the guard on the same one, and do the writing under test there or on threads
        // started from it.
        caps[0].effective &= ~DAC_CAPS;
        caps_dropped_ = set_caps(caps);
    }
    effective_ = !can_create_in(folder_);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (caps_dropped_) {
        __user_cap_data_struct caps[2]{};
        // Read afresh, so that just the effective words are put back and the other sets stay as
        // they are now.
        if (get_caps(caps)) {
            caps[0].effective = saved_caps_[0];
            caps[1].effective = saved_caps_[1];
            set_caps(caps);
        }
    }
    std::error_code ec;
    // Adds the owner's bits to the mode, so 0500 becomes 0700 and the folder can be cleaned up.
    // The error code keeps a failure from throwing out of a destructor.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
}

FileSizeLimit::FileSizeLimit(rlim_t max_bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG, which the code under test can handle.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // The soft limit alone is lowered. An unprivileged process cannot raise its hard limit again,
    // so touching that would make the change permanent.
    limit.rlim_cur = max_bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is lifted, so the default action is not back in force while the low
    // limit still applies.
    std::signal(SIGXFSZ, saved_handler_);
}

#endif

EnvironmentLookup fake_environment(std::map<std::string, std::string> variables) {
    // The lookup owns its variables, so it can outlive the caller's map. A variable set to an
    // empty string is found and returned as such; nullopt means it is not there.
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(std::string(name));
        if (it == variables.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

std::int64_t unix_time(std::string_view rfc3339) {
    std::tm tm{};
    char sign = '+';
    int off_h = 0;
    int off_m = 0;
    const std::string text(rfc3339);
    // All nine fields are required. A time ending in Z stops after seven, and one with fractions
    // of a second fails as well, so both throw.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &off_h, &off_m) != 9) {
        throw std::invalid_argument("not an RFC 3339 time with offset: " + text);
    }
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // 1970-01-01T00:00:00-05:30 gives an offset of -19800. The clock fields read as UTC give 0,
    // and 0 - (-19800) = 19800, which is 05:30 UTC.
    const std::int64_t offset = (off_h * 3600 + off_m * 60) * (sign == '-' ? -1 : 1);
#ifdef _WIN32
    const std::time_t utc = ::_mkgmtime(&tm);
#else
    const std::time_t utc = ::timegm(&tm);
#endif
    return static_cast<std::int64_t>(utc) - offset;
}

std::string folder_listing(const std::filesystem::path& folder) {
    // Directory order is unspecified; the set sorts the names so that tests can compare the result
    // with a fixed string. Files b and a give "a b", and an empty folder gives an empty string.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(platform::utf8_of(entry.path().filename()));
    }
    std::string out;
    for (const auto& name : names) {
        out += out.empty() ? name : " " + name;
    }
    return out;
}

}  // namespace varnelo::testing
