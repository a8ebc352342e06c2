#!/usr/bin/env python3
"""Compares the project's player with a reference player on random text modules.

Each module uses random samples, ornaments, envelope and noise fields, notes, releases and the effect
commands given, with a random note table and version. Both players' register frames are diffed; the
first differing module is kept as bad.txt in the current folder.

With a fifth argument `pairs`, each file is a TurboSound pair of two random modules whose play orders differ
in length (a second module that ends first goes on from its loop, one that ends later is cut), and both
chips' frames are diffed.

    bench/random_modules.py PLAY_REGISTERS REFERENCE_PLAYER COUNT COMMANDS [pairs]
    e.g. bench/random_modules.py build/tests/play_registers ../shared/tools/zxtplay 300 1,2,3,4,5,6,9,A,B
"""
import difflib
import random
import subprocess
import sys

def row(v1="--- .... ....", env="....", noise="..", v2="--- .... ....", v3="--- .... ...."):
    return f"{env}|{noise}|{v1}|{v2}|{v3}"
def module(samples, patterns, order="L0", speed=6, table=2, orns=("L0",), version="3.6"):
    s = f"[Module]\r\nVortexTrackerII=1\r\nVersion={version}\r\nTitle=measurement module\r\nAuthor={'x'*200}\r\nNoteTable={table}\r\nSpeed={speed}\r\nPlayOrder={order}\r\n\r\n"
    for i,o in enumerate(orns):
        s += f"[Ornament{i+1}]\r\n{o}\r\n\r\n"
    for i,lines in samples.items():
        s += f"[Sample{i}]\r\n" + "".join(l+"\r\n" for l in lines) + "\r\n"
    for i,rows in patterns.items():
        s += f"[Pattern{i}]\r\n" + "".join(r+"\r\n" for r in rows) + "\r\n"
    return s
def rnd_sample(r):
    n = r.randint(1, 8)
    lines = []
    for i in range(n):
        t = r.choice("Tt"); nn = r.choice("Nn"); e = r.choice("Ee")
        to = r.randint(-20, 20); no = r.randint(-16, 15)
        lines.append(f"{t}{nn}{e} {'+' if to>=0 else '-'}{abs(to):03X}{r.choice('_^')} {'+' if no>=0 else '-'}{abs(no):02X}{r.choice('_^')} {r.randint(0,15):X}{r.choice('_+-')}")
    lp = r.randrange(n); lines[lp] += " L"
    return lines
def rnd_orn(r):
    n = r.randint(1, 6); vals = [str(r.randint(-12, 12)) for _ in range(n)]
    lp = r.randrange(n); vals[lp] = "L" + vals[lp]; return ",".join(vals)
NOTES = ["C-","C#","D-","D#","E-","F-","F#","G-","G#","A-","A#","B-"]
def rnd_cell(r, feats):
    k = r.random()
    if k < 0.35: note = NOTES[r.randrange(12)] + str(r.randint(2, 6))
    elif k < 0.42: note = "R--"
    else: note = "---"
    d = lambda p, s: r.choice(s) if r.random() < p else "."
    smp = d(0.3, "123"); env = d(0.15, "123456789ABCDEF" if "env" in feats else "F"); orn = d(0.2, "0123"); vol = d(0.3, "123456789ABCDEF")
    cmds = feats["cmds"]
    if r.random() < 0.2:
        c = r.choice(cmds); dl = r.choice("0123"); p = f"{r.randint(0,40):02X}"
        if c == "B": dl = "."; p = f"{r.randint(1,8):02X}"
        eff = f"{c}{dl}{p}"
    else: eff = "...."
    return f"{note} {smp}{env}{orn}{vol} {eff}"
def rnd_module(seed, feats, order="0,L1,0"):
    r = random.Random(seed)
    samples = {i: rnd_sample(r) for i in (1,2,3)}
    orns = [rnd_orn(r) for _ in range(3)]
    pats = {}
    for p in range(2):
        rows = []
        for _ in range(r.randint(4, 16)):
            envp = f"{r.randint(0,300):04X}" if r.random() < 0.3 else "...."
            noise = f"{r.randint(0,31):02X}" if r.random() < 0.3 else ".."
            rows.append(row(rnd_cell(r, feats), envp, noise, rnd_cell(r, feats), rnd_cell(r, feats)))
        pats[p] = rows
    return module(samples, pats, order=order, speed=r.randint(2, 5), orns=orns, table=r.randint(0, 4), version=r.choice(["3.3", "3.4", "3.5", "3.6", "3.7"]))
OURS, REFERENCE = sys.argv[1], sys.argv[2]
feats = {"cmds": sys.argv[4].split(","), "env": 1}
bad = 0
N = int(sys.argv[3])
PAIRS = len(sys.argv) > 5 and sys.argv[5] == "pairs"
SECOND_ORDERS = ["L1", "0,L1", "1,0,1,L0,1,0,1"]
for seed in range(N):
    text = rnd_module(seed, feats)
    if PAIRS:
        text += rnd_module(N + seed, feats, order=SECOND_ORDERS[seed % len(SECOND_ORDERS)])
    open("r.txt", "w", newline="").write(text)
    a = subprocess.run([OURS, "r.txt"], capture_output=True, text=True).stdout
    b = subprocess.run([REFERENCE, "r.txt"], capture_output=True, text=True).stdout
    if a != b:
        bad += 1
        if bad <= 1:
            open("bad.txt", "w", newline="").write(text)
            d = list(difflib.unified_diff(a.splitlines(), b.splitlines(), lineterm="", n=0))
            print(seed, "\n".join(d[:8]))
print("differing", bad, "of", N)
sys.exit(1 if bad else 0)
