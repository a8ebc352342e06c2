// MappedFile: owns an input file's bytes for the run. The whole file is mapped
// read-only where the system allows it, so no copy is made; where it refuses
// (some file systems, an empty file), the bytes are read once into a buffer.
// Either way the bytes are handed out as one bounded view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quellaro {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE opened for reading
#else
using NativeFile = int;  // a file descriptor opened for reading
#endif

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { release(); }
    MappedFile(MappedFile&& other) noexcept { take(other); }
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `size` bytes of an open regular file, or reads them from
    // where the file stands when mapping fails. The file may be closed
    // afterwards. An error only when the read fails too; a file that shrank
    // meanwhile gives the bytes it still has.
    std::error_code load(NativeFile file, std::uint64_t size);

    std::string_view bytes() const { return bytes_; }
    bool is_mapped() const { return view_ != nullptr; }

    // Unmaps or frees the bytes; the view is empty afterwards.
    void release();

private:
    std::error_code map(NativeFile file, std::size_t size);
    std::error_code read_whole(NativeFile file, std::size_t size);
    void take(MappedFile& other);

    void* view_ = nullptr;  // the mapped view, or null when the bytes are in buffer_
    std::size_t view_size_ = 0;
    std::string buffer_;
    std::string_view bytes_;
};

}  // namespace quellaro
