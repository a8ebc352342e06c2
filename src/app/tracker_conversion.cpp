/*
 * Drives one conversion from bytes to finished module: the file is loaded, a plan is made from it,
 * the planned rows are packed into patterns, and the patterns become the module and its written
 * form. Settings reach the stages twice, as a PlanRequest before planning and as a NotePolicy
 * built with the finished plan. With two chips the first is arranged completely before the second,
 * which works from the record of the first one's rows. When the second ends shorter, both are
 * built again under a row limit. Title, layouts, counts and modules are taken after that last
 * arrangement.
 */
#include "app/tracker_conversion.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/module_format.hpp"
#include "app/printable_text.hpp"
#include "midi/midi_file.hpp"
#include "module/module_build.hpp"
#include "module/module_writer.hpp"
#include "module/tracker_module.hpp"
#include "rows/second_chip.hpp"
#include "song/conversion_plan.hpp"
#include "song/general_midi.hpp"
#include "song/note_feed.hpp"
#include "song/note_stream.hpp"

namespace quellaro {
namespace {

constexpr int kQuantizerPlaces = 3;

// Ticks per row, with decimals when they are not whole.
std::string quantizer_text(const TicksPerQuarter& ticks, std::uint64_t rows_per_beat) {
    // Both divisors are folded into one so the whole-number test is exact. With 480/1 ticks per
    // quarter and 4 rows per beat the scale is 4 and the text is "120"; with 100/1 and 8 rows the
    // remainder is 4, so 12.5 goes through decimal(). The scale must not be zero.
    const std::uint64_t scale = ticks.denominator * rows_per_beat;
    if (ticks.numerator % scale == 0) return std::to_string(ticks.numerator / scale);
    return decimal(static_cast<double>(ticks.numerator) / static_cast<double>(scale), kQuantizerPlaces);
}

// The first source that has a title wins: the option, then the name of the first track, then the
// input's file name. The option's text is returned as it stands, while the other two are held to
// kNameLength.
std::string title_of(const TrackerOptions& options, const SongScan& scan, std::string_view input_name) {
    if (options.title) return *options.title;
    if (!scan.tracks.empty() && !scan.tracks[0].name.empty()) return printable_ascii(scan.tracks[0].name, kNameLength);
    return file_stem(input_name, kNameLength);
}

void hint_drums(const SongPlan& plan, std::ostream& errors) {
    if (!plan.drums_untaken) return;
    report(errors, "the taken channels hold no notes but channel 10 (the drums) does: --channels 10 takes the drums");
}

// A track chosen by number that holds none of the taken notes, while another does.
void hint_busiest(const SongPlan& plan, std::string_view input_name, std::ostream& errors) {
    if (!plan.busiest_instead) return;
    // An index into plan.scan.tracks. The message also reads plan.tracks[0], so a plan that sets
    // busiest_instead must have at least one chosen track.
    const std::size_t busiest = *plan.busiest_instead;
    report(errors, "track " + std::to_string(plan.tracks[0]) + " holds none of the taken notes; track " +
                       std::to_string(busiest) + " holds the most (" +
                       std::to_string(plan.scan.tracks[busiest].taken_notes) + "): try --track " +
                       std::to_string(busiest) + ", or --auto, or --list " +
                       printable_ascii(input_name, input_name.size()) + " to see them all");
}

void warn_cut(const SongPlan& plan, const PatternPacker& packer, std::ostream& errors) {
    // The comparison guards an unsigned subtraction, which would wrap to a huge count if the
    // packer held more rows than the song needs. With 1000 song rows, 840 packed and 16 rows to a
    // bar, the message says 160 rows, about 10 bars.
    const std::uint64_t left_out = plan.song_rows > packer.rows() ? plan.song_rows - packer.rows() : 0;
    std::ostringstream message;
    message << "the song needs more than " << kMaxDistinctPatterns << " patterns or " << kMaxPlayOrder
            << " play-order entries: cut after " << packer.rows() << " rows; " << left_out << " rows (about "
            << decimal(static_cast<double>(left_out) / plan.bar_rows, 0) << " bars) were left out; a longer "
            << "--pattern-rows or fewer --rows-per-beat may fit more";
    report(errors, message.str());
}

// Gives a range of speeds when the plan changes speed along the way, with the BPM taken from the
// timed tempo; otherwise one speed, with the BPM that speed yields at the chosen rows per beat.
// The casts make the speeds print as numbers even where their type is a character-sized integer.
void say_speed(std::ostream& console, const SongPlan& plan) {
    std::ostringstream line;
    if (plan.slowest_speed != plan.fastest_speed) {
        line << static_cast<unsigned>(plan.slowest_speed) << '-' << static_cast<unsigned>(plan.fastest_speed) << " ("
             << decimal(bpm_of_tempo(plan.timed_tempo)) << " BPM, exact";
    } else {
        line << static_cast<unsigned>(plan.speed) << " (" << decimal(bpm_of_speed(plan.speed, plan.grid.rows_per_beat))
             << " BPM";
    }
    // Closes the bracket that either branch above opened, so a change to one branch must keep it
    // open.
    line << "; the file's tempo is " << decimal(bpm_of_tempo(plan.tempo)) << " BPM)";
    say_value(console, "Speed", line.str());
}

// The plan's console lines and hints, in the order the choices are made.
void say_plan(const SongPlan& plan, std::string_view input_name, std::ostream& console, std::ostream& errors) {
    say_value(console, "Track Use", plan.every_track ? "all" : track_list_text(plan.tracks));
    hint_drums(plan, errors);
    hint_busiest(plan, input_name, errors);
    say_value(console, "Rows Per Beat", plan.grid.rows_per_beat);
    say_value(console, "Quantizer", quantizer_text(plan.grid.ticks, plan.grid.rows_per_beat));
    say_speed(console, plan);
}

PlanRequest plan_request(const TrackerOptions& options) {
    PlanRequest request;
    request.track_choice = options.track_choice;
    request.tracks = options.tracks;
    request.channels = options.channels;
    request.melody_track = options.melody_track;
    request.bass_track = options.bass_track;
    request.rows_per_beat = options.rows_per_beat;
    request.speed = options.speed;
    request.tempo_rule = options.tempo;
    request.pattern_rows = options.pattern_rows;
    request.drums = options.drums.on;
    // One flag stands for three options: the plan learns that at least one is wanted, and
    // note_policy passes on which.
    request.expression = options.volumes || options.bends || options.pedal;
    request.programs = options.instruments;
    return request;
}

// Carries the per-note choices to the rows stage. It needs the finished plan as well as the
// options, because the starting speed is the one the plan settled on; layout_of writes the same
// plan.speed into the module, and the two must agree.
NotePolicy note_policy(const TrackerOptions& options, const SongPlan& plan) {
    NotePolicy policy;
    policy.volumes = options.volumes;
    policy.voices = options.voices;
    policy.chords = options.chords;
    policy.drums = options.drums;
    policy.bends = options.bends;
    policy.pedal = options.pedal;
    policy.instruments = options.instruments;
    // The cast keeps a track number's value up to 65535, the range of the file's own 16-bit track
    // count. With the option unset the policy keeps its default.
    if (options.melody_track) policy.melody_track = static_cast<std::uint16_t>(*options.melody_track);
    if (options.bass_track) policy.bass_track = static_cast<std::uint16_t>(*options.bass_track);
    policy.starting_speed = plan.speed;
    return policy;
}

// The one test for chord output: it decides both whether the first chip's layout gets ornaments
// and whether the Chords line is said, so the two cannot disagree.
bool plays_chords(const TrackerOptions& options) {
    return options.voices == VoiceRule::parts && options.chords != ChordRule::drop;
}

// The rows stage: the taken notes as rows, each handed to the module's patterns as it is made.
TrackerRows arrange_rows(const MidiFile& file, const SongPlan& plan, const NotePolicy& policy, const RowSink& sink) {
    // A new NoteFeed on each call starts from the first note again, which lets convert_tracker
    // arrange the same file a second time.
    NoteFeed notes(file, plan.tracks, plan.stream);
    return build_tracker_rows(notes, plan.grid, policy, plan.speed_changes, sink);
}

// The module's layout; with `chords`, the ornaments of the chord table its rows name.
ModuleLayout layout_of(const TrackerOptions& options, const SongPlan& plan, const TrackerRows& rows, std::string title,
                       bool chords) {
    ModuleLayout layout{plan.pattern_rows, plan.speed, std::move(title), {}, {}};
    if (chords) {
        // Ornaments are added in the table's own order, since the rows refer to chords by their
        // place in it; sorting or skipping a shape here would make rows play the wrong chord.
        for (ChordShape shape : rows.chord_table.shapes()) {
            if (options.chords == ChordRule::as_struck) {
                // As struck, a block chord is strummed once and rings on in its root.
                Strum strum = strum_of(shape, options.strum_frames());
                // Values and loop are pushed as a pair so that both lists share one index. The
                // arpeggio branch adds no loops and leaves that list empty.
                layout.ornaments.push_back(std::move(strum.values));
                layout.ornament_loops.push_back(strum.loop);
            } else {
                layout.ornaments.push_back(arpeggio_of(shape, options.strum_frames()));
            }
        }
    }
    return layout;
}

constexpr std::uint64_t kAllRows = UINT64_MAX;

// The one-chip arrangement, which is the first chip's of six voices: its
// rows into its patterns, at most `most` of them, watched for the second chip.
struct FirstChip {
    explicit FirstChip(std::size_t pattern_rows) : packer(pattern_rows) {}
    // Copying is ruled out because to_packer captures this: a copy's sink would go on feeding the
    // packer and counter of the object it was copied from. Declaring these also leaves the type
    // without a move.
    FirstChip(const FirstChip&) = delete;
    FirstChip& operator=(const FirstChip&) = delete;

    PatternPacker packer;
    TrackerRows rows;
    std::uint64_t most = kAllRows;
    std::uint64_t taken = 0;
    // Returns false to refuse a row, either at the limit or when the packer refuses it. With most
    // at 3, three rows are passed on and the fourth is refused with taken still at 3. The counter
    // rises before the packer answers, so the kept length is read from packer.rows() instead.
    const RowSink to_packer = [this](const CellRow& row) {
        if (taken == most) return false;
        ++taken;
        return packer.add(row);
    };
    // Must stay declared after to_packer: members are initialised in declaration order, and this
    // one is built from it.
    FirstChipRows watched{to_packer};
};

// Expects a newly made FirstChip, since neither the packer nor the taken count is reset here.
void arrange_first_chip(const MidiFile& file, const SongPlan& plan, const NotePolicy& policy, bool watched,
                        std::uint64_t most, FirstChip& first) {
    first.most = most;
    first.rows = arrange_rows(file, plan, policy, watched ? first.watched.sink() : first.to_packer);
    first.packer.finish();
    // Comes after finish() and passes on the length the packer ended with, which can be less than
    // the number of rows offered, so that the second chip follows what the first really kept.
    first.watched.keep(first.packer.rows());
}

// The second chip of six voices: the rows stage again, with the second
// chip's policy, over the notes the first chip's rows leave out, in step
// with them, into its own patterns.
struct SecondChip {
    explicit SecondChip(std::size_t pattern_rows) : packer(pattern_rows) {}
    PatternPacker packer;
    TrackerRows rows;
};

void arrange_second_chip(const MidiFile& file, const SongPlan& plan, const NotePolicy& policy,
                         const FirstChipRows& first, SecondChip& second) {
    // The same counter goes to in_step_sink and then to fill_to_length, so the filling carries on
    // from where the walk stopped.
    std::uint64_t handed = 0;
    const RowSink to_packer = [&second](const CellRow& row) { return second.packer.add(row); };
    const RowSink sink = in_step_sink(to_packer, first, handed);
    NoteFeed notes(file, plan.tracks, plan.stream);
    // Holds notes by reference, so the feed has to live until the walk below is over. It reads the
    // same tracks and stream as the first chip did; left_out_notes then does the choosing.
    const NoteSource all = [&notes](NoteEvent& note) { return notes.next(note); };
    second.rows = build_tracker_rows(left_out_notes(all, first, plan.grid), plan.grid, second_chip_policy(policy),
                                     plan.speed_changes, sink);
    // Belongs between the walk and finish(): it adds rows through the same sink, and they have to
    // be in before the packer is closed.
    fill_to_length(sink, first, handed);
    second.packer.finish();
}

// "piano, bass, strings"; "none" for a module of no pitched notes.
std::string families_text(const std::vector<Family>& families) {
    std::string text;
    for (Family family : families) text.append(text.empty() ? "" : ", ").append(family_name(family));
    return text.empty() ? "none" : text;
}

void say_patterns(std::ostream& console, const PatternPacker& packer) {
    std::ostringstream line;
    // A pattern played twice counts once on the left and twice on the right: the order A B A C
    // gives "3 distinct, 4 in the play order".
    line << packer.patterns().size() << " distinct, " << packer.order().size() << " in the play order";
    say_value(console, "Patterns", line.str());
}

// The set-speed effects the play order holds, and the rows where every
// effect column was taken, so that a speed came a row late.
void say_speed_changes(std::ostream& console, const PatternPacker& packer, const TrackerRows& rows) {
    std::uint64_t effects = 0;
    // Goes through the play order, not the distinct patterns, so a pattern with 2 effects that is
    // played 3 times adds 6. A cell speed of 0 means no effect.
    for (std::size_t pattern : packer.order()) {
        for (const CellRow& row : packer.patterns()[pattern]) {
            for (const Cell& cell : row.voices) effects += cell.speed != 0;
        }
    }
    std::string line = std::to_string(effects);
    if (rows.speeds_held > 0) {
        line += " (" + std::to_string(rows.speeds_held) + " rows kept the speed before: slides held every effect column)";
    }
    say_value(console, "Speed Changes", line);
}

// The counts of what the module keeps; with a second chip, the notes
// written, the chords and the drum hits count both modules, and the notes never written
// are those the second chip, which hears every note the first does not
// strike, never wrote.
void say_rows(const TrackerOptions& options, const SongPlan& plan, const TrackerRows& rows,
              const PatternPacker& packer, const ModuleLayout& layout, const PatternPacker* second,
              std::size_t second_ornaments, std::ostream& console) {
    if (second) say_value(console, "Chips", 2);
    say_value(console, "Rows", packer.rows());
    say_patterns(console, packer);
    say_speed_changes(console, packer, rows);
    // Cut notes, volume changes and bends come from the first packer's counts alone, and doubled
    // notes and held pedal from the first chip's rows, even when there is a second chip.
    const RowCounts& kept = packer.counts();
    say_value(console, "Notes Written", packer.notes_written() + (second ? second->notes_written() : 0));
    say_value(console, "Notes Cut", kept.notes_cut);
    say_value(console, "Notes Never Written", second ? second->notes_never_written() : packer.notes_never_written());
    say_value(console, "Notes Doubled", rows.notes_doubled);
    if (plays_chords(options)) {
        const std::uint64_t chords = kept.chords_written + (second ? second->counts().chords_written : 0);
        // As struck, the line names the rule: some chords' notes play alone.
        const std::string rule = options.chords == ChordRule::as_struck ? "auto: " : "";
        say_value(console, "Chords", rule + std::to_string(chords) + " as arpeggios, " +
                                         std::to_string(layout.ornaments.size() + second_ornaments) + " ornaments");
    }
    if (options.instruments) say_value(console, "Instruments", families_text(families_written(packer)));
    if (plan.stream.drums) {
        // The second chip plays hits the first dropped, which it counts among its own.
        const std::uint64_t hits = kept.drums_written + kept.drums_dropped;
        const std::uint64_t written = kept.drums_written + (second ? second->counts().drums_written : 0);
        say_value(console, "Drum Hits", std::to_string(written) + " written, " +
                                            std::to_string(hits > written ? hits - written : 0) + " dropped");
    }
    if (options.volumes) say_value(console, "Volume Changes", kept.volume_changes);
    if (options.bends) say_value(console, "Bends", kept.bends_written);
    if (options.pedal) say_value(console, "Pedal Held", rows.pedal_held);
}

}  // namespace

// The returned MidiFile holds a view of midi_bytes, not a copy, so the caller must keep those
// bytes alive for as long as it uses the file.
std::optional<MidiFile> load_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console,
                                  std::ostream& errors) {
    MidiFile file;
    const LoadResult loaded = load_midi_file_with_detail(midi_bytes, file);
    if (loaded.status != LoadStatus::ok) {
        say(console, loaded.status == LoadStatus::not_midi ? kNotMidi : kDamaged);
        // The failure report takes a whole Settings, of which just the input name is filled in
        // here.
        Settings named;
        named.input_name = std::string(input_name);
        report_load_failure(errors, named, file, loaded);
        return std::nullopt;
    }
    if (ticks_per_quarter(file.division).numerator == 0) {
        std::ostringstream message;
        message << "the file's division (" << file.division
                << ") gives no ticks per quarter note, so its notes have no place in time; the plain form "
                   "converts it without options";
        report(errors, message.str());
        return std::nullopt;
    }
    return file;
}

TrackerOutcome convert_tracker(std::string_view midi_bytes, const TrackerOptions& options, std::string_view input_name,
                               std::ostream& console, std::ostream& errors) {
    const std::optional<MidiFile> file = load_song(midi_bytes, input_name, console, errors);
    if (!file) return {};
    say_value(console, "MIDI Type", file->format);
    say_value(console, "Track Max", file->track_count);
    // A header that announces no tracks still loads, so this case is caught here, before planning.
    // The empty outcome has no module and leaves usage_error false, unlike a refusal by the plan.
    if (file->tracks.empty()) {
        say(console, kNoTrack);
        return {};
    }
    const SongPlan plan = plan_song(*file, plan_request(options));
    if (!plan.refusal.empty()) {
        report(errors, plan.refusal);
        TrackerOutcome refused;
        refused.usage_error = true;
        return refused;
    }
    say_plan(plan, input_name, console, errors);

    NotePolicy policy = note_policy(options, plan);
    // The chord table from the shapes of as many rows as the module's distinct patterns hold.
    policy.table_rows = std::uint64_t{kMaxDistinctPatterns} * plan.pattern_rows;
    const bool two_chips = options.chips == 2;
    // Held in optionals so that emplace can destroy an arrangement and build a new one in place,
    // which assignment could not do for FirstChip.
    std::optional<FirstChip> first;
    arrange_first_chip(*file, plan, policy, two_chips, kAllRows, first.emplace(plan.pattern_rows));
    std::optional<SecondChip> second;
    if (two_chips) {
        arrange_second_chip(*file, plan, policy, first->watched, second.emplace(plan.pattern_rows));
        if (second->packer.rows() < first->packer.rows()) {
            // The second chip's patterns ran out first: both chips stop where it did.
            const std::uint64_t kept = second->packer.rows();
            arrange_first_chip(*file, plan, policy, two_chips, kept, first.emplace(plan.pattern_rows));
            arrange_second_chip(*file, plan, policy, first->watched, second.emplace(plan.pattern_rows));
        }
    }
    // These references are bound after the last emplace; taken any earlier, they would dangle once
    // the first chip was rebuilt.
    const PatternPacker& packer = first->packer;
    const TrackerRows& rows = first->rows;
    const std::string title = title_of(options, plan.scan, input_name);
    const ModuleLayout layout = layout_of(options, plan, rows, title, plays_chords(options));
    // Any one of three signs is enough: the rows stage did not finish, or either chip's packer was
    // cut. The warning counts its rows from the first packer.
    const bool cut = !rows.complete || packer.cut() || (second && second->packer.cut());
    if (cut) warn_cut(plan, packer, errors);
    std::optional<ModuleLayout> second_layout;
    if (second) second_layout = layout_of(options, plan, second->rows, title, false);  // its notes play as notes
    say_rows(options, plan, rows, packer, layout, second ? &second->packer : nullptr,
             second_layout ? second_layout->ornaments.size() : 0, console);
    TrackerOutcome outcome;
    outcome.in_memory = build_module(packer, layout);
    if (second) outcome.second_chip = build_module(second->packer, *second_layout);
    constexpr std::size_t kSongNameLength = 64;
    // Both modules must be in the outcome by now, as this reads them from there, the second
    // through a pointer that is null with one chip. The name passed is the input's stem at its own
    // length limit, not the module's title.
    FormOutput output =
        form_bytes(*outcome.in_memory, options, file_stem(input_name, kSongNameLength), console, errors, outcome.second());
    // Without bytes the whole outcome is dropped, the modules in memory included, so a caller does
    // not get a module to play when none could be written.
    if (!output.bytes) return {};
    outcome.module = std::move(output.bytes);
    outcome.frames = output.frames;
    return outcome;
}

}  // namespace quellaro
