/*
 * Checks and decodes a binary .pt3 file into the in-memory module, or two modules when the file is
 * a TurboSound pair. For each module a Pt3Reader runs its steps in a fixed order and stops at the
 * first refusal, whose text becomes the result's reason. The header gives the pattern table's
 * offset, the position list gives the play order, the order decides which patterns are decoded,
 * and the decoded cells decide which samples and ornaments are loaded. All steps share the module
 * being built, so none can be moved ahead of the one it depends on.
 */
#include "module/pt3_reader.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>

#include "midi/byte_reader.hpp"
#include "module/pt3_format.hpp"
#include "module/pt3_pattern_reader.hpp"
#include "module/turbosound.hpp"

namespace quellaro::module {
namespace {

constexpr std::string_view kVortexStart = "Vortex Tracker II";
// The byte right after the 13 characters of "ProTracker 3.". In a header that starts with "Vortex
// Tracker II" it is the letter r, so the default version applies.
constexpr std::size_t kVersionDigitAt = 0x0D;
constexpr std::uint8_t kDefaultVersion = 6;  // a header without a digit there
constexpr std::size_t kTitleAt = 0x1E;
// The title's 32 bytes end here, and the four of " by " lead up to the author at 0x42.
constexpr std::size_t kByAt = 0x3E;
constexpr std::size_t kAuthorAt = 0x42;
constexpr std::size_t kNoteTableAt = 0x63;
constexpr std::uint8_t kLastNoteTable = 4;  // players take a higher one as table 0
constexpr std::size_t kLastTableOffset = 0x1FF;   // players want the pattern table below 0x200
constexpr std::uint8_t kHighestSampleHigh = 0xBF;  // players look at the first 0xC000 bytes only
constexpr std::uint8_t kHighestOrnamentHigh = 0xD9;

std::string trimmed(std::string_view text) {
    // Only spaces at the end go; a field of nothing but spaces becomes an empty string.
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool same_letters(std::string_view a, std::string_view b) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes from 0x80 up
    // can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads one module from one run of bytes. An instance is good for a single read(), which moves the
// finished module out.
class Pt3Reader {
public:
    explicit Pt3Reader(std::string_view bytes) : bytes_(bytes) {}

    Pt3ReadResult read() {
        Pt3ReadResult result;
        // The && chain stops at the first step that refuses, so why_ holds that step's reason and
        // later steps never see half-read data.
        if (read_header() && read_positions() && read_patterns() && read_samples() && read_ornaments()) {
            result.module = std::move(module_);
        } else {
            result.why = why_;
        }
        return result;
    }

private:
    bool refuse(std::string why) {
        why_ = std::move(why);
        return false;
    }

    // `width` bytes of the header from `at`; the header's size is checked before any is read.
    std::string_view field(std::size_t at, std::size_t width) const {
        std::string_view text;
        ByteReader(bytes_, at).read_view(width, text);
        return text;
    }

    bool read_header() {
        if (!starts_as_pt3_module(bytes_)) return refuse("it does not start with the .pt3 header");
        // At least 0xCA bytes: this covers the fixed fields, the sample and ornament tables and
        // the first position, which is why later reads of these do not test for the file's end.
        if (bytes_.size() < kPositionList + 1) return refuse("the file ends inside the header");
        std::uint8_t digit = 0;
        ByteReader(bytes_).peek(digit, kVersionDigitAt);
        module_.version = std::isdigit(digit) ? static_cast<std::uint8_t>(digit - '0') : kDefaultVersion;
        // Without " by " between them, title and author are taken as one text of 32 + 4 + 32 = 68
        // bytes, and the author stays empty.
        if (same_letters(field(kByAt, kBy.size()), kBy)) {
            module_.title = trimmed(field(kTitleAt, kNameWidth));
            module_.author = trimmed(field(kAuthorAt, kNameWidth));
        } else {
            module_.title = trimmed(field(kTitleAt, kAuthorAt + kNameWidth - kTitleAt));
        }
        // The fields from here are read in file order: note table 0x63, speed 0x64, position count
        // 0x65, loop 0x66 and the pattern table's offset at 0x67. The count has to be read though
        // it is not used, to move the cursor on.
        ByteReader in(bytes_, kNoteTableAt);
        std::uint8_t note_table = 0;
        std::uint8_t positions = 0;
        std::uint8_t loop = 0;
        in.read_u8(note_table);
        in.read_u8(module_.speed);
        in.read_u8(positions);  // players go by the end mark instead
        in.read_u8(loop);
        in.read_le16(pattern_table_);
        module_.note_table = note_table > kLastNoteTable ? 0 : note_table;
        // Stored unchecked for now: the order's length is known only after read_positions, which
        // checks it.
        module_.loop = loop;
        if (module_.speed == 0) {
            return refuse("a speed of 0 frames a row (at byte " + offset_text(kNoteTableAt + 1) + ")");
        }
        return true;
    }

    bool read_positions() {
        ByteReader in(bytes_, kPositionList);
        std::uint8_t b = 0;
        while (in.read_u8(b) && b != kPositionsEnd) {
            const std::size_t at = in.position() - 1;
            // A byte of 6 is pattern 2. The highest multiple of 3 below the end mark is 252, so
            // pattern numbers stop at 84 and fit kMaxPatterns.
            if (b % kPositionStep != 0) {
                return refuse("position " + std::to_string(at - kPositionList) + " at byte " + offset_text(at) +
                              " is not a multiple of 3");
            }
            // Tested before the entry is added, so 255 positions pass and a 256th is refused.
            if (module_.order.size() == kMaxPositions) {
                return refuse("the position list has no end mark within 255 positions");
            }
            module_.order.push_back(static_cast<std::uint8_t>(b / kPositionStep));
        }
        // The loop has two exits, and b tells them apart: 0xFF when the end mark was found,
        // another value when the file ran out.
        if (b != kPositionsEnd) return refuse("the file ends inside the position list");
        if (module_.order.empty()) return refuse("the position list is empty");
        // The cursor now stands just past the end mark. With three positions the list fills
        // 0xC9-0xCB, the mark is at 0xCC and the table must start at 0xCD.
        if (pattern_table_ != in.position() || pattern_table_ > kLastTableOffset) {
            return refuse("the pattern table's offset " + offset_text(pattern_table_) + " is not " +
                          offset_text(in.position()) + ", right after the position list");
        }
        // A loop past the end is mended, not refused: the module then restarts at its first
        // position.
        if (module_.loop >= module_.order.size()) module_.loop = 0;
        return true;
    }

    bool read_patterns() {
        // Dereferencing is valid because read_positions refuses an empty order.
        const std::uint8_t highest = *std::max_element(module_.order.begin(), module_.order.end());
        // Sized by the highest number, not by how many are used: an order of 0 and 5 gives six
        // slots, with 1 to 4 left empty.
        module_.patterns.resize(highest + 1u);
        const std::size_t lowest_stream = pattern_table_ + kTableEntryBytes * highest;
        for (std::uint8_t number : module_.order) {
            // A pattern that the order repeats is decoded once.
            if (module_.patterns[number]) continue;
            ByteReader entry(bytes_, pattern_table_ + kTableEntryBytes * number);
            std::array<std::uint16_t, kVoices> offsets{};
            for (std::uint16_t& offset : offsets) {
                if (!entry.read_le16(offset)) {
                    return refuse("pattern " + std::to_string(number) + ": the file ends inside its table entry");
                }
                if (offset < lowest_stream || offset >= bytes_.size()) {
                    return refuse("pattern " + std::to_string(number) + ": a channel offset " + offset_text(offset) +
                                  " outside the pattern data");
                }
            }
            PatternReadResult read = read_pt3_pattern(bytes_, offsets);
            if (!read.pattern) return refuse("pattern " + std::to_string(number) + ", " + read.why);
            module_.patterns[number] = std::move(read.pattern);
        }
        return true;
    }

    // The set of nonzero values one Cell field takes across the decoded patterns, so it is empty
    // until read_patterns has run. The remainder keeps the index within the bitset, whose set()
    // throws beyond it.
    template <std::size_t N>
    std::bitset<N> named(std::uint8_t Cell::*field) const {
        std::bitset<N> names;
        for (const std::optional<Pattern>& pattern : module_.patterns) {
            if (!pattern) continue;
            for (const Row& row : *pattern) {
                for (const Cell& cell : row.voices) names.set((cell.*field) % N);
            }
        }
        // A 0 in a cell means "none" and names no part.
        names.reset(0);
        return names;
    }

    // The table entry of part `n`; 0 for none. Players refuse a table holding an offset past
    // the part of memory they read, whether a pattern names that part or not.
    bool part_offset(std::size_t table, std::size_t n, std::uint8_t highest_high, std::uint16_t& offset) {
        // Entries are two bytes each: ornament 3 has its offset at 0xA9 + 6 = 0xAF.
        ByteReader in(bytes_, table + 2 * n);
        in.read_le16(offset);
        // Comparing the high byte alone is enough: with a limit of 0xBF, 0xBFFF passes and 0xC000
        // is refused.
        if ((offset >> 8) > highest_high) {
            return refuse("the offset " + offset_text(offset) + " at byte " + offset_text(table + 2 * n) +
                          " lies past what players read");
        }
        return true;
    }

    bool check_table(std::size_t table, std::size_t entries, std::uint8_t highest_high) {
        std::uint16_t offset = 0;
        for (std::size_t n = 0; n < entries; ++n) {
            if (!part_offset(table, n, highest_high, offset)) return false;
        }
        return true;
    }

    // Samples the patterns play, sample 1 always among them; those not stored play silence.
    bool read_samples() {
        // The whole table is checked first, so the part_offset call in the loop below cannot
        // refuse and its result is not tested.
        if (!check_table(kSampleTable, kSampleSlots, kHighestSampleHigh)) return false;
        std::bitset<kSampleSlots> played = named<kSampleSlots>(&Cell::sample);
        played.set(1);
        bool any_stored = false;
        for (std::size_t n = 1; n < kSampleSlots; ++n) {
            std::uint16_t offset = 0;
            if (!played[n]) continue;
            part_offset(kSampleTable, n, kHighestSampleHigh, offset);
            // An offset of 0 marks a sample that is not stored; its slot stays empty.
            if (offset == 0) continue;
            any_stored = true;
            if (!read_sample(n, offset)) return false;
        }
        // refuse() always returns false, so it can stand as the second operand and runs only when
        // nothing was stored.
        return any_stored || refuse("none of the samples the patterns play is stored");
    }

    // A stored sample is a loop byte, a length byte and four bytes a line, so 12 lines take 2 + 48
    // = 50 bytes. The slot is filled only after every line has been read.
    bool read_sample(std::size_t n, std::uint16_t offset) {
        ByteReader in(bytes_, offset);
        std::uint8_t loop = 0;
        std::uint8_t length = 0;
        const std::string which = "sample " + std::to_string(n) + " at " + offset_text(offset);
        if (!in.read_u8(loop) || !in.read_u8(length)) return refuse(which + ": the file ends inside it");
        if (length == 0 || length > kMaxSampleLines) {
            return refuse(which + ": " + std::to_string(length) + " lines (1 to 64)");
        }
        // Lines count from 0, so a loop equal to the length is already outside.
        if (loop >= length) {
            return refuse(which + ": it loops to line " + std::to_string(loop) + " of " + std::to_string(length));
        }
        Sample sample;
        sample.loop = loop;
        for (std::size_t i = 0; i < length; ++i) {
            std::array<std::uint8_t, 4> line{};
            if (!in.peek_bytes(line)) return refuse(which + ": the file ends inside it");
            // Peeking leaves the cursor where it is; without this skip each turn would read the
            // first line again.
            in.skip(line.size());
            sample.lines.push_back(sample_line(line));
        }
        module_.samples[n] = std::move(sample);
        return true;
    }

    // Unpacks one four-byte line. The bytes 01 8F 04 00 give tone on, noise and envelope off,
    // volume 15, no slide and a tone offset of +4.
    static SampleLine sample_line(const std::array<std::uint8_t, 4>& b) {
        SampleLine line;
        // Bit 7 turns the slide on and bit 6 gives its direction: 0x80 is -1, 0xC0 is +1, and 0x40
        // alone is no slide.
        line.volume_slide = (b[0] & 0x80) == 0 ? 0 : (b[0] & 0x40) != 0 ? 1 : -1;
        const int noise = (b[0] >> 1) & 0x1F;  // 5-bit two's complement
        // A first byte of 0x3E holds 31, which becomes -1; 0x20 holds 16, which becomes -16.
        line.noise_offset = static_cast<std::int8_t>(noise >= 16 ? noise - 32 : noise);
        // Envelope, noise and tone are stored as "off" bits, so a clear bit means on; the two keep
        // bits are set for on.
        line.envelope = (b[0] & 0x01) == 0;
        line.noise = (b[1] & 0x80) == 0;
        line.keep_tone = (b[1] & 0x40) != 0;
        line.keep_noise = (b[1] & 0x20) != 0;
        line.tone = (b[1] & 0x10) == 0;
        line.volume = b[1] & 0x0F;
        // Low byte first, then read as signed: FC FF is 0xFFFC, which is -4.
        line.tone_offset = static_cast<std::int16_t>(b[2] | (b[3] << 8));
        return line;
    }

    // Ornaments the patterns set; ornament 0 is "none" in the module whatever the file stores for it.
    bool read_ornaments() {
        if (!check_table(kOrnamentTable, kOrnamentSlots, kHighestOrnamentHigh)) return false;
        const std::bitset<kOrnamentSlots> played = named<kOrnamentSlots>(&Cell::ornament);
        for (std::size_t n = 1; n < kOrnamentSlots; ++n) {
            std::uint16_t offset = 0;
            if (!played[n]) continue;
            part_offset(kOrnamentTable, n, kHighestOrnamentHigh, offset);
            // Unlike samples, ornaments may all be absent: one that is not stored leaves its slot
            // empty and the file is still accepted.
            if (offset != 0 && !read_ornament(n, offset)) return false;
        }
        return true;
    }

    bool read_ornament(std::size_t n, std::uint16_t offset) {
        ByteReader in(bytes_, offset);
        std::uint8_t loop = 0;
        std::uint8_t length = 0;
        const std::string which = "ornament " + std::to_string(n) + " at " + offset_text(offset);
        if (!in.read_u8(loop) || !in.read_u8(length)) return refuse(which + ": the file ends inside it");
        // No upper limit is tested, since a one-byte length cannot exceed the 255 steps an
        // ornament may have.
        if (length == 0) return refuse(which + ": no steps");
        if (loop >= length) {
            return refuse(which + ": it loops to step " + std::to_string(loop) + " of " + std::to_string(length));
        }
        std::string_view steps;
        if (!in.read_view(length, steps)) return refuse(which + ": the file ends inside it");
        Ornament ornament;
        ornament.loop = loop;
        // Each byte is a signed semitone offset, so 0xFF is one semitone down.
        for (char step : steps) ornament.steps.push_back(static_cast<std::int8_t>(static_cast<std::uint8_t>(step)));
        module_.ornaments[n] = std::move(ornament);
        return true;
    }

    // A view, not a copy: the file's bytes must outlive the reader, while the module built from
    // them owns its data.
    std::string_view bytes_;
    Module module_;
    // Set by read_header, checked against the end of the position list by read_positions, then
    // used by read_patterns.
    std::uint16_t pattern_table_ = 0;
    std::string why_;
};

}  // namespace

bool starts_as_pt3_module(std::string_view bytes) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the whole file.
    return bytes.rfind(kProTrackerStart, 0) == 0 || bytes.rfind(kVortexStart, 0) == 0;
}

Pt3ReadResult read_pt3_module(std::string_view bytes) {
    const std::optional<Pt3Parts> parts = turbosound_parts(bytes);
    if (!parts) return Pt3Reader(bytes).read();
    // Each module of a pair gets its own view, because the offsets stored in it count from its own
    // first byte.
    Pt3ReadResult first = Pt3Reader(bytes.substr(0, parts->first_size)).read();
    if (!first.module) return first;
    Pt3ReadResult second = Pt3Reader(bytes.substr(parts->first_size, parts->second_size)).read();
    // A bad second module refuses the whole file, even though the first was read; the prefix tells
    // the user which one failed.
    if (!second.module) return Pt3ReadResult{std::nullopt, std::nullopt, "the second module (TurboSound): " + second.why};
    first.second = std::move(second.module);
    return first;
}

}  // namespace quellaro::module
