// Console and module texts that several tests compare against, byte for byte.
#pragma once

#include <string>

namespace expected {

// Holds the exact text a conversion prints and the module it writes for the two-note melody. The
// strings spell out CR LF, so they must be compared with bytes read in binary mode. A successful
// console is kIntro followed by report(); a failed one puts its own line after the part already
// printed.
inline const std::string kIntro =
    "Quellaro 1.0 - MIDI to Vortex Tracker II text module converter\r\n"
    "Use: Quellaro.exe input.mid out.txt channal mode quantizer\r\n"
    "Channal - channal number, mode - from 0 to 3, quantizer - value\r\n"
    "\r\n";

// Takes the values in the order they are printed: report(0, 1, 0, 0, 96, 2) runs from "MIDI
// Type=0" and "Track Max=1" to "Quantizer=96" and "Out Note=2".
inline std::string report(int format, int tracks, int track, int mode, long long quantizer, long long rows) {
    return "MIDI Type=" + std::to_string(format) + "\r\nTrack Max=" + std::to_string(tracks) +
           "\r\nTrack Use=" + std::to_string(track) + "\r\nMode Use=" + std::to_string(mode) +
           "\r\nQuantizer=" + std::to_string(quantizer) + "\r\nOut Note=" + std::to_string(rows) + "\r\n";
}

// The module of the two-note melody in mode 0 with value 1.
inline const std::string kMelodyModule =
    "[Module]\r\n"
    "VortexTrackerII=1\r\n"
    "Version=3.6\r\n"
    "Title=\r\n"
    "Author=Quellaro v1.0\r\n"
    "NoteTable=2\r\n"
    "Speed=3\r\n"
    "PlayOrder=L0\r\n"
    "\r\n"
    "[Ornament1]\r\n"
    "L0\r\n"
    "\r\n"
    "[Sample1]\r\n"
    "TnE +004_ +00_ F_\r\n"
    "TnE +002_ +00_ E_\r\n"
    "TnE +001_ +00_ D_\r\n"
    "TnE +000_ +00_ C_ L\r\n"
    "TnE -001_ +00_ C_\r\n"
    "TnE +000_ +00_ C_\r\n"
    "TnE +000_ +00_ C_\r\n"
    "TnE +001_ +00_ C_\r\n"
    "TnE +000_ +00_ C-\r\n"
    "\r\n"
    "[Pattern0]\r\n"
    "....|..|C-4 .... ....|--- .... ....|--- .... ....\r\n"
    "....|..|D-4 .... ....|--- .... ....|--- .... ....\r\n";

}  // namespace expected
