// The fixed sections every module of this converter carries, shared by the
// module writers: the header keys, one empty ornament and one sample.
#pragma once

#include <string_view>

namespace quellaro::sections {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kHeaderStart[] = {"[Module]", "VortexTrackerII=1", "Version=3.6"};
inline constexpr std::string_view kTitleKey = "Title=";
inline constexpr std::string_view kHeaderMiddle[] = {"Author=Quellaro v1.0", "NoteTable=2"};
inline constexpr std::string_view kSpeedKey = "Speed=";

// Some versions of the tracker refuse a module without an ornament.
inline constexpr std::string_view kOrnament[] = {"[Ornament1]", "L0"};

inline constexpr std::string_view kSample[] = {
    "[Sample1]",          "TnE +004_ +00_ F_", "TnE +002_ +00_ E_", "TnE +001_ +00_ D_",
    "TnE +000_ +00_ C_ L", "TnE -001_ +00_ C_", "TnE +000_ +00_ C_", "TnE +000_ +00_ C_",
    "TnE +001_ +00_ C_",  "TnE +000_ +00_ C-",
};

template <typename Out, std::size_t N>
void append_lines(Out& out, const std::string_view (&lines)[N]) {
    for (std::string_view line : lines) out.append(line).append(kLineEnd);
}

}  // namespace quellaro::sections
