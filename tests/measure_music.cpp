// measure_music FILE...: converts each file as `quellaro --auto` does and
// prints, one table line a file, how much of the song its module plays.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "checks/tracker_checks.hpp"

namespace {

std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(part) / static_cast<double>(whole) << " %";
    return text.str();
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The speed, the tempo it plays at its grid, and the file's tempo.
std::string speed_text(const checks::TrackerReport& report) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << report.speed << " at " << report.rows_per_beat
         << " rows/beat = " << 3000.0 / (report.speed * static_cast<double>(report.rows_per_beat)) << " BPM, file "
         << 60e6 / report.tempo << " BPM";
    return text.str();
}

void add(checks::TrackerReport& total, const checks::TrackerReport& report) {
    total.notes_taken += report.notes_taken;
    total.notes_doubled += report.notes_doubled;
    total.notes_written += report.notes_written;
    total.melody_notes += report.melody_notes;
    total.melody_written += report.melody_written;
    total.bass_notes += report.bass_notes;
    total.bass_written += report.bass_written;
    total.false_cells += report.false_cells;
    total.ends_due += report.ends_due;
    total.ends_marked += report.ends_marked;
}

void print_counts(const std::string& name, const checks::TrackerReport& report) {
    std::cout << "| " << name << " | " << report.notes_written << '/' << report.notes_taken << " ("
              << percent(report.notes_written, report.notes_taken) << ") | " << report.notes_doubled << " | "
              << percent(report.melody_written, report.melody_notes) << " | "
              << percent(report.bass_written, report.bass_notes) << " | " << report.false_cells << " | "
              << percent(report.ends_marked, report.ends_due);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: measure_music FILE...\n";
        return 2;
    }
    std::cout << "| file | notes written/taken | doubled | melody | bass | false cells | ends marked | speed | fits | "
                 "broken promises |\n|---|---|---|---|---|---|---|---|---|---|\n";
    checks::TrackerReport total;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const checks::TrackerReport report = checks::check_tracker_conversion(bytes, quellaro::TrackerOptions{});
        if (!report.converted) {
            std::cout << "| " << base_name(argv[i]) << " | not converted |\n";
            continue;
        }
        print_counts(base_name(argv[i]), report);
        std::cout << " | " << speed_text(report) << " | " << (report.whole_song ? "yes" : "no") << " | "
                  << report.problems.size() << " |\n";
        for (const std::string& problem : report.problems) std::cerr << argv[i] << ": " << problem << '\n';
        status = report.problems.empty() ? status : 1;
        add(total, report);
    }
    print_counts("all", total);
    std::cout << " | | | |\n";
    return status;
}
