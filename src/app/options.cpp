/*
 * Turns the command line into a CommandLine: a command, the options and the files, or an error
 * message. parse_options walks the arguments once and looks each option up in option_table, whose
 * rule says whether a value follows and holds the setter that checks and stores it. When a setter
 * refuses, the walk stops and the rule's own text forms the message. After the last argument
 * settle_command picks between listing and converting and checks the files. The number and list
 * parsers below serve the setters, and options_help is separate text that has to be kept in step
 * with the table by hand.
 */
#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <utility>

namespace quellaro {
namespace {

constexpr std::string_view kOptionPrefix = "--";
// The same characters as the prefix, so this argument passes the prefix test too; parse_options
// compares it before it looks for a rule, or "--" would be an unknown option.
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kAuto = "auto";
constexpr std::string_view kAll = "all";
constexpr std::string_view kVoicesByPart = "parts";
constexpr std::string_view kLowestVoice = "lowest";
constexpr std::string_view kArpeggio = "arpeggio";
constexpr std::string_view kDrop = "drop";
constexpr std::string_view kChordsAuto = "auto";
constexpr std::string_view kOff = "off";
constexpr std::string_view kOn = "on";
constexpr std::string_view kExact = "exact";
constexpr std::string_view kWhole = "whole";
constexpr std::string_view kGeneralMidi = "gm";
constexpr std::string_view kOneSample = "one";
// The limits in the table's messages are written out as text, so a change here has to be made
// there and in options_help as well.
constexpr std::uint64_t kMaxArpeggioFrames = 4;
constexpr std::uint32_t kChannels = 16;

// A whole decimal number in [low, high]; nullopt for anything else.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t low, std::uint64_t high) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // std::from_chars takes no sign, space or base prefix for an unsigned value and reports
    // overflow as an error. It stops at the first character that is not a digit, so comparing
    // `stop` with `end` is what refuses "12x"; "007" passes as 7.
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

bool is_printable_ascii(std::string_view text) {
    // A byte from 0x80 up fails whichever way char is signed: as a negative number it is below
    // 0x20, as a positive one it is not below 0x7F. Empty text passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

using Setter = std::function<bool(TrackerOptions&, std::string_view)>;

// One row of the option table. `set` gets the value as text, empty for an option given without
// one, and returns false to refuse it; `allowed` then completes the message "NAME takes ..., not
// 'value'", so it has to read well in that place.
struct OptionRule {
    std::string_view name;
    bool takes_value;
    std::string_view allowed;  // what the value may be, for the error message
    Setter set;
    bool optional_value = false;  // takes the next argument only when it names a WAV file
};

constexpr std::string_view kSoundExtension = ".wav";

// "x.wav", in any case.
bool names_sound_file(std::string_view text) {
    // The test is `<=`, so ".wav" alone, with no name before it, does not count as a sound file.
    if (text.size() <= kSoundExtension.size()) return false;
    const std::string_view end = text.substr(text.size() - kSoundExtension.size());
    return std::equal(end.begin(), end.end(), kSoundExtension.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// A number in [low, high] into `field`, of type Number or std::optional<Number>.
template <typename Number, typename Field>
Setter number_in(Field TrackerOptions::*field, std::uint64_t low, std::uint64_t high) {
    // The member pointer and the limits are captured by value, since the setter outlives this call
    // inside the table. A refused value leaves the field as it was. Both limits have to fit
    // Number, because the cast would cut a larger value without a word.
    return [=](TrackerOptions& options, std::string_view text) {
        const auto value = parse_number(text, low, high);
        if (value) options.*field = static_cast<Number>(*value);
        return value.has_value();
    };
}

// Like number_in, with "auto" clearing the field, so that no number stands for it. The last use
// wins: "--speed 6 --speed auto" ends with the field empty.
template <typename Number>
Setter number_or_auto(std::optional<Number> TrackerOptions::*field, std::uint64_t low, std::uint64_t high) {
    const Setter number = number_in<Number>(field, low, high);
    return [=](TrackerOptions& options, std::string_view text) {
        if (text != kAuto) return number(options, text);
        options.*field = std::nullopt;
        return true;
    };
}

// Stores a track number without knowing the song, so whether that track exists cannot be checked
// at this point.
Setter track_number(std::optional<std::size_t> TrackerOptions::*field) {
    return number_in<std::size_t>(field, 0, kMaxTrackIndex);
}

// The table is built on the first call and kept until the program ends. find_option hands out
// pointers into it, so it must not change afterwards. Names are compared whole, so the order of
// the rows does not affect which rule is found.
const std::vector<OptionRule>& option_table() {
    static const std::vector<OptionRule> table = {
        {"--auto", false, "", [](TrackerOptions&, std::string_view) { return true; }},
        {"--track", true, "a track number from 0, or auto",
         [](TrackerOptions& options, std::string_view text) {
             // "auto" changes the way of choosing and names no track; the number for it can be
             // settled when the song is known.
             if (text == kAuto) {
                 options.track_choice = TrackChoice::busiest;
                 return true;
             }
             const auto track = parse_number(text, 0, kMaxTrackIndex);
             if (track) options.take_tracks({static_cast<std::size_t>(*track)});
             return track.has_value();
         }},
        {"--tracks", true, "all, or track numbers from 0 as a list with ranges, like 1,3-5",
         [](TrackerOptions& options, std::string_view text) {
             if (text == kAll) {
                 options.track_choice = TrackChoice::all;
                 return true;
             }
             const auto tracks = parse_tracks(text);
             if (tracks) options.take_tracks(*tracks);
             return tracks.has_value();
         }},
        {"--melody", true, "a track number from 0", track_number(&TrackerOptions::melody_track)},
        {"--bass", true, "a track number from 0", track_number(&TrackerOptions::bass_track)},
        {"--chords", true, "auto, arpeggio or drop",
         [](TrackerOptions& options, std::string_view text) {
             // Unknown words are turned away first, so the last branch of the choice below can
             // mean nothing but "drop". The other options with a fixed set of words follow the
             // same pattern.
             if (text != kChordsAuto && text != kArpeggio && text != kDrop) return false;
             options.chords = text == kChordsAuto ? ChordRule::as_struck
                              : text == kArpeggio ? ChordRule::arpeggio
                                                  : ChordRule::drop;
             return true;
         }},
        {"--arpeggio-frames", true, "a number from 1 to 4",
         number_in<std::uint8_t>(&TrackerOptions::arpeggio_frames, 1, kMaxArpeggioFrames)},
        {"--drums", true, "a voice from 1 to 3, or off",
         [](TrackerOptions& options, std::string_view text) {
             if (text == kOff) {
                 // Clears the flag alone and leaves the rest of the policy as it stands.
                 options.drums.on = false;
                 return true;
             }
             const auto voice = parse_number(text, 1, kVoiceCount);
             // Voices count from 1 for the user and from 0 in the policy: "--drums 2" stores 1.
             // The lower limit of 1 keeps the subtraction from wrapping. The whole policy is
             // replaced, so a number also turns the drums back on after an earlier "off".
             if (voice) options.drums = DrumPolicy{true, static_cast<std::size_t>(*voice - 1)};
             return voice.has_value();
         }},
        {"--bends", true, "on or off",
         [](TrackerOptions& options, std::string_view text) {
             if (text != kOn && text != kOff) return false;
             options.bends = text == kOn;
             return true;
         }},
        {"--instruments", true, "gm or one",
         [](TrackerOptions& options, std::string_view text) {
             if (text != kGeneralMidi && text != kOneSample) return false;
             options.instruments = text == kGeneralMidi;
             return true;
         }},
        {"--pedal", false, "", [](TrackerOptions& options, std::string_view) {
             options.pedal = true;
             return true;
         }},
        {"--voices", true, "parts or lowest",
         [](TrackerOptions& options, std::string_view text) {
             if (text != kVoicesByPart && text != kLowestVoice) return false;
             options.voices = text == kVoicesByPart ? VoiceRule::parts : VoiceRule::lowest;
             return true;
         }},
        {"--channels", true, "MIDI channels 1 to 16 as a list with ranges, like 1-9,11-16",
         [](TrackerOptions& options, std::string_view text) {
             // parse_channels takes a std::string, hence the copy of the view.
             const auto mask = parse_channels(std::string(text));
             if (mask) options.channels = *mask;
             return mask.has_value();
         }},
        {"--rows-per-beat", true, "a number from 1 to 48, or auto",
         number_or_auto(&TrackerOptions::rows_per_beat, 1, kMaxRowsPerBeat)},
        {"--speed", true, "a number from 1 to 255, or auto", number_or_auto(&TrackerOptions::speed, 1, kMaxSpeed)},
        {"--tempo", true, "exact or whole",
         [](TrackerOptions& options, std::string_view text) {
             if (text != kExact && text != kWhole) return false;
             options.tempo = text == kExact ? TempoRule::exact : TempoRule::whole;
             return true;
         }},
        {"--pattern-rows", true, "a number from 1 to 256",
         number_in<std::size_t>(&TrackerOptions::pattern_rows, 1, 256)},
        {"--no-volume", false, "", [](TrackerOptions& options, std::string_view) {
             options.volumes = false;
             return true;
         }},
        {"--title", true, "printable ASCII text of at most 32 characters",
         [](TrackerOptions& options, std::string_view text) {
             // size() counts bytes, which equals the number of characters once the text is known
             // to be ASCII. An empty title is accepted.
             if (text.size() > kMaxTitleLength || !is_printable_ascii(text)) return false;
             options.title = std::string(text);
             return true;
         }},
        {"--output-dir", true, "a folder",
         [](TrackerOptions& options, std::string_view text) {
             // "--output-dir=" reaches this point with an empty value, which is refused here.
             if (text.empty()) return false;
             options.output_dir = std::string(text);
             return true;
         }},
        {"--format", true, "txt, pt3, vgm, psg or ym",
         [](TrackerOptions& options, std::string_view text) {
             // An unknown name empties the field, even one set earlier, but the refusal makes
             // parse_options return a fresh error line, so these options are not used.
             options.format = format_named(text);
             return options.format.has_value();
         }},
        {"--chip", true, "ay or ym",
         [](TrackerOptions& options, std::string_view text) {
             if (text != "ay" && text != "ym") return false;
             options.chip = text == "ym" ? play::ChipModel::ym : play::ChipModel::ay;
             return true;
         }},
        {"--clock", true, "zx, pentagon, atari, cpc, msx, or the chip's clock in Hz from 500000 to 8000000",
         [](TrackerOptions& options, std::string_view text) {
             options.clock = play::clock_named(text);
             return options.clock.has_value();
         }},
        {"--wav", false, "a file name",
         [](TrackerOptions& options, std::string_view text) {
             // Without a file name the text is empty, yet the field is still set: an empty name
             // means a sound file was asked for, an unset field that it was not. The ending is not
             // checked here, so "--wav=take1" is stored as typed.
             options.wav = std::string(text);
             return true;
         },
         true},
        {"--stereo", true, "abc, acb or mono",
         [](TrackerOptions& options, std::string_view text) {
             if (text != "abc" && text != "acb" && text != "mono") return false;
             options.stereo = text == "abc"   ? play::StereoLayout::abc
                              : text == "acb" ? play::StereoLayout::acb
                                              : play::StereoLayout::mono;
             return true;
         }},
        {"--chips", true, "1 or 2",
         [](TrackerOptions& options, std::string_view text) {
             if (text != "1" && text != "2") return false;
             // The test above leaves "1" or "2", so subtracting '0' gives the number itself.
             options.chips = static_cast<std::uint8_t>(text[0] - '0');
             return true;
         }},
        {"--jobs", true, "a number from 1 to 1024", number_in<std::size_t>(&TrackerOptions::jobs, 1, kMaxJobs)},
        {"--list", false, "", [](TrackerOptions&, std::string_view) { return true; }},
        {"--help", false, "", [](TrackerOptions&, std::string_view) { return true; }},
        {"--version", false, "", [](TrackerOptions&, std::string_view) { return true; }},
    };
    return table;
}

// The match is exact, with case and with no shortened names. Null means no such option, which each
// caller has to check.
const OptionRule* find_option(std::string_view name) {
    for (const OptionRule& rule : option_table()) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// Starts from a new CommandLine, so the options and files read before the error are dropped and
// cannot be acted on by mistake.
CommandLine failure(std::string message) {
    CommandLine line;
    line.command = Command::error;
    line.error = std::move(message);
    return line;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Settles which command the options ask for, once they are all read.
CommandLine settle_command(CommandLine line, bool list, bool conversion_options) {
    // --list is settled before the conversion rules. "--auto --list song.mid" is accepted, as
    // --auto does not count as a conversion option, while "--list --pedal song.mid" is refused.
    if (list) {
        if (conversion_options) return failure("--list takes no other option");
        if (line.files.size() != 1) return failure("--list takes one MIDI file");
        line.command = Command::list;
        return line;
    }
    // How many files a conversion takes depends on what they are: see command_forms.
    if (line.files.empty()) return failure("a conversion takes a MIDI file");
    line.command = Command::convert;
    return line;
}

}  // namespace

// Each format by its name, which is its files' extension as well.
constexpr std::pair<std::string_view, ModuleFormat> kFormatNames[] = {
    {"txt", ModuleFormat::txt}, {"pt3", ModuleFormat::pt3}, {"vgm", ModuleFormat::vgm},
    {"psg", ModuleFormat::psg}, {"ym", ModuleFormat::ym},
};

// Case matters here: "pt3" is a format and "PT3" is not, unlike the ending of a file name, which
// format_of_name matches in any case.
std::optional<ModuleFormat> format_named(std::string_view text) {
    for (const auto& [name, format] : kFormatNames) {
        if (name == text) return format;
    }
    return std::nullopt;
}

// False for an unknown name, and also for --wav, whose value is optional; a caller who needs to
// skip over values has to allow for that.
bool option_takes_value(std::string_view name) {
    const OptionRule* rule = find_option(name);
    return rule != nullptr && rule->takes_value;
}

bool uses_options(const std::vector<std::string>& args) {
    // The first argument is the program's own name and is skipped; std::min keeps the start from
    // passing the end when `args` is empty. Searching backwards from position 0 tests the
    // beginning of the argument alone. A bare "--" counts as an option here.
    return std::any_of(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                       [](const std::string& arg) { return arg.rfind(kOptionPrefix, 0) == 0; });
}

// Options and files may come in any order. Each option is applied as soon as it is read, so a
// repeated one takes effect in the order typed, and the first error ends the reading. The views
// taken below point into `args`, and the setters copy what they keep.
CommandLine parse_options(const std::vector<std::string>& args) {
    CommandLine line;
    bool list = false;
    bool conversion_options = false;
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // After "--" everything is a file, so "-- --odd.mid" names a file that starts with dashes.
        // An argument with a single dash, like "-x", is a file as well.
        if (options_ended || arg.rfind(kOptionPrefix, 0) != 0) {
            line.files.push_back(args[i]);
            continue;
        }
        if (arg == kEndOfOptions) {
            options_ended = true;
            continue;
        }
        // The split is at the first '=', so "--title=a=b" gives the title "a=b". Without one,
        // `equals` is npos and the name is the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionRule* rule = find_option(name);
        if (rule == nullptr) return failure("unknown option " + quoted(name));
        std::string_view value;
        if (equals != std::string_view::npos) {
            // Even an empty value is refused for a plain switch: "--pedal=" fails, while "--wav="
            // goes through because its value is optional.
            if (!rule->takes_value && !rule->optional_value) return failure(std::string(name) + " takes no value");
            value = arg.substr(equals + 1);
        } else if (rule->optional_value) {
            // The next argument is taken when it ends in .wav and is otherwise left for the loop:
            // in "--wav song.mid" the song stays a file, in "--wav out.wav song.mid" the first
            // name is the sound.
            if (i + 1 < args.size() && names_sound_file(args[i + 1])) value = args[++i];
        } else if (rule->takes_value) {
            if (i + 1 == args.size()) return failure(std::string(name) + " needs a value: " + std::string(rule->allowed));
            // The next argument is the value whatever it looks like, so "--title --list" sets the
            // title "--list". Moving `i` on keeps it from being read again as an option or a file.
            value = args[++i];
        }
        // Switches run their setter too, with an empty value; the ones that merely pick a command
        // return true and are dealt with by name below.
        if (!rule->set(line.options, value)) {
            return failure(std::string(name) + " takes " + std::string(rule->allowed) + ", not " + quoted(value));
        }
        // Returns at once, so what follows is not read: "--help --bogus" shows the help, while
        // "--bogus --help" is an unknown option. The line is built anew, without the options and
        // files met so far.
        if (name == "--help") return CommandLine{Command::help, {}, {}, {}};
        if (name == "--version") return CommandLine{Command::version, {}, {}, {}};
        // --auto sets neither flag, which lets it stand beside --list. Any other option that gets
        // this far counts as one for a conversion, --wav and --jobs included.
        if (name == "--list") {
            list = true;
        } else if (name != "--auto") {
            conversion_options = true;
        }
    }
    return settle_command(std::move(line), list, conversion_options);
}

namespace {

// Numbers and ranges of numbers in [low, high], comma-separated: each
// range's first and last; nullopt when an item is not one.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parse_ranges(std::string_view text, std::uint64_t low,
                                                                                   std::uint64_t high) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    while (true) {
        // Without a comma, find gives npos and the item is all that is left of the text.
        const std::string_view item = text.substr(0, text.find(','));
        const std::size_t dash = item.find('-');
        const auto first = parse_number(item.substr(0, dash), low, high);
        // A lone number is a range of one: "3" gives 3 to 3. In "1-2-3" the part after the first
        // dash is "2-3", which is not a number, so the list is refused.
        const auto last = dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1), low, high);
        // An empty item fails as a number, so an empty list, "1,,3" and "1," are refused; so is a
        // range that runs backwards, like "5-3".
        if (!first || !last || *last < *first) return std::nullopt;
        ranges.emplace_back(*first, *last);
        // An item as long as the text means that no comma follows. Otherwise there is at least the
        // comma after it, so removing one character more than the item stays within the text.
        if (item.size() == text.size()) return ranges;
        text.remove_prefix(item.size() + 1);
    }
}

}  // namespace

// Channel 1 is bit 0 and channel 16 is bit 15: "1-9,11-16" gives 0x1FF | 0xFC00 = 0xFDFF, all but
// channel 10. Channels listed twice do no harm, as their bits are simply set again. A result is
// never 0, because an empty list is refused.
std::optional<ChannelMask> parse_channels(const std::string& text) {
    const auto ranges = parse_ranges(text, 1, kChannels);
    if (!ranges) return std::nullopt;
    ChannelMask mask = 0;
    for (const auto& [first, last] : *ranges) {
        for (std::uint64_t channel = first; channel <= last; ++channel) {
            // The OR is worked out in a wider type, so the result is cast back to the mask's own.
            mask = static_cast<ChannelMask>(mask | (1u << (channel - 1)));
        }
    }
    return mask;
}

// Marks the listed tracks in a table of flags and then reads it from the start, so the result is
// in rising order without repeats, however the list was typed: "5,1-3,2" gives 1, 2, 3, 5.
std::optional<std::vector<std::size_t>> parse_tracks(std::string_view text) {
    const auto ranges = parse_ranges(text, 0, kMaxTrackIndex);
    if (!ranges) return std::nullopt;
    std::vector<bool> listed(kMaxTrackIndex + 1, false);
    // std::fill stops before its end, hence the + 1. parse_ranges keeps `last` at kMaxTrackIndex
    // or below, so this end never passes that of the table, which has one entry more than that
    // index.
    for (const auto& [first, last] : *ranges) std::fill(listed.begin() + first, listed.begin() + last + 1, true);
    std::vector<std::size_t> tracks;
    for (std::size_t track = 0; track < listed.size(); ++track) {
        if (listed[track]) tracks.push_back(track);
    }
    return tracks;
}

// Nothing ties this text to option_table or to the defaults in TrackerOptions, so a new option,
// limit or default has to be written here too. The lines are broken and indented by hand, with the
// descriptions starting in one column.
std::string options_help() {
    return "  --auto                  convert with every default below\n"
           "  --list                  show what the MIDI file holds, track by track\n"
           "  --tracks LIST|all       the tracks taken, like 1,3-5 (default: all, played together)\n"
           "  --track N|auto          one track alone (auto: the most notes outside channel 10)\n"
           "  --melody N, --bass N    a taken track whose notes always take voice 1 (the melody) or voice 3\n"
           "                          (the bass), for a song whose highest line is not its tune\n"
           "  --voices parts|lowest   voices by part: the melody in voice 1, the bass in voice 3, the rest in\n"
           "                          voice 2 (default); or each note in the lowest free voice\n"
           "  --chords auto|arpeggio|drop\n"
           "                          the notes between melody and bass in voice 2: auto, notes struck\n"
           "                          together strummed once, then their lowest held, and a note struck\n"
           "                          alone over held ones as itself, as a broken chord plays (default);\n"
           "                          arpeggio, every chord as one repeating arpeggio; or drop, one of them\n"
           "  --arpeggio-frames N     frames per step of an arpeggio, 1 to 4 (default 3; 1 with --chips 2)\n"
           "  --drums N|off           channel 10's drums as noise in voice N, 1 to 3 (default 2), or none\n"
           "  --bends on|off          pitch bends as tone slides (default on)\n"
           "  --pedal                 the sustain pedal holds notes (default: notes end as their keys lift)\n"
           "  --instruments gm|one    a sample for each instrument family, from the General MIDI program of\n"
           "                          each note's channel (default): piano, guitar and the like decay to a\n"
           "                          soft hold, organ holds, bass thumps then holds, strings and pads swell\n"
           "                          in to a level behind the melody, brass, reeds, pipes and leads sing\n"
           "                          with a late vibrato; or one sample for every note\n"
           "  --channels LIST         MIDI channels taken as notes, like 1-9,11-16 (default: all but 10,\n"
           "                          whose drums play as noise)\n"
           "  --rows-per-beat N|auto  rows per quarter note, 1 to 48 (auto: 4, 6 or 8, to fit the notes)\n"
           "  --speed N|auto          frames per row, 1 to 255 (auto: from the tempo, with its changes)\n"
           "  --tempo exact|whole     exact: rows of two neighbouring speeds, so every beat lands on time\n"
           "                          (default); whole: one whole speed per tempo, a cleaner pattern at a\n"
           "                          tempo up to a few percent off\n"
           "  --pattern-rows N        rows per pattern, 1 to 256 (default: four bars, or 64)\n"
           "  --no-volume             leave the volume digits empty\n"
           "  --title TEXT            the module's title, printable ASCII, at most 32 characters\n"
           "  --output-dir DIR        write each module into DIR (default: beside its song)\n"
           "  --format txt|pt3        the text module (default), or the .pt3 that the tracker saves and AY\n"
           "                          players play; the tracker opens both; out.pt3 chooses it as well\n"
           "  --format vgm|psg|ym     the chip's registers frame by frame, as the module plays once through:\n"
           "                          .vgm for VGM players and emulators, .psg for ZX Spectrum emulators and\n"
           "                          AY players, .ym (YM6) for Atari ST and YM players; the output's name\n"
           "                          chooses them as well; with a module (.txt or .pt3) as the input, play it\n"
           "  --chip ay|ym            the chip of the sound and the registers: the AY-3-8910 (default), or the\n"
           "                          YM2149 of the Atari ST and the MSX, with its 32 levels\n"
           "  --clock NAME|HZ         the chip's clock: zx 1773400 Hz (default), pentagon 1750000, atari\n"
           "                          2000000, cpc 1000000, msx 1789772, or a number; the periods are scaled\n"
           "                          so that the song keeps its pitch\n"
           "  --wav [FILE.wav]        also write the song as played, as a WAV file (default: song.wav beside\n"
           "                          song.txt); with a module (.txt or .pt3) as the input, play it\n"
           "  --stereo abc|acb|mono   where the voices sound in it: abc, voice 1 left, 2 centre, 3 right\n"
           "                          (default); acb, voice 3 in the centre; mono, all three\n"
           "  --chips 1|2             sound chips: 1, three voices (default); 2, six voices on two AY chips\n"
           "                          (TurboSound, as on ZX Spectrum TurboSound and NedoPC machines, played\n"
           "                          by the tracker and ZXTune), written as a TurboSound module whose\n"
           "                          first module alone is the whole song on one chip\n"
           "  --jobs N                songs of a batch converted at once (default: one per core)\n"
           "  --help, --version       this text; the program's name and version\n";
}

}  // namespace quellaro
