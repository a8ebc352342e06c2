// ByteReader: a cursor over a byte buffer that knows its end.
// Every read is bounds-checked: a read that would pass the end returns false
// and leaves the cursor where it was, so callers never index raw memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellaro {

class ByteReader {
public:
    // A position past the end is taken as the end.
    explicit ByteReader(std::string_view bytes, std::size_t position = 0)
        : begin_(bytes.data()), cursor_(begin_ + std::min(position, bytes.size())), end_(begin_ + bytes.size()) {}

    std::size_t position() const { return static_cast<std::size_t>(cursor_ - begin_); }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - cursor_); }
    bool at_end() const { return cursor_ == end_; }

    // The byte `offset` places ahead of the cursor, without moving; false past the end.
    bool peek(std::uint8_t& value, std::size_t offset = 0) const {
        if (offset >= remaining()) return false;
        value = static_cast<std::uint8_t>(cursor_[offset]);
        return true;
    }

    // The next N bytes, without moving; false when fewer remain.
    template <std::size_t N>
    bool peek_bytes(std::array<std::uint8_t, N>& bytes) const {
        if (N > remaining()) return false;
        for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(cursor_[i]);
        return true;
    }

    // One byte; false at the end.
    bool read_u8(std::uint8_t& value) {
        if (!peek(value)) return false;
        ++cursor_;
        return true;
    }

    // Big-endian 16 and 32-bit values; false (cursor unmoved) when too few bytes remain.
    bool read_be16(std::uint16_t& value) { return read_be(value); }
    bool read_be32(std::uint32_t& value) { return read_be(value); }

    // A little-endian 16-bit value (the .pt3 module's words); false (cursor unmoved) when too few bytes remain.
    bool read_le16(std::uint16_t& value) {
        std::uint16_t swapped = 0;
        if (!read_be16(swapped)) return false;
        value = static_cast<std::uint16_t>((swapped >> 8) | (swapped << 8));
        return true;
    }

    // The next `count` bytes as a view; false (cursor unmoved) when fewer remain.
    bool read_view(std::size_t count, std::string_view& view) {
        if (count > remaining()) return false;
        view = std::string_view(cursor_, count);
        cursor_ += count;
        return true;
    }

    // Moves past `count` bytes; false (cursor unmoved) when fewer remain.
    bool skip(std::size_t count) {
        if (count > remaining()) return false;
        cursor_ += count;
        return true;
    }

    // Moves to the end.
    void skip_rest() { cursor_ = end_; }

private:
    template <typename Unsigned>
    bool read_be(Unsigned& value) {
        if (remaining() < sizeof(Unsigned)) return false;
        Unsigned result = 0;
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            result = static_cast<Unsigned>((result << 8) | static_cast<std::uint8_t>(cursor_[i]));
        }
        cursor_ += sizeof(Unsigned);
        value = result;
        return true;
    }

    const char* begin_;
    const char* cursor_;  // never past end_
    const char* end_;
};

}  // namespace quellaro
