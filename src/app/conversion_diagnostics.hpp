// The diagnostic lines of a conversion, on standard error: why a file could
// not be converted, which arguments were replaced, what the module lost and
// which track to try when the one converted holds no notes. None of them
// changes what the console shows or the exit status.
#pragma once

#include <cstdint>
#include <ostream>

#include "app/run.hpp"
#include "midi/midi_file.hpp"
#include "rows/rows.hpp"

namespace quellaro {

// Why a file did not load (`file` as the loader left it).
void report_load_failure(std::ostream& errors, const Settings& settings, const MidiFile& file,
                         const LoadResult& result);

// A file whose header announces no track.
void report_no_track(std::ostream& errors, const Settings& settings);

// A track, mode or quantizer argument that was not taken as given.
void report_replaced_track(std::ostream& errors, const Settings& settings, std::uint16_t track_count,
                           std::int32_t track_used);
void report_replaced_mode(std::ostream& errors, const Settings& settings, std::int32_t mode_used);
void report_replaced_quantizer(std::ostream& errors, const Settings& settings, std::int32_t mode,
                               const QuantizerChoice& choice);

// Rows past what a module holds, notes without a free voice, notes above 127.
void report_losses(std::ostream& errors, const RowTable& table);

// When the converted track starts no note in the module but other tracks
// hold notes: the track with the most and the command that converts it.
void report_empty_track(std::ostream& errors, const Settings& settings, const MidiFile& file,
                        std::int32_t track_used, std::int32_t mode_used, const RowTable& table);

}  // namespace quellaro
