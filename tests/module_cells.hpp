// Cells for the tests that build small modules by hand.
#pragma once

#include <cstdint>

#include "module/module.hpp"

namespace module_cells {

using quellaro::module::Cell;

inline Cell cell(std::uint8_t note, std::uint8_t sample, std::uint8_t volume, std::uint8_t envelope = 0,
                 std::uint8_t ornament = 0) {
    Cell c;
    c.note = note;
    c.sample = sample;
    c.volume = volume;
    c.envelope = envelope;
    c.ornament = ornament;
    return c;
}

// `c` with the effect `number`, its delay and its parameter.
inline Cell with_command(Cell c, std::uint8_t number, std::uint8_t delay, std::uint8_t parameter) {
    c.command = number;
    c.delay = delay;
    c.parameter = parameter;
    return c;
}

}  // namespace module_cells
