#!/usr/bin/env python3
"""Where each beat of a converted module starts when a player plays it, against the song's own time.

Usage: bench/beat_timing.py QUELLARO ZXTPLAY FILE.mid... [-- OPTIONS...]
       bench/beat_timing.py QUELLARO ZXTPLAY --rubato COUNT [--keep DIR] [-- OPTIONS...]

For each song: converts it with `QUELLARO --auto OPTIONS`, then plays a probe of the module with ZXTPLAY
(/work/shared/tools/zxtplay): the same patterns, play order and set-speed effects, with every other cell
emptied and a new note in voice 1 on the first row of each beat, a semitone up from the pattern's last
one, so that the frame at which voice 1's tone period jumps is the frame at which that beat starts. It
prints, per song, the worst distance in frames between a beat's start and the song's time for that beat
(from its tempo map, at 50 frames a second), the module's length in frames against the song's time for
the module's rows and against the song's own length, the distinct patterns, and the console's speed lines.
With --rubato it first writes COUNT songs of its own (kept in DIR with --keep): a piano line at 8 rows a
beat and 480 ticks a quarter, whose tempo wanders in small steps (up to 0.3 to 2 BPM, by song) between 74
and 79 BPM, changing on every beat and at one to three ticks inside most beats (mostly between rows), for
150 to 1,500 beats.
A measurement tool: it needs the player, which the tests never use.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

FRAMES_PER_SECOND = 50
DEFAULT_TEMPO = 500000


def read_varlen(data, at):
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, at


def tempo_map(path):
    """(ticks per quarter, [(tick, tempo)], end tick) of a Standard MIDI File; SMPTE divisions are not read."""
    data = open(path, "rb").read()
    division = int.from_bytes(data[12:14], "big")
    if division & 0x8000:
        raise SystemExit(f"{path}: SMPTE division not measured")
    at = 14
    tempos = []
    end_tick = 0
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        body = data[at + 8:at + 8 + length]
        at += 8 + length
        if kind != b"MTrk":
            continue
        tick, i, status = 0, 0, 0
        while i < len(body):
            delta, i = read_varlen(body, i)
            tick += delta
            if body[i] >= 0x80:
                status = body[i]
                i += 1
            if status == 0xFF:
                meta = body[i]
                size, i = read_varlen(body, i + 1)
                if meta == 0x51 and size == 3:
                    tempos.append((tick, int.from_bytes(body[i:i + 3], "big")))
                i += size
                if meta == 0x2F:
                    break
            elif status in (0xF0, 0xF7):
                size, i = read_varlen(body, i)
                i += size
            else:
                i += 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
        end_tick = max(end_tick, tick)
    tempos.sort(key=lambda event: event[0])  # stable: ties keep the tracks' order
    return division, tempos, end_tick


def song_frames(tick, division, tempos):
    """The song's time at a tick, in frames."""
    frames, last, tempo = 0.0, 0, DEFAULT_TEMPO
    for at, value in tempos:
        if at >= tick:
            break
        frames += (at - last) * tempo / division
        last, tempo = at, value
    frames += (tick - last) * tempo / division
    return frames * FRAMES_PER_SECOND / 1e6


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


RUBATO_DIVISION = 480
RUBATO_ROW = RUBATO_DIVISION // 8


def rubato_song(seed):
    """A format 0 song of rubato: (tick, bytes) events written as a Standard MIDI File."""
    rng = random.Random(seed)
    beats = rng.randint(150, 1500)
    bpm = rng.uniform(74, 79)
    step = rng.uniform(0.3, 2.0)  # the most one change moves the tempo, in BPM
    events = []

    def tempo_at(tick):
        nonlocal bpm
        bpm = min(79.0, max(74.0, bpm + rng.uniform(-step, step)))
        events.append((tick, 0, b"\xff\x51\x03" + round(60e6 / bpm).to_bytes(3, "big")))

    for beat in range(beats):
        start = beat * RUBATO_DIVISION
        tempo_at(start)
        for _ in range(rng.choice([0, 1, 1, 2, 3])):
            inside = rng.randrange(1, RUBATO_DIVISION)
            tempo_at(start + (inside // RUBATO_ROW * RUBATO_ROW if rng.random() < 0.3 else inside))
        for row in range(8):
            if rng.random() < 0.6 or row == 1:
                key = rng.randint(55, 84)
                on = start + row * RUBATO_ROW
                events.append((on, 2, bytes([0x90, key, 80])))
                events.append((on + RUBATO_ROW * rng.randint(1, 3) - 1, 1, bytes([0x80, key, 0])))
    events.sort(key=lambda event: (event[0], event[1]))
    track, last = b"", 0
    for tick, _, data in events:
        track += varlen(tick - last) + data
        last = tick
    track += b"\x00\xff\x2f\x00"
    header = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big")
    return header + RUBATO_DIVISION.to_bytes(2, "big") + b"MTrk" + len(track).to_bytes(4, "big") + track


NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]


def note_text(number):
    return NOTE_NAMES[number % 12] + str(number // 12 + 1)


def probe(module, rows_per_beat):
    """The module with only its set-speed effects and a beat marker in voice 1."""
    out, pattern_row = [], None
    for line in module.split("\r\n"):
        if line.startswith("[Pattern"):
            pattern_row = 0
            out.append(line)
            continue
        if pattern_row is None or not line or line.startswith("["):
            pattern_row = None if not line or line.startswith("[") else pattern_row
            out.append(line)
            continue
        fields = line.split("|")
        voices = []
        for v, cell in enumerate(fields[2:]):
            effect = cell[9:13] if cell[9] == "B" else "...."
            note = "--- ...."
            if v == 0 and pattern_row % rows_per_beat == 0:
                note = note_text(12 + pattern_row // rows_per_beat) + " 1..F"
            voices.append(note + " " + effect)
        out.append("....|..|" + "|".join(voices))
        pattern_row += 1
    return "\r\n".join(out)


def row_speeds(module):
    """Each row's speed along the play order: the header's, then each set-speed effect's."""
    speed = int(re.search(r"\r\nSpeed=(\d+)", module).group(1))
    order = [int(x) for x in re.search(r"\r\nPlayOrder=(.*?)\r\n", module).group(1).replace("L", "").split(",")]
    patterns = {}
    for number, body in re.findall(r"\[Pattern(\d+)\]\r\n(.*?)(?:\r\n\r\n|$)", module, re.S):
        patterns[int(number)] = body.split("\r\n")
    speeds = []
    for pattern in order:
        for line in patterns[pattern]:
            for cell in line.split("|")[2:]:
                if cell[9] == "B":
                    speed = int(cell[11:13], 16)
            speeds.append(speed)
    return speeds


def beat_starts(zxtplay, path):
    """Frames at which voice 1's tone period jumps (by more than a sample's small offsets), and all frames."""
    played = subprocess.run([zxtplay, path], capture_output=True, text=True, check=True).stdout
    total = int(re.search(r"frames=(\d+)", played).group(1))
    starts, last = [], None
    for line in played.splitlines():
        if line.startswith("#"):
            continue
        frame, period = (int(x) for x in line.split()[:2])
        if last is None or abs(period - last) > 0.03 * last:
            starts.append(frame)
        last = period
    return starts, total


def console_value(console, key):
    found = re.search(r"^" + re.escape(key) + r"=(.*?)\r?$", console, re.M)
    return found.group(1) if found else ""


def measure(quellaro, zxtplay, song, options, work):
    module_path = os.path.join(work, "module.txt")
    console = subprocess.run([quellaro, "--auto", *options, song, module_path], capture_output=True, text=True).stdout
    rows_per_beat = int(console_value(console, "Rows Per Beat"))
    rows = int(console_value(console, "Rows"))
    module = open(module_path, newline="").read()
    probe_path = os.path.join(work, "probe.txt")
    with open(probe_path, "w", newline="") as out:
        out.write(probe(module, rows_per_beat))
    starts, total = beat_starts(zxtplay, probe_path)
    division, tempos, end_tick = tempo_map(song)
    beats = (rows + rows_per_beat - 1) // rows_per_beat
    worst, late = 0.0, 0
    for beat, frame in enumerate(starts[:beats]):
        off = frame - song_frames(beat * division, division, tempos)
        worst = max(worst, abs(off))
        late += abs(off) > 1
    module_time = song_frames(rows * division / rows_per_beat, division, tempos)
    last_row_start = total - row_speeds(module)[-1]
    song_time = song_frames(end_tick, division, tempos)
    return {
        "speed": console_value(console, "Speed"),
        "changes": console_value(console, "Speed Changes"),
        "patterns": console_value(console, "Patterns"),
        "beats": f"{min(len(starts), beats)}/{beats}",
        "worst": worst,
        "beats_off": late,
        "frames": total,
        "rows_time": module_time,
        "last_row": last_row_start,
        "song_time": song_time,
    }


def main():
    args = sys.argv[1:]
    options = args[args.index("--") + 1:] if "--" in args else []
    args = args[:args.index("--")] if "--" in args else args
    quellaro, zxtplay, songs = args[0], args[1], args[2:]
    with tempfile.TemporaryDirectory() as work:
        if songs[:1] == ["--rubato"]:
            count = int(songs[1])
            keep = songs[3] if songs[2:3] == ["--keep"] else work
            os.makedirs(keep, exist_ok=True)
            songs = []
            for seed in range(1, count + 1):
                songs.append(os.path.join(keep, f"rubato-{seed}.mid"))
                with open(songs[-1], "wb") as out:
                    out.write(rubato_song(seed))
        worst = 0.0
        for song in songs:
            m = measure(quellaro, zxtplay, song, options, work)
            worst = max(worst, m["worst"])
            print(f"{os.path.basename(song)}: Speed={m['speed']}; Speed Changes={m['changes']}; Patterns={m['patterns']}")
            print(f"  beats found {m['beats']}, worst {m['worst']:.2f} frames from the song's time, "
                  f"{m['beats_off']} more than one frame off")
            print(f"  module {m['frames']} frames; the song's time for its rows {m['rows_time']:.1f} "
                  f"({100 * (m['frames'] / m['rows_time'] - 1):+.2f} %); the song's length {m['song_time']:.1f} "
                  f"({100 * (m['frames'] / m['song_time'] - 1):+.2f} %); its last row (the last note's release) "
                  f"starts at frame {m['last_row']} ({100 * (m['last_row'] / m['song_time'] - 1):+.2f} % of the song's length)")
        print(f"worst of {len(songs)} songs: {worst:.2f} frames")


if __name__ == "__main__":
    main()
