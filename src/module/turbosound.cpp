/*
 * Joins two modules into one TurboSound song, as text or as a .pt3, and finds the two parts again
 * in the bytes of such a .pt3. Writing compiles both modules first and adds the footer only when
 * both compile and their sizes pass the limits. Reading works from the footer backwards and
 * applies the same limits, so a pair refused on writing is refused on reading too.
 */
#include "module/turbosound.hpp"

#include "midi/byte_reader.hpp"
#include "module/module_sections.hpp"
#include "module/text_writer.hpp"

namespace quellaro::module {
namespace {

// Low byte first: 0x1234 goes out as 34 12. Two bytes are enough because pair_refusal() has
// already held each size to 32,767.
void put_word(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// An empty string means the pair fits. turbosound_pt3() passes the text on as its error, while
// turbosound_parts() only asks whether it is empty.
std::string pair_refusal(std::size_t first, std::size_t second) {
    const std::string sizes = " (" + std::to_string(first) + " + " + std::to_string(second) + " bytes)";
    if (first > kMaxPartBytes || second > kMaxPartBytes) {
        return "a TurboSound .pt3 holds modules of at most " + std::to_string(kMaxPartBytes) + " bytes each" + sizes +
               ": fewer or shorter patterns may fit";
    }
    if (first + second < kMinPairBytes || first + second > kMaxPairBytes) {
        return "a TurboSound .pt3's two modules take " + std::to_string(kMinPairBytes) + " to " +
               std::to_string(kMaxPairBytes) + " bytes together" + sizes;
    }
    return {};
}

bool read_mark(ByteReader& in, std::string_view mark) {
    std::string_view read;
    return in.read_view(mark.size(), read) && read == mark;
}

}  // namespace

std::string turbosound_text(const Module& first, const Module& second) {
    std::string text = module_text(first);
    text.append(sections::kLineEnd);
    text.append(module_text(second));
    return text;
}

Pt3Bytes turbosound_pt3(const Module& first, const Module& second) {
    Pt3Bytes one = pt3_module(first);
    if (!one.ok()) return Pt3Bytes{{}, "the first module: " + one.error};
    Pt3Bytes two = pt3_module(second);
    if (!two.ok()) return Pt3Bytes{{}, "the second module: " + two.error};
    const std::string refusal = pair_refusal(one.bytes.size(), two.bytes.size());
    if (!refusal.empty()) return Pt3Bytes{{}, refusal};
    // The size is taken before the move below, which leaves one.bytes without dependable contents.
    const std::size_t first_size = one.bytes.size();
    Pt3Bytes pair;
    pair.bytes = std::move(one.bytes);
    pair.bytes.append(two.bytes);
    pair.bytes.append(kPt3Mark);
    put_word(pair.bytes, first_size);
    pair.bytes.append(kPt3Mark);
    put_word(pair.bytes, two.bytes.size());
    pair.bytes.append(kTurboSoundMark);
    return pair;
}

std::optional<Pt3Parts> turbosound_parts(std::string_view bytes) {
    // Without this check the subtraction below would wrap round for input shorter than the footer.
    if (bytes.size() < kFooterBytes) return std::nullopt;
    ByteReader in(bytes, bytes.size() - kFooterBytes);
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    if (!read_mark(in, kPt3Mark) || !in.read_le16(first) || !read_mark(in, kPt3Mark) || !in.read_le16(second) ||
        !read_mark(in, kTurboSoundMark)) {
        return std::nullopt;
    }
    // The sizes must account for every byte: 1,000 and 500 need a file of exactly 1,516. The sum
    // is made in std::size_t, so two 16-bit sizes cannot overflow it.
    if (std::size_t{first} + second + kFooterBytes != bytes.size() || !pair_refusal(first, second).empty()) {
        return std::nullopt;
    }
    return Pt3Parts{first, second};
}

}  // namespace quellaro::module
