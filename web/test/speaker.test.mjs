// The speaker command's page: what it plays and gives as a WAV file against the command's
// own export of the same lines, and its report of a string that fails against the command's.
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
