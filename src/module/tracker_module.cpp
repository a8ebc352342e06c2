/*
 * Cuts a stream of rows into patterns and stores each distinct pattern once. PatternPacker gathers
 * rows in pending_; when a pattern's worth is there, close_pattern looks it up by hash, stores it
 * if it is new and puts its index in the play order. Rows go in through add until it returns
 * false, and finish has to run before the results are read, as it closes the remainder and sees to
 * it that there is at least one pattern. The finished packer is then turned into module text or
 * asked for its instrument families.
 */
#include "module/tracker_module.hpp"

#include <algorithm>
#include <array>

#include "module/module_build.hpp"
#include "module/text_writer.hpp"

namespace quellaro {
namespace {

// 64 bits wide on every platform, a 32-bit WebAssembly build too.
std::uint64_t hash_rows(const std::vector<CellRow>& rows) {
    // Fields hashed here must also count in the comparison of rows, or two equal patterns could
    // get different hashes and be stored twice.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the cells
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

}  // namespace

// A length of 0 becomes 1: add compares the size after pushing a row, so 0 would never match and
// no pattern would close.
PatternPacker::PatternPacker(std::size_t pattern_rows)
    : pattern_rows_(std::clamp<std::size_t>(pattern_rows, 1, kMaxPatternRows)) {
    pending_.reserve(pattern_rows_);
}

bool PatternPacker::add(const CellRow& row) {
    if (full_) return false;
    // Checked only as a pattern begins. One already begun has its place, because the order grows
    // only when a pattern closes.
    if (pending_.empty() && order_.size() == kMaxPlayOrder) {
        full_ = true;
        return false;
    }
    pending_.push_back(row);
    // Done on the stored copy before the pattern is hashed, so patterns are compared by their
    // final sample numbers.
    for (Cell& cell : pending_.back().voices) {
        if (cell.instrument != kNoInstrument) cell.sample = instruments_.sample_of(cell.instrument);
    }
    if (pending_.size() == pattern_rows_) close_pattern();
    // Closing may have filled the module; the row just taken was then dropped with its whole
    // pattern.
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

// An equal hash only makes a candidate; the full comparison decides, so a collision cannot merge
// different patterns. The size of patterns_ means not found, and is also the index a new pattern
// will get.
std::size_t PatternPacker::find_pattern(std::uint64_t hash) const {
    const auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (patterns_[it->second] == pending_) return it->second;
    }
    return patterns_.size();
}

// Names the pending pattern in the play order, as a new pattern or as the
// earlier one it equals; a new one past the last pattern number fills the module.
void PatternPacker::close_pattern() {
    const std::uint64_t hash = hash_rows(pending_);
    std::size_t index = find_pattern(hash);
    if (index == patterns_.size()) {
        // Only a new pattern is refused here; with all 85 numbers taken, a repeat still gets its
        // place in the order.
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
    // Repeats are counted again, as these totals follow the play order: a 64-row pattern named
    // twice adds 128 to kept_rows_.
    for (const CellRow& row : pending_) {
        never_written_ += row.replaced;
        counts_ += row.counts;
        for (const Cell& cell : row.voices) notes_written_ += cell.note < Cell::kRelease ? 1 : 0;
    }
    pending_.clear();
}

std::string tracker_module_text(const PatternPacker& packer, const ModuleLayout& layout) {
    return module::module_text(build_module(packer, layout));
}

std::vector<Family> families_written(const PatternPacker& packer) {
    std::vector<Family> families;
    for (std::uint8_t sample = kNoteSample; sample < module::kSampleSlots; ++sample) {
        const std::uint8_t instrument = packer.instruments().instrument_at(sample);
        // Two used instruments of the same family add that family once, at the place of the lower
        // sample number.
        if (!packer.samples_used()[sample] || instrument == kNoInstrument) continue;
        const Family family = family_of_instrument(instrument);
        if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
    }
    return families;
}

}  // namespace quellaro
