#include "module/tracker_module.hpp"

#include <algorithm>
#include <array>

#include "module/drum_samples.hpp"
#include "module/module_sections.hpp"
#include "module/module_writer.hpp"

namespace quellaro {
namespace {

using sections::kLineEnd;

constexpr std::string_view kRowStart = "....|..|";
constexpr std::string_view kRelease = "R--";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kSampleDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // base 32
constexpr std::size_t kCellWidth = 13;  // "C-4 1..F B.06"
constexpr char kSetSpeed = 'B';
constexpr char kEnvelopeOff = 'F';

std::size_t hash_rows(const std::vector<CellRow>& rows) {
    std::size_t hash = 14695981039346656037ull;  // FNV-1a over the cells
    for (const CellRow& row : rows) {
        for (const Cell& cell : row.voices) {
            for (std::uint8_t byte : {cell.note, cell.sample, cell.ornament, static_cast<std::uint8_t>(cell.ornament_off),
                                      cell.volume, cell.speed, cell.slide, cell.slide_delay, cell.slide_step}) {
                hash = (hash ^ byte) * 1099511628211ull;
            }
        }
        hash = (hash ^ row.noise) * 1099511628211ull;
    }
    return hash;
}

void append_cell(std::string& out, const Cell& cell) {
    std::array<char, kCellWidth> text{};
    const std::string_view note = cell.note == Cell::kRelease ? kRelease : note_name(cell.note == Cell::kEmpty ? -1 : cell.note);
    std::copy(note.begin(), note.end(), text.begin());
    text[3] = ' ';
    text[4] = cell.sample == 0 ? '.' : kSampleDigits[cell.sample & 0x1F];
    // The ornament goes back to none only with an envelope value beside it: F, the envelope off.
    text[5] = cell.ornament_off ? kEnvelopeOff : '.';
    text[6] = cell.ornament_off ? '0' : cell.ornament == 0 ? '.' : kHexDigits[cell.ornament & 0x0F];
    text[7] = cell.volume == 0 ? '.' : kHexDigits[cell.volume & 0x0F];
    text[8] = ' ';
    if (cell.speed != 0) {
        text[9] = kSetSpeed;
        text[10] = '.';
        text[11] = kHexDigits[cell.speed >> 4];
        text[12] = kHexDigits[cell.speed & 0x0F];
    } else if (cell.slide != 0) {
        text[9] = kHexDigits[cell.slide & 0x0F];
        text[10] = kHexDigits[cell.slide_delay & 0x0F];
        text[11] = kHexDigits[cell.slide_step >> 4];
        text[12] = kHexDigits[cell.slide_step & 0x0F];
    } else {
        std::fill(text.begin() + 9, text.end(), '.');
    }
    out.append(text.data(), text.size());
}

void append_row(std::string& out, const CellRow& row) {
    out.append(kRowStart);
    if (row.noise != 0) {
        out[out.size() - 3] = kHexDigits[(row.noise >> 4) & 0x01];
        out[out.size() - 2] = kHexDigits[row.noise & 0x0F];
    }
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        if (v > 0) out.push_back('|');
        append_cell(out, row.voices[v]);
    }
    out.append(kLineEnd);
}

void append_header(std::string& out, const ModuleLayout& layout, const std::vector<std::size_t>& order) {
    sections::append_lines(out, sections::kHeaderStart);
    out.append(sections::kTitleKey).append(layout.title).append(kLineEnd);
    sections::append_lines(out, sections::kHeaderMiddle);
    out.append(sections::kSpeedKey).append(std::to_string(layout.speed)).append(kLineEnd);
    out.append("PlayOrder=L");
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(std::to_string(order[i]));
    }
    out.append(kLineEnd);
}

void append_ornaments(std::string& out, const std::vector<std::vector<int>>& ornaments) {
    if (ornaments.empty()) {
        sections::append_lines(out, sections::kOrnament);
        return;
    }
    for (std::size_t n = 0; n < ornaments.size(); ++n) {
        if (n > 0) out.append(kLineEnd);
        out.append("[Ornament").append(std::to_string(n + 1)).append("]").append(kLineEnd).append("L");
        for (std::size_t i = 0; i < ornaments[n].size(); ++i) {
            if (i > 0) out.push_back(',');
            out.append(std::to_string(ornaments[n][i]));
        }
        out.append(kLineEnd);
    }
}

void append_sample(std::string& out, std::uint8_t sample, const std::vector<std::string_view>& lines) {
    out.append("[Sample").append(std::to_string(sample)).append("]").append(kLineEnd);
    for (std::string_view line : lines) out.append(line).append(kLineEnd);
}

// Sample 1 always, as some readers need it; then the others the patterns use.
void append_samples(std::string& out, const std::bitset<32>& used, const InstrumentNumbers& instruments) {
    if (instruments.instrument_at(kNoteSample) == kNoInstrument) {
        sections::append_lines(out, sections::kSample);
    } else {
        append_sample(out, kNoteSample, instrument_sample_lines(instruments.instrument_at(kNoteSample)));
    }
    for (std::uint8_t sample = kNoteSample + 1; sample < 32; ++sample) {
        if (!used[sample]) continue;
        if (is_drum_sample(sample)) {
            const bool over_note = (sample - kFirstDrumSample) % 2 == 1;
            append_sample(out.append(kLineEnd), sample, drum_sample_lines(kind_of_sample(sample), over_note));
        } else if (instruments.instrument_at(sample) != kNoInstrument) {
            append_sample(out.append(kLineEnd), sample, instrument_sample_lines(instruments.instrument_at(sample)));
        }
    }
}

}  // namespace

PatternPacker::PatternPacker(std::size_t pattern_rows)
    : pattern_rows_(std::clamp<std::size_t>(pattern_rows, 1, kMaxPatternRows)) {
    pending_.reserve(pattern_rows_);
}

bool PatternPacker::add(const CellRow& row) {
    if (full_) return false;
    if (pending_.empty() && order_.size() == kMaxPlayOrder) {
        full_ = true;
        return false;
    }
    pending_.push_back(row);
    for (Cell& cell : pending_.back().voices) {
        if (cell.instrument != kNoInstrument) cell.sample = instruments_.sample_of(cell.instrument);
    }
    if (pending_.size() == pattern_rows_) close_pattern();
    return !full_;
}

void PatternPacker::finish() {
    if (!full_ && !pending_.empty()) close_pattern();
    if (order_.empty()) {
        // A module needs a pattern with at least one row.
        patterns_.push_back({CellRow{}});
        order_.push_back(0);
    }
}

std::size_t PatternPacker::find_pattern(std::size_t hash) const {
    const auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (patterns_[it->second] == pending_) return it->second;
    }
    return patterns_.size();
}

// Names the pending pattern in the play order, as a new pattern or as the
// earlier one it equals; a new one past the last pattern number fills the module.
void PatternPacker::close_pattern() {
    const std::size_t hash = hash_rows(pending_);
    std::size_t index = find_pattern(hash);
    if (index == patterns_.size()) {
        if (patterns_.size() == kMaxDistinctPatterns) {
            full_ = true;
            pending_.clear();
            return;
        }
        by_hash_.emplace(hash, index);
        patterns_.push_back(pending_);
        for (const CellRow& row : pending_) {
            for (const Cell& cell : row.voices) samples_used_.set(cell.sample & 0x1F);
        }
    }
    order_.push_back(index);
    kept_rows_ += pending_.size();
    for (const CellRow& row : pending_) {
        never_written_ += row.replaced;
        counts_ += row.counts;
        for (const Cell& cell : row.voices) notes_written_ += cell.note < Cell::kRelease ? 1 : 0;
    }
    pending_.clear();
}

std::string tracker_module_text(const PatternPacker& packer, const ModuleLayout& layout) {
    std::string out;
    std::size_t rows = 0;
    for (const auto& pattern : packer.patterns()) rows += pattern.size();
    out.reserve(1024 + rows * (kRowStart.size() + 3 * (kCellWidth + 1) + 1));
    append_header(out, layout, packer.order());
    out.append(kLineEnd);
    append_ornaments(out, layout.ornaments);
    out.append(kLineEnd);
    append_samples(out, packer.samples_used(), packer.instruments());
    for (std::size_t p = 0; p < packer.patterns().size(); ++p) {
        out.append(kLineEnd).append("[Pattern").append(std::to_string(p)).append("]").append(kLineEnd);
        for (const CellRow& row : packer.patterns()[p]) append_row(out, row);
    }
    return out;
}

std::vector<Family> families_written(const PatternPacker& packer) {
    std::vector<Family> families;
    for (std::uint8_t sample = kNoteSample; sample < 32; ++sample) {
        const std::uint8_t instrument = packer.instruments().instrument_at(sample);
        if (!packer.samples_used()[sample] || instrument == kNoInstrument) continue;
        const Family family = family_of_instrument(instrument);
        if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
    }
    return families;
}

}  // namespace quellaro
