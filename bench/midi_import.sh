#!/usr/bin/env bash
# speaker --import: the round trip of the test strings (MusicString -> .mid -> --import,
# and its tune file played again, compared tick by tick with the string), the worst
# start/end error against a format-1 file's own times with tempo changes, and the import
# time and peak memory of N-note files (a melody over a bass line, two tracks) next to the
# same notes played as text: one run each, then the import and the text run by turns
# (build/bench/paired_runs, MIDI_IMPORT_PAIRS pairs, 21 by default) on two cores and on one,
# as the file is read on a thread of its own beside the playing. The figures are printed,
# never judged.
#   bench/midi_import.sh [BUILD_DIR]     (MIDI_IMPORT_SIZES="10000 100000" chooses N;
#   MIDI_IMPORT_CALLGRIND=1 adds the instructions each run takes, by valgrind's callgrind,
#   in all and on the playing's thread)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
speaker=$build/bin/speaker

instructions() {  # millions of instructions the command line given takes, and its first thread's
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/callgrind" "$@" 2>&1 >/dev/null |
    awk '/Collected/ { printf "%.0fM instructions", $4 / 1e6 }'
  if [[ -e "$out/callgrind-02" ]]; then
    callgrind_annotate "$out/callgrind-01" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); printf " (%.0fM on the playing'"'"'s thread)", $1 / 1e6 }'
  fi
  rm -f "$out"/callgrind*
}

measure() {  # wall seconds and peak resident megabytes of the command line given
  /usr/bin/time -f '%e %M' -o "$out/time" "$@" >/dev/null
  awk '{ printf "%.2f s, %.1f MB", $1, $2 / 1024 }' "$out/time"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$speaker" "$out" <<'PY'
import os, random, subprocess, sys
import mido

speaker, out = sys.argv[1], sys.argv[2]
TICK = 2048 / 1193180


def run(*args):
    subprocess.run([speaker, "--headless", *args], check=True, capture_output=True)


def heard(path):
    lines = [l.split("\t") for l in open(path).read().splitlines()]
    tones = []
    for i, f in enumerate(lines):
        if f[1] != "note" or f[2] == "18":
            continue
        start, end = int(f[0]), int(f[0]) + int(f[3])
        if i + 1 < len(lines):
            end = min(end, int(lines[i + 1][0]))
        if tones and tones[-1][1] == start and tones[-1][2] == f[2]:
            tones[-1] = (tones[-1][0], end, f[2])
        else:
            tones.append((start, end, f[2]))
    return tones


# The round trip of the test strings of speaker/import_test.py, read from the test itself.
sys.path.insert(0, "speaker")
import import_test  # noqa: E402
strings = import_test.RoundTrip.STRINGS
same = tones = 0
for text in strings:
    p = lambda n: os.path.join(out, n)
    run(f"--export={p('a.mid')}", f"--trace={p('1')}", text)
    run(f"--import={p('a.mid')}", f"--trace={p('2')}", f"--export={p('a.txt')}")
    run(f"--file={p('a.txt')}", f"--trace={p('3')}")
    a, b, c = heard(p("1")), heard(p("2")), heard(p("3"))
    tones += len(a)
    same += a == b == c
print(f"round trip: {same} of {len(strings)} test strings ({tones} tones) heard the same, tick for tick, "
      "through .mid and through its tune file")

# A format-1 file with tempo changes: the worst distance of a heard start or end from the
# file's own time (mido's reading).
rng = random.Random(1)
m = mido.MidiFile(type=1, ticks_per_beat=480)
conductor, voice = mido.MidiTrack(), mido.MidiTrack()
m.tracks += [conductor, voice]
conductor += [mido.MetaMessage("set_tempo", tempo=500000), mido.MetaMessage("set_tempo", tempo=421000, time=480 * 16),
              mido.MetaMessage("set_tempo", tempo=733333, time=480 * 16)]
key = 60
for i in range(200):
    key = rng.choice([k for k in range(55, 85) if k != key])
    length = rng.choice([120, 240, 480, 720])
    voice += [mido.Message("note_on", note=key, velocity=80, time=rng.choice([0, 0, 30])),
              mido.Message("note_off", note=key, time=length - 24)]
path = os.path.join(out, "tempo.mid")
m.save(path)
run(f"--import={path}", f"--trace={os.path.join(out, 't')}")
expected = import_test.file_times(path)
got = heard(os.path.join(out, "t"))
worst = max(max(abs(s * TICK - max(es, TICK)), abs(e * TICK - ee)) for (s, e, _), (es, ee, _) in zip(got, expected))
print(f"format 1, 3 tempi (120, 142.5, 81.8 a minute), 200 notes: {len(got)} heard, worst start/end error "
      f"{worst * 1000:.3f} ms ({worst / TICK:.3f} playback ticks)")

# N-note files for the size figures: a melody in track 2 over a bass in track 3.
for n in map(int, os.environ.get("MIDI_IMPORT_SIZES", "10000 100000").split()):
    m = mido.MidiFile(type=1, ticks_per_beat=480)
    conductor, melody, bass = mido.MidiTrack(), mido.MidiTrack(), mido.MidiTrack()
    m.tracks += [conductor, melody, bass]
    conductor.append(mido.MetaMessage("set_tempo", tempo=400000))
    for i in range(n // 2):
        k = 60 + (i * 7) % 24
        melody += [mido.Message("note_on", note=k, velocity=90), mido.Message("note_off", note=k, time=216)]
        melody.append(mido.Message("note_on", note=k, velocity=0, time=24))
        b = 36 + (i * 5) % 12
        bass += [mido.Message("note_on", note=b, channel=1), mido.Message("note_off", note=b, channel=1, time=240)]
    m.save(os.path.join(out, f"n{n}.mid"))
PY

for n in ${MIDI_IMPORT_SIZES:-10000 100000}; do
  midi=$out/n$n.mid
  "$speaker" --headless --import="$midi" --export="$out/n$n.txt"
  printf '%d notes (%d bytes; its tune %d words): --import %s; the tune as text (--file) %s; --import with --export=.txt %s\n' \
    "$n" "$(stat -c %s "$midi")" "$(grep -v '^#' "$out/n$n.txt" | wc -w)" \
    "$(measure "$speaker" --headless --import="$midi")" \
    "$(measure "$speaker" --headless --file="$out/n$n.txt")" \
    "$(measure "$speaker" --headless --import="$midi" --export="$out/again.txt")"
  paired=$build/bench/paired_runs
  if [[ -x "$paired" ]]; then
    cores=$(taskset -pc $$ | sed 's/.*: //')
    first=$(cut -d, -f1 <<<"$cores" | cut -d- -f1)
    second=$(( first + 1 ))
    for pin in "$first,$second" "$first"; do
      echo "$n notes, --import (first) and its tune as text (second) by turns on core(s) $pin:"
      "$paired" --runs="${MIDI_IMPORT_PAIRS:-21}" --warmup=2 taskset -c "$pin" "$speaker" --headless --import="$midi" :: \
        taskset -c "$pin" "$speaker" --headless --file="$out/n$n.txt" | sed 1,2d
    done
  else
    echo "paired runs skipped: $paired is not built" >&2
  fi
  if [[ ${MIDI_IMPORT_CALLGRIND:-0} == 1 ]]; then
    printf '%d notes by callgrind: --import %s; the tune as text %s; --import with --export=.txt %s\n' "$n" \
      "$(instructions "$speaker" --headless --import="$midi")" \
      "$(instructions "$speaker" --headless --file="$out/n$n.txt")" \
      "$(instructions "$speaker" --headless --import="$midi" --export="$out/again.txt")"
  fi
done
