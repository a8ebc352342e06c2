// The files of a run: the input read whole (mapped where the system allows),
// and the module saved so that its path always holds either what was there
// before or the complete new module. Failures come back as values: a kind and
// the system's error code; the caller turns them into words.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/mapped_file.hpp"

namespace quellaro {

enum class FileFault {
    none,
    no_such_file,       // input: the file does not exist
    no_such_folder,     // output: the folder it goes into does not exist
    is_folder,          // the path names a folder
    not_regular,        // input: a device, a FIFO or the like
    empty,              // input: no bytes
    permission_denied,  // the file or its folder may not be read, created or replaced
    no_space,           // no space left on the device, or the quota is used up
    read_only,          // a read-only file system
    too_large,          // the file-size limit of the process or the file system
    other,              // anything else: see the code
};

struct FileStatus {
    FileFault fault = FileFault::none;
    std::error_code code;  // the system's code, when the system gave one

    bool ok() const { return fault == FileFault::none; }
    explicit operator bool() const { return ok(); }
};

// A path from a command-line argument (UTF-8 on Windows, bytes elsewhere).
std::filesystem::path path_from_argument(const std::string& argument);

// Maps or reads the whole of a regular, non-empty file into `file`.
FileStatus read_file(const std::filesystem::path& path, MappedFile& file);

// Reads at most the first `most` bytes of a regular file into `bytes`,
// following links as write_file does; a device, a FIFO or a folder is never
// opened and comes back as not_regular or is_folder.
FileStatus read_start(const std::filesystem::path& path, std::size_t most, std::string& bytes);

// Saves `bytes` at `path`. A regular file (new, or replacing one) is written
// whole to a new temporary file beside it, ".<name>.<random>", which is then
// renamed over it in one step; on any failure the temporary file is removed
// and the path keeps what it held. A symbolic link keeps pointing where it
// did: the file it finally names is the one replaced (or created, when the
// link dangles). A replaced file keeps its permission bits, and its owner
// and group where the process may set them; a new one gets the usual
// permissions (0666 less the umask). A path that names something other
// than a regular file or a folder (a device, a FIFO) is written directly and
// never removed. A file-size limit makes the write fail instead of killing
// the process.
FileStatus write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quellaro
