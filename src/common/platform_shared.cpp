// The parts of the platform layer that are the same on every system.

#include <cstdint>
#include <random>

#include "common/platform.h"
#include "common/platform_detail.h"

namespace varnelo::platform {

// Without the self-check, assigning a File to itself would close the handle it is meant to keep.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

// The caller now owns the handle and must close it.
FileHandle File::release() {
    const FileHandle handle = handle_;
    handle_ = invalid_file();
    return handle;
}

ReplacementFile::~ReplacementFile() {
    remove();
}

std::error_code ReplacementFile::write(std::string_view bytes) {
    return write_all(file_.handle(), bytes);
}

void ReplacementFile::close() {
    file_.close();
}

// Can be called repeatedly. After replace_target() or take_new_name() path_ is empty, so only the
// handle is closed.
void ReplacementFile::remove() {
    close();
    if (!path_.empty()) {
        remove_name(path_);
        path_.clear();
    }
}

// For target "a", ".a.tmp-0123456789ab" fits: 1 + 1 + 5 + 12 = 19 characters. Testing the length
// first keeps the substr() calls in range.
bool is_replacement_file_of(std::string_view entry, std::string_view target_name) {
    using detail::TEMP_MARK;
    using detail::TEMP_SUFFIX_LENGTH;
    // ".<name>.tmp-" and exactly the random suffix, nothing longer.
    if (entry.size() != 1 + target_name.size() + TEMP_MARK.size() + TEMP_SUFFIX_LENGTH ||
        !entry.starts_with('.') || entry.substr(1, target_name.size()) != target_name ||
        entry.substr(1 + target_name.size(), TEMP_MARK.size()) != TEMP_MARK) {
        return false;
    }
    const auto suffix = entry.substr(entry.size() - TEMP_SUFFIX_LENGTH);
    return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

namespace detail {

// Each thread has its own generator, so no lock is needed. Digits come from the low bits up: a
// value ending in 0x2A starts the suffix with "a2". A repeated suffix is possible, and the
// ReplacementFile constructor then tries another.
std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix(TEMP_SUFFIX_LENGTH, '0');
    std::uint64_t value = generator();
    for (char& c : suffix) {
        c = digits[value & 0xF];
        value >>= 4;
    }
    return suffix;
}

}  // namespace detail

}  // namespace varnelo::platform
