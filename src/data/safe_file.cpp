/*
 * Replaces files whole and reads regular files, turning away folders and devices before they are
 * opened. Bytes given to SafeFileWriter gather in a buffer, go to a temporary file and, once that
 * is synced and closed, a commit gives them the target's name or a new one; after a commit or a
 * discard, flushing throws. SaveLock makes savers of one target take turns and then clears
 * temporary files left for it, so it has to be taken before a writer on that target is opened. The
 * readers share one checked way of opening and read until the end of the file, using its reported
 * size only to plan memory.
 */
#include "data/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/platform.h"

namespace varnelo {
namespace {

constexpr std::size_t FLUSH_THRESHOLD = 256 * 1024;

namespace fs = std::filesystem;

// A folder gives a std::system_error carrying EISDIR, which callers can test by code; the other
// kinds give a plain runtime_error that differs only in its text.
[[noreturn]] void throw_not_regular(const fs::path& path, fs::file_type type) {
    if (type == fs::file_type::directory) {
        throw std::system_error(
            EISDIR, std::generic_category(),
            platform::utf8_of(path) + " no es un archivo normal: es una carpeta");
    }
    const char* kind = "un archivo especial";
    if (type == fs::file_type::fifo) {
        kind = "una tubería (FIFO)";
    } else if (type == fs::file_type::character || type == fs::file_type::block) {
        kind = "un dispositivo";
    } else if (type == fs::file_type::socket) {
        kind = "un socket";
    }
    throw std::runtime_error(platform::utf8_of(path) + " no es un archivo normal: es " + kind);
}

// Opens a regular file for reading. The type is checked before opening, since opening a FIFO
// waits for a writer and opening a device can act on it; the platform's own check after
// opening covers a file swapped in between.
platform::File open_regular_file(const fs::path& path) {
    refuse_special_file(path);
    std::error_code error;
    auto file = platform::open_regular_file(path, platform::OpenFor::reading,
                                            platform::Links::follow, error);
    if (error == std::errc::is_a_directory) {
        throw_not_regular(path, fs::file_type::directory);
    }
    // This error stands for a file that is not regular, so the type is looked up again, without
    // throwing, just to name it in the message.
    if (error == std::errc::invalid_argument) {
        std::error_code ec;
        throw_not_regular(path, fs::status(path, ec).type());
    }
    if (error) {
        throw_file_error("cannot open", path, error.value());
    }
    return file;
}

}  // namespace

// Returns how many files it deleted. A folder that cannot be listed ends the loop through `ec`
// instead of throwing, so the count may be 0 or partial.
std::size_t remove_leftover_replacements(const std::filesystem::path& target) {
    // A bare file name has an empty parent path, which cannot be listed; "." stands for the
    // current folder.
    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const std::string name = platform::utf8_of(target.filename());
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& entry_path = it->path();
        std::error_code status_error;
        // The name is tested first, so unrelated entries are not even looked up. symlink_status
        // does not follow links, so a link bearing such a name is left alone.
        if (platform::is_replacement_file_of(platform::utf8_of(entry_path.filename()), name) &&
            fs::is_regular_file(fs::symlink_status(entry_path, status_error)) &&
            !platform::remove_name(entry_path)) {
            ++removed;
        }
    }
    return removed;
}

// `error_number` is read as an errno value, because the exception is built with the generic
// category.
void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    throw std::system_error(error_number, std::generic_category(),
                            std::string(what) + " " + platform::utf8_of(path));
}

SafeFileWriter::SafeFileWriter(std::filesystem::path target) : target_(std::move(target)) {
    std::error_code error;
    temp_.emplace(target_, platform::FileAccess::like_target, error);
    if (error) {
        temp_.reset();
        const auto folder = target_.parent_path();
        throw_file_error("cannot create a file in", folder.empty() ? "." : folder, error.value());
    }
}

SafeFileWriter::~SafeFileWriter() {
    discard();
}

void SafeFileWriter::write(std::string_view bytes) {
    // The test counts the new piece too. With 200000 bytes waiting, a piece of 62143 makes 262143
    // and is buffered, while one of 62144 reaches the threshold of 262144: the buffer is flushed
    // first, which keeps the bytes in order, and the piece is written directly.
    if (buffer_.size() + bytes.size() < FLUSH_THRESHOLD) {
        buffer_.append(bytes);
        return;
    }
    // Large pieces go straight to the file instead of through another copy.
    flush();
    write_to_temp(bytes);
}

// write() by itself keeps the buffer below the threshold, so this matters for bytes that reached
// buffer_ another way.
void SafeFileWriter::flush_if_large() {
    if (buffer_.size() >= FLUSH_THRESHOLD) {
        flush();
    }
}

void SafeFileWriter::flush() {
    if (!temp_) {
        throw std::logic_error("write after commit or discard");
    }
    write_to_temp(buffer_);
    buffer_.clear();
}

void SafeFileWriter::write_to_temp(std::string_view bytes) {
    if (const auto error = temp_->write(bytes)) {
        throw_file_error("cannot write", temp_->path(), error.value());
    }
}

// Every commit starts here. The flush throws when temp_ is already gone, so a writer cannot be
// committed twice, and a failed sync is reported before any name changes hands.
void SafeFileWriter::finish_temp() {
    flush();
    if (const auto error = temp_->sync_and_close()) {
        // Copied because path() belongs to temp_, which is dropped before the error is thrown.
        const auto path = temp_->path();
        temp_.reset();
        throw_file_error("cannot write", path, error.value());
    }
}

// Asks `name_for` for names with attempts 1 to 1000 and takes the first one free. Trying to create
// the name is itself the test, so a file that appears in between is skipped, not overwritten.
std::filesystem::path SafeFileWriter::commit_as_new(
    const std::function<std::filesystem::path(int attempt)>& name_for) {
    finish_temp();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        auto candidate = name_for(attempt);
        const auto error = temp_->take_new_name(candidate);
        if (!error) {
            temp_.reset();
            return candidate;
        }
        if (error == std::errc::file_exists) {
            continue;
        }
        // File systems without hard links: a copy, which also refuses to replace.
        std::error_code ec;
        if (std::filesystem::copy_file(temp_->path(), candidate,
                                       std::filesystem::copy_options::none, ec)) {
            temp_.reset();
            return candidate;
        }
        // A name taken during the copy moves on to the next attempt; another failure ends the
        // search, since a new name would not cure it.
        if (ec != std::errc::file_exists) {
            temp_.reset();
            throw std::filesystem::filesystem_error("cannot create", candidate, ec);
        }
    }
    temp_.reset();
    throw_file_error("cannot create", name_for(1), EEXIST);
}

void SafeFileWriter::commit() {
    commit([](const std::filesystem::path&) {});
}

void SafeFileWriter::commit(
    const std::function<void(const std::filesystem::path& written)>& before_replace) {
    finish_temp();
    // The callback sees the complete, closed file while the target still has its old content. If
    // it throws, the replacement does not happen.
    before_replace(temp_->path());
    const auto error = temp_->replace_target();
    temp_.reset();
    if (error) {
        throw_file_error("cannot replace", target_, error.value());
    }
}

void SafeFileWriter::discard() {
    temp_.reset();
    buffer_.clear();
}

// Follows links, so a link to a folder is refused as well. A missing path or a failed lookup
// passes, leaving the later open to report the real error.
void refuse_special_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        throw_not_regular(path, status.type());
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
        // The caller gets the file behind the link, so replacing the returned path leaves the link
        // itself in place. A link whose destination is missing counted as absent above and came
        // back unchanged.
        return std::filesystem::canonical(path);
    }
    return path;
}

SaveLock::SaveLock(const std::filesystem::path& target, std::chrono::milliseconds patience,
                   const std::function<void()>& on_wait) {
    const auto folder = target.parent_path();
    // For a target "a.json" the lock is ".a.json.lock" in the same folder. It is a separate file
    // because the target itself is replaced by a save, and a lock on the old file would not hold
    // back those who open the new one.
    lock_path_ =
        folder / platform::path_from_utf8("." + platform::utf8_of(target.filename()) + ".lock");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Kept outside both loops so that `on_wait` is called at most once, even when the lock file
    // has to be opened again.
    bool waited = false;
    for (;;) {
        std::error_code error;
        platform::File file = platform::open_lock_file(lock_path_, error);
        if (!file.is_open()) {
            throw_file_error("cannot create", lock_path_, error.value());
        }
        for (;;) {
            const auto result =
                platform::try_lock(file.handle(), platform::LockKind::exclusive, error);
            if (result == platform::LockResult::locked) {
                break;
            }
            if (result == platform::LockResult::unsupported) {
                // A file system without locks: save as before, unserialised and without the
                // clean-up, which is only safe under the lock.
                return;
            }
            if (result == platform::LockResult::failed) {
                throw_file_error("cannot lock", lock_path_, error.value());
            }
            if (!waited) {
                waited = true;
                if (on_wait) {
                    on_wait();
                }
            }
            // Checked after a failed try, so even a patience of zero makes one attempt.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error(
                    "otra ejecución sigue guardando " + platform::utf8_of(target) + " tras " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                    " s de espera");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The holder before us removes the file as it lets go: our lock must be on the file
        // that still bears the name, or it excludes nobody.
        if (platform::still_named(file.handle(), lock_path_)) {
            file_ = std::move(file);
            break;
        }
    }
    // Reached only with the lock held.
    removed_leftovers_ = remove_leftover_replacements(target);
}

// When the file system has no locks, file_ was never set and there is nothing to release.
SaveLock::~SaveLock() {
    if (file_.is_open()) {
        // Before letting go, so no one locks a removed file unseen.
        platform::remove_name(lock_path_);
        file_.close();
    }
}

std::string read_file_bytes(const std::filesystem::path& path) {
    const platform::File file = open_regular_file(path);
    std::string content;
    std::error_code error;
    const auto size = platform::file_size(file.handle(), error);
    // The size is just a hint for the reservation; the loop below reads to the real end even if
    // the file grew or its size is unknown.
    if (!error) {
        content.reserve(static_cast<std::size_t>(size));
    }
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = platform::read(file.handle(), chunk, sizeof chunk, error);
        if (error) {
            throw_file_error("cannot read", path, error.value());
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, got);
    }
    return content;
}

FileReader::FileReader(std::filesystem::path path) : path_(std::move(path)) {
    file_ = open_regular_file(path_);
    // Pieces follow the size of a small file so memory follows it too.
    piece_ = 256 * 1024;
    std::error_code error;
    const auto size = platform::file_size(file_.handle(), error);
    if (!error) {
        // One byte more than the size: a 100-byte file gets pieces of 101, and an empty one gets 1
        // instead of 0, since a read of zero bytes would look like the end of the file. Files of
        // 262144 bytes or more keep the full piece.
        piece_ = std::min<std::size_t>(piece_, static_cast<std::size_t>(size) + 1);
    }
}

FileReader::~FileReader() = default;

// Adds at most one piece after what `buffer` already holds and returns false at the end of the
// file. On an error the buffer goes back to its former length before the throw.
bool FileReader::append_to(std::string& buffer) {
    const std::size_t before = buffer.size();
    buffer.resize(before + piece_);
    std::error_code error;
    const std::size_t got = platform::read(file_.handle(), buffer.data() + before, piece_, error);
    if (error) {
        buffer.resize(before);
        throw_file_error("cannot read", path_, error.value());
    }
    buffer.resize(before + got);
    return got > 0;
}

void read_file_chunks(const std::filesystem::path& path,
                      const std::function<bool(std::string_view)>& consume) {
    FileReader reader(path);
    std::string chunk;
    for (;;) {
        chunk.clear();
        // `consume` is not called for an empty file or at the end, and returning false stops the
        // reading early. The view it gets is valid only during that call, because the same string
        // is refilled.
        if (!reader.append_to(chunk) || !consume(chunk)) {
            return;
        }
    }
}

// The stamp goes down to the second, so copies made within the same second get "-2", "-3" and so
// on, up to "-999".
std::filesystem::path keep_damaged_copy(const std::filesystem::path& path) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = platform::utf8_of(path.filename()) + ".damaged-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        auto candidate = path.parent_path() /
                         platform::path_from_utf8(n == 1 ? base : base + "-" + std::to_string(n));
        // A second name for the same content costs nothing and never replaces an existing file.
        const auto linked = platform::link_file(path, candidate);
        if (!linked) {
            return candidate;
        }
        if (linked == std::errc::file_exists) {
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
