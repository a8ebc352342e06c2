// measure_music [--voices lowest|parts] [--busiest] [--chips 2] FILE...:
// converts each file as `quellaro --auto` does (with the options given) and
// prints, one table line a file, how much of the song its module plays: its
// notes, melody and bass, the harmony heard (inner notes whose pitch class
// some voice sounds on their onset row), notes at their own pitch, the
// chords played as arpeggios, the drum hits and the instrument families
// written. With --chips 2 the table is of the six voices of both modules,
// beside the first module's melody and bass alone.
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checks/six_voices.hpp"
#include "checks/tracker_checks.hpp"

namespace {

// The share of `whole` that `part` makes, as table text: 2 of 3 gives "66.7 %". One decimal is
// kept, so 9999 of 10000 prints as "100.0 %", which is no proof that nothing was lost.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    // A song without drums or without inner notes has nothing to take a share of; the dash stands
    // for that and avoids dividing by zero.
    if (whole == 0) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(part) / static_cast<double>(whole) << " %";
    return text.str();
}

// Cuts at the last slash of either kind, so "songs/old\a.mid" gives "a.mid". A path without one
// comes back whole, and one that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The speed, the tempo it plays at its grid, and the file's tempo; the
// console's line where the speeds alternate.
std::string speed_text(const checks::TrackerReport& report) {
    // The text up to the semicolon is kept, or the whole line when it has none. The parenthesis
    // added after the rows per beat has to match one opened in the kept part.
    if (report.speed_line.find("exact") != std::string::npos) {
        return report.speed_line.substr(0, report.speed_line.find(';')) + " at " + std::to_string(report.rows_per_beat) +
               " rows/beat)";
    }
    std::ostringstream text;
    // Speed 6 at 4 rows a beat gives 3000 / 24 = 125.0 BPM. The file's tempo is in microseconds a
    // quarter note, so 500000 gives 120.0 BPM; the two side by side show how far the module's grid
    // is off.
    text << std::fixed << std::setprecision(1) << report.speed << " at " << report.rows_per_beat
         << " rows/beat = " << 3000.0 / (report.speed * static_cast<double>(report.rows_per_beat)) << " BPM, file "
         << 60e6 / report.tempo << " BPM";
    return text.str();
}

// Sums counts, not percentages, so the last table line weighs songs by their notes: 1 of 2 and 9
// of 10 make 10 of 12, 83.3 %, not the mean of 50 and 90. A counter newly shown by print_counts
// must be added here too, or the last line misses it.
void add(checks::TrackerReport& total, const checks::TrackerReport& report) {
    total.notes_taken += report.notes_taken;
    total.notes_doubled += report.notes_doubled;
    total.notes_written += report.notes_written;
    total.melody_notes += report.melody_notes;
    total.melody_written += report.melody_written;
    total.melody_follows += report.melody_follows;
    total.melody_same_voice += report.melody_same_voice;
    total.bass_notes += report.bass_notes;
    total.bass_written += report.bass_written;
    total.bass_follows += report.bass_follows;
    total.bass_same_voice += report.bass_same_voice;
    total.false_cells += report.false_cells;
    total.ends_due += report.ends_due;
    total.ends_marked += report.ends_marked;
    total.inner_notes += report.inner_notes;
    total.inner_heard += report.inner_heard;
    total.notes_exact += report.notes_exact;
    total.chords += report.chords;
    // A sum over modules: an arpeggio shape that two songs share counts twice.
    total.ornaments += report.ornaments;
    total.drum_hits += report.drum_hits;
    total.drums_written += report.drums_written;
}

// Writes the first fourteen cells of a line and leaves it open, without a closing bar or line end;
// main adds the last four, filled for a song and empty for the total.
void print_counts(const std::string& name, const checks::TrackerReport& report) {
    // The two "in its voice" shares are taken of the notes that follow another of their line, not
    // of the line's notes: a melody of six notes has five that can keep or leave a voice.
    std::cout << "| " << name << " | " << report.tracks << " | " << report.notes_written << '/' << report.notes_taken
              << " (" << percent(report.notes_written, report.notes_taken) << ") | " << report.notes_doubled << " | "
              << percent(report.melody_written, report.melody_notes) << " | "
              << percent(report.bass_written, report.bass_notes) << " | " << report.false_cells << " | "
              << percent(report.ends_marked, report.ends_due) << " | "
              << percent(report.melody_same_voice, report.melody_follows) << " | "
              << percent(report.bass_same_voice, report.bass_follows) << " | "
              << percent(report.inner_heard, report.inner_notes) << " | "
              << percent(report.notes_exact, report.notes_taken) << " | " << report.chords << " / " << report.ornaments
              << " | " << report.drums_written << '/' << report.drum_hits << " (" << percent(report.drums_written, report.drum_hits)
              << ")";
}

// What the command line asks for: options not named keep the defaults of TrackerOptions, and files
// stay in the order given. A file named twice is measured twice and counts twice in the total.
struct Arguments {
    quellaro::TrackerOptions options;
    std::vector<std::string> files;
};

// An empty result means a usage error, which main answers with the usage line. Options may stand
// before, between or after the files.
std::optional<Arguments> read_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--busiest") {
            arguments.options.track_choice = quellaro::TrackChoice::busiest;
        } else if (arg == "--voices" && i + 1 < argc && (std::strcmp(argv[i + 1], "lowest") == 0 || std::strcmp(argv[i + 1], "parts") == 0)) {
            // The condition has already looked ahead and let through just the two known words, so
            // what is not "lowest" here is "parts". The step of `i` takes the word, which would
            // otherwise be read as a file name.
            arguments.options.voices = std::strcmp(argv[++i], "lowest") == 0 ? quellaro::VoiceRule::lowest : quellaro::VoiceRule::parts;
        } else if (arg == "--chips" && i + 1 < argc && std::strcmp(argv[i + 1], "2") == 0) {
            arguments.options.chips = 2;
            ++i;
        } else if (arg.rfind("--", 0) == 0) {
            // Besides unknown options this catches `--voices` and `--chips` whose value is absent
            // or not accepted, since their own branches did not match: `--chips 1` ends here.
            return std::nullopt;
        } else {
            // A single dash does not make an option: "-x" is taken as a file name.
            arguments.files.push_back(arg);
        }
    }
    if (arguments.files.empty()) return std::nullopt;
    return arguments;
}

// The first module's counts go through the overload for TrackerReport, so the last two percentages
// of the total line come from sums as well.
void add(checks::SixVoiceReport& total, const checks::SixVoiceReport& report) {
    add(total.first, report.first);
    total.notes += report.notes;
    total.notes_written += report.notes_written;
    total.melody_notes += report.melody_notes;
    total.melody_written += report.melody_written;
    total.bass_notes += report.bass_notes;
    total.bass_written += report.bass_written;
    total.inner_notes += report.inner_notes;
    total.inner_heard += report.inner_heard;
    total.false_cells += report.false_cells;
    total.drum_rows += report.drum_rows;
    total.drum_rows_heard += report.drum_rows_heard;
}

// Writes a whole line, its end included. The false cells of the first module and those in the
// outer report are separate counts, so they are added; the first module's melody and bass are
// measured against its own note counts.
void print_six(const std::string& name, const checks::SixVoiceReport& report) {
    std::cout << "| " << name << " | " << report.notes_written << '/' << report.notes << " ("
              << percent(report.notes_written, report.notes) << ") | " << percent(report.melody_written, report.melody_notes)
              << " | " << percent(report.bass_written, report.bass_notes) << " | "
              << percent(report.inner_heard, report.inner_notes) << " | "
              << report.first.false_cells + report.false_cells << " | " << report.drum_rows_heard << '/'
              << report.drum_rows << " (" << percent(report.drum_rows_heard, report.drum_rows) << ") | "
              << percent(report.first.melody_written, report.first.melody_notes) << " | "
              << percent(report.first.bass_written, report.first.bass_notes) << " | "
              << report.first.problems.size() + report.problems.size() << " |\n";
}

// The table goes to standard output and the broken promises to the error stream, so the table can
// be redirected by itself.
int measure_six_voices(const Arguments& arguments) {
    std::cout << "| file | notes written | melody | bass | harmony heard | false cells | drum rows heard | "
                 "first module: melody | first module: bass | broken promises |\n"
                 "|---|---|---|---|---|---|---|---|---|---|\n";
    checks::SixVoiceReport total;
    int status = 0;
    for (const std::string& path : arguments.files) {
        // Binary mode matters where text mode would alter line-end bytes within a MIDI file.
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as the
        // declaration of a function.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const checks::SixVoiceReport report = checks::check_six_voices(bytes, arguments.options);
        if (!report.converted) {
            // A short line marks the song; its counts stay out of the total and the exit status is
            // left as it was.
            std::cout << "| " << base_name(path) << " | not converted |\n";
            continue;
        }
        print_six(base_name(path), report);
        for (const std::string& problem : report.first.problems) std::cerr << path << ": " << problem << '\n';
        for (const std::string& problem : report.problems) std::cerr << path << ": " << problem << '\n';
        // Once a song has broken a promise the status stays 1, whatever later songs do.
        status = report.problems.empty() && report.first.problems.empty() ? status : 1;
        add(total, report);
    }
    print_six("all", total);
    return status;
}

}  // namespace

// Exits with 2 on a usage error, 1 when a converted song broke a promise and 0 otherwise.
int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = read_arguments(argc, argv);
    if (!arguments) {
        std::cerr << "usage: measure_music [--voices lowest|parts] [--busiest] [--chips 2] FILE...\n";
        return 2;
    }
    // Two modules are checked by another function and have other columns, so this path prints its
    // own header and total.
    if (arguments->options.chips == 2) return measure_six_voices(*arguments);
    std::cout << "| file | tracks | notes written/taken | doubled | melody | bass | false cells | ends marked | "
                 "melody in its voice | bass in its voice | harmony heard | exact pitch | chords / ornaments | "
                 "drum hits written | speed | fits | broken promises | instruments |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    checks::TrackerReport total;
    int status = 0;
    for (const std::string& path : arguments->files) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const checks::TrackerReport report = checks::check_tracker_conversion(bytes, arguments->options);
        if (!report.converted) {
            std::cout << "| " << base_name(path) << " | not converted |\n";
            continue;
        }
        print_counts(base_name(path), report);
        // Completes the line print_counts left open. "Fits" is "no" when the module does not hold
        // the whole song, as when its play order fills up first.
        std::cout << " | " << speed_text(report) << " | " << (report.whole_song ? "yes" : "no") << " | "
                  << report.problems.size() << " | " << report.instruments << " |\n";
        for (const std::string& problem : report.problems) std::cerr << path << ": " << problem << '\n';
        status = report.problems.empty() ? status : 1;
        add(total, report);
    }
    print_counts("all", total);
    // Speed, fit, broken promises and instruments have no total here: five bars close the line
    // with four empty cells, keeping its eighteen columns.
    std::cout << " | | | | |\n";
    return status;
}
