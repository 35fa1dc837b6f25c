#!/usr/bin/python3
"""The piano roll and the MIDI file, read back by tools of their own and held against the
tone trace of the same run: Debian's python3-mido reads the MIDI file, xmllint and
ElementTree the SVG, rsvg-convert turns a small one into pixels.

Usage: recording_test.py BIN_DIR TEST_CLASS
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

import mido

BIN = None
TIMER_HZ = 1193180
TICK = 2048 / TIMER_HZ  # one playback tick in seconds
SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}"

# Layout the README gives: 25 mm a second, 7 s a system, the roll 25 mm from the left.
MM_PER_SECOND = 25
SYSTEM_SECONDS = 7


def run(program, args, check=True):
    result = subprocess.run([os.path.join(BIN, program)] + args, capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{program} {args}: status {result.returncode}: {result.stderr!r}")
    return result


def heard_from_trace(text):
    """Tones and rests as the trace has them: a note entry sounds from its tick until its
    length runs out or the next line comes, whichever is first. A note above 20 kHz
    (divisor under 60: 18 for silence, 36 for 32767 Hz) is not heard: a rest. Gaps are
    left out."""
    events = []
    for line in text.splitlines():
        fields = line.split("\t")
        if fields[1] == "stop":
            events.append((int(fields[0]), "stop", 0, 0))
        else:
            events.append((int(fields[0]), fields[1], int(fields[2]), int(fields[3])))
    tones, rests, stops = [], [], []
    for i, (tick, kind, divisor, length) in enumerate(events):
        if kind == "stop":
            stops.append(tick * TICK)
            continue
        end = tick + length
        if i + 1 < len(events):
            end = min(end, events[i + 1][0])
        if kind != "note" or end <= tick:
            continue
        if TIMER_HZ / divisor < 20000:
            tones.append((tick * TICK, end * TICK, divisor))
        else:
            rests.append((tick * TICK, end * TICK))
    return tones, rests, stops


def exact_key(divisor):
    return 69 + 12 * math.log2(TIMER_HZ / divisor / 440)


def midi_notes(path):
    """Notes of a MIDI file as mido reads it: (start, end, key, pitch with the bend)."""
    midi = mido.MidiFile(path)
    assert midi.type == 0, midi.type
    assert len(midi.tracks) == 1, len(midi.tracks)
    now, bend, sounding, notes, tempi = 0.0, 0, {}, [], []
    tempo = 500000  # the format's own until the file names one
    # Times in seconds through the file's tempo changes, as mido's own playing order has
    # them, but reckoned here: mido's merging of the tracks is slow for a long file.
    for message in midi.tracks[0]:
        now += mido.tick2second(message.time, midi.ticks_per_beat, tempo)
        if message.type == "set_tempo":
            tempo = message.tempo
            tempi.append((now, message.tempo))
        elif message.type == "pitchwheel":
            bend = message.pitch
        elif message.type == "note_on" and message.velocity > 0:
            sounding[message.note] = (now, message.note + bend / 4096)
        elif message.type in ("note_off", "note_on"):
            start, pitch = sounding.pop(message.note)
            notes.append((start, now, message.note, pitch))
    assert not sounding, sounding
    return notes, tempi


class InScratch(unittest.TestCase):
    """A test with a folder of its own, gone afterwards."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)


class Midi(InScratch):
    def compare(self, program, args, label):
        trace, mid = self.path(label + ".trace"), self.path(label + ".mid")
        run(program, ["--headless", "--trace=" + trace, "--export=" + mid] + args)
        tones, _, _ = heard_from_trace(open(trace).read())
        # A MIDI file names keys up to 127 (12,544 Hz); a tone above is left out.
        tones = [t for t in tones if round(exact_key(t[2])) <= 127]
        notes, tempi = midi_notes(mid)
        self.assertEqual(len(notes), len(tones), label)
        for (start, end, divisor), (m_start, m_end, key, pitch) in zip(tones, notes):
            exact = exact_key(divisor)
            self.assertEqual(key, round(exact), (label, divisor))
            self.assertAlmostEqual(pitch, exact, delta=0.01, msg=(label, divisor))  # a cent
            self.assertAlmostEqual(m_start, start, delta=0.001, msg=(label, start))
            self.assertAlmostEqual(m_end - m_start, end - start, delta=0.001, msg=(label, start))
        return tones, notes, tempi

    def test_the_three_programs(self):
        for program, args in [("kestrune", ["--keys=F3@0.5,F7@6,F10@25"]),
                              ("morvante", []), ("taskilor", [])]:
            with self.subTest(program=program):
                tones, _, tempi = self.compare(program, args, program)
                self.assertGreater(len(tones), 20)
                if program == "kestrune":
                    # The music box plays at the default tempo, 120: a beat of 200 music
                    # units of 3,072 periods, 514.926 ms.
                    self.assertEqual([t for _, t in tempi], [514926])
                else:
                    self.assertEqual(tempi, [])  # sound_tone has no tempo

    def test_a_table_of_music_strings(self):
        cases = [
            ["T120 L4 O2 C D E F G"],
            ["MS L8 O3 C E G > C", "ML L16 C C C P8 C"],  # staccato, legato on one key, a rest
            ["T90 L4 C D", "T200 E F", "T32 G"],            # tempo changes
            ["O0 C O6 B N0 N1 N84"],                        # the ends of the range
            ["MB L64 C D E F G A B"],                       # background mode
            ["L4 C.. D. P4. E"],                            # dots
        ]
        for i, strings in enumerate(cases):
            with self.subTest(strings=strings):
                _, _, tempi = self.compare("speaker", ["--"] + strings, f"case{i}")
                heard_tempi = [int(w[1:]) for s in strings for w in s.split() if w.startswith("T")]
                expected = [round(24000 // t * 3072 * 1e6 / TIMER_HZ) for t in (heard_tempi or [120])]
                self.assertEqual([t for _, t in tempi], expected)

    def test_note_n_is_key_35_plus_n(self):
        mid = self.path("n.mid")
        run("speaker", ["--headless", "--export=" + mid, " ".join(f"N{n}" for n in range(1, 85))])
        notes, _ = midi_notes(mid)
        self.assertEqual([key for _, _, key, _ in notes], [35 + n for n in range(1, 85)])
        middle_c = self.path("c.mid")
        run("speaker", ["--headless", "--export=" + middle_c, "O2 C"])
        self.assertEqual(midi_notes(middle_c)[0][0][2], 60)

    def test_an_hour_keeps_its_time(self):
        names = "CDEFGAB"
        lines = ["T32 L1 O2"] + [" ".join(names[(i + j) % 7] for j in range(7)) for i in range(68)]
        calls = self.path("hour.txt")
        with open(calls, "w") as f:
            f.write("\n".join(lines) + "\n")
        tones, notes, _ = self.compare("speaker", ["--file=" + calls], "hour")
        self.assertGreater(tones[-1][1], 3600)

    def test_a_hundred_thousand_notes(self):
        # Long enough that a writer of quadratic time takes many seconds.
        calls = self.path("many.txt")
        with open(calls, "w") as f:
            f.write("L64 C\n" * 100000)
        tones, _, tempi = self.compare("speaker", ["--file=" + calls], "many")
        self.assertEqual(len(tones), 100000)
        self.assertEqual([t for _, t in tempi], [514926])
        # The same trace to standard output, which gets it whole once the run is done.
        piped = run("speaker", ["--headless", "--trace=-", "--file=" + calls]).stdout
        self.assertEqual(piped, open(self.path("many.trace"), "rb").read())


def read_png(path):
    """Width, height and RGBA rows of an 8-bit RGBA PNG, as rsvg-convert writes it."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, rows


def translate(element):
    text = element.get("transform", "")
    assert text.startswith("translate("), text
    x, y = text[len("translate("):-1].split()
    return float(x), float(y)


class Roll:
    """A piano roll read as a person reads one: the keyboard's labels give the pitch of a
    height, each system's time labels the time of a place across."""

    def __init__(self, path):
        self.tree = ET.parse(path)
        root = self.tree.getroot()
        assert root.tag == SVG + "svg", root.tag
        staff = root.find(f"{SVG}defs/{SVG}g[@id='staff']")
        labels = {}
        for text in staff.iter(SVG + "text"):
            if text.text != "rest":
                labels[text.text] = float(text.get("y"))
        # A row's height from its shading (the sharps' rows are shaded), and where a label
        # sits in its row from a C's label and the octave's line under its row.
        self.row = float(next(r.get("height") for r in staff.iter(SVG + "rect") if r.get("class") == "sharp"))
        octaves = [float(line.get("y1")) for line in staff.iter(SVG + "line") if line.get("class") == "octave"]
        baseline = next(y - (bottom - self.row / 2) for name, y in labels.items() if name.endswith(" C")
                        for bottom in octaves if bottom - self.row < y < bottom + self.row / 2)
        self.key_y = {name: y - baseline for name, y in labels.items()}  # row centres
        self.systems = []
        for g in root.iter(SVG + "g"):
            if g.get("class") != "system":
                continue
            assert g.find(SVG + "use").get(XLINK + "href") == "#staff"
            labels = [(float(t.get("x")), float(t.text.split()[0])) for t in g.iter(SVG + "text")]
            (x0, s0), (x1, s1) = labels[0], labels[-1]
            scale = (x1 - x0) / (s1 - s0) if s1 != s0 else MM_PER_SECOND
            self.systems.append((g, translate(g), x0 - s0 * scale, scale))

    def bars(self, kind):
        """(start s, end s, centre y in the page) of every bar of `kind`, joined where a
        bar runs on into the next system."""
        found = []
        for g, (gx, gy), origin, scale in self.systems:
            for group in g.findall(SVG + "g"):
                if group.get("class") != kind:
                    continue
                for rect in group.findall(SVG + "rect"):
                    x, w = float(rect.get("x")), float(rect.get("width"))
                    y = float(rect.get("y")) + float(rect.get("height")) / 2
                    start, end = (x - origin) / scale, (x + w - origin) / scale
                    if found and abs(found[-1][1] - start) < 1e-6 and found[-1][3] != gy:
                        found[-1] = (found[-1][0], end, found[-1][2], gy)
                    else:
                        found.append((start, end, y, gy))
        return [(s, e, y) for s, e, y, _ in found]


def key_name(key):
    n = key - 35
    octave = (n - 1) // 12
    return f"O{octave} " + ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][n - 1 - 12 * octave]


class Plot(InScratch):
    def plot(self, program, args, label):
        trace, svg = self.path(label + ".trace"), self.path(label + ".svg")
        run(program, ["--headless", "--trace=" + trace, "--plot=" + svg] + args)
        lint = subprocess.run(["xmllint", "--noout", svg], capture_output=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        return heard_from_trace(open(trace).read()), Roll(svg), svg

    def check(self, program, args, label):
        (tones, rests, stops), roll, svg = self.plot(program, args, label)
        bars = roll.bars("tone")
        self.assertEqual(len(bars), len(tones), label)
        row = roll.row
        for (start, end, divisor), (b_start, b_end, y) in zip(tones, bars):
            self.assertAlmostEqual(b_start, start, delta=0.001, msg=(label, start))
            self.assertAlmostEqual(b_end - b_start, end - start, delta=0.001, msg=(label, start))
            key = exact_key(divisor)
            name = key_name(round(key))
            if name in roll.key_y:  # a row with a label (all rows, on a narrow range)
                self.assertAlmostEqual(y, roll.key_y[name] - (key - round(key)) * row, delta=0.05,
                                       msg=(label, divisor))
        rest_bars = roll.bars("rest")
        self.assertEqual(len(rest_bars), len(rests), label)
        for (start, end), (b_start, b_end, _) in zip(rests, rest_bars):
            self.assertAlmostEqual(b_start, start, delta=0.001, msg=(label, start))
            self.assertAlmostEqual(b_end, end, delta=0.001, msg=(label, start))
        stop_paths = [p for g, _, _, _ in roll.systems for p in g.iter(SVG + "path")
                      if p.get("class") == "stop"]
        self.assertEqual(sum(p.get("d").count("M") for p in stop_paths), len(stops))
        return svg

    def test_the_three_programs_and_some_strings(self):
        for program, args in [("kestrune", ["--keys=F1@0.5,F10@12"]), ("taskilor", []),
                              ("speaker", ["T200 MS L8 O3 C E G P4 ML O2 C C"]),
                              ("speaker", ["O1 C O5 B"])]:
            with self.subTest(program=program, args=args):
                self.check(program, args, program)

    def test_the_whole_waltz_is_under_200_kb(self):
        svg = self.check("morvante", [], "morvante")
        self.assertLess(os.path.getsize(svg), 200_000)

    def test_only_svg_elements(self):
        (_, _, _), roll, _ = self.plot("speaker", ["C D E"], "elements")
        allowed = {"svg", "title", "style", "defs", "g", "rect", "line", "path", "text", "use"}
        for element in roll.tree.getroot().iter():
            self.assertTrue(element.tag.startswith(SVG), element.tag)
            self.assertIn(element.tag[len(SVG):], allowed)

    def test_a_long_run_wraps_onto_a4_pages(self):
        (tones, _, _), roll, svg = self.plot("kestrune", ["--keys=F2@0.5,F10@40"], "long")
        root = roll.tree.getroot()
        self.assertEqual(root.get("width"), "210mm")
        systems = [translate(g)[1] for g, _, _, _ in roll.systems]
        self.assertGreater(len(systems), 5)
        # No system crosses a page's edge (297 mm, 10 mm kept free at the bottom).
        height = systems[1] - systems[0] - 5
        for top in systems:
            self.assertLessEqual(top % 297 + height, 287.01, top)

    def test_systems_fill_their_pages_whatever_the_range(self):
        # Two minutes of each range: every page but the last holds as many systems as fit on
        # it, and no fewer than two, so a wide range does not leave half of each page empty.
        ranges = {
            "an octave": "O2 C D E F G A B > C",
            "four octaves": "O1 C O5 C",
            "six octaves": "O0 C O6 B",
            "the whole range": "N1 N84",
        }
        for name, notes in ranges.items():
            with self.subTest(range=name):
                calls = self.path("range.txt")
                with open(calls, "w") as f:
                    f.write("T120 L8\n" + (notes + "\n") * (480 // len(notes.split())))
                (_, _, _), roll, _ = self.plot("speaker", ["--file=" + calls], "range")
                tops = [translate(g)[1] for g, _, _, _ in roll.systems]
                pages = {}
                for top in tops:
                    pages.setdefault(int(top // 297), []).append(top)
                # A system's height: from one to the next on a page, less the 5 mm between.
                height = min((b - a for on_it in pages.values() for a, b in zip(on_it, on_it[1:])),
                             default=297) - 5
                self.assertGreater(len(pages), 2)
                for page, on_it in sorted(pages.items())[:-1]:
                    self.assertGreaterEqual(len(on_it), 2, (page, on_it))
                    bottom = on_it[-1] + height
                    self.assertLessEqual(bottom % 297, 287.01, (page, on_it))
                    # Another system and its gap would not have fitted.
                    self.assertGreater(bottom + 5 + height, page * 297 + 287, (page, on_it))

    def test_pixels_show_each_bar_where_the_trace_puts_it(self):
        (tones, _, _), roll, svg = self.plot("speaker", ["T120 L4 O2 C E G MS L8 C"], "pixels")
        png = self.path("pixels.png")
        # 254 dots an inch: 10 pixels a millimetre.
        subprocess.run(["rsvg-convert", "-d", "254", "-p", "254", "-o", png, svg], check=True)
        width, height, rows = read_png(png)
        _, (gx, gy), _, _ = roll.systems[0]
        row = roll.row

        def pixel(x_mm, y_mm):
            line = rows[round(y_mm * 10)]
            return tuple(line[round(x_mm * 10) * 4:round(x_mm * 10) * 4 + 3])

        def is_tone(rgb):
            return rgb[2] > 120 and rgb[0] < 80  # the bars' blue

        for start, end, divisor in tones:
            key = exact_key(divisor)
            y = gy + roll.key_y[key_name(round(key))] - (key - round(key)) * row
            x_start = gx + start * MM_PER_SECOND
            x_end = gx + end * MM_PER_SECOND
            self.assertTrue(is_tone(pixel(x_start + 0.3, y)), (start, pixel(x_start + 0.3, y)))
            self.assertTrue(is_tone(pixel(x_end - 0.3, y)), (end, pixel(x_end - 0.3, y)))
            self.assertFalse(is_tone(pixel(x_start - 0.3, y)), start)
            self.assertFalse(is_tone(pixel(x_end + 0.3, y)), end)  # the articulation's gap
            self.assertFalse(is_tone(pixel((x_start + x_end) / 2, y - row)), start)  # a row above


def pdf_pages(path):
    """The page sizes of a PDF, in points, as pdfinfo reads them."""
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "100000", path], capture_output=True, check=True).stdout.decode()
    sizes = []
    for line in info.splitlines():
        if line.startswith("Page") and " size:" in line:
            words = line.split(":", 1)[1].split()
            sizes.append((float(words[0]), float(words[2])))
    return sizes


def read_ppm(path):
    """Width, height and RGB rows of a binary PPM, as pdftoppm writes it."""
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


class Pdf(InScratch):
    """--plot=FILE.pdf: the SVG's own pages as the pages of a PDF, A4 each."""

    def test_a_ten_minute_tune_is_a4_pages_as_the_svg_lays_them_out(self):
        # Ten minutes at 7 s a system: 86 systems.
        calls = self.path("tune.txt")
        with open(calls, "w") as f:
            f.write("T120 L4 O2\n" + "C D E F G A B > C <\n" * 146)
        svg, pdf = self.path("tune.svg"), self.path("tune.pdf")
        run("speaker", ["--headless", "--plot=" + svg, "--file=" + calls])
        run("speaker", ["--headless", "--plot=" + pdf, "--file=" + calls])
        roll = Roll(svg)
        self.assertEqual(len(roll.systems), 86)
        tops = [translate(g)[1] for g, _, _, _ in roll.systems]
        pages = int(tops[-1] // 297) + 1
        sizes = pdf_pages(pdf)
        self.assertEqual(len(sizes), pages)
        for width, height in sizes:  # A4: 210 x 297 mm
            self.assertAlmostEqual(width, 210 / 25.4 * 72, delta=0.01)
            self.assertAlmostEqual(height, 297 / 25.4 * 72, delta=0.01)
        # Each page shows the bars where the SVG has them on that page: the first tone of
        # the first system on the second page and on the last page, 10 pixels a millimetre.
        bars = roll.bars("tone")
        for page in (1, pages - 1):
            with self.subTest(page=page + 1):
                g, (gx, gy), origin, scale = next(system for system in roll.systems
                                                  if int(translate(system[0])[1] // 297) == page)
                first = g.find(f"{SVG}g[@class='tone']").find(SVG + "rect")
                x = gx + float(first.get("x")) + 0.5
                y = gy + float(first.get("y")) + float(first.get("height")) / 2 - page * 297
                subprocess.run(["pdftoppm", "-r", "254", "-f", str(page + 1), "-l", str(page + 1),
                                pdf, self.path("page")], check=True)
                image = next(name for name in os.listdir(self.dir.name) if name.startswith("page"))
                width, height, rows = read_ppm(self.path(image))
                os.remove(self.path(image))
                self.assertAlmostEqual(width, 2100, delta=1)
                self.assertAlmostEqual(height, 2970, delta=1)

                def rgb(x_mm, y_mm):
                    line = rows[round(y_mm * 10)]
                    return tuple(line[round(x_mm * 10) * 3:round(x_mm * 10) * 3 + 3])

                self.assertTrue(rgb(x, y)[2] > 120 and rgb(x, y)[0] < 80, rgb(x, y))  # the bars' blue
                self.assertFalse(rgb(x, y - 3 * roll.row)[0] < 80, rgb(x, y - 3 * roll.row))
        self.assertGreater(len(bars), 1000)

    def test_a_short_run_is_one_page(self):
        pdf = self.path("c.pdf")
        run("speaker", ["--headless", "--plot=" + pdf, "C D E"])
        self.assertEqual(len(pdf_pages(pdf)), 1)
        self.assertEqual(open(pdf, "rb").read(5), b"%PDF-")


class Outputs(unittest.TestCase):
    def test_plot_to_standard_output(self):
        result = run("speaker", ["--headless", "--plot=-", "C"])
        root = ET.fromstring(result.stdout)
        self.assertEqual(root.tag, SVG + "svg")

    def test_plot_needs_headless(self):
        for program in ("kestrune", "speaker"):
            result = run(program, ["--plot=x.svg"] + (["C"] if program == "speaker" else []), check=False)
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"--plot works only with --headless", result.stderr)

    def test_plot_endings_are_checked_before_the_run(self):
        # What --plot can write (.svg, .pdf, any case), with a name before the ending; a
        # refused name stops the run before it starts, status 2, one line, no file.
        cases = [
            ("x.png", 'speaker: --plot: "x.png" must end in .svg or .pdf'),
            ("x", 'speaker: --plot: "x" must end in .svg or .pdf'),
            ("svg", 'speaker: --plot: "svg" must end in .svg or .pdf'),
            (".svg", 'speaker: --plot: ".svg" needs a name before its ending'),
            ("sub/.PDF", 'speaker: --plot: "sub/.PDF" needs a name before its ending'),
            ("x.svg.txt", 'speaker: --plot: "x.svg.txt" must end in .svg or .pdf'),
            ("X.SVG", None),
            ("x.pdf", None),
        ]
        for program in ("speaker", "kestrune"):
            for name, message in cases:
                with self.subTest(program=program, name=name), tempfile.TemporaryDirectory() as d:
                    os.mkdir(os.path.join(d, "sub"))
                    args = ["--headless", "--plot=" + name]
                    args += ["L64 C"] if program == "speaker" else ["--keys=F10@0.5"]
                    result = subprocess.run([os.path.join(BIN, program)] + args, cwd=d, capture_output=True)
                    if message is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(sorted(os.listdir(d)), sorted(["sub", name]))
                        continue
                    self.assertEqual(result.returncode, 2, result.stderr)
                    expected = message.replace("speaker:", program + ":") + "\n"
                    self.assertEqual(result.stderr.decode(), expected)
                    self.assertEqual(os.listdir(d), ["sub"])
                    self.assertEqual(os.listdir(os.path.join(d, "sub")), [])

    def test_a_failed_run_writes_neither(self):
        with tempfile.TemporaryDirectory() as d:
            svg, mid = os.path.join(d, "a.svg"), os.path.join(d, "a.mid")
            result = run("speaker", ["--headless", "--plot=" + svg, "--export=" + mid, "C D", "O7 C"],
                         check=False)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(os.listdir(d), [])  # no file, not even a temporary one

    def test_sound_and_midi_in_one_run(self):
        with tempfile.TemporaryDirectory() as d:
            wav, mid = os.path.join(d, "a.wav"), os.path.join(d, "a.mid")
            run("speaker", ["--headless", "--export=" + wav, "--export=" + mid, "C D"])
            with open(wav, "rb") as sound:
                self.assertEqual(sound.read(4), b"RIFF")
            self.assertEqual(len(midi_notes(mid)[0]), 2)
            both = run("speaker", ["--headless", "--export=" + mid, "--export=" + mid, "C"], check=False)
            self.assertEqual(both.returncode, 2)


if __name__ == "__main__":
    BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
