/*
 * Turns the converter's packed rows and layout into the in-memory module. build_module fills the
 * header fields and the play order, then add_ornaments and add_samples fill the numbered slots,
 * and module_pattern translates the rows cell by cell through module_cell and module_note. Slots
 * are fixed by number because the cells refer to samples and ornaments by number. Nothing here
 * reports an error: values out of range are folded, replaced by 0 or left out.
 */
#include "module/module_build.hpp"

#include <algorithm>
#include <iterator>

#include "module/drum_samples.hpp"
#include "module/instrument_samples.hpp"
#include "module/module_sections.hpp"
#include "module/sample_text.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kAuthor = "Quellaro v1.0";
constexpr int kSemitones = 12;
constexpr int kLowestOctave = 1;  // MIDI octave 0 (notes 24-35) is the module's octave 1
constexpr int kHighestOctave = 8;
constexpr std::uint8_t kNoteSample = 1;

// The module's sample from text lines written in this source, which are all valid.
module::Sample sample_of(const std::vector<std::string_view>& lines) {
    // Lines that did not parse would give a sample without lines, not an error.
    return module::parse_sample(lines).value_or(module::Sample{});
}

module::Sample note_sample() {
    // The first entry of kSample is the section heading "[Sample1]", which is not a sample line,
    // so nine lines remain.
    const std::vector<std::string_view> lines(std::next(std::begin(sections::kSample)), std::end(sections::kSample));
    return sample_of(lines);
}

module::Cell module_cell(const Cell& cell) {
    module::Cell out;
    // The two markers are tested first because module_note turns any number it gets into a real
    // note.
    out.note = cell.note == Cell::kEmpty     ? module::Cell::kNone
               : cell.note == Cell::kRelease ? module::Cell::kRelease
                                             : module_note(cell.note);
    out.sample = cell.sample;
    // Ornament 0 alone would keep the ornament in force; the envelope column set to F is what
    // makes the 0 count.
    out.envelope = cell.ornament_off ? module::kEnvelopeOff : 0;
    out.ornament = cell.ornament_off ? 0 : cell.ornament;
    out.volume = cell.volume;
    // A cell has room for one command, so a speed change wins and a slide in the same cell is
    // dropped. The slide's number is copied as it is, so it must already be a module command.
    if (cell.speed != 0) {
        out.command = module::kSetSpeed;
        out.parameter = cell.speed;
    } else if (cell.slide != 0) {
        out.command = cell.slide;
        out.delay = cell.slide_delay;
        out.parameter = cell.slide_step;
    }
    return out;
}

module::Pattern module_pattern(const std::vector<CellRow>& rows) {
    module::Pattern pattern(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        pattern[r].noise = rows[r].noise;
        for (std::size_t v = 0; v < module::kVoices; ++v) pattern[r].voices[v] = module_cell(rows[r].voices[v]);
    }
    return pattern;
}

void add_ornaments(module::Module& out, const ModuleLayout& layout) {
    const std::vector<std::vector<int>>& ornaments = layout.ornaments;
    // Some versions of the tracker refuse a module without an ornament.
    if (ornaments.empty()) out.ornaments[1] = module::Ornament{{0}, 0};
    // The list counts from 0 and the slots from 1, so entry 0 becomes ornament 1; entries after
    // the fifteenth have no slot and are dropped.
    for (std::size_t n = 0; n < ornaments.size() && n + 1 < module::kOrnamentSlots; ++n) {
        module::Ornament ornament;
        for (int step : ornaments[n]) ornament.steps.push_back(static_cast<std::int8_t>(step));
        const std::size_t loop = n < layout.ornament_loops.size() ? layout.ornament_loops[n] : 0;
        // A loop at or past the end falls back to 0: three steps with loop 3 restart at step 0.
        ornament.loop = loop < ornament.steps.size() ? loop : 0;
        out.ornaments[n + 1] = ornament;
    }
}

// Sample 1 always, as some readers need it: the note sample unless an
// instrument took it; then the drum and instrument samples the patterns use.
void add_samples(module::Module& out, const std::bitset<module::kSampleSlots>& used, const InstrumentNumbers& instruments) {
    const std::uint8_t first = instruments.instrument_at(kNoteSample);
    out.samples[kNoteSample] = first == kNoInstrument ? note_sample() : sample_of(instrument_sample_lines(first));
    for (std::uint8_t sample = kNoteSample + 1; sample < module::kSampleSlots; ++sample) {
        if (!used[sample]) continue;
        if (is_drum_sample(sample)) {
            // The two forms of a drum alternate: an even distance from kFirstDrumSample is the
            // plain one, an odd distance the one over a note.
            const bool over_note = (sample - kFirstDrumSample) % 2 == 1;
            out.samples[sample] = sample_of(drum_sample_lines(kind_of_sample(sample), over_note));
        } else if (instruments.instrument_at(sample) != kNoInstrument) {
            out.samples[sample] = sample_of(instrument_sample_lines(instruments.instrument_at(sample)));
        }
    }
}

}  // namespace

// Note 60 gives octave 60 / 12 - 1 = 4, so (4 - 1) x 12 + 0 = 36, C-4. Note 127 would be octave 9,
// is held at 8 and gives 84 + 7 = 91; the result stays within 0-95.
std::uint8_t module_note(std::uint8_t midi_note) {
    const int octave = std::clamp(midi_note / kSemitones - 1, kLowestOctave, kHighestOctave);
    return static_cast<std::uint8_t>((octave - kLowestOctave) * kSemitones + midi_note % kSemitones);
}

module::Module build_module(const PatternPacker& packer, const ModuleLayout& layout) {
    module::Module out;
    out.title = layout.title;
    out.author = std::string(kAuthor);
    out.speed = layout.speed;
    for (std::size_t pattern : packer.order()) out.order.push_back(static_cast<std::uint8_t>(pattern));
    add_ornaments(out, layout);
    add_samples(out, packer.samples_used(), packer.instruments());
    // Patterns keep the packer's sequence, so the numbers copied into the order index them
    // directly.
    for (const std::vector<CellRow>& rows : packer.patterns()) out.patterns.emplace_back(module_pattern(rows));
    return out;
}

}  // namespace quellaro
