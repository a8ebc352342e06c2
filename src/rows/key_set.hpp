// A set of the 128 MIDI keys as two 64-bit words: membership, the lowest
// and highest key, the count and a walk over the keys in rising order each
// take a few bit operations, however many keys sound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quellaro {

namespace key_bits {

#if defined(_MSC_VER) && !defined(__clang__)
inline unsigned lowest_bit(std::uint64_t word) {
    unsigned long index = 0;
    _BitScanForward64(&index, word);
    return static_cast<unsigned>(index);
}
inline unsigned highest_bit(std::uint64_t word) {
    unsigned long index = 0;
    _BitScanReverse64(&index, word);
    return static_cast<unsigned>(index);
}
inline unsigned bit_count(std::uint64_t word) { return static_cast<unsigned>(__popcnt64(word)); }
#else
// Of a word that is not 0.
inline unsigned lowest_bit(std::uint64_t word) { return static_cast<unsigned>(__builtin_ctzll(word)); }
inline unsigned highest_bit(std::uint64_t word) { return 63u - static_cast<unsigned>(__builtin_clzll(word)); }
inline unsigned bit_count(std::uint64_t word) { return static_cast<unsigned>(__builtin_popcountll(word)); }
#endif

}  // namespace key_bits

class KeySet {
public:
    KeySet() = default;

    bool test(std::uint8_t key) const { return (words_[key >> 6] >> (key & 63u)) & 1u; }
    void set(std::uint8_t key) { words_[key >> 6] |= std::uint64_t{1} << (key & 63u); }
    void reset(std::uint8_t key) { words_[key >> 6] &= ~(std::uint64_t{1} << (key & 63u)); }
    void clear() { words_ = {}; }
    bool empty() const { return (words_[0] | words_[1]) == 0; }
    std::size_t count() const { return key_bits::bit_count(words_[0]) + key_bits::bit_count(words_[1]); }
    // Of a set that is not empty.
    std::uint8_t lowest() const {
        return static_cast<std::uint8_t>(words_[0] != 0 ? key_bits::lowest_bit(words_[0]) : 64 + key_bits::lowest_bit(words_[1]));
    }
    std::uint8_t highest() const {
        return static_cast<std::uint8_t>(words_[1] != 0 ? 64 + key_bits::highest_bit(words_[1]) : key_bits::highest_bit(words_[0]));
    }
    // Calls visit(key) for each key, rising.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (unsigned w = 0; w < 2; ++w) {
            for (std::uint64_t word = words_[w]; word != 0; word &= word - 1) {
                visit(static_cast<std::uint8_t>(64 * w + key_bits::lowest_bit(word)));
            }
        }
    }

    // The keys from `at` up folded into one octave: bit n is set where a key
    // lies n semitones above `at`, or n plus some octaves.
    std::uint16_t octave_folded(std::uint8_t at) const {
        // The set moved down by `at`, as 60 bits (five octaves) a piece.
        std::uint64_t low = words_[0];
        std::uint64_t high = words_[1];
        if (at >= 64) {
            low = high >> (at - 64);
            high = 0;
        } else if (at > 0) {
            low = (low >> at) | (high << (64 - at));
            high >>= at;
        }
        constexpr std::uint64_t kFiveOctaves = (std::uint64_t{1} << 60) - 1;
        std::uint64_t folded = (low & kFiveOctaves) | (((low >> 60) | (high << 4)) & kFiveOctaves) | (high >> 56);
        folded |= folded >> 36;  // octaves 3 and 4 onto 0 and 1
        folded |= folded >> 24;  // then 2 onto 0
        folded |= folded >> 12;  // then 1 onto 0
        return static_cast<std::uint16_t>(folded & 0xFFF);
    }

    // The keys of `bits` (bit n: n keys up) counted from key `at`; those past 127 are left out.
    static KeySet of_bits(std::uint64_t bits, unsigned at) {
        KeySet set;
        if (at < 64) {
            set.words_[0] = bits << at;
            set.words_[1] = at == 0 ? 0 : bits >> (64 - at);
        } else if (at < 128) {
            set.words_[1] = bits << (at - 64);
        }
        return set;
    }

    KeySet operator|(const KeySet& other) const { return KeySet{{words_[0] | other.words_[0], words_[1] | other.words_[1]}}; }
    KeySet operator&(const KeySet& other) const { return KeySet{{words_[0] & other.words_[0], words_[1] & other.words_[1]}}; }
    KeySet operator~() const { return KeySet{{~words_[0], ~words_[1]}}; }
    KeySet& operator&=(const KeySet& other) { return *this = *this & other; }
    KeySet& operator|=(const KeySet& other) { return *this = *this | other; }
    friend bool operator==(const KeySet& a, const KeySet& b) { return a.words_ == b.words_; }

private:
    explicit KeySet(std::array<std::uint64_t, 2> words) : words_(words) {}

    std::array<std::uint64_t, 2> words_{};
};

}  // namespace quellaro
