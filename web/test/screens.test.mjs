// The programs' pages on any screen and by touch, as phones and laptops show them: the
// screen fits the viewport with its shape kept, a tap is a key, Esc then a digit is an
// F-key; and the site from a plain static server (no isolation headers, so the worklet's
// messages instead of shared rings) and from file://.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import * as s from './support.mjs';

const site = s.sitePages();
const within = { timeout: 60000 };

async function emulate(page, width, height, mobile) {
  const before = await page.evaluate(() => window.speakerPage.fitted);
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setDeviceMetricsOverride',
                 { width, height, deviceScaleFactor: mobile ? 3 : 1, mobile });
  if (mobile) await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  // The page has fitted its screen again, and two frames have gone by.
  await s.waitForPage(page, (was) => window.speakerPage.fitted !== was, before);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  // A page wider than a phone would have widened its viewport.
  assert.equal(await page.evaluate(() => window.speakerPage.fitted), `${width}x${height}`,
               'the page is wider than the screen');
  return cdp;
}

// A finger's tap at (x, y) of the viewport.
async function tap(cdp, x, y) {
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

const canvasBox = (page) => page.evaluate(() => {
  const r = document.getElementById('screen').getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, viewWidth: window.innerWidth,
           viewHeight: window.innerHeight, scrollWidth: document.documentElement.scrollWidth };
});

// The middle of KESTRUNE's key-bar field of key n (columns 8n - 7 and 8n - 6 of row 25).
async function keyField(page, n) {
  const box = await canvasBox(page);
  return { x: box.left + box.width * (8 * n - 7) / 80, y: box.top + box.height * 24.5 / 25 };
}

const attributeAt = (cells, row, column) => cells[2 * ((row - 1) * 80 + (column - 1)) + 1];

describe('any viewport', () => {
  test('the whole screen shows, shape kept, centred, no sideways scroll, and follows rotation', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    const cases = [
      { width: 390, height: 844, mobile: true },   // a phone held upright
      { width: 844, height: 390, mobile: true },   // the same phone turned
      { width: 1280, height: 800, mobile: false }, // a laptop
      { width: 3840, height: 2160, mobile: false }, // 4K
      { width: 320, height: 568, mobile: true },   // the smallest phone in use
    ];
    for (const c of cases) {
      await emulate(page, c.width, c.height, c.mobile);
      const box = await canvasBox(page);
      const label = `${c.width}x${c.height}: ${JSON.stringify(box)}`;
      assert.ok(box.left >= 0 && box.top >= 0, label);
      assert.ok(box.left + box.width <= c.width + 0.5 && box.top + box.height <= c.height + 0.5, label);
      assert.ok(Math.abs(box.width / box.height - 640 / 400) < 0.01, `shape: ${label}`);
      assert.ok(Math.abs(box.left - (c.width - box.left - box.width)) <= 1, `centred: ${label}`);
      assert.ok(box.scrollWidth <= c.width, `sideways scroll: ${label}`);
      if (box.width >= 640) assert.ok(Number.isInteger(box.width / 640), `a whole multiple: ${label}`);
      // Big enough to read where there is room: at least three quarters of what fits.
      assert.ok(box.width >= 0.75 * Math.min(c.width - 16, 640) || box.height >= 0.5 * c.height, label);
    }
    assert.equal((await canvasBox(page)).width, 320 - 16);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a narrow phone', () => {
  for (const name of ['index.html', 'speaker.html', 'taskilor.html']) {
    test(`${name} at 320x568 is no wider than the phone`, within, async () => {
      const page = await site.browser().newPage();
      const cdp = await page.createCDPSession();
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 320, height: 568, deviceScaleFactor: 3, mobile: true });
      await page.goto(`${site.address()}${name}`, { waitUntil: 'load' });
      // Loaded and drawn (the speaker choice and the notes are in place by then).
      if (name !== 'index.html') await s.waitForPage(page, () => window.speakerPage.state === 'ready');
      const seen = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(
        () => done({ wide: window.innerWidth, scroll: document.documentElement.scrollWidth })))));
      assert.deepEqual(seen, { wide: 320, scroll: 320 });
      await page.close();
    });
  }
});

describe('touch and mouse', () => {
  test('on a phone the first tap on key 3 starts the sound and plays tune 3 as F3 does', within, async () => {
    const { page, problems } = await site.open('kestrune.html?record');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.blocked);
    const cdp = await emulate(page, 390, 844, true);
    const three = await keyField(page, 3);
    await tap(cdp, three.x, three.y);
    // The sound runs, and key 3 is lit while its tune is handed over.
    await s.waitForPage(page, () => window.speakerPage.audioContext?.state === 'running');
    await s.waitForPage(page, () => {
      const cells = window.speakerPage.readCells();
      return cells[2 * (24 * 80 + 17) + 1] === 0x1f;
    });
    assert.equal(attributeAt(await s.pageCells(page), 25, 10), 0x1e, 'key 2 stays yellow');
    // Once the tune is handed over, a tap on "Quit" ends the program.
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 17) + 1] === 0x1e);
    const quit = await canvasBox(page);
    await tap(cdp, quit.left + quit.width * 77 / 80, quit.top + quit.height * 24.5 / 25);
    await s.waitForPage(page, () => window.speakerPage.recorded !== null);
    const rate = await page.evaluate(() => window.speakerPage.rate);
    const end = await page.evaluate(() => window.speakerPage.endSeconds);
    const raw = await s.pageBytes(page, 'p.recorded');
    const web = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    // The tap came at clock 0, after the program had emptied its keyboard buffer: as a key
    // a little after 0 in a key script (one at 0 itself would be emptied with the buffer).
    const file = path.join(s.tempDir(), 'sound.wav');
    s.runNative('kestrune', ['--headless', '--keys=F3@0.001,F10@20', `--export=${file}`, `--rate=${rate}`]);
    const native = s.wavSamples(fs.readFileSync(file)).samples;
    const compared = Math.floor((end - 0.05) * rate);
    assert.ok(compared > rate, `only ${compared} samples before the quit`);
    let loud = 0;
    for (let i = 0; i < compared; i++) {
      const sample = s.to24Bit(web[i]);
      if (sample !== native[i]) assert.fail(`sample ${i} (${(i / rate).toFixed(4)} s): page ${sample}, native ${native[i]}`);
      if (Math.abs(sample) > 1 << 20) loud++;
    }
    assert.ok(loud > rate / 10, 'the sound compared is not silence');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('on a phone a tap starts a waltz, and the next tap stops it', within, async () => {
    const { page, problems } = await site.open('morvante.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    const cdp = await emulate(page, 844, 390, true);
    await tap(cdp, 400, 100);
    await s.waitForPage(page, () => window.speakerPage.now() > 1193180);
    assert.equal(await page.evaluate(() => window.speakerPage.state), 'playing', 'the starting tap only starts');
    await tap(cdp, 20, 300);
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    const end = await page.evaluate(() => window.speakerPage.endSeconds);
    assert.ok(end < 10, `ended at ${end} s, not by the tap`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a mouse click on key 6 plays it; Esc then 3 is F3; the page says what a tap does', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    assert.match(await page.$eval('#taps', (p) => p.textContent), /Tap or click a number on the bottom bar/);
    const six = await keyField(page, 6);
    await page.mouse.click(six.x, six.y);
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 41) + 1] === 0x1f);
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 41) + 1] === 0x1e);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Digit3');
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 17) + 1] === 0x1f);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('any static host', () => {
  const plain = s.sitePages({ plain: true, folder: 'a/deeper/folder' });

  test('from a sub-folder of a server without isolation: the messages carry the same sound', within, async () => {
    const keys = 'F6@0.5,F10@3';
    const { page, problems } = await plain.open(`kestrune.html?keys=${keys}`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    assert.equal(await page.evaluate(() => window.crossOriginIsolated || window.speakerPage.link.shared), false);
    await page.mouse.click(2, 2);
    await s.waitForPage(page, () => window.speakerPage.recorded !== null);
    const rate = await page.evaluate(() => window.speakerPage.rate);
    const raw = await s.pageBytes(page, 'p.recorded');
    const web = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    const file = path.join(s.tempDir(), 'sound.wav');
    s.runNative('kestrune', ['--headless', `--keys=${keys}`, `--export=${file}`, `--rate=${rate}`]);
    const native = s.wavSamples(fs.readFileSync(file)).samples;
    assert.equal(web.length, native.length);
    for (let i = 0; i < web.length; i++)
      if (s.to24Bit(web[i]) !== native[i]) assert.fail(`sample ${i}: page ${s.to24Bit(web[i])}, native ${native[i]}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('where isolated, the shared rings carry it', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    assert.equal(await page.evaluate(() => window.crossOriginIsolated && window.speakerPage.link.shared), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const name of ['index.html', 'kestrune.html', 'speaker.html']) {
    test(`${name} opened as a file says in one line that it must be served, and how`, within, async () => {
      const page = await site.browser().newPage();
      await page.goto(pathToFileURL(path.join(s.site, name)).href, { waitUntil: 'load' });
      const line = await page.$eval('#status', (p) => p.textContent);
      assert.match(line, /must be served by a web server.*\.\/run web.*python3 -m http\.server/);
      assert.ok(!line.includes('\n'));
      await page.close();
    });
  }
});
