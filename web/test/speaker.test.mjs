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
