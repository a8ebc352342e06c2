/*
 * Builds the whole .pt3 image in one growing string. The header, the play order and a zeroed
 * pattern table come first; the streams, samples and ornaments are then appended, and the position
 * of each is patched back into its table with set_word. A position is simply the size of the
 * string at the moment of appending, so nothing may be inserted ahead of data already placed. The
 * streams have to be made before the samples and ornaments, because making them fills the
 * StreamUse that decides which of those are stored.
 */
#include "module/pt3_writer.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <vector>

#include "module/pt3_format.hpp"
#include "module/pt3_streams.hpp"

namespace quellaro::module {
namespace {

constexpr std::string_view kVortexStart = "Vortex Tracker II 1.0 module: ";
constexpr std::string_view kCompilationOf = " compilation of ";
constexpr char kOneChip = ' ';
constexpr std::size_t kPatternTableOffset = 0x67;
// A line with tone, noise and envelope off at volume 0: what a sample named but never defined plays.
constexpr std::array<std::uint8_t, 6> kSilentSample = {0x00, 0x01, 0x01, 0x90, 0x00, 0x00};
// Loop 0, one step, offset 0: the note plays unshifted.
constexpr std::array<std::uint8_t, 3> kEmptyOrnament = {0x00, 0x01, 0x00};

void put_byte(std::string& out, std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

void put_word(std::string& out, std::size_t word) {
    put_byte(out, static_cast<std::uint8_t>(word & 0xFF));
    put_byte(out, static_cast<std::uint8_t>((word >> 8) & 0xFF));
}

// Overwrites two bytes that must already exist, low byte first. Bits above the low 16 are dropped,
// which is why pt3_module checks the final size.
void set_word(std::string& out, std::size_t at, std::size_t word) {
    out[at] = static_cast<char>(word & 0xFF);
    out[at + 1] = static_cast<char>((word >> 8) & 0xFF);
}

// Cuts or pads to exactly kNameWidth, so a long title cannot push the fields after it out of
// place.
void put_name(std::string& out, const std::string& name) {
    std::string field = name.substr(0, std::min(name.size(), kNameWidth));
    field.resize(kNameWidth, ' ');
    out.append(field);
}

// Only the tracker's 3.5 and 3.7 modules name their version; 3.6 ones carry its own text.
void put_header(std::string& out, const Module& module) {
    if (module.version == 5 || module.version == 7) {
        out.append(kProTrackerStart);
        put_byte(out, static_cast<std::uint8_t>('0' + module.version));
        out.append(kCompilationOf);
    } else {
        out.append(kVortexStart);
    }
    put_name(out, module.title);
    out.append(kBy);
    put_name(out, module.author);
    out.push_back(kOneChip);
    put_byte(out, module.note_table);
    put_byte(out, module.speed);
    put_byte(out, static_cast<std::uint8_t>(module.order.size()));
    put_byte(out, static_cast<std::uint8_t>(module.loop));
    out.append(kPositionList - out.size(), '\0');  // table offsets, set once known
}

void put_sample(std::string& out, const Sample& sample) {
    put_byte(out, static_cast<std::uint8_t>(sample.loop));
    put_byte(out, static_cast<std::uint8_t>(sample.lines.size()));
    for (const SampleLine& line : sample.lines) {
        // The offset sits in bits 1 to 5 as two's complement: -1 becomes 0x1F, then 0x3E.
        const auto noise_bits = static_cast<std::uint8_t>((static_cast<unsigned>(line.noise_offset) & 0x1F) << 1);
        // Bit 7 turns the slide on and bit 6 makes it rise: -1 gives 0x80, +1 gives 0xC0. The
        // envelope bit is inverted, 1 meaning off.
        put_byte(out, static_cast<std::uint8_t>((line.volume_slide != 0 ? 0x80 : 0) | (line.volume_slide > 0 ? 0x40 : 0) |
                                                noise_bits | (line.envelope ? 0 : 0x01)));
        // Noise and tone bits are inverted too: tone on, noise off, nothing kept and volume 15
        // give 0x8F.
        put_byte(out, static_cast<std::uint8_t>((line.noise ? 0 : 0x80) | (line.keep_tone ? 0x40 : 0) |
                                                (line.keep_noise ? 0x20 : 0) | (line.tone ? 0 : 0x10) | (line.volume & 0x0F)));
        // Two's complement, low byte first: -4 is 0xFFFC and is stored as FC FF.
        put_word(out, static_cast<std::uint16_t>(line.tone_offset));
    }
}

void put_ornament(std::string& out, const Ornament& ornament) {
    put_byte(out, static_cast<std::uint8_t>(ornament.loop));
    put_byte(out, static_cast<std::uint8_t>(ornament.steps.size()));
    for (std::int8_t step : ornament.steps) put_byte(out, static_cast<std::uint8_t>(step));
}

// The patterns the play order names, renumbered 0, 1, ... in the order of their numbers.
std::map<std::uint8_t, std::uint8_t> played_patterns(const Module& module) {
    std::map<std::uint8_t, std::uint8_t> played;
    // A repeated pattern leaves the map as it is, and the keys stay sorted: an order of 5, 2, 5
    // gives pattern 2 the number 0 and pattern 5 the number 1.
    for (std::uint8_t pattern : module.order) played.emplace(pattern, 0);
    std::uint8_t next = 0;
    for (auto& entry : played) entry.second = next++;
    return played;
}

// The channel streams, in play order, each stored once; the table entries point at them.
void put_streams(std::string& out, const Module& module, const std::map<std::uint8_t, std::uint8_t>& played,
                 std::size_t table, StreamUse& use) {
    std::map<std::string, std::size_t> stored;
    std::vector<bool> done(played.size());
    for (std::uint8_t number : module.order) {
        const std::uint8_t index = played.at(number);
        if (done[index]) continue;
        done[index] = true;
        const std::array<std::string, kVoices> streams = pattern_streams(*module.patterns[number], module.version, use);
        for (std::size_t voice = 0; voice < kVoices; ++voice) {
            // out.size() is where this stream lands if it is new, so it must be read before the
            // append. When an equal stream is already stored, `at` refers to that one and its
            // older position goes into the table.
            const auto [at, added] = stored.emplace(streams[voice], out.size());
            if (added) out.append(streams[voice]);
            set_word(out, table + kTableEntryBytes * index + 2 * voice, at->second);
        }
    }
}

void put_samples(std::string& out, const Module& module, std::bitset<kSampleSlots> named) {
    // Players refuse a module that stores none of the samples it plays.
    if (named.none()) named.set(1);
    for (std::size_t n = 1; n < kSampleSlots; ++n) {
        if (!named[n]) continue;
        set_word(out, kSampleTable + 2 * n, out.size());
        if (module.samples[n]) {
            put_sample(out, *module.samples[n]);
        } else {
            out.append(kSilentSample.begin(), kSilentSample.end());
        }
    }
}

void put_ornaments(std::string& out, const Module& module, std::bitset<kOrnamentSlots> written) {
    // Ornament 0 is stored even when no stream names it, and the loop gives it the empty ornament
    // whatever the module holds in that slot.
    written.set(0);
    for (std::size_t n = 0; n < kOrnamentSlots; ++n) {
        if (!written[n]) continue;
        set_word(out, kOrnamentTable + 2 * n, out.size());
        if (n > 0 && module.ornaments[n]) {
            put_ornament(out, *module.ornaments[n]);
        } else {
            out.append(kEmptyOrnament.begin(), kEmptyOrnament.end());
        }
    }
}

}  // namespace

Pt3Bytes pt3_module(const Module& module) {
    Pt3Bytes result;
    // Has to come first: put_streams dereferences each played pattern without a check of its own.
    result.error = pt3_refusal(module);
    if (!result.ok()) return result;
    std::string& out = result.bytes;
    put_header(out, module);
    const std::map<std::uint8_t, std::uint8_t> played = played_patterns(module);
    for (std::uint8_t pattern : module.order) put_byte(out, static_cast<std::uint8_t>(played.at(pattern) * kPositionStep));
    put_byte(out, kPositionsEnd);
    const std::size_t table = out.size();
    set_word(out, kPatternTableOffset, table);
    // Reserved before the first stream is appended, since put_streams writes into this space
    // through set_word.
    out.append(kTableEntryBytes * played.size(), '\0');
    StreamUse use;
    put_streams(out, module, played, table, use);
    put_samples(out, module, use.samples);
    put_ornaments(out, module, use.ornaments);
    // At exactly 65536 bytes the last offset still fits 16 bits. Beyond that, offsets may already
    // have been cut, so the bytes are thrown away.
    if (out.size() > kMaxPt3Bytes) {
        result.error = "the .pt3 module would take " + std::to_string(out.size()) + " bytes; the format holds at most " +
                       std::to_string(kMaxPt3Bytes) + " (its offsets are 16-bit): fewer or shorter patterns may fit";
        result.bytes.clear();
    }
    return result;
}

}  // namespace quellaro::module
