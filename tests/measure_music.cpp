// measure_music FILE...: converts each file as `quellaro --auto` does and
// prints, one line a file, how much of the song its module plays.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "checks/tracker_checks.hpp"

namespace {

std::string percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The speed, the tempo it plays at its grid, and the file's tempo.
std::string speed_text(const checks::TrackerReport& report) {
    char text[96];
    std::snprintf(text, sizeof text, "%d at %llu rows/beat = %.1f BPM, file %.1f BPM", report.speed,
                  static_cast<unsigned long long>(report.rows_per_beat),
                  3000.0 / (report.speed * static_cast<double>(report.rows_per_beat)), 60e6 / report.tempo);
    return text;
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
    std::printf("| %s | %llu/%llu (%s) | %llu | %s | %s | %llu | %s", name.c_str(),
                static_cast<unsigned long long>(report.notes_written), static_cast<unsigned long long>(report.notes_taken),
                percent(report.notes_written, report.notes_taken).c_str(),
                static_cast<unsigned long long>(report.notes_doubled),
                percent(report.melody_written, report.melody_notes).c_str(),
                percent(report.bass_written, report.bass_notes).c_str(),
                static_cast<unsigned long long>(report.false_cells), percent(report.ends_marked, report.ends_due).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_music FILE...\n");
        return 2;
    }
    std::printf("| file | notes written/taken | doubled | melody | bass | false cells | ends marked | speed | fits | "
                "broken promises |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    checks::TrackerReport total;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const checks::TrackerReport report = checks::check_tracker_conversion(bytes, quellaro::TrackerOptions{});
        if (!report.converted) {
            std::printf("| %s | not converted |\n", base_name(argv[i]).c_str());
            continue;
        }
        print_counts(base_name(argv[i]), report);
        std::printf(" | %s | %s | %zu |\n", speed_text(report).c_str(), report.whole_song ? "yes" : "no",
                    report.problems.size());
        for (const std::string& problem : report.problems) std::fprintf(stderr, "%s: %s\n", argv[i], problem.c_str());
        status = report.problems.empty() ? status : 1;
        add(total, report);
    }
    print_counts("all", total);
    std::printf(" | | | |\n");
    return status;
}
