// The music check's judge of notes: each note of the taken tracks against
// the module's rows, where it is written (by name, in the chord or doubled
// into a voice), cut, carried, left out or never written, and whether each
// note's end shows in its voice.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "checks/module_voices.hpp"

namespace checks::music {

// The taken tracks' notes against the module's rows.
class NoteCheck {
public:
    NoteCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, std::vector<SongNote>& notes,
              const TrackerOptions& options, TrackerReport& report)
        : module_(module), voices_(voices), facts_(facts), notes_(notes), options_(options), report_(report), check_(report),
          chords_(plays_chords(options)), drum_voice_(std::min<std::size_t>(options.drums.voice, kVoices - 1)) {
        const std::size_t rows = module.rows.size();
        find_restrikes();
        next_event_.resize(rows);
        std::array<std::uint64_t, kVoices> next{kNever, kNever, kNever};
        for (std::size_t r = rows; r-- > 0;) {
            next_event_[r] = next;
            for (std::size_t v = 0; v < kVoices; ++v) {
                if (module.rows[r][v].note != ModuleCell::kEmpty && !restrike_[r][v]) next[v] = r;
            }
        }
        busy_before_.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t v = 0; v < kVoices; ++v) busy_before_[r] += voices.sounding_before(r, v) ? 1 : 0;
        }
        chord_change_.assign(rows + 1, false);
        for (const SongNote& note : notes) {
            auto& spans = spans_by_name_[static_cast<std::size_t>(shown_pitch(note.pitch))];
            spans.push_back({note.onset_row, std::max(note.release_row, spans.empty() ? 0 : spans.back().second)});
        }
        for (std::size_t i = 0; i < notes.size(); ++i) by_release_.push_back(i);
        std::stable_sort(by_release_.begin(), by_release_.end(),
                         [&](std::size_t a, std::size_t b) { return notes[a].release_row < notes[b].release_row; });
    }

    void run() {
        std::size_t first = 0;
        std::size_t released = 0;
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            for (; released < by_release_.size() && notes_[by_release_[released]].release_row <= r; ++released) {
                const SongNote& note = notes_[by_release_[released]];
                if (note.onset_row < r) --sounding_[static_cast<std::size_t>(shown_pitch(note.pitch))];
            }
            std::size_t last = first;
            while (last < notes_.size() && notes_[last].onset_row == r) ++sounding_[static_cast<std::size_t>(shown_pitch(notes_[last++].pitch))];
            check_row(r, first, last);
            first = last;
        }
        report_.notes_written = cells_;
        report_.notes_exact = exact_;
    }

    std::uint64_t missing() const { return missing_; }
    std::uint64_t unplayed() const { return unplayed_; }
    std::uint64_t maybe_in_chord() const { return maybe_in_chord_; }
    std::uint64_t shared_in_chord() const { return shared_in_chord_; }
    std::uint64_t unsure() const { return unsure_; }
    std::uint64_t surely_cut() const { return surely_cut_; }
    std::uint64_t maybe_cut() const { return maybe_cut_; }

private:
    // How well a voice's cell shows a note, best first.
    enum class Rank { own_end, carried_or_restruck, cut, none };

    struct Fit {
        bool end = false;
        bool cut = false;        // the end shown is a new note of another key before the note's own end
        bool maybe_cut = false;  // a new note that may have cut it, on its end's row or while its voice carries its key
        bool own = false;        // its voice shows its own end
        bool volume = false;
        bool voice = false;      // a pinned track's note in its voice, and no other there

        Rank rank() const {
            if (!end || !volume || !voice) return Rank::none;
            return own ? Rank::own_end : cut ? Rank::cut : Rank::carried_or_restruck;
        }
    };

    // The next row after `row` where voice `v` holds a note or a release.
    std::uint64_t next_event(std::uint64_t row, std::size_t v) const { return next_event_[row][v]; }

    bool is_note_at(std::uint64_t row, std::size_t v) const { return row != kNever && module_.rows[row][v].note >= 0; }

    bool voice_fits(std::size_t v, std::size_t track) const {
        const auto fits_pin = [&](const std::optional<std::size_t>& pin, std::size_t pinned_voice) {
            return !pin || ((v == pinned_voice) == (track == *pin));
        };
        return fits_pin(options_.melody_track, 0) && fits_pin(options_.bass_track, kVoices - 1);
    }

    Fit fit(std::uint64_t row, std::size_t v, const SongNote& note) const {
        const ModuleCell& cell = module_.rows[row][v];
        const std::uint64_t k = next_event(row, v);
        const std::uint64_t rows = module_.rows.size();
        Fit fit;
        fit.volume = options_.volumes ? cell.volume == start_volume(note) || cell.volume == row_end_volume(note, row)
                                      : cell.volume == 0;
        fit.voice = voice_fits(v, note.track);
        if (k < note.release_row) {
            // A new note: a cut, or the key struck again by a note its voice then carries too.
            fit.end = is_note_at(k, v);
            const bool restruck = note.shared && module_.rows[k][v].note == cell.note;
            fit.cut = fit.end && !restruck;
            fit.maybe_cut = fit.end && restruck;
        } else if (k == note.release_row || note.release_row >= rows) {
            fit.end = fit.own = true;
            fit.maybe_cut = is_note_at(k, v);
        } else {
            // Its voice sounds on for a note of its key from another track or channel.
            fit.end = k <= note.carried_until || note.carried_until >= rows;
            fit.maybe_cut = fit.end && is_note_at(k, v);
        }
        return fit;
    }

    // Voices that show a note on its own: not the chord voice, not a drum
    // alone, not a note struck again for a drum hit.
    bool shows_notes(std::uint64_t row, std::size_t v) const {
        return !(chords_ && v == kChordVoice) && voices_.kind(row, v) == ModuleVoices::Kind::tone && !restrike_[row][v];
    }

    void check_row(std::uint64_t row, std::size_t first, std::size_t last) {
        std::map<int, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> by_name;  // voices, notes
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module_.rows[row][v];
            cells_ += cell.note >= 0 ? 1 : 0;
            if (shows_notes(row, v)) by_name[cell.note].first.push_back(v);
            if (cell.note == ModuleCell::kEmpty && cell.volume != 0) check_volume_change(row, v);
            if (restrike_[row][v] && cell.volume != 0 && !facts_.levels.changes_on(row, facts_.grid)) {
                check_.fail(where(row, v) + "a note struck again for a drum, with a volume");
            }
        }
        for (std::size_t n = first; n < last; ++n) by_name[shown_pitch(notes_[n].pitch)].second.push_back(n);
        crowded_ = crowded(row, first, last);
        pending_.clear();
        carried_here_.clear();
        for (auto& [name, group] : by_name) match(row, name, group.first, group.second);
        if (chords_) {
            chord_pass(row, first, last);
        } else {
            for (std::size_t n : pending_) give_up(n);
        }
        check_unexplained(row, first, last);
    }

    // A note struck again with a drum-over sample, in a voice that sounds it,
    // for the row's drum hit; a note of its key starting there is a new note.
    void find_restrikes() {
        restrike_.resize(module_.rows.size());
        std::array<std::uint64_t, kVoices> last_new{kNever, kNever, kNever};  // the row of each voice's last new note
        std::size_t n = 0;
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            const std::size_t first = n;
            while (n < notes_.size() && notes_[n].onset_row == r) ++n;
            for (std::size_t v = 0; v < kVoices; ++v) {
                const ModuleCell& cell = module_.rows[r][v];
                // A note of its key that may take this voice (pins allowing) starting there is a new
                // note, unless other voices show every note of its key starting there.
                std::ptrdiff_t of_key = 0;
                std::ptrdiff_t fitting = 0;
                // A note that doubles a key two voices sound joins the first of them: the
                // chord voice before the bass voice, where its new cell shows the name.
                const bool chord_first = chords_ && v > kChordVoice && cell.note >= 0 &&
                                         voices_.kind(r, kChordVoice) == ModuleVoices::Kind::tone &&
                                         module_.rows[r][kChordVoice].note == cell.note && voices_.sounding_before(r, kChordVoice) &&
                                         voices_.sounding_before(r, v) && voices_.note_before(r, v) == cell.note;
                for (std::size_t m = first; m < n; ++m) {
                    if (shown_pitch(notes_[m].pitch) != cell.note) continue;
                    if (chord_first && !notes_[m].bottom && !pinned_track(notes_[m].track)) continue;
                    // A second note of one key on the row joins the first one's voice: one cell shows both.
                    of_key += doubles_earlier(m, first) ? 0 : 1;
                    const bool may_take = may_take_part(v, notes_[m], last_new[v]) || may_move_aside(m, first, n);
                    // With volumes a new note's cell is as loud as it: a drum cell of another
                    // volume strikes the voice's note again, at its channel's new level.
                    const bool as_loud = !options_.volumes || cell.volume == 0 || start_volume(notes_[m]) == cell.volume ||
                                         row_end_volume(notes_[m], r) == cell.volume;
                    fitting += voice_fits(v, notes_[m].track) && may_take && as_loud ? 1 : 0;
                }
                // The chord's cell shows its lowest note, new or not.
                std::ptrdiff_t shown_elsewhere = 0;
                for (std::size_t w = 0; w < kVoices; ++w) {
                    const bool other = w != v && !(chords_ && w == kChordVoice);
                    shown_elsewhere += other && module_.rows[r][w].note == cell.note ? 1 : 0;
                }
                // With volumes, a new note's cell has one; a restrike has none, unless the
                // channel's levels change on the row.
                const bool silent_restrike = options_.volumes && cell.volume == 0;
                const bool loud = options_.volumes && cell.volume != 0 && !facts_.levels.changes_on(r, facts_.grid);
                const bool starting = fitting > 0 && (of_key > shown_elsewhere || loud) && !silent_restrike;
                restrike_[r][v] = !(chords_ && v == kChordVoice) && voices_.kind(r, v) == ModuleVoices::Kind::tone &&
                                  drum_over_its_note(r, v) && !starting;
                if (cell.note >= 0 && !restrike_[r][v]) last_new[v] = r;
            }
        }
    }

    // Note m strikes the key of an earlier note of its row, from `first`, that
    // it joins: neither of their tracks is pinned to a voice.
    bool doubles_earlier(std::size_t m, std::size_t first) const {
        if (pinned_track(notes_[m].track)) return false;
        for (std::size_t e = first; e < m; ++e) {
            if (notes_[e].pitch == notes_[m].pitch && !pinned_track(notes_[e].track)) return true;
        }
        return false;
    }

    int start_volume(const SongNote& note) const { return facts_.levels.at_tick(note.channel, note.velocity, note.start); }
    int row_end_volume(const SongNote& note, std::uint64_t row) const {
        return facts_.levels.at_row_end(note.channel, note.velocity, row, facts_.grid);
    }

    // A volume with no note follows the controllers of the note its voice sounds.
    void check_volume_change(std::uint64_t row, std::size_t v) {
        if (chords_ && v == kChordVoice) return;  // the chord follows its loudest note's channel
        // A voice carrying notes of several channels follows the one it was written for.
        const std::vector<std::size_t>& carried = voice_notes_[v];
        if (carried.empty()) return;  // CellCheck says whether a note sounds at all
        const int shown = module_.rows[row][v].volume;
        if (std::none_of(carried.begin(), carried.end(), [&](std::size_t n) { return row_end_volume(notes_[n], row) == shown; })) {
            check_.fail(where(row, v) + "volume " + std::to_string(shown) + " where " + note_text(notes_[carried[0]].pitch) +
                        "'s channel levels give " + std::to_string(row_end_volume(notes_[carried[0]], row)));
        }
    }

    // Notes no voice showed by name: in the chord voice, heard where the
    // chord's ornament plays their pitch class; else never written.
    void chord_pass(std::uint64_t row, std::size_t first, std::size_t last) {
        const int ornament = voices_.ornament(row, kChordVoice);
        // A chord with no ornament that already plays the cell it would write holds
        // it, at most with a new volume: the notes joining it are heard or left out.
        const bool held = chords_ && voices_.kind(row, kChordVoice) == ModuleVoices::Kind::none &&
                          voices_.sounding(row, kChordVoice) && ornament == 0;
        ModuleCell cell = module_.rows[row][kChordVoice];
        if (held) cell.note = voices_.note(row, kChordVoice);
        const bool tone = voices_.kind(row, kChordVoice) == ModuleVoices::Kind::tone || held;
        const std::uint16_t classes = tone ? voices_.classes(cell.note, ornament) : 0;
        const std::vector<int> offsets = voices_.offsets(ornament);
        int loudest = 0;
        std::uint32_t maybe_volumes = 0;  // of notes the chord may hold or not: bit v for volume v
        std::bitset<quellaro::kPitchCount> names_in_chord;  // names the chord plays for a note of this row
        // A note may join the cell of another of its name on this row, which then moves into the
        // chord as loud as that cell: the volumes the row's notes of each name start with.
        std::array<std::uint32_t, quellaro::kPitchCount> name_volumes{};
        for (std::size_t m = first; m < last; ++m) {
            name_volumes[static_cast<std::size_t>(shown_pitch(notes_[m].pitch))] |= 1u << start_volume(notes_[m]);
        }
        for (std::size_t n : pending_) {
            SongNote& note = notes_[n];
            // A key struck again on its row by its own track and channel gives way to the new note.
            const bool gave_way = note.restruck && note.short_note;
            if (pinned_track(note.track) || gave_way) {
                // A chord's key struck twice still made the chord as loud as the first, played
                // or, struck again in the chord, left out by its ornament.
                const bool in_chord = ((classes >> (shown_pitch(note.pitch) % 12)) & 1u) || struck_again_in_chord(n);
                if (gave_way && in_chord) maybe_volumes |= 1u << start_volume(note);
                give_up(n);
                continue;
            }
            // A melody or bass note replaced on its row by a later one in its part, or a note of the
            // chord, as is one that found its part's voice taken on this row.
            const bool replaced = followed_in_its_part(n, first, last) && !found_its_voice_taken(n, first, last);
            const int pitch = shown_pitch(note.pitch);
            if (replaced && tone) {
                // Its part's voice may have been taken when it started: the chord may hold it,
                // played or left out by its ornament.
                changes_chord(row, note);
                maybe_volumes |= 1u << start_volume(note);
                ++maybe_in_chord_;
            }
            if (!replaced) {
                // A note that ends on its row leaves the chord on the next.
                changes_chord(row, note);
                const std::uint32_t own = 1u << start_volume(note);
                if ((name_volumes[static_cast<std::size_t>(pitch)] & ~own) != 0) {
                    maybe_volumes |= name_volumes[static_cast<std::size_t>(pitch)];
                } else {
                    loudest = std::max(loudest, start_volume(note));
                }
            }
            if (replaced) {
                note.heard = (classes >> (pitch % 12)) & 1u;
                give_up(n);
            } else if (!tone) {
                give_up(n);
            } else if ((classes >> (pitch % 12)) & 1u) {
                note.written = note.heard = true;
                note.voice = kChordVoice;
                // Another note of its name on this row may be the one the chord took, and this one
                // never written: one cell of another voice held both before the chord took it.
                shared_in_chord_ += names_in_chord[static_cast<std::size_t>(pitch)] ? 1 : 0;
                names_in_chord.set(static_cast<std::size_t>(pitch));
                exact_ += std::find(offsets.begin(), offsets.end(), pitch - cell.note) != offsets.end() ? 1 : 0;
                settle_in_chord(row, note);
            } else {
                ++missing_;
                ++unplayed_;  // the chord's ornament leaves it out
                note.left_out = true;
            }
        }
        // A note another voice carries by name may have sounded in the chord first: the
        // melody took its key from the chord voice on this row. Ending on this row, it
        // leaves the chord on the next, as any chord note does.
        for (std::size_t n : carried_here_) {
            const SongNote& note = notes_[n];
            const bool played = (classes >> (shown_pitch(note.pitch) % 12)) & 1u;
            if (!tone) continue;
            // Or the chord took it, even a melody or bass note whose part's voice was busy: played
            // or left out by the ornament, it makes the chord as loud as it and writes it here.
            ++maybe_in_chord_;
            maybe_volumes |= 1u << start_volume(note);
            swapped_with_its_name(n, first, last, played, maybe_volumes);
            changes_chord(row, note);
        }
        if (held) {
            check_held_chord(row, cell, loudest, maybe_volumes);
        } else if (tone) {
            check_chord_cell(row, cell, ornament, loudest, maybe_volumes);
        }
    }

    // A held chord's volume, where one is written, is its loudest new note's.
    void check_held_chord(std::uint64_t row, const ModuleCell& cell, int loudest, std::uint32_t maybe_volumes) {
        const bool maybe = cell.volume > loudest && ((maybe_volumes >> cell.volume) & 1u);
        const bool follows = facts_.levels.changes_on(row, facts_.grid);
        if (cell.volume != 0 && cell.volume != loudest && !maybe && !follows) {
            check_.fail(where(row, kChordVoice) + "a held chord with volume " + std::to_string(cell.volume) + ", not " +
                        std::to_string(loudest));
        }
    }

    // The chord may have taken a note of carried note n's name that a voice showed on
    // the row, and left n to that voice: the chord may be as loud as it, and where
    // the chord plays that name its end may change the chord too.
    void swapped_with_its_name(std::size_t n, std::size_t first, std::size_t last, bool played,
                               std::uint32_t& maybe_volumes) {
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& other = notes_[m];
            const bool same_name = shown_pitch(other.pitch) == shown_pitch(notes_[n].pitch);
            if (m == n || !other.written || other.voice == kChordVoice || !same_name) continue;
            // Played or left out by the ornament, even a melody or bass note the chord held already.
            maybe_volumes |= 1u << start_volume(other);
            if (played) may_change_at_end(other);
        }
    }

    // A later note of the row's chord notes strikes the key of note n again for its track and channel.
    bool struck_again_in_chord(std::size_t n) const {
        const SongNote& note = notes_[n];
        return std::any_of(pending_.begin(), pending_.end(), [&](std::size_t m) {
            const SongNote& other = notes_[m];
            return m != n && other.start >= note.end && other.pitch == note.pitch && other.track == note.track &&
                   other.channel == note.channel && !(other.restruck && other.short_note) && !pinned_track(other.track);
        });
    }

    // With chords as arpeggios only the highest note takes the melody voice
    // and only the lowest the bass voice, unless its track is pinned or it
    // joins (or strikes again) a note of its key that the voice's last new
    // note, on row `last_new`, may be.
    // With volumes, a note striking its own again, or joining a sounding note of
    // its key, may take that voice, where the cell's volume shows the strike.
    bool may_take_part(std::size_t v, const SongNote& note, std::uint64_t last_new) const {
        if (!chords_ || pinned_track(note.track) || joins_last_new(note, last_new)) return true;
        if (options_.volumes && (note.restrikes || note.unison)) return true;
        return v == 0 ? note.top : v == kVoices - 1 ? note.bottom : true;
    }

    // A later note of note m's row takes its part from it: it may then move to any free voice.
    bool may_move_aside(std::size_t m, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[m];
        for (std::size_t k = first; k < last; ++k) {
            const SongNote& later = notes_[k];
            if (later.start > note.start && ((note.top && later.pitch > note.pitch) || (note.bottom && later.pitch < note.pitch))) return true;
        }
        return false;
    }

    bool joins_last_new(const SongNote& note, std::uint64_t last_new) const {
        if (last_new == kNever) return false;
        auto other = std::partition_point(notes_.begin(), notes_.end(), [last_new](const SongNote& n) { return n.onset_row < last_new; });
        for (; other != notes_.end() && other->onset_row == last_new; ++other) {
            if (other->pitch == note.pitch && other->start < note.start && other->end >= note.start) return true;
        }
        return false;
    }

    bool pinned_track(std::size_t track) const { return options_.melody_track == track || options_.bass_track == track; }

    // The chord is written again on the row where one of its notes ends.
    void settle_in_chord(std::uint64_t row, const SongNote& note) {
        if (note.release_row >= module_.rows.size()) return;
        ++report_.ends_due;
        const bool marked = voices_.kind(note.release_row, kChordVoice) != ModuleVoices::Kind::none || sounds_on(note) ||
                            left_out_at_its_end(note);
        report_.ends_marked += marked ? 1 : 0;
        if (!marked && !note.short_note) {
            check_.fail(where(row, kChordVoice) + note_text(note.pitch) + " of the chord should end on row " +
                        std::to_string(note.release_row) + ", where its voice shows nothing");
        }
    }

    // A later cell's ornament no longer plays it: its end changes nothing heard.
    bool left_out_at_its_end(const SongNote& note) const {
        const std::uint64_t row = note.release_row;
        return voices_.sounding(row, kChordVoice) &&
               !((voices_.classes(voices_.note(row, kChordVoice), voices_.ornament(row, kChordVoice)) >> (note.pitch % 12)) & 1u);
    }

    // Another note of its pitch class sounds past its end while the chord sounds:
    // the ornament plays a class in one octave, or leaves it out, so its end
    // changes nothing.
    bool sounds_on(const SongNote& note) const {
        const std::uint64_t row = note.release_row;
        bool another = false;
        for (std::size_t name = static_cast<std::size_t>(note.pitch % 12); name < spans_by_name_.size() && !another; name += 12) {
            const auto& spans = spans_by_name_[name];
            const auto after = std::partition_point(spans.begin(), spans.end(), [row](const auto& span) { return span.first <= row; });
            another = after != spans.begin() && (after - 1)->second > row;
        }
        return another && voices_.sounding(row, kChordVoice);
    }

    // The chord's cell stands where its notes change or a drum strikes it,
    // plays only notes that sound, and is as loud as its loudest new note; each
    // note it may hold or not may be that one, if louder than the rest.
    void check_chord_cell(std::uint64_t row, const ModuleCell& cell, int ornament, int loudest, std::uint32_t maybe_volumes) {
        const bool drum = is_drum_over(cell.sample) && facts_.drum_on(row) && drum_voice_ == kChordVoice;
        if (!chord_change_[row] && !drum) {
            ++report_.false_cells;
            check_.fail(where(row, kChordVoice) + "a chord of " + note_text(cell.note) + " where none of its notes starts or ends");
        }
        std::uint16_t sounding = 0;
        for (std::size_t pitch = 0; pitch < sounding_.size(); ++pitch) sounding |= sounding_[pitch] > 0 ? 1u << (pitch % 12) : 0u;
        if (sounding_[static_cast<std::size_t>(cell.note)] == 0 || (voices_.classes(cell.note, ornament) & ~sounding) != 0) {
            check_.fail(where(row, kChordVoice) + "a chord of " + note_text(cell.note) + " with ornament " +
                        std::to_string(ornament) + " plays a note that does not sound");
        }
        const bool follows = cell.volume != 0 && facts_.levels.changes_on(row, facts_.grid);
        const int expected = options_.volumes ? loudest : 0;
        const bool maybe = cell.volume > loudest && ((maybe_volumes >> cell.volume) & 1u);
        if (cell.volume != expected && !(options_.volumes && (follows || maybe))) {
            check_.fail(where(row, kChordVoice) + "a chord with volume " + std::to_string(cell.volume) + ", not " + std::to_string(expected));
        }
    }

    // A note without a cell of its own, neither carried nor in the chord.
    void give_up(std::size_t n) {
        ++missing_;
        const SongNote& note = notes_[n];
        const bool gave_way_to_itself = note.restruck && note.release_row == note.onset_row + 1;
        if (!crowded_ && !gave_way_to_itself) unexplained_.push_back(n);
    }

    // More keys want voices on this row than are free: only then does a new
    // note give way on its own row. Pins keep other notes out of their voice;
    // the chord voice takes every note the others do not.
    bool crowded(std::uint64_t row, std::size_t first, std::size_t last) const {
        if (options_.melody_track || options_.bass_track) return true;
        if (chords_) return false;
        std::array<bool, quellaro::kPitchCount> keys{};
        std::size_t wanted = busy_before_[row];
        for (std::size_t n = first; n < last && wanted <= kVoices; ++n) {
            wanted += keys[static_cast<std::size_t>(notes_[n].pitch)] ? 0 : 1;
            keys[static_cast<std::size_t>(notes_[n].pitch)] = true;
        }
        return wanted > kVoices;
    }

    // Pairs the voices showing one name on a row with the notes of that name
    // starting there, so that every voice shows its note's end and volume.
    void match(std::uint64_t row, int name, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes) {
        if (voices.size() > notes.size()) {
            report_.false_cells += voices.size() - notes.size();
            check_.fail("row " + std::to_string(row) + ": " + std::to_string(voices.size() - notes.size()) + " cell(s) of " +
                        note_text(name) + " where no such note starts");
        }
        std::vector<std::size_t> voice_of(notes.size(), kVoices);
        std::vector<std::size_t> note_of(voices.size(), notes.size());
        for (std::size_t c = 0; c < voices.size(); ++c) {
            std::vector<bool> seen(notes.size(), false);
            augment(row, voices, notes, c, seen, voice_of, note_of);
        }
        for (std::size_t c = 0; c < voices.size(); ++c) {
            for (std::size_t n = notes.size(); n-- > 0 && note_of[c] == notes.size();) {
                if (voice_of[n] == kVoices) {
                    voice_of[n] = c;
                    note_of[c] = n;
                }
            }
            if (note_of[c] < notes.size()) settle(row, voices[c], notes_[notes[note_of[c]]]);
        }
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // A note not written stands in a voice that sounds its key on this row for another.
            notes_[notes[i]].heard = !voices.empty();
            if (voice_of[i] != kVoices) continue;
            if (carried(row, voices, notes, note_of, notes[i])) {
                ++missing_;
                ++exact_;
                carried_here_.push_back(notes[i]);
            } else {
                pending_.push_back(notes[i]);
            }
        }
    }

    // A note without a cell may be carried by a voice that sounds its key,
    // which then shows its end.
    bool carried(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 const std::vector<std::size_t>& note_of, std::size_t n) {
        SongNote& note = notes_[n];
        for (std::size_t c = 0; c < voices.size(); ++c) {
            if (note_of[c] >= notes.size() || notes_[notes[note_of[c]]].pitch != note.pitch) continue;
            if (note.voice == kVoices) note.voice = voices[c];
            const Fit f = fit(row, voices[c], note);
            if (f.end && f.voice) {  // a voice pinned to another track carries none of its notes
                voice_notes_[voices[c]].push_back(n);
                if (f.cut) may_go_on_in_chord(next_event(row, voices[c]), note);
                return true;
            }
        }
        if (note.voice == kVoices && !voices.empty()) note.voice = voices[0];
        return false;
    }

    // By part a later note of the row that is higher (or lower) takes the
    // melody (or bass) voice from one written there on this row.
    bool followed_in_its_part(std::size_t n, std::size_t first, std::size_t last) const {
        if (options_.voices != quellaro::VoiceRule::parts) return false;
        const SongNote& note = notes_[n];
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& later = notes_[m];
            if (later.start <= note.start || !later.written) continue;
            if (chords_ && !(later.voice == 0 ? note.top : note.bottom)) continue;  // an inner note joins the chord
            if (!voice_fits(later.voice, note.track)) continue;  // a pin kept it out of that voice
            if ((later.voice == 0 && later.pitch > note.pitch) || (later.voice == kVoices - 1 && later.pitch < note.pitch)) return true;
        }
        return false;
    }

    // A melody (or bass) note struck after another of its part was written and
    // ended on this row: that voice is not free again until the next row. Of the
    // key of the latest note shown there, it joins that note's cell instead.
    bool found_its_voice_taken(std::size_t n, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[n];
        if (!note.top && !note.bottom) return false;
        const std::size_t part_voice = note.top ? 0 : kVoices - 1;
        const SongNote* latest = nullptr;
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& earlier = notes_[m];
            // Replaced there later on the row, it still took the voice.
            const bool replaced = (note.top ? earlier.top : earlier.bottom) && followed_in_its_part(m, first, last);
            const bool shown = (earlier.written && earlier.voice == part_voice) ||
                               module_.rows[note.onset_row][part_voice].note == shown_pitch(earlier.pitch) || replaced;
            if (shown && earlier.start < note.start && (!latest || earlier.start >= latest->start)) latest = &earlier;
        }
        // One still sounding holds the voice as the part's note, which a new one takes from it.
        return latest && latest->end <= note.start && latest->pitch != note.pitch;
    }

    // A note folded into the module's octaves that starts on the row of a
    // written note of the same name: the cell may be either's.
    bool folded_beside_its_name(std::size_t n, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[n];
        if (shown_pitch(note.pitch) == note.pitch) return false;
        for (std::size_t m = first; m < last; ++m) {
            if (m != n && notes_[m].written && shown_pitch(notes_[m].pitch) == shown_pitch(note.pitch)) return true;
        }
        return false;
    }

    void check_unexplained(std::uint64_t row, std::size_t first, std::size_t last) {
        for (std::size_t n : unexplained_) {
            if (followed_in_its_part(n, first, last) || folded_beside_its_name(n, first, last)) continue;
            const SongNote& note = notes_[n];
            check_.fail("row " + std::to_string(row) + ": " + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                        " channel " + std::to_string(note.channel + 1) + ", with voices to spare, is not written" +
                        (note.voice == kVoices ? std::string()
                                               : " and the voice of its key ends before row " + std::to_string(note.release_row)));
        }
        unexplained_.clear();
    }

    bool augment(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 std::size_t c, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                 std::vector<std::size_t>& note_of) const {
        // A note whose own end the voice shows comes before one it carries
        // on or shows cut; of two alike, the later struck the key last.
        // A note of the cell's own octave comes before one folded into it.
        const int name = module_.rows[row][voices[c]].note;
        for (const Rank rank : {Rank::own_end, Rank::carried_or_restruck, Rank::cut}) {
            for (const bool folded : {false, true}) {
                for (std::size_t n = notes.size(); n-- > 0;) {
                    const SongNote& note = notes_[notes[n]];
                    if (seen[n] || (note.pitch != name) != folded || fit(row, voices[c], note).rank() != rank) continue;
                    seen[n] = true;
                    if (voice_of[n] == kVoices || augment(row, voices, notes, voice_of[n], seen, voice_of, note_of)) {
                        voice_of[n] = c;
                        note_of[c] = n;
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Counts the written note's end and reports what it does not show.
    void settle(std::uint64_t row, std::size_t v, SongNote& note) {
        note.written = true;
        note.voice = v;
        ++exact_;
        voice_notes_[v] = {static_cast<std::size_t>(&note - notes_.data())};
        const Fit f = fit(row, v, note);
        const std::uint64_t k = next_event(row, v);
        note.cut = f.cut;
        note.passed_on = f.end && !f.cut && k < note.release_row;
        surely_cut_ += f.cut ? 1 : 0;
        maybe_cut_ += f.maybe_cut ? 1 : 0;
        const std::uint64_t end_row = f.cut ? k : note.release_row;
        if (f.cut) may_go_on_in_chord(k, note);
        if (note.passed_on) may_go_on_in_chord(first_other_cell(k, v, module_.rows[row][v].note, note.release_row), note);
        if (end_row < module_.rows.size()) {
            ++report_.ends_due;
            report_.ends_marked += f.end && !f.cut ? 1 : 0;
        }
        const bool unsure = may_be_restrike(row, v);
        unsure_ += unsure ? 1 : 0;
        if (!f.end && !unsure) {
            check_.fail(where(row, v) + note_text(note.pitch) + " should end on row " + std::to_string(note.release_row) +
                        (note.carried_until > note.release_row ? " (or up to " + std::to_string(note.carried_until) + ")" : "") +
                        (k == kNever ? std::string(", its voice shows nothing after it")
                                     : ", its voice shows " + note_text(module_.rows[k][v].note) + " on row " + std::to_string(k)));
        }
        if (!f.volume) {
            check_.fail(where(row, v) + note_text(note.pitch) + " of velocity " + std::to_string(note.velocity) +
                        " with volume " + std::to_string(module_.rows[row][v].volume) + ", not " +
                        std::to_string(options_.volumes ? start_volume(note) : 0));
        }
        if (!f.voice) {
            check_.fail(where(row, v) + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                        " against the voices pinned by --melody and --bass");
        }
    }

    // Without volumes a drum-over cell of the name its voice sounds already may
    // strike that note again, for a folded note of another key, rather than
    // start the note matched to it, which may then be never written.
    bool may_be_restrike(std::uint64_t row, std::size_t v) const { return !options_.volumes && drum_over_its_note(row, v); }

    // A drum-over cell of the drum voice, on a hit's row, of the name the voice sounds already.
    bool drum_over_its_note(std::uint64_t row, std::size_t v) const {
        const ModuleCell& cell = module_.rows[row][v];
        return v == drum_voice_ && facts_.drum_on(row) && is_drum_over(cell.sample) && voices_.sounding_before(row, v) &&
               voices_.note_before(row, v) == cell.note;
    }

    // The first row from row k, before `end`, where voice v shows a note other
    // than `name`; kNever if none.
    std::uint64_t first_other_cell(std::uint64_t k, std::size_t v, int name, std::uint64_t end) const {
        for (; k < end && k < module_.rows.size(); k = next_event(k, v)) {
            if (module_.rows[k][v].note != name) return is_note_at(k, v) ? k : kNever;
        }
        return kNever;
    }

    // A note of the chord on `row`: the chord is written there, and may be again where the note ends.
    void changes_chord(std::uint64_t row, const SongNote& note) {
        chord_change_[row] = true;
        may_change_at_end(note);
    }

    void may_change_at_end(const SongNote& note) {
        chord_change_[std::min<std::size_t>(note.release_row, chord_change_.size() - 1)] = true;
    }

    // A note cut on row k may have moved into the chord sounding there, played
    // by its ornament or left out: its end may then change the chord.
    void may_go_on_in_chord(std::uint64_t k, const SongNote& note) {
        if (!chords_ || k >= module_.rows.size() || note.release_row <= k) return;
        if (voices_.kind(k, kChordVoice) == ModuleVoices::Kind::tone) may_change_at_end(note);
    }

    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

    static constexpr std::size_t kChordVoice = 1;

    const ModuleText& module_;
    const ModuleVoices& voices_;
    const RowFacts& facts_;
    std::vector<SongNote>& notes_;
    const TrackerOptions& options_;
    TrackerReport& report_;
    Check check_;
    bool chords_;
    std::size_t drum_voice_;
    std::vector<std::array<bool, kVoices>> restrike_;
    std::vector<bool> chord_change_;        // rows where a note of the chord starts or ends
    std::vector<std::size_t> by_release_;   // notes by release row
    // Of each name, by onset: the onset row and the latest release up to that note.
    std::array<std::vector<std::pair<std::uint64_t, std::uint64_t>>, quellaro::kPitchCount> spans_by_name_;
    std::array<std::uint32_t, quellaro::kPitchCount> sounding_{};  // notes of each name sounding on the current row
    std::array<std::vector<std::size_t>, kVoices> voice_notes_;  // the notes each voice was last written for or carries
    std::vector<std::size_t> pending_;      // the current row's notes no voice shows by name nor carries
    std::vector<std::size_t> carried_here_;  // the current row's notes a voice carries by name
    std::uint64_t exact_ = 0;
    std::uint64_t unplayed_ = 0;
    std::uint64_t maybe_in_chord_ = 0;  // of the missing, notes the chord may have taken
    std::uint64_t shared_in_chord_ = 0;  // of the written, notes in the chord beside another of their name on their row
    std::uint64_t unsure_ = 0;  // of the written, notes matched to a cell that may strike another again
    std::vector<std::array<std::uint64_t, kVoices>> next_event_;
    std::vector<std::size_t> busy_before_;  // voices sounding a note as each row starts
    bool crowded_ = false;                 // of the row being checked
    std::vector<std::size_t> unexplained_;  // its notes neither written nor carried
    std::uint64_t cells_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t surely_cut_ = 0;
    std::uint64_t maybe_cut_ = 0;
};

}  // namespace checks::music
