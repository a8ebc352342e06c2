/*
 * Loads a file into one bounded view of bytes, first by mapping it and, when that is refused, by
 * reading it into a string. At most one of the two holds the bytes at a time: a non-null view_
 * means the mapping owns them, otherwise buffer_ does, and bytes_ points into whichever it is.
 * map, read_whole and release exist once for Windows and once for POSIX, while load and the move
 * logic are shared.
 */
#include "app/mapped_file.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quellaro {
namespace {

// Must run straight after the failed call, since a later system call may overwrite the code.
std::error_code last_system_error() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::system_category());
#endif
}

}  // namespace

// Without the self-check, release would destroy the very bytes that take is about to move.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

// Expects this object to hold no mapping, because view_ is overwritten without being unmapped. The
// source ends up empty, so its destructor unmaps nothing.
void MappedFile::take(MappedFile& other) {
    view_ = std::exchange(other.view_, nullptr);
    view_size_ = std::exchange(other.view_size_, 0);
    buffer_ = std::move(other.buffer_);
    // A moved string may hold its bytes elsewhere: point at the new place.
    bytes_ = view_ != nullptr ? std::exchange(other.bytes_, {}) : std::string_view(buffer_);
    other.bytes_ = {};
    other.buffer_.clear();
}

std::error_code MappedFile::load(NativeFile file, std::uint64_t size) {
    release();
    if (size > std::numeric_limits<std::size_t>::max()) return std::make_error_code(std::errc::file_too_large);
    const auto length = static_cast<std::size_t>(size);
    // Neither system maps zero bytes, so an empty file goes straight to read_whole, whose loop
    // then does not run.
    if (length > 0) {
        const std::error_code refused = map(file, length);
        if (!refused) return {};
    }
    return read_whole(file, length);
}

#ifdef _WIN32

std::error_code MappedFile::map(NativeFile file, std::size_t size) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return last_system_error();
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    // The code is fetched before CloseHandle, which could replace it.
    const std::error_code error = view == nullptr ? last_system_error() : std::error_code();
    CloseHandle(mapping);  // the view keeps the mapping alive
    if (error) return error;
    view_ = view;
    view_size_ = size;
    bytes_ = std::string_view(static_cast<const char*>(view), size);
    return {};
}

std::error_code MappedFile::read_whole(NativeFile file, std::size_t size) {
    // ReadFile counts in 32 bits, so large files go in pieces: 2.5 GiB takes at least three calls.
    constexpr std::size_t kLargestRead = 1u << 30;
    buffer_.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const auto want = static_cast<DWORD>(std::min(size - done, kLargestRead));
        DWORD got = 0;
        if (!ReadFile(file, &buffer_[done], want, &got, nullptr)) {
            buffer_.clear();
            return last_system_error();
        }
        if (got == 0) break;  // the file shrank
        done += got;
    }
    buffer_.resize(done);
    bytes_ = buffer_;
    return {};
}

void MappedFile::release() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    view_size_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    bytes_ = {};
}

#else

std::error_code MappedFile::map(NativeFile file, std::size_t size) {
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (view == MAP_FAILED) return last_system_error();
    // The loader reads the chunk headers and then one track from start to end.
    madvise(view, size, MADV_SEQUENTIAL);
    view_ = view;
    view_size_ = size;
    bytes_ = std::string_view(static_cast<const char*>(view), size);
    return {};
}

std::error_code MappedFile::read_whole(NativeFile file, std::size_t size) {
    buffer_.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(file, &buffer_[done], size - done);
        // A signal interrupted the read before it got anything, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            buffer_.clear();
            return last_system_error();
        }
        if (got == 0) break;  // the file shrank
        done += static_cast<std::size_t>(got);
    }
    buffer_.resize(done);
    bytes_ = buffer_;
    return {};
}

void MappedFile::release() {
    // munmap needs the mapped length, which is why view_size_ is kept.
    if (view_ != nullptr) munmap(view_, view_size_);
    view_ = nullptr;
    view_size_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    bytes_ = {};
}

#endif

}  // namespace quellaro
