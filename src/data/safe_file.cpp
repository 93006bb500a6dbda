#include "data/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>
#include <system_error>

namespace varnelo {
namespace {

constexpr std::size_t FLUSH_THRESHOLD = 256 * 1024;

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix(12, '0');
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
        name.append(target_.filename().string()).append(".tmp-").append(random_suffix());
        temp_ = folder / name;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0) {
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

void SafeFileWriter::commit() {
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

std::filesystem::path resolve_save_target(const std::filesystem::path& path) {
    // A failure to look, other than absence, throws: guessing "missing" could replace the file.
    const auto status = std::filesystem::status(path);
    if (!std::filesystem::exists(status)) {
        return path;
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw_file_error("not a regular file:", path,
                         std::filesystem::is_directory(status) ? EISDIR : EINVAL);
    }
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path))) {
        return std::filesystem::canonical(path);
    }
    return path;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_file_error("cannot open", path, errno);
    }
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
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
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw_file_error("cannot open", path_, errno);
    }
    // Pieces follow the size of a small file so memory follows it too.
    piece_ = 256 * 1024;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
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
