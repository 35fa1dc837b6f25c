#!/usr/bin/python3
"""speaker --import and --export=FILE.txt as a user runs them, on MIDI files made here by an
independent writer (Debian's python3-mido) or byte by byte, and on the project's own MIDI
files: bad files fail in one line with status 1 and nothing written; every kept note is
heard within one playback tick of the file's time, whatever the tempo map and division; a
MusicString exported to MIDI and imported again sounds the same, tick for tick.

Usage: import_test.py BIN_DIR
"""

import os
import random
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import mido

BIN = None
TIMER_HZ = 1193180
TICK = 2048 / TIMER_HZ  # one playback tick in seconds


def speaker(args, check=True, one_processor=False):
    # On one processor the file is read on the playing's own thread, on more beside it.
    pin = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if one_processor else None
    result = subprocess.run([os.path.join(BIN, "speaker")] + args, capture_output=True, text=True, preexec_fn=pin)
    if check and result.returncode != 0:
        raise AssertionError(f"speaker {args}: status {result.returncode}: {result.stderr}")
    return result


def heard(trace_text):
    """The tones of a trace, (start, end, divisor) in ticks: an entry sounds until its length
    runs out or the next line comes; one of the same pitch right after it goes on."""
    lines = [l.split("\t") for l in trace_text.splitlines()]
    tones = []
    for i, f in enumerate(lines):
        if f[1] != "note" or int(f[2]) == 18:
            continue
        start, end = int(f[0]), int(f[0]) + int(f[3])
        if i + 1 < len(lines):
            end = min(end, int(lines[i + 1][0]))
        if tones and tones[-1][1] == start and tones[-1][2] == int(f[2]):
            tones[-1] = (tones[-1][0], end, tones[-1][2])
        else:
            tones.append((start, end, int(f[2])))
    return tones


def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data


def header(fmt=0, tracks=1, division=96):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division))


NOTES = bytes([0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00])


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


class BadFiles(Scratch):
    # What is wrong, and the byte the message must name.
    CASES = [
        ("empty", b"", "the file is empty at byte 0"),
        ("not MIDI", b"RIFF\x00\x00\x00\x00WAVEfmt ", "not a MIDI file"),
        ("cut in the header", b"MThd\x00\x00\x00\x06\x00", "the header is cut short"),
        ("a track cut short", header() + b"MTrk\x00\x00\x00\x10\x00\x90", "runs past the end of the file"),
        ("chunk length past the end", header() + b"MTrk\x00\x00\xff\xff" + NOTES, "at byte 18"),
        ("running status first", header() + chunk(b"MTrk", bytes([0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00])),
         "a data byte 0x3C before any status byte (running status) at byte 23"),
        ("a status byte where data must stand", header() + chunk(b"MTrk", bytes([0x00, 0x90, 0x3C, 0xA0, 0x00, 0xFF, 0x2F, 0x00])),
         "a status byte 0xA0 where a data byte must stand at byte 25"),
        ("an undefined status byte", header() + chunk(b"MTrk", bytes([0x00, 0xF4, 0x00, 0xFF, 0x2F, 0x00])),
         "status byte 0xF4 has no place in a MIDI file at byte 23"),
        ("an event cut by its track's end", header() + chunk(b"MTrk", bytes([0x00, 0x90, 60])),
         "ends in the middle of an event at byte 25"),
        ("format 2", header(fmt=2) + chunk(b"MTrk", NOTES), "format 2"),
        # Format 0 is one track: a second would be left unheard, or merged as if format 1.
        ("format 0 naming 2 tracks", header(fmt=0, tracks=2) + chunk(b"MTrk", NOTES) + chunk(b"MTrk", NOTES),
         "format 0 has one track, yet the header names 2 at byte 10"),
        ("fewer tracks than named", header(fmt=1, tracks=2) + chunk(b"MTrk", NOTES), "after 1 of the 2 tracks"),
        # Zeros between chunks would read as chunks of no length, 8 bytes at a time, through
        # a file of any size before a word was said.
        ("zeros where a chunk stands", header() + bytes(64) + chunk(b"MTrk", NOTES),
         "a chunk's type must be four printable characters, not 0x00 0x00 0x00 0x00 at byte 14"),
        ("a control byte in a chunk's type", header() + chunk(b"MTrk", NOTES)[:2] + b"\x01k" + chunk(b"MTrk", NOTES)[4:],
         "not 0x4D 0x54 0x01 0x6B at byte 14"),
        # A release 0x0FFFFFFF pulses on: 2,796,202 quarter notes of half a second, 16 days.
        ("past a day", header() + chunk(b"MTrk", bytes([0x00, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0,
                                                         0x00, 0xFF, 0x2F, 0x00])),
         "its time runs past 24 hours at byte 30"),
        ("no notes", header() + chunk(b"MTrk", bytes([0x00, 0xFF, 0x2F, 0x00])), "no notes"),
        ("only drums", header() + chunk(b"MTrk", bytes([0x00, 0x99, 38, 100, 0x60, 0x89, 38, 0, 0x00, 0xFF, 0x2F, 0x00])),
         "channel 10"),
    ]

    def test_each_fails_in_one_line_with_status_1_and_nothing_written(self):
        for name, data, words in self.CASES:
            with self.subTest(name):
                midi = self.write("bad.mid", data)
                outputs = [self.path(n) for n in ("out.wav", "out.txt", "out.mid", "out.trace")]
                result = speaker(["--headless", f"--import={midi}", f"--export={outputs[0]}",
                                  f"--export={outputs[1]}", f"--export={outputs[2]}", f"--trace={outputs[3]}"],
                                 check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(midi, lines[0])
                self.assertIn(words, lines[0])
                for output in outputs:
                    self.assertFalse(os.path.exists(output), output)
                self.assertEqual(os.listdir(self.dir.name), ["bad.mid"])

    def test_the_longest_file_read_is_said_where_the_import_is(self):
        # The refusal above, where a user reads what --import takes before trying a file.
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        texts = {"--help": speaker(["--help"]).stdout}
        for name in ("docs/speaker.md", "dist/man/speaker.1"):
            with open(os.path.join(source, name), encoding="utf-8") as f:
                texts[name] = f.read()
        for name, text in texts.items():
            with self.subTest(name):
                self.assertTrue("24 hours" in " ".join(text.split()), f"{name} does not say 24 hours")

    def test_a_track_past_the_files_tracks_is_refused_from_its_header(self):
        # The second track breaks near its end: the track asked for is refused from the
        # header, before the file is read through (which would report the broken byte).
        broken = bytes([0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 61])
        midi = self.write("two.mid", header(fmt=1, tracks=2) + chunk(b"MTrk", NOTES) + chunk(b"MTrk", broken))
        trace = self.path("out.trace")
        for options, words in ((["--track=3"], "there is no track 3: the file has 2 tracks"),
                               (["--track=9", "--channel=2"], "there is no track 9: the file has 2 tracks"),
                               (["--track=2"], "track 2: it ends in the middle of an event at byte 52")):
            with self.subTest(options):
                result = speaker(["--headless", f"--import={midi}", f"--trace={trace}"] + options, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(trace))

    def test_a_track_or_channel_left_empty_says_what_it_holds(self):
        # Track 2 holds 1 note, on the drums: "no notes in track 2" would tell the user the
        # track is empty, and not that --channel=10 plays it.
        drums = bytes([0x00, 0x99, 38, 100, 0x60, 0x89, 38, 0, 0x00, 0xFF, 0x2F, 0x00])
        midi = self.write("band.mid", header(fmt=1, tracks=2) + chunk(b"MTrk", NOTES) + chunk(b"MTrk", drums))
        for options, words in ((["--track=2"], "no notes in track 2 but on channel 10, the drums (--channel=10 keeps them)"),
                               (["--track=1", "--channel=10"], "no notes in track 1 on channel 10"),
                               (["--track=2", "--channel=3"], "no notes in track 2 on channel 3"),
                               (["--channel=2"], "no notes on channel 2")):
            with self.subTest(options):
                result = speaker(["--headless", f"--import={midi}"] + options, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines(), [f'speaker: --import: "{midi}": {words}'])
        self.assertEqual(speaker(["--headless", f"--import={midi}", "--track=2", "--channel=10"]).returncode, 0)

    def test_a_missing_file_and_a_folder_fail_before_the_run(self):
        # A FIFO with no writer is refused at once, not waited on.
        os.mkfifo(self.path("fifo.mid"))
        for target, words in ((self.path("none.mid"), "no such file"), (self.dir.name, "folder"),
                              (self.path("fifo.mid"), "it is not a regular file"),
                              ("/proc/self/status", "its size reads as 0 bytes, yet it holds some")):
            result = speaker(["--headless", f"--import={target}"], check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn(words, result.stderr)

    def test_an_output_onto_the_input_is_refused_before_the_run(self):
        # Written over, the file read would be lost for the one voice taken from it.
        midi = self.write("song.mid", header() + chunk(b"MTrk", NOTES))
        tune = self.write("tune.txt", b"C D E\n")
        os.symlink("song.mid", self.path("link.mid"))
        for given, output in (([f"--import={midi}"], f"--export={midi}"),
                              ([f"--import={midi}"], f"--export={self.path('link.mid')}"),
                              ([f"--import={self.path('link.mid')}"], f"--trace={midi}"),
                              ([f"--file={tune}"], f"--export={tune}"),
                              ([f"--file={tune}"], f"--trace={tune}")):
            with self.subTest(given + [output]):
                before = {n: open(self.path(n), "rb").read() for n in ("song.mid", "tune.txt")}
                result = speaker(["--headless"] + given + [output], check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("the file read", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual({n: open(self.path(n), "rb").read() for n in before}, before)

    def test_import_takes_the_place_of_strings_and_file(self):
        midi = self.write("a.mid", header() + chunk(b"MTrk", NOTES))
        for extra in (["C"], ["--file=-"], ["--let", "A=1"]):
            result = speaker(["--headless", f"--import={midi}"] + extra, check=False)
            self.assertEqual(result.returncode, 2, extra)
        for option in ("--track=1", "--channel=1", "--chords=top"):
            result = speaker(["--headless", option, "C"], check=False)
            self.assertEqual(result.returncode, 2)
            self.assertIn("only with --import", result.stderr)
        self.assertEqual(speaker(["--headless", f"--import={midi}", "--chords=all"], check=False).returncode, 2)
        self.assertEqual(speaker(["--headless", f"--import={midi}", "--channel=17"], check=False).returncode, 2)


class Signals(Scratch):
    # 120 MB of controllers and not one note: read to its end, it would fail with status 1
    # ("no notes"). 120 MB of chunks of another type before the track: their heads are
    # walked before the run, to find the track. The signal is heard while either is read.
    CASES = [
        ("controllers", header() + chunk(b"MTrk", bytes([0x00, 0xB0, 0x07, 0x64]) + bytes([0x00, 0x07, 0x64]) * 40_000_000
                                         + bytes([0x00, 0xFF, 0x2F, 0x00]))),
        ("chunks of another type", header() + chunk(b"JUNK", b"") * 15_000_000 + chunk(b"MTrk", NOTES)),
    ]

    def test_a_signal_is_heard_while_a_huge_file_is_read(self):
        for name, data in self.CASES:
            with self.subTest(name):
                self.ended_while_read(data)

    def ended_while_read(self, data):
        midi = self.write("huge.mid", data)
        out = self.path("huge.txt")
        child = subprocess.Popen([os.path.join(BIN, "speaker"), "--headless", f"--import={midi}", f"--export={out}"],
                                 stderr=subprocess.PIPE)
        # The event it needs: the file being read, some megabytes in.
        while True:
            try:
                with open(f"/proc/{child.pid}/io") as io:
                    read = int(next(l for l in io if l.startswith("rchar:")).split()[1])
            except (FileNotFoundError, ProcessLookupError):
                break
            if read > 8_000_000:
                break
        child.send_signal(signal.SIGTERM)
        _, err = child.communicate()
        self.assertEqual(child.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err.decode().splitlines(), ["speaker: ended by SIGTERM"])
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["huge.mid"])


class SignalAtTheFirstRead(Scratch):
    def test_a_signal_while_the_file_is_first_looked_at_ends_the_run(self):
        # Raised in the run's first read of its file (by a library preloaded into it): caught
        # then, it must end the run as one caught later does, not be lost on the way to it.
        midi = self.write("a.mid", header() + chunk(b"MTrk", NOTES))
        out = self.path("a.txt")
        env = dict(os.environ, LD_PRELOAD=os.path.join(BIN, "libsignal_on_read.so"),
                   SIGNAL_ON_READ=str(int(signal.SIGTERM)),
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        result = subprocess.run([os.path.join(BIN, "speaker"), "--headless", f"--import={midi}", f"--export={out}"],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 128 + signal.SIGTERM, result.stderr)
        self.assertEqual(result.stderr.splitlines(), ["speaker: ended by SIGTERM"])
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.mid"])


class Reading(Scratch):
    def test_chunks_of_another_type_are_walked_in_large_reads(self):
        # 120 MB of empty chunks of another type before the track: their heads are found
        # through reads of many kilobytes, not one read of 8 bytes for each.
        midi = self.write("junk.mid", header() + chunk(b"JUNK", b"") * 15_000_000 + chunk(b"MTrk", NOTES))
        child = subprocess.Popen([os.path.join(BIN, "speaker"), "--headless", f"--import={midi}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        # The event it needs: 8 MB of the file read, its reads counted as they stand then.
        while True:
            try:
                with open(f"/proc/{child.pid}/io") as io:
                    fields = dict(l.split(": ") for l in io.read().splitlines())
            except (FileNotFoundError, ProcessLookupError):
                self.fail("the run ended before 8 MB of its file were seen read")
            read, reads = int(fields["rchar"]), int(fields["syscr"])
            if read > 8_000_000:
                break
        self.assertLess(reads, read // 4096, f"{reads} reads for {read} bytes")


class Terminal(Scratch):
    def test_the_status_line_has_the_time_in_all_after_one_read_of_the_file(self):
        # 150,000 quarter notes at the file's default tempo, half a second each: 75,000 s in
        # all, whose last whole playback tick (43,695,556) is at 74,999.9989 s. Before the first
        # status line the file is checked once; no pass of its own works out the time in all.
        notes = bytes([0x00, 0x90, 60, 100]) + bytes([0x60, 60, 0, 0x00, 60, 100]) * 149_999 + bytes([0x60, 60, 0])
        midi = self.write("long.mid", header() + chunk(b"MTrk", notes + bytes([0x00, 0xFF, 0x2F, 0x00])))
        pid = self.path("pid")
        socket = f"import-test-{os.getpid()}"
        command = (f"echo $$ > {pid}; exec env TERM=tmux-256color LANG=C.UTF-8 {os.path.join(BIN, 'speaker')} "
                   f"--audio=none --import={midi}")
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "5",
                        "sh", "-c", command], check=True, env={k: v for k, v in os.environ.items() if k != "TMUX"})
        # The server's socket stays behind its end: taken away after it.
        socket_file = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), f"tmux-{os.getuid()}", socket)
        self.addCleanup(lambda: os.path.exists(socket_file) and os.remove(socket_file))
        self.addCleanup(subprocess.run, ["tmux", "-L", socket, "kill-server"], capture_output=True)
        # The event it needs: the status line, with its time in all.
        while True:
            line = subprocess.run(["tmux", "-L", socket, "capture-pane", "-p"], capture_output=True,
                                  text=True).stdout.split("\n")[0]
            if " / " in line:
                break
        with open(pid) as f, open(f"/proc/{int(f.read())}/io") as io:
            read = int(next(l for l in io if l.startswith("rchar:")).split()[1])
        self.assertTrue(line.rstrip().endswith(" / 20:49:59.9"), line)
        size = os.path.getsize(midi)
        self.assertLess(read, 2 * size, f"{read} bytes read of a file of {size}")


class Shapes(Scratch):
    """Files as other tools write them, read as they mean."""

    def trace_of(self, midi, *options):
        trace = self.path("t.trace")
        speaker(["--headless", f"--import={midi}", f"--trace={trace}"] + list(options))
        with open(trace) as f:
            return heard(f.read())

    def test_running_status_velocity_0_sysex_and_meta_events(self):
        track = bytes([
            0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,        # sysex (General MIDI on)
            0x00, 0xFF, 0x03, 0x04]) + b"Lead" + bytes([          # track name
            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,              # 500,000 us a quarter
            0x00, 0xC0, 0x50,                                      # program change
            0x00, 0x90, 69, 100,                                   # A4 on
            0x60, 69, 0,                                           # running status: off by velocity 0
            0x00, 71, 100,                                         # B4 on, running status
            0x60, 71, 0,
            0x00, 0xFF, 0x2F, 0x00])
        midi = self.write("shapes.mid", header(division=96) + chunk(b"MTrk", track))
        tones = self.trace_of(midi)
        self.assertEqual([t[2] for t in tones], [TIMER_HZ // 440, TIMER_HZ // 494])
        # A quarter note of 0.5 s from tick 1 (the first a run sounds at) to 291.3 ticks.
        self.assertEqual(tones[0][0], 1)
        self.assertLessEqual(abs(tones[0][1] - 0.5 / TICK), 1)
        self.assertLessEqual(abs(tones[1][1] - 1.0 / TICK), 1)

    def test_smpte_division(self):
        # 25 frames a second of 40 pulses: a pulse is a millisecond.
        track = bytes([0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00])  # 500 ms
        midi = self.write("smpte.mid", header(division=(0xE7 << 8) | 40) + chunk(b"MTrk", track))
        tones = self.trace_of(midi)
        self.assertEqual(len(tones), 1)
        self.assertLessEqual(abs(tones[0][1] - 0.5 / TICK), 1)

    def test_the_melody_is_the_highest_note_at_each_moment_and_drums_are_left_out(self):
        m = mido.MidiFile(type=1, ticks_per_beat=480)
        melody, bass, drums = mido.MidiTrack(), mido.MidiTrack(), mido.MidiTrack()
        m.tracks += [melody, bass, drums]
        for key in (72, 74, 76):
            melody += [mido.Message("note_on", note=key, velocity=90, time=0),
                       mido.Message("note_off", note=key, time=480)]
        bass += [mido.Message("note_on", note=48, channel=1, time=0),
                 mido.Message("note_off", note=48, channel=1, time=1440)]
        for _ in range(3):
            drums += [mido.Message("note_on", note=100, channel=9, time=0),
                      mido.Message("note_off", note=100, channel=9, time=480)]
        midi = self.path("band.mid")
        m.save(midi)
        # The melody: C5 D5 E5 (notes 37, 39, 41 of octave 3) over the bass, above the drums' key.
        self.assertEqual([t[2] for t in self.trace_of(midi)], [TIMER_HZ // f for f in (523, 587, 659)])
        # One channel: the bass alone, held the whole three beats.
        bass_tones = self.trace_of(midi, "--channel=2")
        self.assertEqual([t[2] for t in bass_tones], [TIMER_HZ // 131])
        self.assertLessEqual(abs(bass_tones[0][1] - 1.5 / TICK), 1)
        # One track, the third: the drums of channel 10 are kept only when asked for.
        self.assertEqual(speaker(["--headless", f"--import={midi}", "--track=3"], check=False).returncode, 1)
        # Three strokes of one key back to back: one tone to the ear, the three beats long.
        drum_tones = self.trace_of(midi, "--track=3", "--channel=10")
        self.assertEqual(len(drum_tones), 1)
        self.assertLessEqual(abs(drum_tones[0][1] - 1.5 / TICK), 1)

    def test_a_key_struck_again_before_its_release_sounds_until_its_own_release(self):
        # Note offs pair with the note ons of their key first struck, first released: the
        # key struck again at 0.5 s, its first strike released at 1 s, sounds on to 2 s,
        # where the second is released; then D for half a second. (The strike again
        # follows straight on: to the ear, and in a trace, one tone.)
        m = mido.MidiFile(type=0, ticks_per_beat=480)  # 120 a minute: 480 pulses, 0.5 s
        t = mido.MidiTrack()
        m.tracks.append(t)
        t += [mido.Message("note_on", note=60, velocity=80, time=0),
              mido.Message("note_on", note=60, velocity=80, time=480),
              mido.Message("note_off", note=60, time=480),
              mido.Message("note_off", note=60, time=960),
              mido.Message("note_on", note=62, velocity=80, time=0),
              mido.Message("note_off", note=62, time=480)]
        midi, tune, again = self.path("twice.mid"), self.path("twice.txt"), self.path("again.trace")
        m.save(midi)
        tones = self.trace_of(midi, f"--export={tune}")
        c, d = TIMER_HZ // 262, TIMER_HZ // 294
        self.assertEqual([k for _, _, k in tones], [c, d], tones)
        for (start, end, _), (s, e) in zip(tones, [(0, 2.0), (2.0, 2.5)]):
            self.assertLessEqual(abs(start - max(s / TICK, 1)), 1, tones)
            self.assertLessEqual(abs(end - e / TICK), 1, tones)
        # The tune written plays the same, and says it kept the three notes.
        speaker(["--headless", f"--file={tune}", f"--trace={again}"])
        with open(again) as f:
            self.assertEqual(heard(f.read()), tones)
        with open(tune) as f:
            self.assertIn("# kept: 3 notes of 3", f.read())
        # Struck twice at one moment (two tracks doubling a key): held to the later release.
        m = mido.MidiFile(type=1, ticks_per_beat=480)
        one, two = mido.MidiTrack(), mido.MidiTrack()
        m.tracks += [one, two]
        one += [mido.Message("note_on", note=60, velocity=80), mido.Message("note_off", note=60, time=480)]
        two += [mido.Message("note_on", note=60, velocity=80), mido.Message("note_off", note=60, time=960)]
        m.save(midi)
        tones = self.trace_of(midi)
        self.assertEqual(len(tones), 1, tones)
        self.assertLessEqual(abs(tones[0][1] - 1.0 / TICK), 1, tones)

    def test_notes_of_one_length_are_one_note_each(self):
        # Quarter notes of 0.5 s (291.3 ticks): a length within a tick of each, one word a note.
        m = mido.MidiFile(type=0, ticks_per_beat=480)
        t = mido.MidiTrack()
        m.tracks.append(t)
        for key in (60, 62, 64, 65, 67, 69, 71, 72):
            t += [mido.Message("note_on", note=key, time=0), mido.Message("note_off", note=key, time=480)]
        midi, text = self.path("quarters.mid"), self.path("quarters.txt")
        m.save(midi)
        speaker(["--headless", f"--import={midi}", f"--export={text}"])
        with open(text) as f:
            words = " ".join(l for l in f.read().splitlines() if not l.startswith("#")).split()
        self.assertEqual(sum(w.lstrip("<>")[0] in "ABCDEFG" for w in words), 8, words)

    def test_out_of_range_keys_move_by_octaves_and_the_comment_says_so(self):
        m = mido.MidiFile(type=0, ticks_per_beat=96)
        t = mido.MidiTrack()
        m.tracks.append(t)
        for key in (24, 127):  # below N1, above N84
            t += [mido.Message("note_on", note=key, time=0), mido.Message("note_off", note=key, time=96)]
        midi, text = self.path("range.mid"), self.path("range.txt")
        m.save(midi)
        speaker(["--headless", f"--import={midi}", f"--export={text}"])
        with open(text) as f:
            tune = f.read()
        self.assertIn("1 up, 1 down", tune)
        self.assertIn(f"# from {midi}", tune)
        tones = self.trace_of(midi)
        self.assertEqual([d for _, _, d in tones], [TIMER_HZ // 65, TIMER_HZ // 6272])

    def test_a_name_of_any_bytes_stays_in_its_comment_and_the_tune_plays(self):
        # The comment names the file on one line, as messages show it, so the tune plays back.
        d = self.dir.name
        for name, shown in ((b"new\nline.mid", f'"{d}/new\\x0Aline.mid"'), (b"bad\xff.mid", f'"{d}/bad\\xFF.mid"'),
                            (b"plain.mid", f"{d}/plain.mid")):
            with self.subTest(shown):
                midi = os.path.join(os.fsencode(d), name)
                with open(midi, "wb") as f:
                    f.write(header() + chunk(b"MTrk", NOTES))
                text = self.path("name.txt")
                result = subprocess.run([os.path.join(BIN, "speaker").encode(), b"--headless", b"--import=" + midi,
                                         f"--export={text}".encode()], capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(text, "rb") as f:
                    tune = f.read().decode("utf-8")
                self.assertTrue(tune.startswith(f"# from {shown}: a MIDI file"), tune)
                self.assertEqual(speaker(["--headless", f"--file={text}"], check=False).returncode, 0, tune)

    def test_chords_arpeggiated_cycle_their_notes(self):
        m = mido.MidiFile(type=0, ticks_per_beat=96)
        t = mido.MidiTrack()
        m.tracks.append(t)
        t += [mido.Message("note_on", note=k, time=0) for k in (60, 64, 67)]
        t += [mido.Message("note_off", note=60, time=96)] + [mido.Message("note_off", note=k, time=0) for k in (64, 67)]
        midi = self.path("chord.mid")
        m.save(midi)
        self.assertEqual(len(self.trace_of(midi)), 1)
        tones = self.trace_of(midi, "--chords=arpeggio")
        self.assertGreater(len(tones), 30)
        self.assertEqual([d for _, _, d in tones[:4]], [TIMER_HZ // f for f in (262, 330, 392, 262)])
        for start, end, _ in tones[:-1]:
            self.assertLessEqual(end - start, 8)


    def test_a_note_too_short_to_place_before_the_end_still_plays(self):
        # At a slow beat a note cut after 5 pulses by a higher one, itself 5 pulses long,
        # is shorter than the language writes: the higher one is held from where it can
        # start to the end, as legato notes, and the run ends normally.
        m = mido.MidiFile(type=0, ticks_per_beat=960)
        t = mido.MidiTrack()
        m.tracks.append(t)
        t += [mido.MetaMessage("set_tempo", tempo=1379946),
              mido.Message("note_on", note=69, velocity=70),
              mido.Message("note_on", note=97, velocity=80, time=5),
              mido.Message("note_off", note=97, time=5),
              mido.Message("note_on", note=37, velocity=80)]
        midi, tune, again = self.path("short.mid"), self.path("short.txt"), self.path("again.trace")
        m.save(midi)
        tones = self.trace_of(midi, f"--export={tune}")
        speaker(["--headless", f"--file={tune}", f"--trace={again}"])
        with open(again) as f:
            self.assertEqual(heard(f.read()), tones)
        self.assertTrue(tones)


def file_times(path):
    """Each note of a one-voice file as mido reads it: (start, end, key), in seconds."""
    times, now, sounding = [], 0.0, {}
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            sounding[message.note] = now
        elif message.type in ("note_on", "note_off"):
            times.append((sounding.pop(message.note), now, message.note))
    return times


class Timing(Scratch):
    def test_every_note_within_a_tick_over_random_tempo_maps_and_divisions(self):
        rng = random.Random(29)
        worst = 0.0
        for round_ in range(12):
            ppq = rng.choice([24, 96, 120, 384, 480, 960, 1000])
            m = mido.MidiFile(type=1, ticks_per_beat=ppq)
            conductor, voice = mido.MidiTrack(), mido.MidiTrack()
            m.tracks += [conductor, voice]
            last = 0
            for _ in range(rng.randint(1, 12)):
                at = rng.randint(0, 40 * ppq)
                conductor.append(mido.MetaMessage("set_tempo", tempo=rng.randint(250_000, 1_500_000),
                                                  time=max(0, at - last) if at > last else 0))
                last = max(last, at)
            key = 60
            for _ in range(120):
                rest = rng.choice([0, 0, 0, ppq // 8, ppq // 4, ppq // 2])
                length = rng.choice([ppq // 4, ppq // 2, ppq, ppq * 3 // 2, ppq * 2]) + rng.randint(-ppq // 16, ppq // 16)
                key = rng.choice([k for k in range(48, 96) if k != key])
                voice += [mido.Message("note_on", note=key, velocity=80, time=rest),
                          mido.Message("note_off", note=key, time=max(1, length))]
            midi = self.path(f"r{round_}.mid")
            m.save(midi)
            expected = file_times(midi)
            tones = self.trace_of(midi)
            self.assertEqual(len(tones), len(expected))
            for (start, end, divisor), (s, e, k) in zip(tones, expected):
                self.assertLessEqual(abs(start * TICK - max(s, TICK)), TICK * 1.0001, (start, s))
                self.assertLessEqual(abs(end * TICK - e), TICK * 1.0001, (end, e))
                worst = max(worst, abs(start * TICK - max(s, TICK)), abs(end * TICK - e))
        print(f"worst start/end error: {worst * 1000:.3f} ms ({worst / TICK:.3f} ticks)", file=sys.stderr)

    trace_of = Shapes.trace_of


class PlayedAsPlanned(Scratch):
    """With no tune file asked for, the import plays its planned notes without making their
    text: what it plays must be, entry for entry and tick for tick, what its tune file plays,
    whether the file is read beside the playing or, on one processor, by its thread."""

    @staticmethod
    def random_file(rng, path):
        smpte = rng.random() < 0.2
        ppq = rng.choice([24, 96, 120, 384, 480, 960, 1000])
        m = mido.MidiFile(type=1, ticks_per_beat=ppq)
        conductor = mido.MidiTrack()
        m.tracks.append(conductor)
        last = 0
        for _ in range(rng.randint(0, 10)):
            at = rng.randint(0, 60 * ppq)
            conductor.append(mido.MetaMessage("set_tempo", tempo=rng.randint(200_000, 2_000_000),
                                              time=at - last if at > last else 0))
            last = max(last, at)
        if rng.random() < 0.5:
            conductor.append(mido.MetaMessage("time_signature", numerator=rng.choice([2, 3, 4, 6]),
                                              denominator=rng.choice([4, 8]), time=rng.randint(0, ppq)))
        for track in range(rng.randint(1, 3)):
            voice = mido.MidiTrack()
            m.tracks.append(voice)
            channel = rng.choice([0, 1, 2, 9])
            for _ in range(rng.randint(1, 90)):
                rest = rng.choice([0, 0, 1, ppq // 16, ppq // 8, ppq // 2, ppq * 3])
                length = max(1, rng.choice([1, ppq // 32, ppq // 4, ppq // 2, ppq, ppq * 3 // 2, ppq * 9])
                             + rng.randint(-ppq // 16, ppq // 16))
                chord = rng.sample(range(20, 127), rng.choice([1, 1, 1, 2, 3]))
                for i, key in enumerate(chord):
                    voice.append(mido.Message("note_on", note=key, velocity=80, channel=channel, time=rest if i == 0 else 0))
                for i, key in enumerate(chord):
                    voice.append(mido.Message("note_off", note=key, channel=channel, time=length if i == 0 else 0))
        m.save(path)
        if smpte:  # the same events on SMPTE time: frames a second and pulses a frame
            with open(path, "r+b") as f:
                f.seek(12)
                f.write(struct.pack(">bB", -rng.choice([24, 25, 29, 30]), rng.choice([4, 40, 80])))

    def test_the_import_plays_what_its_tune_file_plays_entry_for_entry(self):
        rng = random.Random(2929)
        options = [[], [], ["--chords=arpeggio"], ["--track=2"], ["--channel=10"], ["--channel=2", "--chords=arpeggio"]]
        played = 0
        for round_ in range(40):
            midi, tune, direct, alone, as_text = (self.path(n) for n in (f"p{round_}.mid", "p.txt", "1.trace",
                                                                        "1a.trace", "2.trace"))
            self.random_file(rng, midi)
            chosen = rng.choice(options)
            with self.subTest(round=round_, options=chosen):
                result = speaker(["--headless", f"--import={midi}", f"--trace={direct}"] + chosen, check=False)
                if result.returncode == 1 and "no note" in result.stderr:
                    continue  # nothing to play in the voice chosen: the text path says the same
                self.assertEqual(result.returncode, 0, result.stderr)
                speaker(["--headless", f"--import={midi}", f"--trace={alone}"] + chosen, one_processor=True)
                speaker(["--headless", f"--import={midi}", f"--export={tune}"] + chosen)
                speaker(["--headless", f"--file={tune}", f"--trace={as_text}"])
                with open(direct) as a, open(alone) as a1, open(as_text) as b:
                    text = b.read()
                    self.assertEqual(a.read(), text)
                    self.assertEqual(a1.read(), text)
                played += 1
        self.assertGreater(played, 30)


class MemoryLimits(Scratch):
    """Under a limit on the address space or the data (ulimit -v, -d), an import that plays
    at one limit plays at every larger one, the same: a second thread's stack and its
    allocator's arena must not make a run fail half-way that fits alone."""

    def test_an_import_that_fits_a_limit_fits_every_larger_one(self):
        with open(os.path.join(BIN, "speaker"), "rb") as f:
            if b"libasan.so" in f.read():
                self.skipTest("AddressSanitizer reserves terabytes of address space: no limit here fits it")
        midi, trace, first = self.path("a.mid"), self.path("t.trace"), self.path("1.trace")
        notes = b"".join(bytes([0x00, 0x90, 48 + i % 36, 90, 0x3C, 0x80, 48 + i % 36, 0]) for i in range(5000))
        self.write("a.mid", header(0, 1, 480) + chunk(b"MTrk", notes + b"\x00\xff\x2f\x00"))
        speaker(["--headless", f"--import={midi}", f"--trace={first}"])
        with open(first) as f:
            expected = f.read()
        mb = 1 << 20
        for which in (resource.RLIMIT_AS, resource.RLIMIT_DATA):
            fitted = None
            for limit in range(2 * mb, 48 * mb, mb // 2):
                def limited(limit=limit, which=which):
                    resource.setrlimit(which, (limit, limit))
                if os.path.exists(trace):
                    os.remove(trace)
                result = subprocess.run([os.path.join(BIN, "speaker"), "--headless", f"--import={midi}",
                                         f"--trace={trace}"], capture_output=True, text=True, preexec_fn=limited)
                if result.returncode == 0:
                    with open(trace) as f:
                        self.assertEqual(f.read(), expected, (which, limit))
                    fitted = fitted or limit
                elif fitted is not None:
                    self.fail(f"limit {which}: played at {fitted // 1024} KB, then {result.returncode} at "
                              f"{limit // 1024} KB: {result.stderr}")
            self.assertIsNotNone(fitted)


class RoundTrip(Scratch):
    STRINGS = [
        "C D E F G A B",
        "T200 L16 O2 C D E F# G A B > C < B A G F# E D C",
        "MS L8 C E G > C4 < G E C2",
        "ML T60 N25 N37;8 N49;16 P16 N61;4. N73;2..",
        "T255 L64 CDEFGABCDEFGAB P64 T32 L1 C",
        "MN T120 L4 C P8 D P16. E P32 F8 G8 MS A16 B16 ML > C1",
        "L3 C D E L5 F G A L7 B > C < B L12 A G F E D C",
        "T90 O0 C O6 B O3 N0 N84 N1 P4 MB C D MF E",
        # The shortest tones, whose times in the file fall a little under 4 ticks apart.
        "T255 L64 ML C D MS E F MN G A",
        # Boundaries a hair from a tick, where a shorter text lies a tick further off.
        "N61 N0 P64. G8 N37 G16 B2",
        "L1 T236 MN B16.. T194 P8. E4 T174 T109 T133 MN",
        "A64. N36 ML D32. ML N49 ML D2 D8.. L2 N7 F8",
    ]

    def test_a_string_exported_to_midi_and_imported_sounds_the_same_tick_for_tick(self):
        for text in self.STRINGS:
            with self.subTest(text):
                mid, first, second, third, tune = (self.path(n) for n in ("a.mid", "1.trace", "2.trace", "3.trace", "a.txt"))
                speaker(["--headless", f"--export={mid}", f"--trace={first}", text])
                speaker(["--headless", f"--import={mid}", f"--trace={second}", f"--export={tune}"])
                speaker(["--headless", f"--file={tune}", f"--trace={third}"])
                with open(first) as a, open(second) as b, open(third) as c:
                    original = heard(a.read())
                    self.assertEqual(heard(b.read()), original)
                    self.assertEqual(heard(c.read()), original)

    def test_export_of_a_string_as_a_tune_plays_the_same(self):
        for text in self.STRINGS:
            with self.subTest(text):
                tune, first, second = self.path("s.txt"), self.path("1.trace"), self.path("2.trace")
                speaker(["--headless", f"--export={tune}", f"--trace={first}", text])
                speaker(["--headless", f"--file={tune}", f"--trace={second}"])
                with open(first) as a, open(second) as b:
                    self.assertEqual(heard(b.read()), heard(a.read()))


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main(verbosity=1)
