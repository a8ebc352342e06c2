// A small reader of binary .pt3 modules, for the tests: the header, the play
// order, the samples and ornaments, and each pattern's channel streams
// decoded back into what each row sets. Every byte is read through one
// bounds-checked cursor; a file it cannot follow comes back as an error.
// `played_rows` gives what a module plays row by row, from either form, so
// that the text module and the .pt3 made from it can be compared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/module.hpp"

namespace checks {

// What one channel's event sets on its row; unset fields are 0 (-1 where 0 is a value).
struct Pt3Event {
    std::uint8_t note = quellaro::module::Cell::kNone;  // a note, kNone or kRelease
    int sample = 0;
    int ornament = -1;
    int volume = 0;
    int envelope = 0;  // 1-14 a shape, 15 off
    std::uint16_t envelope_period = 0;
    int noise = -1;    // the chip's noise base
    std::uint8_t command = 0;  // as the text names it: 1 and 2 slides, 3 glide, 9 and A envelope slides, B speed
    std::uint8_t delay = 0;
    std::uint8_t parameter = 0;
};

using Pt3Row = std::array<std::optional<Pt3Event>, quellaro::module::kVoices>;

struct Pt3Module {
    std::string header;  // the first 30 bytes
    std::string title;
    std::string author;
    std::uint8_t note_table = 0;
    std::uint8_t speed = 0;
    std::vector<std::uint8_t> order;  // stored pattern numbers
    std::size_t loop = 0;
    std::vector<std::vector<Pt3Row>> patterns;  // by stored number
    std::array<std::optional<quellaro::module::Sample>, quellaro::module::kSampleSlots> samples{};
    std::array<std::optional<quellaro::module::Ornament>, quellaro::module::kOrnamentSlots> ornaments{};
};

// The module in `bytes`; nullopt, with `error` saying where, when it cannot be read.
std::optional<Pt3Module> read_pt3(std::string_view bytes, std::string& error);

// One channel's settings in force after a row, and what the row strikes.
struct PlayedCell {
    std::uint8_t note = quellaro::module::Cell::kNone;
    int sample = 1;
    int ornament = 0;
    int volume = 15;
    bool envelope = false;
    std::uint8_t command = 0;
    std::uint8_t delay = 0;
    std::uint8_t parameter = 0;

    friend bool operator==(const PlayedCell& a, const PlayedCell& b) {
        return a.note == b.note && a.sample == b.sample && a.ornament == b.ornament && a.volume == b.volume &&
               a.envelope == b.envelope && a.command == b.command && a.delay == b.delay && a.parameter == b.parameter;
    }
};

struct PlayedRow {
    int noise = 0;
    std::array<PlayedCell, quellaro::module::kVoices> voices{};

    friend bool operator==(const PlayedRow& a, const PlayedRow& b) { return a.noise == b.noise && a.voices == b.voices; }
};

// Every row of one pass through the play order.
std::vector<PlayedRow> played_rows(const quellaro::module::Module& module);
std::vector<PlayedRow> played_rows(const Pt3Module& module);

}  // namespace checks
