/*
 * Turns raw bytes and file names into text for messages. Replacing and hex spelling both rest on
 * one test for printable ASCII, while shell_word has its own set of plain characters and keeps the
 * bytes it is given. The functions share no state and work byte by byte, so one multi-byte UTF-8
 * character gives several question marks or hex pairs.
 */
#include "app/printable_text.hpp"

#include <algorithm>
#include <cctype>

namespace quellaro {
namespace {

constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';
constexpr char kReplacement = '?';
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool is_printable(char c) { return c >= kFirstPrintable && c <= kLastPrintable; }

bool shows_as_text(char c) { return is_printable(c) && c != '"' && c != '\\'; }

void append_hex(std::string& out, char c) {
    // Where char is signed, a byte such as 0xFF is negative, and shifting it would not give an
    // index from 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string printable_ascii(std::string_view text, std::size_t max_chars) {
    std::string out(text.substr(0, max_chars));
    std::replace_if(out.begin(), out.end(), [](char c) { return !is_printable(c); }, kReplacement);
    return out;
}

std::string describe_bytes(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!out.empty()) out += ' ';
        if (!shows_as_text(bytes[i])) {
            append_hex(out, bytes[i++]);
            continue;
        }
        // The byte at i has already passed the test, so the run is never empty and the loop always
        // moves on.
        std::size_t run_end = i;
        while (run_end < bytes.size() && shows_as_text(bytes[run_end])) ++run_end;
        out += '"';
        out.append(bytes.substr(i, run_end - i));
        out += '"';
        i = run_end;
    }
    return out;
}

std::string shell_word(std::string_view text) {
    constexpr std::string_view kPlainWordChars = "._-+,=@%/:\\";
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        // isalnum needs a value in unsigned char's range. Bytes from 0x80 up count as plain, so
        // UTF-8 names go without quotes.
        const auto byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) || byte >= 0x80 || kPlainWordChars.find(c) != std::string_view::npos;
    });
    return plain ? std::string(text) : '"' + std::string(text) + '"';
}

std::string file_stem(std::string_view path, std::size_t max_chars) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const std::size_t dot = path.rfind('.');
    // A leading dot is not an extension: ".mid" stays whole, while "a/song.v2.mid" gives
    // "song.v2".
    if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return printable_ascii(path, max_chars);
}

}  // namespace quellaro
