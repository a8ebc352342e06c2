#include "app/file_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quellaro {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinkHops = 40;           // as the system's own limit on a chain of links
constexpr int kTemporaryNameTries = 100;    // names already taken before giving up
constexpr std::size_t kSuffixLength = 8;    // random letters ending a temporary file's name
constexpr std::size_t kLongestName = 255;   // one path component, in bytes or UTF-16 units

// The file `path` finally names once symbolic links are followed; `path` itself when it is none.
fs::path follow_links(fs::path path, std::error_code& error) {
    for (int hop = 0; hop < kMostLinkHops; ++hop) {
        std::error_code ignored;
        if (!fs::is_symlink(fs::symlink_status(path, ignored))) return path;
        fs::path link = fs::read_symlink(path, error);
        if (error) return path;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return path;
}

std::mt19937 seeded_random() {
    std::random_device device;
    const auto now = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::mt19937(device() ^ now);
}

// A temporary file's path beside `target`: a dot, the target's name (cut so
// that the whole stays one valid path component), a dot and random letters.
fs::path temporary_path(const fs::path& target, std::mt19937& random) {
    using Native = fs::path::string_type;
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    Native name(1, '.');
    name += target.filename().native().substr(0, kLongestName - 2 - kSuffixLength);
    name += '.';
    for (std::size_t i = 0; i < kSuffixLength; ++i) name += static_cast<Native::value_type>(kLetters[pick(random)]);
    return target.parent_path() / name;
}

FileFault fault_of(const std::error_code& code, bool writing);

FileStatus failure(const std::error_code& code, bool writing) { return {fault_of(code, writing), code}; }
FileStatus read_failure(const std::error_code& code) { return failure(code, false); }
FileStatus write_failure(const std::error_code& code) { return failure(code, true); }

#ifdef _WIN32

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

FileFault fault_of(const std::error_code& code, bool writing) {
    if (code.category() != std::system_category()) return FileFault::other;
    switch (code.value()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return writing ? FileFault::no_such_folder : FileFault::no_such_file;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return FileFault::permission_denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return FileFault::no_space;
        case ERROR_WRITE_PROTECT:
            return FileFault::read_only;
        case ERROR_FILE_TOO_LARGE:
            return FileFault::too_large;
        default:
            return FileFault::other;
    }
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes now; the system's error when the close fails.
    std::error_code close() {
        const bool closed = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        return closed ? std::error_code() : last_error();
    }

private:
    HANDLE handle_;
};

std::error_code write_all(HANDLE file, std::string_view bytes) {
    constexpr std::size_t kLargestWrite = 1u << 30;
    while (!bytes.empty()) {
        DWORD done = 0;
        const auto want = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
        if (!WriteFile(file, bytes.data(), want, &done, nullptr)) return last_error();
        if (done == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(done);
    }
    return {};
}

// True unless the path opens as a device, a pipe or the like.
bool is_disk_file(const fs::path& path) {
    const Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return !file.valid() || GetFileType(file.get()) == FILE_TYPE_DISK;
}

FileStatus write_directly(const fs::path& target, std::string_view bytes) {
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return write_failure(last_error());
    std::error_code error = write_all(file.get(), bytes);
    const std::error_code closed = file.close();
    if (!error) error = closed;
    return error ? write_failure(error) : FileStatus{};
}

FileStatus replace_regular(const fs::path& target, std::string_view bytes) {
    std::mt19937 random = seeded_random();
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const fs::path temporary = temporary_path(target, random);
        Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            const std::error_code error = last_error();
            if (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS) continue;
            return write_failure(error);
        }
        std::error_code error = write_all(file.get(), bytes);
        const std::error_code closed = file.close();
        if (!error) error = closed;
        if (!error && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) error = last_error();
        if (!error) return {};
        DeleteFileW(temporary.c_str());
        return write_failure(error);
    }
    return write_failure(std::error_code(ERROR_FILE_EXISTS, std::system_category()));
}

}  // namespace

FileStatus read_file(const fs::path& path, MappedFile& file) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return read_failure(last_error());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {FileFault::is_folder, {}};
    const Handle input(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid()) return read_failure(last_error());
    if (GetFileType(input.get()) != FILE_TYPE_DISK) return {FileFault::not_regular, {}};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(input.get(), &size)) return read_failure(last_error());
    if (size.QuadPart == 0) return {FileFault::empty, {}};
    const std::error_code error = file.load(input.get(), static_cast<std::uint64_t>(size.QuadPart));
    return error ? read_failure(error) : FileStatus{};
}

FileStatus read_start(const fs::path& path, std::size_t most, std::string& bytes) {
    bytes.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return read_failure(last_error());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {FileFault::is_folder, {}};
    const Handle input(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid()) return read_failure(last_error());
    if (GetFileType(input.get()) != FILE_TYPE_DISK) return {FileFault::not_regular, {}};
    bytes.resize(most);
    DWORD done = 0;
    if (!ReadFile(input.get(), bytes.data(), static_cast<DWORD>(most), &done, nullptr)) return read_failure(last_error());
    bytes.resize(done);
    return {};
}

FileStatus write_file(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    const fs::path target = follow_links(path, error);
    if (error) return write_failure(error);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = last_error();
        if (error.value() != ERROR_FILE_NOT_FOUND) return write_failure(error);
        return replace_regular(target, bytes);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {FileFault::is_folder, {}};
    if (!is_disk_file(target)) return write_directly(target, bytes);
    return replace_regular(target, bytes);
}

#else

constexpr mode_t kNewFileMode = 0666;     // the system takes the umask off
constexpr mode_t kPermissionBits = 0777;  // what a replaced file keeps

std::error_code last_error() { return {errno, std::system_category()}; }

FileFault fault_of(const std::error_code& code, bool writing) {
    switch (code.value()) {
        case ENOENT:
        case ENOTDIR:
            return writing ? FileFault::no_such_folder : FileFault::no_such_file;
        case EACCES:
        case EPERM:
            return FileFault::permission_denied;
        case EISDIR:
            return FileFault::is_folder;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return FileFault::no_space;
        case EROFS:
            return FileFault::read_only;
        case EFBIG:
            return FileFault::too_large;
        default:
            return FileFault::other;
    }
}

// While it lives, a write past the file-size limit fails with EFBIG instead
// of the signal ending the process.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &saved_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &saved_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction saved_ {};
};

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (valid()) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool valid() const { return descriptor_ >= 0; }
    int get() const { return descriptor_; }
    // Closes now; the system's error when the close fails (a late write error).
    std::error_code close() {
        const int closed = ::close(std::exchange(descriptor_, -1));
        return closed == 0 ? std::error_code() : last_error();
    }

private:
    int descriptor_;
};

std::error_code write_all(int descriptor, std::string_view bytes) {
    const FileSizeSignalIgnored quiet;
    while (!bytes.empty()) {
        const ssize_t done = ::write(descriptor, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return last_error();
        if (done == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return {};
}

// The new file takes the place of `replaced`: it keeps the permission bits,
// and the owner and group where this process may give them away (as root,
// or to a group it belongs to); a refused owner is no failure.
std::error_code keep_attributes(int descriptor, const struct stat& replaced) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) return last_error();
    if (info.st_uid != replaced.st_uid || info.st_gid != replaced.st_gid) {
        if (fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0 &&
            fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            // The file stays this process's own.
        }
    }
    const mode_t permissions = replaced.st_mode & kPermissionBits;
    // Only a real change: some file systems refuse any chmod, even to the same bits.
    if ((info.st_mode & kPermissionBits) == permissions) return {};
    return fchmod(descriptor, permissions) == 0 ? std::error_code() : last_error();
}

FileStatus write_directly(const fs::path& target, std::string_view bytes) {
    Descriptor file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return write_failure(last_error());
    std::error_code error = write_all(file.get(), bytes);
    const std::error_code closed = file.close();
    if (!error) error = closed;
    return error ? write_failure(error) : FileStatus{};
}

FileStatus replace_regular(const fs::path& target, std::string_view bytes, const struct stat* replaced) {
    std::mt19937 random = seeded_random();
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const fs::path temporary = temporary_path(target, random);
        Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kNewFileMode));
        if (!file.valid()) {
            if (errno == EEXIST) continue;
            return write_failure(last_error());
        }
        std::error_code error = write_all(file.get(), bytes);
        if (!error && replaced != nullptr) error = keep_attributes(file.get(), *replaced);
        const std::error_code closed = file.close();
        if (!error) error = closed;
        if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
        if (!error) return {};
        ::unlink(temporary.c_str());
        return write_failure(error);
    }
    return write_failure(std::error_code(EEXIST, std::system_category()));
}

}  // namespace

FileStatus read_file(const fs::path& path, MappedFile& file) {
    // The type is checked before opening, so a FIFO or a device is never opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return read_failure(last_error());
    if (S_ISDIR(info.st_mode)) return {FileFault::is_folder, std::error_code(EISDIR, std::system_category())};
    if (!S_ISREG(info.st_mode)) return {FileFault::not_regular, {}};
    const Descriptor input(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!input.valid()) return read_failure(last_error());
    if (fstat(input.get(), &info) != 0) return read_failure(last_error());
    if (!S_ISREG(info.st_mode)) return {FileFault::not_regular, {}};  // replaced meanwhile
    if (info.st_size == 0) return {FileFault::empty, {}};
    const std::error_code error = file.load(input.get(), static_cast<std::uint64_t>(info.st_size));
    return error ? read_failure(error) : FileStatus{};
}

FileStatus read_start(const fs::path& path, std::size_t most, std::string& bytes) {
    bytes.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return read_failure(last_error());
    if (S_ISDIR(info.st_mode)) return {FileFault::is_folder, std::error_code(EISDIR, std::system_category())};
    if (!S_ISREG(info.st_mode)) return {FileFault::not_regular, {}};
    const Descriptor input(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!input.valid()) return read_failure(last_error());
    bytes.resize(most);
    std::size_t done = 0;
    while (done < most) {
        const ssize_t got = ::read(input.get(), &bytes[done], most - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_failure(last_error());
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return {};
}

FileStatus write_file(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    const fs::path target = follow_links(path, error);
    if (error) return write_failure(error);
    if (target.empty()) return write_failure(std::error_code(ENOENT, std::system_category()));
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) return write_failure(last_error());
        return replace_regular(target, bytes, nullptr);
    }
    if (S_ISDIR(info.st_mode)) return {FileFault::is_folder, std::error_code(EISDIR, std::system_category())};
    if (!S_ISREG(info.st_mode)) return write_directly(target, bytes);
    return replace_regular(target, bytes, &info);
}

#endif

std::filesystem::path path_from_argument(const std::string& argument) {
#ifdef _WIN32
    return std::filesystem::u8path(argument);
#else
    return std::filesystem::path(argument);
#endif
}

}  // namespace quellaro
