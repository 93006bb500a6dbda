// Windows implementation of the platform layer. Files are opened with every share mode, so that
// names can be removed or replaced while a reader has them open, as on POSIX.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define PSAPI_VERSION 2
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/platform_detail.h"

namespace varnelo::platform {

namespace fs = std::filesystem;

namespace {

using detail::random_suffix;
using detail::TEMP_MARK;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileDispositionInfoEx (Windows 10 1607), which MinGW's headers hide behind a version test.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Windows' reasons as errno values, so callers compare and word them as on POSIX.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_LOCK_VIOLATION:
        case ERROR_IO_PENDING:
            return EWOULDBLOCK;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOTSUP;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

std::error_code last_error() {
    return {errno_of(::GetLastError()), std::generic_category()};
}

std::error_code errno_error(int value) {
    return {value, std::generic_category()};
}

std::wstring wide_of(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string utf8_of_wide(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

// The current user's SID as text ("S-1-5-21-…"); empty when it cannot be read.
std::wstring user_sid_text() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

// A protected access list that lets the user alone in (inherited by what a folder holds): the
// Windows form of a 0600 file or a 0700 folder.
class OwnerOnlySecurity {
  public:
    explicit OwnerOnlySecurity(bool folder) {
        const std::wstring sid = user_sid_text();
        if (sid.empty()) {
            return;
        }
        const std::wstring sddl =
            std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor_, nullptr)) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor_;
            attributes_.bInheritHandle = FALSE;
        }
    }
    ~OwnerOnlySecurity() {
        if (descriptor_ != nullptr) {
            ::LocalFree(descriptor_);
        }
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
    PACL dacl() const {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        if (descriptor_ == nullptr ||
            !::GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted)) {
            return nullptr;
        }
        return acl;
    }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Opens the name itself (a link, not its target) only to look at it.
HANDLE open_for_looking(const fs::path& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A reader, a virus scanner or the search indexer may hold the target for a moment; a rename
// over it is tried again for a while before it counts as failed.
// FileRenameInfoEx (Windows 10 1709), hidden like the disposition class above.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `path` over `target` with POSIX semantics, which replace a target other programs have
// open (a reader, the search indexer); false where the system or file system has no such rename.
bool rename_over_open_target(const File& open, const fs::path& path, const fs::path& target) {
    File named(open.is_open()
                   ? INVALID_HANDLE_VALUE
                   : ::CreateFileW(path.c_str(), DELETE | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const HANDLE handle = open.is_open() ? open.handle() : named.handle();
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::error_code ec;
    const std::wstring name = fs::absolute(target, ec).native();
    if (ec) {
        return false;
    }
    // Zeroed: the name ends with a NUL beyond its counted length.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) +
                                      (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The Flags member shares its place with ReplaceIfExists in the older declaration.
    const DWORD flags = 0x1 /* REPLACE_IF_EXISTS */ | 0x2 /* POSIX_SEMANTICS */;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(handle, RENAME_INFO_EX, info,
                                      static_cast<DWORD>(buffer.size()))) {
        return false;
    }
    ::FlushFileBuffers(handle);
    return true;
}

template <typename Attempt>
bool retry_while_busy(Attempt attempt) {
    for (int tries = 0;; ++tries) {
        if (attempt()) {
            return true;
        }
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION &&
             code != ERROR_LOCK_VIOLATION) ||
            tries >= 100) {
            ::SetLastError(code);
            return false;
        }
        ::Sleep(20);
    }
}

}  // namespace

FileHandle invalid_file() {
    return INVALID_HANDLE_VALUE;
}

std::error_code File::close() {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return {};
    }
    return ::CloseHandle(release()) ? std::error_code{} : last_error();
}

File open_regular_file(const fs::path& path, OpenFor mode, Links links, std::error_code& error) {
    error.clear();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && links == Links::no_follow) {
            error = errno_error(ELOOP);
            return File();
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = std::make_error_code(std::errc::is_a_directory);
            return File();
        }
    }
    const DWORD access = GENERIC_READ | (mode == OpenFor::appending ? GENERIC_WRITE : 0);
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (links == Links::no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    File file(
        ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.is_open()) {
        error = last_error();
        return file;
    }
    // Pipes, consoles and devices ("NUL", "COM1") are not files to read.
    if (::GetFileType(file.handle()) != FILE_TYPE_DISK) {
        error = std::make_error_code(std::errc::invalid_argument);
        return File();
    }
    return file;
}

std::size_t read(FileHandle file, char* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!::ReadFile(file, buffer, wanted, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = last_error();
        return 0;
    }
    return got;
}

std::size_t read_at(FileHandle file, char* buffer, std::size_t size, std::uint64_t offset,
                    std::error_code& error) {
    error.clear();
    // A positioned read moves the handle's position too, which no caller relies on: appends
    // go to the end whatever the position (append_all).
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!::ReadFile(file, buffer, wanted, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        error = last_error();
        return 0;
    }
    return got;
}

namespace {

std::error_code write_with(FileHandle file, std::string_view bytes, bool at_end) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        OVERLAPPED end{};
        // Both halves all ones: at the end of the file, as FILE_APPEND_DATA would.
        end.Offset = 0xFFFFFFFFU;
        end.OffsetHigh = 0xFFFFFFFFU;
        if (!::WriteFile(file, bytes.data(), piece, &written, at_end ? &end : nullptr)) {
            return last_error();
        }
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

std::error_code write_all(FileHandle file, std::string_view bytes) {
    return write_with(file, bytes, false);
}

std::error_code append_all(FileHandle file, std::string_view bytes) {
    return write_with(file, bytes, true);
}

std::error_code sync(FileHandle file) {
    return ::FlushFileBuffers(file) ? std::error_code{} : last_error();
}

std::error_code truncate(FileHandle file, std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        return last_error();
    }
    return {};
}

std::uint64_t file_size(FileHandle file, std::error_code& error) {
    error.clear();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        error = last_error();
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

ReplacementFile::ReplacementFile(fs::path target, FileAccess access, std::error_code& error)
    : target_(std::move(target)) {
    error.clear();
    const auto folder = target_.parent_path();
    OwnerOnlySecurity owner_only(false);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name(1, L'.');
        name.append(target_.filename().native())
            .append(wide_of(TEMP_MARK))
            .append(wide_of(random_suffix()));
        path_ = folder / name;
        // CREATE_NEW never opens an existing name, a link included.
        file_ = File(::CreateFileW(
            path_.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, SHARE_ALL,
            access == FileAccess::owner_only ? owner_only.attributes() : nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_.is_open()) {
            break;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = last_error();
            break;
        }
        error = std::make_error_code(std::errc::file_exists);
    }
    if (!file_.is_open()) {
        path_.clear();
        return;
    }
    created_owner_only_ = access == FileAccess::owner_only && owner_only.attributes() != nullptr;
    error.clear();
}

std::error_code ReplacementFile::restrict_to_owner() {
    if (created_owner_only_) {
        return {};  // its access list from the start already lets the user alone in
    }
    OwnerOnlySecurity owner_only(false);
    PACL acl = owner_only.dacl();
    if (acl == nullptr) {
        return errno_error(EPERM);
    }
    const DWORD result =
        ::SetSecurityInfo(file_.handle(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, acl, nullptr);
    return result == ERROR_SUCCESS ? std::error_code{} : errno_error(errno_of(result));
}

std::error_code ReplacementFile::sync_and_close() {
    if (!file_.is_open()) {
        // Closed for a writer that used the path: flushed by opening it again.
        File again(::CreateFileW(path_.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!again.is_open()) {
            return last_error();
        }
        if (auto error = sync(again.handle())) {
            return error;
        }
        return again.close();
    }
    if (auto error = sync(file_.handle())) {
        return error;
    }
    return file_.close();
}

std::error_code ReplacementFile::replace_target() {
    const DWORD existing = ::GetFileAttributesW(target_.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return errno_error(EISDIR);  // as rename(2) says of a folder at the name
    }
    if (rename_over_open_target(file_, path_, target_)) {
        path_.clear();
        return {};
    }
    // Write-through: the rename is on the disk when it returns, as the folder's flush on POSIX.
    if (!retry_while_busy([&] {
            return ::MoveFileExW(path_.c_str(), target_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        })) {
        return last_error();
    }
    path_.clear();
    return {};
}

std::error_code ReplacementFile::take_new_name(const fs::path& name) {
    // A second name for the finished file appears whole, and never over an existing one.
    if (auto error = link_file(path_, name)) {
        return error;
    }
    remove_name(path_);
    path_.clear();
    return {};
}

LockResult try_lock(FileHandle file, LockKind kind, std::error_code& error) {
    error.clear();
    // Windows locks stop other handles reading and writing the bytes they cover, so the lock is
    // on one byte far past any content: it excludes other locks and nothing else.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFFU;
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(file, flags, 0, 1, 0, &at)) {
        return LockResult::locked;
    }
    const DWORD code = ::GetLastError();
    error = last_error();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return LockResult::held_elsewhere;
    }
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
        return LockResult::unsupported;
    }
    return LockResult::failed;
}

File open_lock_file(const fs::path& path, std::error_code& error) {
    error.clear();
    OwnerOnlySecurity owner_only(false);
    File file;
    // A holder removing the file as it lets go leaves its name "delete pending" for a moment,
    // where opening it is refused: tried again for a while.
    retry_while_busy([&] {
        file = File(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                                  owner_only.attributes(), OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return file.is_open();
    });
    if (!file.is_open()) {
        error = last_error();
        return file;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(file.handle(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = errno_error(ELOOP);
        return File();
    }
    return file;
}

bool still_named(FileHandle file, const fs::path& path) {
    File named(open_for_looking(path, 0));
    return named.is_open() && same_file(file, named.handle());
}

std::optional<FileVersion> file_version(const fs::path& path) {
    File file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.is_open() || !::GetFileInformationByHandle(file.handle(), &info)) {
        return std::nullopt;
    }
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return FileVersion{
        info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
        join(info.nFileSizeHigh, info.nFileSizeLow),
        static_cast<std::int64_t>(
            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100)};
}

std::error_code remove_name(const fs::path& path) {
    // POSIX semantics where the file system has them (NTFS on Windows 10): the name goes at
    // once even while the file is open; elsewhere it goes when the last handle closes.
    // Like unlink, never a folder.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return errno_error(EISDIR);
    }
    // Deleted on close from the moment it is opened: whatever happens next, the end of this
    // process included, the file goes once its last handle closes.
    File named(::CreateFileW(
        path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE,
        nullptr));
    if (!named.is_open()) {
        return last_error();
    }
    FILE_DISPOSITION_INFO_EX now{};
    now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (::SetFileInformationByHandle(named.handle(), DISPOSITION_INFO_EX, &now, sizeof now)) {
        return {};
    }
    // Without them the name would stay until the last handle closes, and nothing could take it
    // meanwhile: the file moves aside under a hidden name first.
    std::error_code ec;
    const fs::path aside =
        fs::absolute(path, ec).parent_path() /
        (L"." + path.filename().native() + L".deleted-" + wide_of(random_suffix()));
    if (!ec) {
        const std::wstring& name = aside.native();
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) +
                                          (name.size() + 1) * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
        ::SetFileInformationByHandle(named.handle(), FileRenameInfo, rename,
                                     static_cast<DWORD>(buffer.size()));
    }
    return {};
}

std::error_code link_file(const fs::path& existing, const fs::path& name) {
    if (::CreateHardLinkW(name.c_str(), existing.c_str(), nullptr)) {
        return {};
    }
    return last_error();
}

std::error_code create_owner_only_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !missing.empty()) {
                return errno_error(ENOTDIR);  // a file where a folder must go, as mkdir says
            }
            break;
        }
        missing.push_back(p);
    }
    OwnerOnlySecurity owner_only(true);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), owner_only.attributes()) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_error();
        }
    }
    return {};
}

fs::path executable_path(std::error_code& error) {
    error.clear();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) {
            error = last_error();
            return {};
        }
        if (size < buffer.size()) {
            buffer.resize(size);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool installed_copy(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "uninstall.exe", ec);
}

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::optional<fs::path> found;
    if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr) {
        found = fs::path(path);
    }
    ::CoTaskMemFree(path);
    return found;
}

std::optional<fs::path> local_app_data(const EnvironmentLookup& environment) {
    if (auto text = environment("LOCALAPPDATA")) {
        fs::path base = path_from_utf8(*text);
        if (base.is_absolute()) {
            return base / "Varnelo";
        }
    }
    if (auto base = known_folder(FOLDERID_LocalAppData)) {
        return *base / "Varnelo";
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_data_base(const EnvironmentLookup& environment) {
    return local_app_data(environment);
}

std::optional<fs::path> user_config_base(const EnvironmentLookup& environment) {
    return local_app_data(environment);
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = wide_of(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            return utf8_of_wide(value);
        }
        value.resize(size);
    }
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring wide_name = wide_of(name);
    const std::wstring wide_value = value ? wide_of(*value) : std::wstring();
    // Both the process's block (what programs started later inherit) and the C library's copy.
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8_of_wide(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    ::localtime_s(&local, &when);
    return local;
}

std::string home_folder_for_identity() {
    std::string home = environment_variable("USERPROFILE").value_or("");
    if (home.empty()) {
        home = account_home_folder();
    }
    while (home.size() > 3 && (home.back() == '\\' || home.back() == '/')) {
        home.pop_back();
    }
    return home;
}

std::string machine_identity() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH * 4 + 1];
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        throw std::system_error(last_error(), "GetComputerNameExW");
    }
    return utf8_of_wide(std::wstring_view(name, size)) + "Windows" + home_folder_for_identity();
}

void* load_library(const char* name, std::string& why) {
    // Only the program's own folder and the system's, never the current folder.
    HMODULE library =
        ::LoadLibraryExW(wide_of(name).c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        const DWORD code = ::GetLastError();
        why = code == ERROR_MOD_NOT_FOUND
                  ? "no está junto al programa"
                  : "error de Windows " + std::to_string(static_cast<unsigned long>(code));
    }
    return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* curl_library_name() {
    return "libcurl.dll";
}

FolderPrivacy make_folder_private(const fs::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FolderPrivacy::not_folder;
    }
    // The per-user folders' own rights keep other users out; a folder owned by someone else
    // is reported, as on POSIX.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return FolderPrivacy::private_folder;  // a file system without owners (FAT)
    }
    bool foreign = false;
    LPWSTR owner_text = nullptr;
    if (owner != nullptr && ::ConvertSidToStringSidW(owner, &owner_text)) {
        const std::wstring me = user_sid_text();
        // Administrators own folders made by an elevated process of the same user.
        foreign = !me.empty() && me != owner_text && std::wstring(owner_text) != L"S-1-5-32-544";
        ::LocalFree(owner_text);
    }
    ::LocalFree(descriptor);
    return foreign ? FolderPrivacy::foreign : FolderPrivacy::private_folder;
}

bool can_create_files_in(const fs::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // The rights of a folder are an access list with inheritance and groups: trying is the
    // only sure answer.
    const fs::path probe = folder / wide_of(".varnelo-probe-" + random_suffix());
    const HANDLE file = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(file);
    return true;
}

std::string account_home_folder() {
    if (auto profile = known_folder(FOLDERID_Profile)) {
        return utf8_of(*profile);
    }
    return {};
}

double milliseconds_since_process_start() {
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        return -1;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](FILETIME t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // 100 ns units
}

long resident_memory_kib() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

namespace {

HANDLE console_of(std::FILE* stream) {
    const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    // _isatty is also true for NUL and serial ports; a console has a console mode.
    DWORD mode = 0;
    return ::GetConsoleMode(console_of(stream), &mode) != 0;
}

int terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console_of(stream), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void use_utf8_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    // The same bytes as on Linux: no "\r" added before each "\n" of a file or pipe.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void ignore_broken_pipes() {
    // Windows has no SIGPIPE: a write to a closed pipe already fails with EPIPE.
}

namespace {

DWORD saved_console_mode = 0;
std::atomic<bool> echo_hidden{false};

BOOL WINAPI restore_echo_on_interrupt(DWORD) {
    if (echo_hidden.exchange(false)) {
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_console_mode);
    }
    return FALSE;  // and on to whatever handles it next
}

}  // namespace

HiddenTerminalInput::HiddenTerminalInput() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!::GetConsoleMode(input, &saved_console_mode)) {
        return;
    }
    active_ = true;
    echo_hidden.store(true);
    ::SetConsoleCtrlHandler(restore_echo_on_interrupt, TRUE);
    ::SetConsoleMode(input, saved_console_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

HiddenTerminalInput::~HiddenTerminalInput() {
    restore();
}

void HiddenTerminalInput::restore() {
    if (!active_) {
        return;
    }
    active_ = false;
    if (echo_hidden.exchange(false)) {
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_console_mode);
    }
    ::SetConsoleCtrlHandler(restore_echo_on_interrupt, FALSE);
}

struct InterruptWatcher::State {
    Handler on_interrupt;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> pending;
    bool closing = false;
    std::thread thread;
};

namespace {

std::mutex watcher_mutex;
InterruptWatcher::State* current_watcher = nullptr;

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    {
        std::lock_guard guard(watcher_mutex);
        if (current_watcher == nullptr) {
            return FALSE;
        }
        std::lock_guard state_guard(current_watcher->mutex);
        current_watcher->pending.push_back(signal);
        current_watcher->changed.notify_all();
    }
    if (signal == SIGTERM) {
        // For a closed console, a log-off or a shutdown the process ends when this returns:
        // the run gets the few seconds Windows allows to save what it has and leave itself.
        ::Sleep(4500);
    }
    return TRUE;
}

}  // namespace

void InterruptWatcher::prepare() {}

InterruptWatcher::InterruptWatcher(Handler on_interrupt) : state_(std::make_unique<State>()) {
    state_->on_interrupt = std::move(on_interrupt);
    state_->thread = std::thread([state = state_.get()] {
        int count = 0;
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock,
                                [state] { return state->closing || !state->pending.empty(); });
            if (state->closing) {
                return;
            }
            const int signal = state->pending.front();
            state->pending.pop_front();
            lock.unlock();
            state->on_interrupt(signal, ++count);
            lock.lock();
        }
    });
    {
        std::lock_guard guard(watcher_mutex);
        current_watcher = state_.get();
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        std::lock_guard guard(watcher_mutex);
        if (current_watcher == state_.get()) {
            current_watcher = nullptr;
        }
    }
    {
        std::lock_guard guard(state_->mutex);
        state_->closing = true;
        state_->changed.notify_all();
    }
    state_->thread.join();
}

}  // namespace varnelo::platform
