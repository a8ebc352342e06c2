// Tracker-style module layout: rows cut into patterns of a chosen length, a
// pattern equal to an earlier one named again in the play order instead of
// written twice, and a module text with a title, a speed and cells that
// carry sample, volume and the set-speed effect.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "module/instrument_samples.hpp"
#include "rows/tracker_rows.hpp"

namespace quellaro {

constexpr std::size_t kMaxDistinctPatterns = 85;  // [Pattern0] to [Pattern84]
constexpr std::size_t kMaxPlayOrder = 255;

struct ModuleLayout {
    std::size_t pattern_rows = 64;  // 1 to kMaxPatternRows
    std::uint8_t speed = 3;         // frames per row at the start
    std::string title;              // printable ASCII
    std::vector<std::vector<int>> ornaments;  // ornament n's values are ornaments[n - 1]
    std::vector<std::size_t> ornament_loops;  // the value ornament n loops from, ornament_loops[n - 1]; 0 past its end
};

// Collects rows into patterns until the play order or the pattern numbers
// run out; the song is then cut at the last pattern that fit. A cell that
// names an instrument gets that instrument's sample number as it comes.
class PatternPacker {
public:
    explicit PatternPacker(std::size_t pattern_rows);

    // Takes the next row; false, with the row refused, once the module is full.
    bool add(const CellRow& row);
    // Closes the last, possibly shorter, pattern.
    void finish();

    const std::vector<std::vector<CellRow>>& patterns() const { return patterns_; }
    const std::vector<std::size_t>& order() const { return order_; }
    std::uint64_t rows() const { return kept_rows_; }                   // rows in the play order
    std::uint64_t notes_written() const { return notes_written_; }      // note cells in the play order
    std::uint64_t notes_never_written() const { return never_written_; }  // replaced on their onset row, in it
    const RowCounts& counts() const { return counts_; }                   // of the rows in the play order
    const std::bitset<module::kSampleSlots>& samples_used() const { return samples_used_; }  // by the patterns kept
    const InstrumentNumbers& instruments() const { return instruments_; }
    // Rows were left out: refused by add(), or a last, shorter pattern that
    // finish() found no pattern number for.
    bool cut() const { return full_; }

private:
    void close_pattern();
    std::size_t find_pattern(std::uint64_t hash) const;

    std::size_t pattern_rows_;
    bool full_ = false;
    std::vector<CellRow> pending_;
    std::vector<std::vector<CellRow>> patterns_;
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
    std::vector<std::size_t> order_;
    std::uint64_t kept_rows_ = 0;
    std::uint64_t notes_written_ = 0;
    std::uint64_t never_written_ = 0;
    RowCounts counts_;
    std::bitset<module::kSampleSlots> samples_used_;
    InstrumentNumbers instruments_;
};

// The whole module text: header with title and speed, the play order, the
// ornaments (one empty one when there are none), sample 1 (the note sample
// unless an instrument took it), the drum and instrument samples the
// patterns use, and the patterns. A module with no rows
// gets one pattern of one empty row.
std::string tracker_module_text(const PatternPacker& packer, const ModuleLayout& layout);

// The families whose samples the patterns use, in sample order, each once.
std::vector<Family> families_written(const PatternPacker& packer);

}  // namespace quellaro
