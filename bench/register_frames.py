#!/usr/bin/env python3
"""Reads a .vgm, .psg or unpacked .ym (YM6) file and prints the chip's registers frame by frame,
in the columns of the reference player's register dump (see
bench/compare_register_forms.sh): frame tA tB tC noise mixer vA vB vC
envPeriod envShape, the shape '-' in a frame that does not write it."""
import struct
import sys

SAMPLES_PER_FRAME = 882


def vgm_frames(data):
    assert data[:4] == b"Vgm ", "not a VGM file"
    start = 0x34 + struct.unpack_from("<I", data, 0x34)[0]
    regs = [0] * 16
    shape = None
    frames = []
    samples = 0
    pos = start
    while pos < len(data):
        cmd = data[pos]
        if cmd == 0xA0:
            reg, value = data[pos + 1], data[pos + 2]
            if reg & 0x80:
                reg &= 0x7F  # a second chip: this reader shows the first one only
                pos += 3
                continue
            regs[reg] = value
            if reg == 13:
                shape = value
            pos += 3
        elif cmd in (0x61, 0x62, 0x63):
            if cmd == 0x61:
                wait = struct.unpack_from("<H", data, pos + 1)[0]
                pos += 3
            else:
                wait = 735 if cmd == 0x62 else 882
                pos += 1
            samples += wait
            assert samples % SAMPLES_PER_FRAME == 0 or cmd == 0x61, "a wait off the frame grid"
            while samples >= SAMPLES_PER_FRAME:
                frames.append((list(regs), shape))
                shape = None
                samples -= SAMPLES_PER_FRAME
        elif cmd == 0x66:
            break
        else:
            raise ValueError("unknown VGM command %02x at %x" % (cmd, pos))
    return frames


def psg_frames(data):
    assert data[:4] == b"PSG\x1a", "not a PSG file"
    regs = [0] * 16
    shape = None
    frames = []
    started = False
    pos = 16
    while pos < len(data):
        byte = data[pos]
        if byte == 0xFD:
            break
        if byte == 0xFF:
            if started:
                frames.append((list(regs), shape))
                shape = None
            started = True
            pos += 1
        elif byte == 0xFE:
            if started:
                frames.append((list(regs), shape))
                shape = None
            for _ in range(4 * data[pos + 1] - 1):
                frames.append((list(regs), None))
            started = True
            pos += 2
        else:
            regs[byte] = data[pos + 1]
            if byte == 13:
                shape = data[pos + 1]
            pos += 2
    if started:
        frames.append((list(regs), shape))
    return frames


def ym_frames(data):
    assert data[:12] == b"YM6!LeOnArD!", "not an unpacked YM6 file"
    count = struct.unpack_from(">I", data, 12)[0]
    assert struct.unpack_from(">I", data, 16)[0] & 1, "registers not interleaved"
    pos = 34
    for _ in range(3):  # the name, the author, the comment
        pos = data.index(b"\0", pos) + 1
    frames = []
    for f in range(count):
        regs = [data[pos + r * count + f] for r in range(16)]
        frames.append((regs, None if regs[13] == 0xFF else regs[13]))
    assert data[pos + 16 * count:] == b"End!"
    return frames


def volume(value):
    return str(value & 15) + ("E" if value & 16 else "")


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] == b"Vgm ":
        frames = vgm_frames(data)
    elif data[:4] == b"YM6!":
        frames = ym_frames(data)
    else:
        frames = psg_frames(data)
    for i, (r, shape) in enumerate(frames):
        tones = [r[0] | (r[1] << 8), r[2] | (r[3] << 8), r[4] | (r[5] << 8)]
        print(i, *tones, r[6], r[7], volume(r[8]), volume(r[9]), volume(r[10]), r[11] | (r[12] << 8),
              "-" if shape is None else shape)


main()
