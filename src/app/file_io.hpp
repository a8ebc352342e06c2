// Whole-file reading and writing, byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quellaro {

// A path from a command-line argument (UTF-8 on Windows, bytes elsewhere).
std::filesystem::path path_from_argument(const std::string& argument);

// The whole content of a regular file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; on a failed write or
// close the incomplete file is removed. False when the file was not written.
bool write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quellaro
