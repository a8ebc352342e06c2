// Bytes from a file made safe to show in a message: printable ASCII stays,
// anything else is replaced or spelt out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellaro {

// The first `max_chars` bytes of `text`, each byte outside printable ASCII
// (space to tilde) as '?'.
std::string printable_ascii(std::string_view text, std::size_t max_chars);

// Bytes as a reader sees them: runs of printable ASCII in double quotes,
// other bytes (and quotes and backslashes) as two hex digits, all separated
// by spaces, e.g. "RIFF" or "ID3" 04 00.
std::string describe_bytes(std::string_view bytes);

// A file name or argument as it is typed in a shell or a Windows console:
// in double quotes unless it holds only letters, digits and ._-+,=@%/:\.
std::string shell_word(std::string_view text);

// The file name of a path without its folders and its extension, as
// printable ASCII of at most `max_chars`.
std::string file_stem(std::string_view path, std::size_t max_chars);

}  // namespace quellaro
