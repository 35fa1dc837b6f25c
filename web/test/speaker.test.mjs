// The speaker command's page: what it plays and gives as a WAV file against the command's
// own export of the same lines, its reports and marks of a string that fails, its links.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import * as s from './support.mjs';

const site = s.sitePages();

async function playText(text) {
  const opened = await site.open('speaker.html');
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

test('the page plays the lines, and its WAV equals the command\'s export', async () => {
  const text = '# two calls, the second going on from the first\nT180 L8 O3 CDEFGAB>C\nMS L16 O2 GFEDC P4 MB <A';
  const { page, problems } = await playText(text);
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  const rate = await page.evaluate(() => window.speakerPage.rate);
  const wav = await s.pageBytes(page, 'p.wav');
  const native = nativeSpeaker(text, (dir) => [`--export=${path.join(dir, 'out.wav')}`, `--rate=${rate}`]);
  assert.equal(native.status, 0, native.stderr);
  const expected = s.wavSamples(fs.readFileSync(path.join(native.dir, 'out.wav')));
  const got = s.wavSamples(wav);
  assert.equal(got.rate, expected.rate);
  assert.equal(got.samples.length, expected.samples.length);
  let loud = 0;
  for (let i = 0; i < got.samples.length; i++) {
    if (got.samples[i] !== expected.samples[i])
      assert.fail(`sample ${i}: page ${got.samples[i]}, command ${expected.samples[i]}`);
    if (Math.abs(got.samples[i]) > 1 << 20) loud++;
  }
  assert.ok(loud > rate / 10, 'the sound compared is not silence');
  assert.ok(await page.evaluate(() => !document.getElementById('download').hidden));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a string that fails is reported with its line and column as the command reports it', async () => {
  const text = 'T180 L8 O3 CDE\n\nCDE O7 C';
  const { page, problems } = await playText(text);
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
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
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 130);
  const seconds = await page.evaluate(() => window.speakerPage.recorded.length / window.speakerPage.rate);
  assert.ok(seconds < 20, `${seconds} s rendered: the 84 s of notes were not stopped`);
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
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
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
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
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

const within = { timeout: 60000 };

// The page's WAV against the command's export of the same lines and definitions.
async function assertSameAsCommand(page, text, lets = []) {
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
  assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
  const rate = await page.evaluate(() => window.speakerPage.rate);
  const native = nativeSpeaker(text, (dir) => [...lets.map((l) => `--let=${l}`),
                                               `--export=${path.join(dir, 'out.wav')}`, `--rate=${rate}`]);
  assert.equal(native.status, 0, native.stderr);
  const expected = s.wavSamples(fs.readFileSync(path.join(native.dir, 'out.wav'))).samples;
  const got = s.wavSamples(await s.pageBytes(page, 'p.wav')).samples;
  assert.equal(got.length, expected.length);
  for (let i = 0; i < got.length; i++)
    if (got[i] !== expected[i]) assert.fail(`sample ${i}: page ${got[i]}, command ${expected[i]}`);
  assert.ok(got.some((v) => Math.abs(v) > 1 << 20), 'the sound compared is not silence');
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
    await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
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
  await s.waitForPage(page, () => window.speakerPage.state === 'rendered');
  assert.equal(await page.$eval('#marks', (marks) => marks.querySelectorAll('mark').length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
