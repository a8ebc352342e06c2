#include "module/instrument_samples.hpp"

#include <iterator>

#include "module/module_sections.hpp"
#include "rows/drums.hpp"

namespace quellaro {
namespace {

using Lines = std::vector<std::string_view>;

enum class Shape : std::uint8_t { struck, organ, bass, swell, lead, plain };
constexpr std::size_t kShapes = 6;

// The shape each family plays, in family order.
constexpr std::array<Shape, kFamilies> kFamilyShapes = {
    Shape::struck, Shape::struck, Shape::organ, Shape::struck,  // piano, chromatic percussion, organ, guitar
    Shape::bass,   Shape::swell,  Shape::swell, Shape::lead,    // bass, strings, ensemble, brass
    Shape::lead,   Shape::lead,   Shape::lead,  Shape::swell,   // reed, pipe, synth lead, synth pad
    Shape::plain,  Shape::struck, Shape::struck, Shape::plain,  // synth effects, ethnic, percussive, sound effects
};

Shape shape_of(std::uint8_t instrument) { return kFamilyShapes[static_cast<std::size_t>(family_of_instrument(instrument))]; }

struct ShapeLines {
    Lines own;
    Lines chord;  // empty: the chord voice plays `own`, which has no vibrato
};

// A vibrato of one period unit either way, about six times a second: within a
// quarter semitone up to the periods of F#6, where a unit is 1.4 % of the period.
const std::array<ShapeLines, kShapes>& shapes() {
    static const std::array<ShapeLines, kShapes> table = {
        // struck and plucked: full at once, half in a third of a second, then a quiet level that holds
        ShapeLines{Lines{"TnE +000_ +00_ F_", "TnE +000_ +00_ E_", "TnE +000_ +00_ E_", "TnE +000_ +00_ D_",
                         "TnE +000_ +00_ D_", "TnE +000_ +00_ C_", "TnE +000_ +00_ C_", "TnE +000_ +00_ B_",
                         "TnE +000_ +00_ B_", "TnE +000_ +00_ B_", "TnE +000_ +00_ A_", "TnE +000_ +00_ A_",
                         "TnE +000_ +00_ A_", "TnE +000_ +00_ 9_", "TnE +000_ +00_ 9_", "TnE +000_ +00_ 9_",
                         "TnE +000_ +00_ 8_", "TnE +000_ +00_ 8_", "TnE +000_ +00_ 8_", "TnE +000_ +00_ 8_",
                         "TnE +000_ +00_ 7_", "TnE +000_ +00_ 7_", "TnE +000_ +00_ 7_", "TnE +000_ +00_ 7_",
                         "TnE +000_ +00_ 7_", "TnE +000_ +00_ 7_", "TnE +000_ +00_ 6_", "TnE +000_ +00_ 6_",
                         "TnE +000_ +00_ 6_", "TnE +000_ +00_ 6_", "TnE +000_ +00_ 6_", "TnE +000_ +00_ 6_",
                         "TnE +000_ +00_ 6_", "TnE +000_ +00_ 6_", "TnE +000_ +00_ 5_ L"},
                   {}},
        // organ: full from the first frame and steady
        ShapeLines{Lines{"TnE +000_ +00_ F_ L"}, {}},
        // bass: a strong start, then a steady level a little below it
        ShapeLines{Lines{"TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ E_",
                         "TnE +000_ +00_ D_ L"},
                   {}},
        // strings, ensembles, pads: a swell over a tenth of a second to a level a little below the
        // melody's, as they sound behind it, then steady with a gentle vibrato; the chord form
        // holds that level from the first frame, so the strum's first notes are heard
        ShapeLines{Lines{"TnE +000_ +00_ 8_", "TnE +000_ +00_ A_", "TnE +000_ +00_ C_ L", "TnE +001_ +00_ C_",
                         "TnE +001_ +00_ C_", "TnE +000_ +00_ C_", "TnE +000_ +00_ C_", "TnE -001_ +00_ C_",
                         "TnE -001_ +00_ C_", "TnE +000_ +00_ C_"},
                   Lines{"TnE +000_ +00_ C_ L"}},
        // brass, reeds, pipes, leads: a quick attack, steady, a vibrato from a quarter of a second on
        ShapeLines{Lines{"TnE +000_ +00_ C_", "TnE +000_ +00_ E_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_",
                         "TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_",
                         "TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_", "TnE +000_ +00_ F_",
                         "TnE +000_ +00_ F_", "TnE +000_ +00_ F_ L", "TnE +001_ +00_ F_", "TnE +001_ +00_ F_",
                         "TnE +001_ +00_ F_", "TnE +000_ +00_ F_", "TnE -001_ +00_ F_", "TnE -001_ +00_ F_",
                         "TnE -001_ +00_ F_"},
                   Lines{"TnE +000_ +00_ C_", "TnE +000_ +00_ E_", "TnE +000_ +00_ F_ L"}},
        // effects: the one sample every note plays without instruments; its chord form holds still
        ShapeLines{Lines(std::next(std::begin(sections::kSample)), std::end(sections::kSample)),
                   Lines{"TnE +004_ +00_ F_", "TnE +002_ +00_ E_", "TnE +001_ +00_ D_", "TnE +000_ +00_ C_ L",
                         "TnE +000_ +00_ C_", "TnE +000_ +00_ C_", "TnE +000_ +00_ C_", "TnE +000_ +00_ C_",
                         "TnE +000_ +00_ C-"}},
    };
    return table;
}

const ShapeLines& shape_lines(std::uint8_t instrument) { return shapes()[static_cast<std::size_t>(shape_of(instrument))]; }

// The chord form of a family whose own sample has no vibrato is that sample.
std::uint8_t sounding_form(std::uint8_t instrument) {
    if (!is_chord_form(instrument) || !shape_lines(instrument).chord.empty()) return instrument;
    return instrument_of(family_of_instrument(instrument), false);
}

constexpr std::uint8_t kFirstFreeAfterDrums = kFirstDrumSample + 2 * kDrumKinds;
constexpr std::size_t kFreeSamples = 1 + (module::kSampleSlots - kFirstFreeAfterDrums);

constexpr std::uint8_t free_sample(std::size_t index) {
    return index == 0 ? kNoteSample : static_cast<std::uint8_t>(kFirstFreeAfterDrums + index - 1);
}

}  // namespace

const std::vector<std::string_view>& instrument_sample_lines(std::uint8_t instrument) {
    const ShapeLines& lines = shape_lines(instrument);
    return is_chord_form(instrument) && !lines.chord.empty() ? lines.chord : lines.own;
}

std::uint8_t InstrumentNumbers::sample_of(std::uint8_t instrument) {
    if (instrument == kNoInstrument || instrument >= numbers_.size()) return kNoteSample;
    const std::uint8_t form = sounding_form(instrument);
    if (numbers_[form] != 0) return numbers_[form];
    if (next_free_ == kFreeSamples) return fallback(form);
    const std::uint8_t sample = free_sample(next_free_++);
    numbers_[form] = sample;
    taken_[sample] = form;
    return sample;
}

// Of the instruments numbered, in the order they were: one whose lines are
// the same, then for a chord form its family's own sample, then one of the
// same shape, then the first.
std::uint8_t InstrumentNumbers::fallback(std::uint8_t instrument) const {
    const std::uint8_t own = instrument_of(family_of_instrument(instrument), false);
    for (const bool same_lines : {true, false}) {
        if (!same_lines && numbers_[own] != 0) return numbers_[own];
        for (std::size_t i = 0; i < kFreeSamples; ++i) {
            const std::uint8_t other = taken_[free_sample(i)];
            if (shape_of(other) != shape_of(instrument)) continue;
            if (!same_lines || &instrument_sample_lines(other) == &instrument_sample_lines(instrument)) return free_sample(i);
        }
    }
    return free_sample(0);
}

}  // namespace quellaro
