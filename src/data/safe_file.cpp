#include "data/safe_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace varnelo {
namespace {

constexpr std::size_t FLUSH_THRESHOLD = 256 * 1024;
constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t TEMP_SUFFIX_LENGTH = 12;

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

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_file_error("cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_folder(const std::filesystem::path& folder) {
    // Makes the rename itself durable; a folder that cannot be opened this way is not an error.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

[[noreturn]] void throw_not_regular(const std::filesystem::path& path, mode_t mode) {
    if (S_ISDIR(mode)) {
        throw std::system_error(EISDIR, std::generic_category(),
                                path.string() + " no es un archivo normal: es una carpeta");
    }
    const char* kind = "un archivo especial";
    if (S_ISFIFO(mode)) {
        kind = "una tubería (FIFO)";
    } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
        kind = "un dispositivo";
    } else if (S_ISSOCK(mode)) {
        kind = "un socket";
    }
    throw std::runtime_error(path.string() + " no es un archivo normal: es " + kind);
}

// Opens a regular file for reading. The type is checked before opening, since opening a FIFO
// waits for a writer and opening a device can act on it; O_NONBLOCK and the check after opening
// cover a file swapped in between.
int open_regular_file(const std::filesystem::path& path) {
    refuse_special_file(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw_file_error("cannot open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error_number = errno;
        ::close(fd);
        throw_file_error("cannot read", path, error_number);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw_not_regular(path, info.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool is_temp_name_of(std::string_view entry, std::string_view target_name) {
    // ".<name>.tmp-" and exactly the random suffix SafeFileWriter adds, nothing longer.
    if (entry.size() != 1 + target_name.size() + TEMP_MARK.size() + TEMP_SUFFIX_LENGTH ||
        !entry.starts_with('.') || entry.substr(1, target_name.size()) != target_name ||
        entry.substr(1 + target_name.size(), TEMP_MARK.size()) != TEMP_MARK) {
        return false;
    }
    const auto suffix = entry.substr(entry.size() - TEMP_SUFFIX_LENGTH);
    return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::size_t remove_leftover_temps(const std::filesystem::path& target) {
    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const std::string name = target.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& entry_path = it->path();
        struct stat info {};
        if (is_temp_name_of(entry_path.filename().string(), name) &&
            ::lstat(entry_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::unlink(entry_path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace

void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    throw std::system_error(error_number, std::generic_category(),
                            std::string(what) + " " + path.string());
}

SafeFileWriter::SafeFileWriter(std::filesystem::path target) : target_(std::move(target)) {
    const auto folder = target_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A leading dot and no .json/.csv ending keep it out of the file list.
        std::string name(1, '.');
        name.append(target_.filename().string()).append(TEMP_MARK).append(random_suffix());
        temp_ = folder / name;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) {
            break;
        }
        if (errno != EEXIST) {
            throw_file_error("cannot create a file in", folder.empty() ? "." : folder, errno);
        }
    }
    if (fd_ < 0) {
        throw_file_error("cannot create a file in", folder.empty() ? "." : folder, EEXIST);
    }
    // The replaced file's permissions carry over; a link's target is none of our business.
    struct stat old {};
    if (::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd_, old.st_mode & 07777);
    }
}

SafeFileWriter::~SafeFileWriter() {
    discard();
}

void SafeFileWriter::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() < FLUSH_THRESHOLD) {
        buffer_.append(bytes);
        return;
    }
    // Large pieces go straight to the file instead of through another copy.
    flush();
    write_all(fd_, bytes, temp_);
}

void SafeFileWriter::flush_if_large() {
    if (buffer_.size() >= FLUSH_THRESHOLD) {
        flush();
    }
}

void SafeFileWriter::flush() {
    if (fd_ < 0) {
        throw std::logic_error("write after commit or discard");
    }
    write_all(fd_, buffer_, temp_);
    buffer_.clear();
}

void SafeFileWriter::finish_temp() {
    flush();
    if (::fsync(fd_) != 0) {
        throw_file_error("cannot write", temp_, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error_number = errno;
        ::unlink(temp_.c_str());
        throw_file_error("cannot write", temp_, error_number);
    }
}

std::filesystem::path SafeFileWriter::commit_as_new(
    const std::function<std::filesystem::path(int attempt)>& name_for) {
    finish_temp();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        auto candidate = name_for(attempt);
        // A second name for the finished file appears whole, and never over an existing one.
        if (::link(temp_.c_str(), candidate.c_str()) == 0) {
            ::unlink(temp_.c_str());
            sync_folder(candidate.parent_path());
            return candidate;
        }
        if (errno == EEXIST) {
            continue;
        }
        // File systems without hard links: a copy, which also refuses to replace.
        std::error_code ec;
        if (std::filesystem::copy_file(temp_, candidate, std::filesystem::copy_options::none, ec)) {
            ::unlink(temp_.c_str());
            return candidate;
        }
        if (ec != std::errc::file_exists) {
            ::unlink(temp_.c_str());
            throw std::filesystem::filesystem_error("cannot create", candidate, ec);
        }
    }
    ::unlink(temp_.c_str());
    throw_file_error("cannot create", name_for(1), EEXIST);
}

void SafeFileWriter::commit() {
    finish_temp();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temp_.c_str());
        throw_file_error("cannot replace", target_, error_number);
    }
    sync_folder(target_.parent_path());
}

void SafeFileWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
    buffer_.clear();
}

void refuse_special_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw_not_regular(path, info.st_mode);
    }
}

std::filesystem::path resolve_save_target(const std::filesystem::path& path) {
    // A failure to look, other than absence, throws: guessing "missing" could replace the file.
    const auto status = std::filesystem::status(path);
    if (!std::filesystem::exists(status)) {
        return path;
    }
    refuse_special_file(path);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path))) {
        return std::filesystem::canonical(path);
    }
    return path;
}

SaveLock::SaveLock(const std::filesystem::path& target, std::chrono::milliseconds patience,
                   const std::function<void()>& on_wait) {
    const auto folder = target.parent_path();
    lock_path_ = folder / ("." + target.filename().string() + ".lock");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool waited = false;
    for (;;) {
        const int fd =
            ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) {
            throw_file_error("cannot create", lock_path_, errno);
        }
        bool locked = false;
        while (!locked) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                continue;
            }
            const int error_number = errno;
            if (error_number == EINTR) {
                continue;
            }
            if (error_number == ENOLCK || error_number == EOPNOTSUPP) {
                // A file system without locks: save as before, unserialised and without the
                // clean-up, which is only safe under the lock.
                ::close(fd);
                return;
            }
            if (error_number != EWOULDBLOCK) {
                ::close(fd);
                throw_file_error("cannot lock", lock_path_, error_number);
            }
            if (!waited) {
                waited = true;
                if (on_wait) {
                    on_wait();
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                throw std::runtime_error(
                    "otra ejecución sigue guardando " + target.string() + " tras " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                    " s de espera");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The holder before us removes the file as it lets go: our lock must be on the file
        // that still bears the name, or it excludes nobody.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(lock_path_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    removed_leftovers_ = remove_leftover_temps(target);
}

SaveLock::~SaveLock() {
    if (fd_ >= 0) {
        ::unlink(lock_path_.c_str());  // before letting go, so no one locks a removed file unseen
        ::close(fd_);
    }
}

std::string read_file_bytes(const std::filesystem::path& path) {
    const int fd = open_regular_file(path);
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error_number = errno;
            ::close(fd);
            throw_file_error("cannot read", path, error_number);
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

FileReader::FileReader(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = open_regular_file(path_);
    // Pieces follow the size of a small file so memory follows it too.
    piece_ = 256 * 1024;
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        piece_ = std::min<std::size_t>(piece_, static_cast<std::size_t>(info.st_size) + 1);
    }
}

FileReader::~FileReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileReader::append_to(std::string& buffer) {
    const std::size_t before = buffer.size();
    buffer.resize(before + piece_);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data() + before, piece_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error_number = errno;
            buffer.resize(before);
            throw_file_error("cannot read", path_, error_number);
        }
        buffer.resize(before + static_cast<std::size_t>(got));
        return got > 0;
    }
}

void read_file_chunks(const std::filesystem::path& path,
                      const std::function<bool(std::string_view)>& consume) {
    FileReader reader(path);
    std::string chunk;
    for (;;) {
        chunk.clear();
        if (!reader.append_to(chunk) || !consume(chunk)) {
            return;
        }
    }
}

std::filesystem::path keep_damaged_copy(const std::filesystem::path& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path.filename().string() + ".damaged-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        auto candidate = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        // A second name for the same content costs nothing and never replaces an existing file.
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            return candidate;
        }
        if (errno == EEXIST) {
            continue;
        }
        // File systems without hard links: a real copy, which also refuses to replace.
        std::error_code ec;
        if (std::filesystem::copy_file(path, candidate, std::filesystem::copy_options::none, ec)) {
            return candidate;
        }
        if (ec != std::errc::file_exists) {
            throw std::filesystem::filesystem_error("cannot keep a copy of the file", path,
                                                    candidate, ec);
        }
    }
    throw_file_error("cannot keep a copy of", path, EEXIST);
}

}  // namespace varnelo
