#include "keys/keys_test_util.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>

namespace varnelo::testing {

namespace {

constexpr std::uint32_t DAC_CAPS = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool get_caps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    __user_cap_data_struct caps[2]{};
    if (get_caps(caps) && (caps[0].effective & DAC_CAPS) != 0) {
        saved_caps_[0] = caps[0].effective;
        saved_caps_[1] = caps[1].effective;
        caps[0].effective &= ~DAC_CAPS;
        caps_dropped_ = set_caps(caps);
    }
    const auto probe = folder_ / ".probe";
    std::FILE* f = std::fopen(probe.c_str(), "w");
    effective_ = f == nullptr;
    if (f != nullptr) {
        std::fclose(f);
        std::filesystem::remove(probe);
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (caps_dropped_) {
        __user_cap_data_struct caps[2]{};
        if (get_caps(caps)) {
            caps[0].effective = saved_caps_[0];
            caps[1].effective = saved_caps_[1];
            set_caps(caps);
        }
    }
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
}

FileSizeLimit::FileSizeLimit(rlim_t max_bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = max_bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
}

EnvironmentLookup fake_environment(std::map<std::string, std::string> variables) {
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
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &off_h, &off_m) != 9) {
        throw std::invalid_argument("not an RFC 3339 time with offset: " + text);
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::int64_t offset = (off_h * 3600 + off_m * 60) * (sign == '-' ? -1 : 1);
    return static_cast<std::int64_t>(::timegm(&tm)) - offset;
}

std::string folder_listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    std::string out;
    for (const auto& name : names) {
        out += out.empty() ? name : " " + name;
    }
    return out;
}

}  // namespace varnelo::testing
