// The speaker command's page: what it plays and offers as files (WAV, the piano roll)
// against the command's own files for the same lines, nothing offered after a run that did
// not play to its end, its reports and marks of a string that fails, its links, its layout
// on phones (touch targets) and desktops, the roll drawn with its cursor.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import * as s from './support.mjs';

const site = s.sitePages();
const within = { timeout: 60000 };

async function playText(text, query = '') {
  const opened = await site.open(`speaker.html${query}`);
  const { page } = opened;
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.$eval('#text', (box, value) => { box.value = value; }, text);
  await page.click('#play');
  return opened;
}

function nativeSpeaker(text, args) {
  const dir = s.tempDir();
  const file = path.join(dir, 'lines.txt');
  fs.writeFileSync(file, text);
  try {
    execFileSync(path.join(s.bin, 'speaker'), ['--headless', ...args(dir), `--file=${file}`],
                 { stdio: ['ignore', 'pipe', 'pipe'] });
    return { status: 0, stderr: '', dir };
  } catch (error) {
    return { status: error.status, stderr: error.stderr.toString(), dir };
  }
}

// Where two files first differ, for a failure's message.
function firstDifference(got, expected) {
  const n = Math.min(got.length, expected.length);
  let at = 0;
  while (at < n && got[at] === expected[at]) at++;
  return `${got.length} bytes against ${expected.length}, first difference at byte ${at}`;
}

function assertSameFile(got, expected, what) {
  assert.ok(got.equals(expected), `${what}: ${firstDifference(got, expected)}`);
}

// Each file the page offers against the command's, for the same text, variables, speaker
// model and rate: byte for byte, saved by the browser as a person's click saves it.
const fileCases = [
  { name: 'two calls, the ideal speaker', speaker: 'ideal', lets: [],
    text: '# two calls, the second going on from the first\nT180 L8 O3 CDEFGAB>C\nMS L16 O2 GFEDC P4 MB <A' },
  { name: 'variables, the cone', speaker: 'cone', lets: ['TEMPO=240', 'notes=cdefg', 'OCT=2'],
    text: 'T=TEMPO; L8 XNOTES; O=OCT; C' },
  { name: 'ending on a legato note, the piezo', speaker: 'piezo', lets: [], text: 'T200 ML L16 O3 CDEC G2' },
];
for (const c of fileCases) {
  test(`each file offered is the command's, byte for byte: ${c.name}`, within, async () => {
    const query = [`speaker=${c.speaker}`, ...c.lets.map((l) => `let=${encodeURIComponent(l)}`)].join('&');
    const { page, problems } = await site.open(`speaker.html?${query}#${encodeURIComponent(c.text)}`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    await page.click('#play');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
    const rate = await page.evaluate(() => window.speakerPage.rate);
    const native = nativeSpeaker(c.text, (dir) => [...c.lets.map((l) => `--let=${l}`), `--speaker=${c.speaker}`,
                                                   `--rate=${rate}`, `--export=${path.join(dir, 'out.wav')}`,
                                                   `--plot=${path.join(dir, 'out.svg')}`,
                                                   `--export=${path.join(dir, 'out.mid')}`]);
    assert.equal(native.status, 0, native.stderr);
    const wav = await s.download(page, '#download-wav');
    assert.equal(wav.name, 'speaker.wav');
    assertSameFile(wav.bytes, fs.readFileSync(path.join(native.dir, 'out.wav')), 'the WAV file');
    const samples = s.wavSamples(wav.bytes).samples;
    assert.ok(samples.filter((v) => Math.abs(v) > 1 << 20).length > rate / 10, 'the sound compared is not silence');
    const svg = await s.download(page, '#download-svg');
    assert.equal(svg.name, 'speaker.svg');
    assertSameFile(svg.bytes, fs.readFileSync(path.join(native.dir, 'out.svg')), 'the piano roll');
    assert.ok(toneBars(svg.bytes.toString()).length >= 5, 'the picture holds the tones');
    const mid = await s.download(page, '#download-mid');
    assert.equal(mid.name, 'speaker.mid');
    assertSameFile(mid.bytes, fs.readFileSync(path.join(native.dir, 'out.mid')), 'the MIDI file');
    assert.equal(mid.bytes.toString('latin1', 0, 4), 'MThd');
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// The command writes no file for a run that failed or was ended, and the page offers none.
const unfinished = [
  { name: 'a string that fails before anything sounds', text: 'O7 C', lets: '', status: 1 },
  { name: 'a string that fails after some notes', text: 'T180 L8 O3 CDE\n\nCDE O7 C', lets: '', status: 1 },
  { name: 'a variable that is wrong', text: 'C', lets: 'TEMPO', status: 2 },
  { name: 'a run stopped', text: 'T60 L1 O2 CDEFGAB', lets: '', status: 130, stop: true },
];
for (const u of unfinished) {
  test(`nothing is offered after ${u.name}`, within, async () => {
    const { page, problems } = await site.open('speaker.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    // A run that played to its end first: what it offered goes with the next run.
    await page.$eval('#text', (box) => { box.value = 'L16 CDE'; });
    await page.click('#play');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.ok(await page.$eval('#download-wav', (b) => b.checkVisibility()), 'a finished run offers its files');
    await page.$eval('#text', (box, value) => { box.value = value; }, u.text);
    await page.$eval('#lets', (box, value) => { box.value = value; }, u.lets);
    await page.click('#play');
    if (u.stop) {
      await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.cursorTime > 0.2);
      await page.click('#stop');
    }
    await s.waitForPage(page, () => window.speakerPage.state === 'ended' && window.speakerPage.plays === 2);
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), u.status);
    const offered = await page.evaluate(() => Array.from(document.querySelectorAll('button, a'))
      .filter((e) => /download/i.test(e.textContent) && e.checkVisibility()).map((e) => e.textContent));
    assert.deepEqual(offered, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// The first line of what `speaker --import=NAME` says of a file of `bytes` written as NAME
// in `dir` (the name as given, as a person opens it), or '' when it takes the file.
function commandRefuses(dir, name, bytes) {
  fs.writeFileSync(path.join(dir, name), bytes);
  try {
    execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--import=${name}`, '--export=out.txt'],
                 { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    return error.stderr.toString().split('\n')[0];
  }
  return '';
}

// A MIDI file opened on the page: the box holds its tune as speaker --import writes it
// with --export=FILE.txt, and Play plays it; a file that is none is reported as the
// command reports it.
test('a MIDI file opened fills the box with the command\'s tune, and a bad one is reported', within, async () => {
  const dir = s.tempDir();
  const midi = path.join(dir, 'scale.mid');
  const tune = path.join(dir, 'scale.txt');
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${midi}`, 'T150 L8 MN O3 C D E MS F G ML A B >C4']);
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--import=${midi}`, `--export=${tune}`]);
  const opened = await site.open('speaker.html');
  const { page, problems } = opened;
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  const input = await page.$('#midi');
  await input.uploadFile(midi);
  await s.waitForPage(page, () => /scale\.mid/.test(document.getElementById('status').textContent));
  const shown = await page.$eval('#text', (box) => box.value);
  assert.equal(shown, fs.readFileSync(tune, 'utf8').replace(midi, 'scale.mid'));
  await page.click('#play');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  // Files that are none, each reported in the command's own line, with its name as given.
  const bad = [
    { name: 'bad.mid', bytes: 'MThd\0\0\0\x06\0\x02\0\x01\0\x60', says: /bad\.mid"?: format 2 .* at byte 8/ },
    { name: 'x.mid', bytes: 'hello', says: /x\.mid"?: not a MIDI file/ },
    { name: 'a-longer-name-of-no-tune.mid', bytes: 'MThd', says: /a-longer-name-of-no-tune\.mid"?: / },
    { name: 'y.mid', bytes: 'MThd', says: /y\.mid"?: / },
  ];
  for (const b of bad) {
    const expected = commandRefuses(dir, b.name, b.bytes);
    assert.match(expected, b.says, 'the command refuses it');
    await page.$eval('#error', (box) => { box.hidden = true; });
    await input.uploadFile(path.join(dir, b.name));
    await s.waitForPage(page, () => !document.getElementById('error').hidden);
    assert.equal(await page.$eval('#error', (box) => box.textContent), expected, b.name);
    assert.equal(await page.$eval('#text', (box) => box.value), shown);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// A file the browser cannot read into the page (one of 2 GB or more: a sparse file here,
// taking no disk) was met with silence: no line, a page error, the box as it was. It is
// reported as the command reports a file it cannot read, and the page goes on.
test('a MIDI file the browser cannot read is reported in one line, and the page goes on', within, async () => {
  const dir = s.tempDir();
  const huge = path.join(dir, 'huge.mid');
  const fd = fs.openSync(huge, 'w');
  fs.writeSync(fd, Buffer.from('MThd\0\0\0\x06\0\0\0\x01\0\x60', 'latin1'));
  fs.ftruncateSync(fd, 3 * 2 ** 30);
  fs.closeSync(fd);
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  const input = await page.$('#midi');
  await input.uploadFile(huge);
  await s.waitForPage(page, () => !document.getElementById('error').hidden);
  assert.match(await page.$eval('#error', (box) => box.textContent),
               /^speaker: --import: "huge\.mid": cannot read it: the browser could not read its 3221225472 bytes/);
  fs.unlinkSync(huge);
  // The next file is read as ever.
  const midi = path.join(dir, 'scale.mid');
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${midi}`, 'T150 L8 C D E']);
  await page.$eval('#error', (box) => { box.hidden = true; });
  await input.uploadFile(midi);
  await s.waitForPage(page, () => /scale\.mid/.test(document.getElementById('status').textContent));
  assert.match(await page.$eval('#text', (box) => box.value), /^# from scale\.mid: /);
  assert.deepEqual(problems, []);
  await page.close();
});

// An import that finds the page's memory full (a long run's files kept, a long text) is
// said in words, not by the exception's name: the status line says the file was too large
// for the page's memory, the error box the command's line for the file. The module's
// memory is taken by the test (in 64 KB blocks, up to the 2 GB a page's module may grow
// to; none of it is written, so little is really used) but for room for the file's bytes
// and a little more, which the tune made of it does not fit in.
test('a MIDI file whose tune does not fit in the page\'s memory is said so in words', within, async () => {
  const dir = s.tempDir();
  const lines = path.join(dir, 'lines.txt');
  fs.writeFileSync(lines, Array(10).fill(`T255 L64 O3 ${'CDEFGAB'.repeat(500)}`).join('\n'));
  const midi = path.join(dir, 'long.mid');
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${midi}`, `--file=${lines}`]);
  const size = fs.statSync(midi).size;
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  const held = await page.evaluate((room) => {
    const m = window.speakerPage.link.module;
    const block = 65536;
    const blocks = [];
    for (let at; (at = m._malloc(block));) blocks.push(at);
    // The last ones taken lie together: let go, they are one room of their sizes.
    for (let freed = 0; freed < room; freed += block) m._free(blocks.pop());
    return blocks.length * block;
  }, size + 256 * 1024);
  assert.ok(held > 1e9, `${held} bytes held`);
  await (await page.$('#midi')).uploadFile(midi);
  await s.waitForPage(page, () => /long\.mid was not opened/.test(document.getElementById('status').textContent));
  assert.match(await page.$eval('#status', (line) => line.textContent),
               /^long\.mid was not opened: it is too large for this page's memory \(\d+\.\d MB\)\.$/);
  assert.equal(await page.$eval('#error', (box) => box.textContent), 'speaker: --import: "long.mid": out of memory reading it');
  assert.deepEqual(problems, []);
  await page.close();
});

// A file dropped on the box is taken as --import takes it, by what it holds, whatever its
// name: one not named .mid was left to the browser, which opens it in place of the page
// (the text in the box lost).
test('a file dropped on the box is read as --import reads it, whatever its name', within, async () => {
  const dir = s.tempDir();
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${path.join(dir, 'tune')}.mid`, 'T150 L8 C D E']);
  fs.renameSync(path.join(dir, 'tune.mid'), path.join(dir, 'tune'));
  fs.writeFileSync(path.join(dir, 'tune.txt'), 'C D E\n');
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  for (const name of ['tune', 'tune.txt']) {
    let expected;
    try {
      execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--import=${name}`, '--export=out.txt'],
                   { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
      expected = { text: fs.readFileSync(path.join(dir, 'out.txt'), 'utf8'), error: '' };
    } catch (error) {
      expected = { text: 'as it was', error: error.stderr.toString().split('\n')[0] };
    }
    await page.$eval('#text', (box) => { box.value = 'as it was'; });
    await page.$eval('#error', (box) => { box.hidden = true; });
    const prevented = await page.evaluate((bytes, name) => {
      const carried = new DataTransfer();
      carried.items.add(new File([new Uint8Array(bytes)], name));
      const drop = new DragEvent('drop', { dataTransfer: carried, bubbles: true, cancelable: true });
      document.getElementById('text').dispatchEvent(drop);
      return drop.defaultPrevented;
    }, [...fs.readFileSync(path.join(dir, name))], name);
    assert.ok(prevented, `${name}: left to the browser`);
    await s.waitForPage(page, () => !document.getElementById('error').hidden ||
                                    document.getElementById('text').value !== 'as it was');
    assert.equal(await page.$eval('#text', (box) => box.value), expected.text, name);
    assert.equal(await page.$eval('#error', (box) => (box.hidden ? '' : box.textContent)), expected.error, name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a string that fails is reported with its line and column as the command reports it', async () => {
  const text = 'T180 L8 O3 CDE\n\nCDE O7 C';
  const { page, problems } = await playText(text);
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 1);
  const shown = await page.$eval('#error', (box) => box.textContent);
  const native = nativeSpeaker(text, () => []);
  assert.equal(native.status, 1);
  assert.match(native.stderr, /at line 3, column 5/);
  assert.equal(shown.trimEnd(), native.stderr.trimEnd());
  assert.deepEqual(problems, []);
  await page.close();
});

test('Stop ends the playing at once', async () => {
  const { page, problems } = await playText('T60 L1 O2 CDEFGAB CDEFGAB CDEFGAB');
  await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.rate > 0);
  await page.click('#stop');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 130);
  const seconds = await page.evaluate(() => window.speakerPage.endPeriod / window.speakerPage.constants.timerHz);
  assert.ok(seconds < 20, `${seconds} s rendered: the 84 s of notes were not stopped`);
  assert.deepEqual(problems, []);
  await page.close();
});

// The worklet's first reports of a run can reach the page before the run's host exists: the
// page's thread, kept from running for a while on a loaded machine, finds the worklet has
// rendered its first samples and starved for the ticks, so it reports nothing more. The
// host must still be told, else its clock stands at 0: "Playing." for ever, no sound.
test('a run plays to its end when the sound reported before the run began', within, async () => {
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.$eval('#text', (box) => { box.value = 'L16 CDE'; });
  // The first look at the run's rings waits until the worklet has reported twice (its start
  // and its first samples), as a thread held up between the two would find them.
  await page.evaluate(() => {
    const link = window.speakerPage.link;
    const listen = link.listen.bind(link);
    let first = true;
    link.listen = (rings, seen) => {
      if (first) {
        first = false;
        while (Atomics.load(rings.control, window.webHost.slot.progress) < 2);
      }
      return listen(rings, seen);
    };
  });
  await page.click('#play');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  assert.ok(await page.evaluate(() => window.speakerPage.endPeriod) > 0);
  assert.deepEqual(problems, []);
  await page.close();
});

// The tones of a piano roll: each bar's place and size as the SVG text gives them.
function toneBars(svgText) {
  const bars = [];
  for (const group of svgText.matchAll(/<g class="tone">(.*?)<\/g>/g)) {
    for (const rect of group[1].matchAll(/<rect x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)"/g))
      bars.push(rect.slice(1, 5).join(' '));
  }
  return bars;
}

test('the page draws what sounded as --plot does, with a cursor following the sound', async () => {
  const text = 'T120 L4 O2 C E G >C\nMS L8 C <G E C';
  const { page, problems } = await playText(text);
  // While it plays: the cursor stands in a system, where the sound heard so far puts it.
  await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.cursorTime > 0.5
                                  && document.querySelector('#roll g.system line.cursor') !== null);
  const cursor = await page.evaluate(() => {
    const line = document.querySelector('#roll line.cursor');
    const group = line.parentNode;
    return { x: Number(line.getAttribute('x1')), from: Number(group.dataset.from),
             to: Number(group.dataset.to), heard: window.speakerPage.cursorTime };
  });
  assert.ok(cursor.heard >= cursor.from && cursor.heard <= cursor.to, JSON.stringify(cursor));
  assert.ok(Math.abs(cursor.x - (cursor.heard - cursor.from) * 25) < 2, JSON.stringify(cursor));
  const later = cursor.heard + 0.5;
  await s.waitForPage(page, (t) => window.speakerPage.cursorTime > t, later);
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  const drawn = await page.evaluate(() => document.getElementById('roll').innerHTML);
  const native = nativeSpeaker(text, (dir) => [`--plot=${path.join(dir, 'roll.svg')}`]);
  assert.equal(native.status, 0, native.stderr);
  const expected = toneBars(fs.readFileSync(path.join(native.dir, 'roll.svg'), 'utf8'));
  assert.equal(expected.length, 8);
  assert.deepEqual(toneBars(drawn), expected);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a string that fails is marked where it failed on the picture', async () => {
  const { page, problems } = await playText('T180 L8 O3 CDE\n\nCDE O7 C');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  const mark = await page.evaluate(() => {
    const line = document.querySelector('#roll g.system line.failure');
    const bars = Array.from(document.querySelectorAll('#roll g.tone rect'));
    return line && { x: Number(line.getAttribute('x1')), title: line.textContent,
                     at: window.speakerPage.failureAt, bars: bars.length,
                     lastStart: Math.max(...bars.map((bar) => Number(bar.getAttribute('x')))) };
  });
  assert.ok(mark, 'no failure mark');
  // The sound stops where the string fails, a note or two into the first line (the call
  // runs ahead of what is heard): the mark stands after every bar that sounded.
  assert.ok(mark.bars >= 1 && mark.bars <= 6 && mark.lastStart < mark.x, JSON.stringify(mark));
  assert.ok(Math.abs(mark.x - mark.at * 25) < 0.5, JSON.stringify(mark));
  assert.match(mark.title, /Illegal function call/);
  assert.deepEqual(problems, []);
  await page.close();
});

// ---- writing music: variables, links, marks ----

// The page's WAV against the command's export of the same lines and definitions.
async function assertSameAsCommand(page, text, lets = []) {
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  const rate = await page.evaluate(() => window.speakerPage.rate);
  const native = nativeSpeaker(text, (dir) => [...lets.map((l) => `--let=${l}`),
                                               `--export=${path.join(dir, 'out.wav')}`, `--rate=${rate}`]);
  assert.equal(native.status, 0, native.stderr);
  const got = (await s.download(page, '#download-wav')).bytes;
  assertSameFile(got, fs.readFileSync(path.join(native.dir, 'out.wav')), 'the WAV file');
  assert.ok(s.wavSamples(got).samples.some((v) => Math.abs(v) > 1 << 20), 'the sound compared is not silence');
}

test('a link opens the page with its text and variables, ready, and Play plays them', within, async () => {
  const text = '# a link\nT200 L16 O3 XTUNE; P8 MB <A\n\u00e9 is not played: # neither is this';
  const body = text.split('\n').slice(0, 2).join('\n');
  const { page, problems } = await site.open(`speaker.html?let=${encodeURIComponent('TUNE=CDEC')}#${encodeURIComponent(body)}`);
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  assert.equal(await page.$eval('#text', (box) => box.value), body);
  assert.equal(await page.$eval('#lets', (box) => box.value), 'TUNE=CDEC');
  assert.match(await page.$eval('#status', (p) => p.textContent), /link's text is in the box/);
  await page.click('#play');
  await assertSameAsCommand(page, body, ['TUNE=CDEC']);
  // The copied link is the one that opened it.
  await page.click('#copy');
  const link = await page.$eval('#link', (box) => box.value);
  assert.equal(decodeURIComponent(new URL(link).hash.slice(1)), body);
  assert.deepEqual(new URL(link).searchParams.getAll('let'), ['TUNE=CDEC']);
  assert.ok(link.startsWith(site.address()), link);
  assert.deepEqual(problems, []);
  await page.close();
});

// The failing command marked in the box's text, where the command's report puts it.
const failures = [
  { name: 'an octave out of range on line 3', text: 'T180 L8 O3 CDE\n\nCDE O7 C', marked: 'O7', line: 3, column: 5 },
  { name: 'a NUL, as the command reads it from a file', text: 'CDE\u0000FG', marked: '\u0000', line: 1, column: 4 },
  { name: 'a letter that is no command, after a blank', text: 'L8 CD \u00e9', marked: '\u00e9', line: 1, column: 7 },
  { name: 'a character of two UTF-16 units', text: '# \u00e9\u00e9\nCD\ud83c\udfb5E', marked: '\ud83c\udfb5', line: 2, column: 3 },
];
for (const f of failures) {
  test(`an error is marked at its column: ${f.name}`, within, async () => {
    const { page, problems } = await playText(f.text);
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 1);
    const native = nativeSpeaker(f.text, () => []);
    assert.equal(native.status, 1);
    assert.match(native.stderr, new RegExp(`at line ${f.line}, column ${f.column}:`));
    assert.equal((await page.$eval('#error', (box) => box.textContent)).trimEnd(), native.stderr.trimEnd());
    const shown = await page.$eval('#marks', (marks) => {
      const mark = marks.querySelector('mark.failed');
      const before = document.createRange();
      before.setStart(marks, 0);
      before.setEndBefore(mark);
      return { text: mark.textContent, before: before.toString() };
    });
    assert.equal(shown.text, f.marked);
    // What stands before the mark is the text up to the command's column on its line.
    const lines = f.text.split('\n');
    const upTo = lines.slice(0, f.line - 1).map((l) => `${l}\n`).join('') +
                 [...lines[f.line - 1]].slice(0, f.column - 1).join('');
    assert.equal(shown.before, upTo);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('variables as --let, and a wrong one reported as the command reports it', within, async () => {
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.$eval('#text', (box) => { box.value = 'T=TEMPO; L8 XNOTES; O=OCT; C'; });
  await page.$eval('#lets', (box) => { box.value = 'TEMPO=240\n\nnotes=cdefg\nOCT=2'; });
  await page.click('#play');
  await assertSameAsCommand(page, 'T=TEMPO; L8 XNOTES; O=OCT; C', ['TEMPO=240', 'notes=cdefg', 'OCT=2']);
  await page.$eval('#lets', (box) => { box.value = 'TEMPO'; });
  await page.click('#play');
  await s.waitForPage(page, () => window.speakerPage.plays === 2);
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 2);
  const native = nativeSpeaker('C', () => ['--let', 'TEMPO']);
  assert.equal(native.status, 2);
  assert.equal((await page.$eval('#error', (box) => box.textContent)).trimEnd(), native.stderr.trimEnd());
  assert.deepEqual(problems, []);
  await page.close();
});

test('the command now sounding is lit in the text as it plays', within, async () => {
  const text = '# steps\nT120 L4 O2 C D\nL4 E F';
  const { page, problems } = await playText(text);
  const lit = [];
  for (const wanted of [{ line: 2, text: 'D' }, { line: 3, text: 'E' }]) {
    await s.waitForPage(page, (w) => window.speakerPage.sounding?.line === w.line &&
                                     window.speakerPage.sounding?.text === w.text, wanted);
    lit.push(await page.$eval('#marks', (marks) => {
      const mark = marks.querySelector('mark.sounding');
      const before = document.createRange();
      before.setStart(marks, 0);
      before.setEndBefore(mark);
      return [mark.textContent, before.toString().length];
    }));
  }
  assert.deepEqual(lit, [['D', text.indexOf('C D') + 2], ['E', text.indexOf('E F')]]);
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.$eval('#marks', (marks) => marks.querySelectorAll('mark').length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

// ---- the page on phones and desktops ----

// One table of viewports; the phones are touch screens at their device pixel ratio.
const viewports = [
  { width: 360, height: 640, touch: true, dpr: 3 },
  { width: 390, height: 844, touch: true, dpr: 3 },
  { width: 844, height: 390, touch: true, dpr: 3 },
  { width: 768, height: 1024, touch: true, dpr: 2 },
  { width: 1280, height: 800, touch: false, dpr: 1 },
  { width: 3840, height: 2160, touch: false, dpr: 1 },
];

async function openAt(v, query = '') {
  const page = await site.browser().newPage();
  const problems = [];
  page.on('console', (m) => { if (/^(error|warn|warning)$/.test(m.type())) problems.push(`${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.setViewport({ width: v.width, height: v.height, deviceScaleFactor: v.dpr, isMobile: v.touch, hasTouch: v.touch });
  await page.goto(`${site.address()}speaker.html${query}`, { waitUntil: 'load' });
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  return { page, problems };
}

// Each element's box in CSS pixels, and whether it lies wholly in the window as opened.
const boxesOf = (page, selectors) => page.evaluate((list) => list.map((selector) => {
  const e = document.querySelector(selector);
  const r = e.getBoundingClientRect();
  return { selector, width: r.width, height: r.height,
           inView: r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth };
}), selectors);

for (const v of viewports) {
  test(`at ${v.width}x${v.height} the text box and Play are in view as the page opens`, within, async () => {
    const { page, problems } = await openAt(v);
    const boxes = await boxesOf(page, ['#text', '#play']);
    for (const box of boxes) assert.ok(box.inView, JSON.stringify(box));
    // The text box keeps room for a few lines.
    assert.ok(boxes[0].height >= 60, JSON.stringify(boxes[0]));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const v of viewports.filter((v) => v.touch)) {
  test(`at ${v.width}x${v.height} on a touch screen every control is at least 44x44`, within, async () => {
    const { page, problems } = await openAt(v, '#L16%20CDE');
    await page.tap('#play');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    const controls = ['#play', '#stop', '#copy', 'label.open-midi', 'a[href="index.html"]', '#speaker', '#download-wav',
                      '#download-svg', '#download-mid', '#summary summary'];
    for (const box of await boxesOf(page, controls))
      assert.ok(box.width >= 44 && box.height >= 44, `${box.selector} is ${box.width}x${box.height}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

for (const [transport, query] of [['the shared rings', ''], ['messages', '?transport=messages']]) {
  test(`while it plays, the roll is drawn as far as the cursor has gone (${transport})`, within, async () => {
    const { page, problems } = await playText('T150 L8 O2 CDEFGAB>C <BAGFEDC CEGEC', query);
    await s.waitForPage(page, () => window.speakerPage.state === 'playing');
    // At every frame until the end: the cursor, what had been heard when the page placed it
    // (its last look at the samples played, in this frame), the roll's drawn end. Frames,
    // not times: however slow a loaded machine makes them, the cursor is where the sound is.
    const frames = await page.evaluate(() => new Promise((resolve) => {
      const p = window.speakerPage;
      const playedNow = p.link.playedNow.bind(p.link);
      let played = null;
      p.link.playedNow = () => (played = playedNow());
      const seen = [];
      const look = () => {
        const systems = document.querySelectorAll('#roll g.system');
        if (p.cursorTime !== null && systems.length > 0 && p.rate > 0 && played !== null) {
          seen.push({ cursor: p.cursorTime, heard: played / p.rate,
                      drawn: Number(systems[systems.length - 1].dataset.to) });
        }
        if (p.state === 'playing') requestAnimationFrame(look);
        else resolve(seen);
      };
      requestAnimationFrame(look);
    }));
    assert.ok(frames.length > 30, `${frames.length} frames`);
    assert.ok(frames[frames.length - 1].cursor > 2, JSON.stringify(frames[frames.length - 1]));
    // The drawing's end is written to 0.01 s.
    const ahead = frames.filter((f) => f.cursor > f.drawn + 0.01);
    assert.deepEqual(ahead.slice(0, 3), [], `the cursor ran past the drawn end at ${ahead.length} of ${frames.length} frames`);
    // ... and the cursor stands where the sound is, never held back at an old drawing: the
    // roll is drawn on before it is placed.
    const behind = frames.filter((f) => f.cursor !== f.heard);
    assert.deepEqual(behind.slice(0, 3), [], `the cursor lagged the sound at ${behind.length} of ${frames.length} frames`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// A page may start sound only inside a user's gesture: an AudioContext made or resumed
// outside one stays suspended and the browser warns "The AudioContext was not allowed to
// start". Events a script makes up carry no gesture, as a key the browser does not count
// as one would not; DevTools' input (a person's click or key) does. Puppeteer's own
// evaluations count as gestures (for 5 s), so until the real input this test looks at the
// page only through evaluations that do not.
async function withoutGesture(page, expression) {
  const session = await page.createCDPSession();
  try {
    const { result } = await session.send('Runtime.evaluate', { expression, userGesture: false, awaitPromise: true,
                                                                returnByValue: true });
    return result.value;
  } finally {
    await session.detach();
  }
}
const startCases = [
  { name: 'the speaker page, Play clicked by a script', page: 'speaker.html',
    fake: "document.getElementById('play').click()", real: (page) => page.click('#play') },
  { name: 'KESTRUNE, a key made up by a script', page: 'kestrune.html',
    fake: "document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA', key: 'a', bubbles: true }))",
    real: (page) => page.keyboard.press('KeyA') },
];
for (const c of startCases) {
  test(`the sound starts only inside a gesture: ${c.name}`, within, async () => {
    const { page, problems } = await site.open(c.page);
    const ready = `new Promise((resolve) => { const look = () => window.speakerPage?.state === 'ready' ? resolve(true)
                     : requestAnimationFrame(look); look(); })`;
    assert.equal(await withoutGesture(page, ready), true);
    assert.equal(await withoutGesture(page, 'navigator.userActivation.isActive'), false);
    await withoutGesture(page, c.fake);
    // Two frames for whatever the event set going.
    await withoutGesture(page, 'new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    assert.equal(await withoutGesture(page, 'window.speakerPage.link.audio === null'), true);
    await c.real(page);
    await s.waitForPage(page, () => window.speakerPage.link.running());
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// ---- long texts, long runs, and input that is no music ----

// What the page writes into the marks from now on: the characters of every node added and
// every text changed, and how many of the nodes added hold a mark.
const countMarksWritten = (page) => page.evaluate(() => {
  const written = { characters: 0, marks: 0 };
  window.marksWritten = written;
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') written.characters += r.target.data.length;
      for (const node of r.addedNodes) {
        written.characters += node.textContent.length;
        if (node.nodeName === 'MARK' || node.querySelector?.('mark')) written.marks++;
      }
    }
  }).observe(document.getElementById('marks'), { childList: true, subtree: true, characterData: true });
});
const marksWritten = (page) => page.evaluate(() => {
  const { characters, marks } = window.marksWritten;
  window.marksWritten.characters = 0;
  window.marksWritten.marks = 0;
  return { characters, marks };
});

// 52,429 lines, 1 MB: a change of the command sounding rewrites the few lines about it,
// not the text (which took 4.9 s a change), so Stop and the sound keep up; the box takes
// no edit while it plays, and typing after the run rewrites no marks at all.
test('with a 1 MB text each sounding command rewrites a few lines of the marks, and typing none', within, async () => {
  const text = Array(52429).fill('T240 L16 O2 CDEFGAB').join('\n');
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.$eval('#text', (box, value) => { box.value = value; }, text);
  await countMarksWritten(page);
  await page.click('#play');
  await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.sounding?.line >= 4);
  const playing = await marksWritten(page);
  // Seven notes a line: at least ten of them lit by now.
  assert.ok(playing.marks >= 10, JSON.stringify(playing));
  assert.ok(playing.characters / playing.marks < text.length / 50,
            `${playing.characters} characters written for ${playing.marks} marks of a ${text.length}-character text`);
  // The mark stands on the command sounding, after the text before it.
  const shown = await page.$eval('#marks', (marks) => {
    const mark = marks.querySelector('mark.sounding');
    const before = document.createRange();
    before.setStart(marks, 0);
    before.setEndBefore(mark);
    return { text: mark.textContent, before: before.toString(), sounding: window.speakerPage.sounding };
  });
  assert.match(shown.text, /^[A-G]$/);
  assert.ok(shown.before.length > 3 * 20 && text.startsWith(shown.before), `${shown.before.length} characters before the mark`);
  // No edit while it plays.
  await page.focus('#text');
  await page.keyboard.type('xy');
  assert.equal(await page.$eval('#text', (box) => box.value.length), text.length);
  await page.click('#stop');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 130);
  await marksWritten(page);
  await page.focus('#text');
  await page.keyboard.type('x');
  await s.waitForPage(page, (n) => document.getElementById('text').value.length === n, text.length + 1);
  assert.deepEqual(await marksWritten(page), { characters: 0, marks: 0 });
  assert.deepEqual(problems, []);
  await page.close();
});

// The roll of a run still going is its last system, drawn again as it grows (each drawing
// costs one system, not the run so far); at the end, the whole drawing.
test('while a run of two systems plays the roll holds the system heard, and at its end all of --plot', within, async () => {
  // 14 eighth notes at T200 a line, 2.16 s: 8.65 s, two systems of 7 s.
  const text = Array(4).fill('T200 L8 O2 CDEFGAB>C<BAGFED').join('\n');
  const { page, problems } = await playText(text);
  await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.cursorTime > 7.3 &&
                                  document.querySelector('#roll g.system line.cursor') !== null);
  const live = await page.evaluate(() => Array.from(document.querySelectorAll('#roll g.system'), (g) => ({
    from: g.dataset.from, cursor: g.querySelector('line.cursor') !== null })));
  assert.deepEqual(live, [{ from: '7', cursor: true }]);
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  const drawn = await page.evaluate(() => document.getElementById('roll').innerHTML);
  const native = nativeSpeaker(text, (dir) => [`--plot=${path.join(dir, 'roll.svg')}`]);
  assert.equal(native.status, 0, native.stderr);
  const expected = fs.readFileSync(path.join(native.dir, 'roll.svg'), 'utf8');
  // 56 notes, the one across 7 s drawn in both systems.
  assert.equal(toneBars(expected).length, 57);
  assert.deepEqual(toneBars(drawn), toneBars(expected));
  assert.equal(drawn.match(/<g class="system"/g).length, 2);
  assert.deepEqual(problems, []);
  await page.close();
});

// Whatever the page's own rules say of an element (.controls is a flex box), one that is
// hidden is not seen: as opened, after each kind of run, with a link copied, on a touch
// screen and on a desktop.
for (const v of [viewports[1], viewports[4]]) {
  test(`at ${v.width}x${v.height} nothing hidden shows, whatever the page has done`, within, async () => {
    const { page, problems } = await openAt(v);
    const seen = [];
    const look = async (after) => {
      const shown = await page.evaluate(() => Array.from(document.querySelectorAll('[hidden], [hidden] *'))
        .filter((e) => e.checkVisibility()).map((e) => e.id || e.tagName));
      seen.push({ after, shown });
    };
    await look('opening');
    for (const [what, value] of [['a run that failed', 'O7 C'], ['a run that played', 'L16 CDE']]) {
      await page.$eval('#text', (box, t) => { box.value = t; }, value);
      const plays = await page.evaluate(() => window.speakerPage.plays);
      await (v.touch ? page.tap('#play') : page.click('#play'));
      await s.waitForPage(page, (n) => window.speakerPage.state === 'ended' && window.speakerPage.plays === n, plays + 1);
      await look(what);
    }
    await page.click('#copy');
    await look('the link copied');
    assert.deepEqual(seen, seen.map(({ after }) => ({ after, shown: [] })));
    // ... and the downloads the first look saw hidden were there to see.
    assert.ok(await page.$eval('#download-wav', (b) => b.checkVisibility()));
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// A file of `bytes` named `name` dropped on the text box, as a person drops one.
const dropFile = (page, name, bytes) => page.evaluate((n, b) => {
  const data = new DataTransfer();
  data.items.add(new File([new Uint8Array(b)], n));
  document.getElementById('text').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
}, name, [...bytes]);

// A MIDI file opened or dropped: the status line says what became of it, whatever came
// before, and the next action says its own; a file refused shows the command's own line.
test('after a MIDI file is refused the status line says so, and the next action says its own', within, async () => {
  const dir = s.tempDir();
  const good = path.join(dir, 'scale.mid');
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${good}`, 'T150 L8 O3 CDEFG']);
  const { page, problems } = await site.open('speaker.html');
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  const input = await page.$('#midi');
  const statusIs = (pattern) => s.waitForPage(page, (p) => new RegExp(p).test(document.getElementById('status').textContent),
                                               pattern.source);
  const steps = [
    { do: () => page.click('#play'), status: /^Played\.$/, error: null },
    { do: () => input.uploadFile(path.join(dir, 'bad.mid')), status: /^bad\.mid was not opened/,
      error: commandRefuses(dir, 'bad.mid', 'MThd\0\0\0\x06\0\x02\0\x01\0\x60') },
    { do: () => page.click('#play'), status: /^Played\.$/, error: null },
    { do: () => input.uploadFile(path.join(dir, 'empty.mid')), status: /^empty\.mid was not opened: it is no MIDI file/,
      error: commandRefuses(dir, 'empty.mid', '') },
    // A MIDI file whose only notes are the drums': read, with nothing for the voice.
    { do: () => input.uploadFile(path.join(dir, 'drums.mid')),
      status: /^drums\.mid was not opened: it holds no note to play\.$/,
      error: commandRefuses(dir, 'drums.mid', Buffer.from([
        ...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
        ...Buffer.from('MTrk'), 0, 0, 0, 12, 0, 0x99, 36, 100, 96, 0x89, 36, 0, 0, 0xFF, 0x2F, 0])) },
    { do: () => dropFile(page, 'notes.txt', Buffer.from('T120 CDE')), status: /^notes\.txt was not opened/,
      error: commandRefuses(dir, 'notes.txt', 'T120 CDE') },
    { do: () => input.uploadFile(good), status: /^Ready: the tune of scale\.mid/, error: null },
    { do: () => page.click('#play'), status: /^Played\.$/, error: null },
  ];
  await page.$eval('#text', (box) => { box.value = 'L16 CDE'; });
  for (const [i, step] of steps.entries()) {
    const plays = await page.evaluate(() => window.speakerPage.plays);
    await step.do();
    await statusIs(step.status);
    if (step.status.source.includes('Played')) {
      await s.waitForPage(page, (n) => window.speakerPage.state === 'ended' && window.speakerPage.plays === n, plays + 1);
    }
    const error = await page.$eval('#error', (box) => (box.checkVisibility() ? box.textContent : null));
    assert.equal(error, step.error, `step ${i}`);
    if (step.error) assert.match(step.error, /^speaker: --import: /);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// A file dropped while a run plays is not opened (the box holds the text being played),
// and the status line says so; once the run has ended, the same file opens.
test('a MIDI file dropped while a run plays is not opened, and the page says so', within, async () => {
  const dir = s.tempDir();
  const midi = path.join(dir, 'tune.mid');
  const tune = path.join(dir, 'tune.txt');
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--export=${midi}`, 'T150 L8 O3 CDEFG']);
  execFileSync(path.join(s.bin, 'speaker'), ['--headless', `--import=${midi}`, `--export=${tune}`]);
  const text = 'T60 L1 O2 CDEFGAB';
  const { page, problems } = await playText(text);
  await s.waitForPage(page, () => window.speakerPage.state === 'playing');
  const drop = () => dropFile(page, 'tune.mid', fs.readFileSync(midi));
  await drop();
  await s.waitForPage(page, () => /^tune\.mid was not opened: a run is playing/.test(document.getElementById('status').textContent));
  assert.equal(await page.$eval('#text', (box) => box.value), text);
  assert.equal(await page.evaluate(() => window.speakerPage.state), 'playing');
  await page.click('#stop');
  await s.waitForPage(page, () => window.speakerPage.state === 'ended');
  await drop();
  await s.waitForPage(page, () => /^Ready: the tune of tune\.mid/.test(document.getElementById('status').textContent));
  assert.equal(await page.$eval('#text', (box) => box.value), fs.readFileSync(tune, 'utf8').replace(midi, 'tune.mid'));
  assert.deepEqual(problems, []);
  await page.close();
});

// Chromium opens no address over 2 MB (2,097,152 characters): a text whose link would be
// longer gets none, and says why, rather than a link that opens nothing.
const linkCases = [
  { name: '2,000,000 characters', length: 2_000_000, offered: true },
  { name: '2,200,000 characters', length: 2_200_000, offered: false },
];
for (const c of linkCases) {
  test(`Copy link with a text of ${c.name}`, within, async () => {
    const { page, problems } = await site.open('speaker.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    await page.$eval('#text', (box, n) => { box.value = 'C'.repeat(n); }, c.length);
    await page.click('#copy');
    const link = await page.$eval('#link', (box) => (box.checkVisibility() ? box.value : null));
    const said = await page.$eval('#status', (p) => p.textContent);
    if (c.offered) {
      assert.match(said, /link/);
      const opened = await site.browser().newPage();
      await opened.goto(link, { waitUntil: 'load' });
      await s.waitForPage(opened, () => window.speakerPage.state === 'ready');
      assert.equal(await opened.$eval('#text', (box) => box.value.length), c.length);
      await opened.close();
    } else {
      assert.equal(link, null);
      assert.match(said, /^No link: .* 2 MB at most/);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
}
