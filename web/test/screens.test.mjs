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

// The screens the pages are held against: phones both ways up, a tablet, a laptop, 4K, and
// the smallest phone in use. `ratio` is the device pixel ratio, `touch` a touch screen.
const viewports = [
  { width: 360, height: 640, ratio: 3, touch: true },
  { width: 390, height: 844, ratio: 3, touch: true },
  { width: 844, height: 390, ratio: 3, touch: true },
  { width: 768, height: 1024, ratio: 2, touch: true },
  { width: 1280, height: 800, ratio: 1, touch: false },
  { width: 3840, height: 2160, ratio: 1, touch: false },
  { width: 320, height: 568, ratio: 3, touch: true },
];
const named = (v) => `${v.width}x${v.height}@${v.ratio}`;

// Makes the page's viewport `v`; returns the DevTools session (for touches).
async function emulate(page, v) {
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setDeviceMetricsOverride',
                 { width: v.width, height: v.height, deviceScaleFactor: v.ratio, mobile: v.touch });
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: v.touch, maxTouchPoints: 5 });
  // The page (a program's) has fitted its screen again, and two frames have gone by.
  if (await page.evaluate(() => window.speakerPage?.fitted !== undefined))
    await s.waitForPage(page, (want) => window.speakerPage.fitted === want, named(v));
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  // A page wider than a phone would have widened its viewport.
  assert.equal(await page.evaluate(() => window.innerWidth), v.width, 'the page is wider than the screen');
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

// What a person sees of a page: the controls smaller than a fingertip (44 x 44 CSS px),
// the keys out of view, the screen's place and its pixels.
const seen = (page) => page.evaluate(() => {
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const rect = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const name = (e) => e.getAttribute('aria-label') || e.id || e.textContent.trim().slice(0, 24);
  const small = [...document.querySelectorAll('button, a, select, summary, input')].filter(visible)
    .map((e) => ({ name: name(e), ...rect(e) })).filter((t) => t.width < 44 || t.height < 44);
  const canvas = document.getElementById('screen');
  const keys = [...document.querySelectorAll('#keys button')].filter(visible).map((e) => ({ name: name(e), ...rect(e) }));
  return { small, keys, screen: canvas && { ...rect(canvas), backing: [canvas.width, canvas.height] },
           view: [window.innerWidth, window.innerHeight], scroll: [window.scrollX, window.scrollY],
           scrollWidth: document.documentElement.scrollWidth };
});

// The view's pixels along the middle of each line of pixels of the title row (row 1):
// whether each is one of the program's colours, and where the colour changes. At a whole
// factor k every pixel is the program's and every change falls on a multiple of k; else,
// after the one smooth step, no edge is more than one blended pixel wide.
const crispness = (page) => page.evaluate(async () => {
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const canvas = document.getElementById('screen');
  const raster = window.speakerPage.raster.getContext('2d').getImageData(0, 0, 640, 16).data;
  const palette = new Set();
  for (let i = 0; i < raster.length; i += 4) palette.add((raster[i] << 16) | (raster[i + 1] << 8) | raster[i + 2]);
  const colours = [...palette].map((c) => [c >> 16, (c >> 8) & 255, c & 255]);
  const w = canvas.width;
  const h = canvas.height;
  const factor = Math.max(1, Math.round(w / 640));
  const whole = w === 640 * factor && h === 400 * factor;
  // Read through a copy kept for reading, so that the page's own canvas is not slowed.
  const copy = document.createElement('canvas');
  copy.width = w;
  copy.height = Math.ceil(17 * h / 400);
  const reader = copy.getContext('2d', { willReadFrequently: true });
  reader.drawImage(canvas, 0, 0);
  const view = reader.getImageData(0, 0, w, copy.height).data;
  const result = { factor, whole, foreign: 0, offGrid: 0, wideEdges: 0, changes: 0 };
  for (let y = 1; y < 15; y++) {
    const line = Math.round((y + 0.5) * h / 400 - 0.5);
    let blendedRun = 0;
    let previous = -1;
    for (let x = 0; x < w; x++) {
      const at = 4 * (line * w + x);
      const c = (view[at] << 16) | (view[at + 1] << 8) | view[at + 2];
      const near = colours.some((p) => Math.abs(p[0] - view[at]) <= 32 && Math.abs(p[1] - view[at + 1]) <= 32 &&
                                       Math.abs(p[2] - view[at + 2]) <= 32);
      if (!palette.has(c)) result.foreign++;
      if (previous >= 0 && c !== previous) {
        result.changes++;
        if (x % factor !== 0) result.offGrid++;
      }
      previous = c;
      blendedRun = near ? 0 : blendedRun + 1;
      if (blendedRun === 2) result.wideEdges++;
    }
  }
  return result;
});

describe('any viewport', () => {
  test('KESTRUNE: screen and keys in view, fingertip targets, drawn at the device\'s pixels, crisp', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.frames > 0);
    for (const v of viewports) {
      await emulate(page, v);
      const got = await seen(page);
      const box = got.screen;
      const label = `${named(v)}: ${JSON.stringify(box)}`;
      assert.ok(box.left >= 0 && box.top >= 0, label);
      assert.ok(box.right <= v.width + 0.5 && box.bottom <= v.height + 0.5, label);
      assert.ok(Math.abs(box.width / box.height - 640 / 400) < 0.01, `shape: ${label}`);
      assert.ok(got.scrollWidth <= v.width, `sideways scroll: ${label}`);
      // The room is used: the screen is at least three quarters as wide as the page, or
      // three fifths as high as the window.
      assert.ok(box.width >= 0.75 * (v.width - 16) || box.height >= 0.6 * v.height, `room unused: ${label}`);
      // Drawn at the device's own pixels.
      assert.ok(Math.abs(box.backing[0] - box.width * v.ratio) <= 1 && Math.abs(box.backing[1] - box.height * v.ratio) <= 1,
                `backing store ${box.backing} for ${box.width}x${box.height} CSS px: ${label}`);
      const crisp = await crispness(page);
      assert.ok(crisp.changes > 50, `the title row drawn: ${JSON.stringify(crisp)}`);
      if (crisp.whole) {
        assert.equal(crisp.foreign, 0, `${named(v)}: colours of the program's only at a whole factor`);
        assert.equal(crisp.offGrid, 0, `${named(v)}: every glyph pixel ${crisp.factor} device px wide`);
      } else {
        assert.equal(crisp.wideEdges, 0, `${named(v)}: an edge blurred over two pixels: ${JSON.stringify(crisp)}`);
      }
      // The ten keys: in view without scrolling, named for what they do, fingertip-sized.
      assert.deepEqual(got.scroll, [0, 0]);
      assert.deepEqual(got.keys.map((k) => k.name),
                       [...Array.from({ length: 9 }, (_, i) => `F${i + 1}: play tune ${i + 1}`), 'F10: quit']);
      for (const key of got.keys) {
        assert.ok(key.width >= 44 && key.height >= 44, `${named(v)}: ${JSON.stringify(key)}`);
        assert.ok(key.left >= 0 && key.top >= 0 && key.right <= v.width && key.bottom <= v.height,
                  `${named(v)}: out of view: ${JSON.stringify(key)}`);
      }
      if (v.touch) assert.deepEqual(got.small, [], `${named(v)}: controls smaller than a fingertip`);
    }
    assert.equal((await seen(page)).screen.width, 320 - 16);
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const name of ['morvante.html', 'index.html', 'speaker.html']) {
    test(`${name}: no sideways scroll, fingertip targets on a touch screen`, within, async () => {
      const { page, problems } = await site.open(name);
      if (name !== 'index.html') await s.waitForPage(page, () => window.speakerPage.state === 'ready');
      for (const v of viewports) {
        await emulate(page, v);
        const got = await seen(page);
        assert.ok(got.scrollWidth <= v.width, `${named(v)}: sideways scroll`);
        if (v.touch) assert.deepEqual(got.small, [], `${named(v)}: controls smaller than a fingertip`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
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
    const cdp = await emulate(page, { width: 390, height: 844, ratio: 3, touch: true });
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
    // On a loaded machine the program may be handed the tap a few playback ticks later, as
    // it may a key from a keyboard: the export is then made with F3 as many ticks later,
    // and the page's sound must be that one, sample for sample.
    const exported = (at) => {
      const file = path.join(s.tempDir(), 'sound.wav');
      s.runNative('kestrune', ['--headless', `--keys=F3@${at.toFixed(6)},F10@20`, `--export=${file}`, `--rate=${rate}`]);
      return s.wavSamples(fs.readFileSync(file)).samples;
    };
    let native = exported(0.001);
    const late = s.ticksLate(web, native, rate);
    assert.ok(late >= 0 && late <= 1163, `the tune began ${late} playback ticks (2 s at most) after a key at the tap`);
    if (late > 0) native = exported(0.001 + late * s.playbackTick);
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

  test('on a phone a tap starts a waltz; only a tap on the screen stops it, no swipe, pinch, long press or control', within, async () => {
    const { page, problems } = await site.open('morvante.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    const cdp = await emulate(page, { width: 844, height: 390, ratio: 3, touch: true });
    const middle = async () => {
      const box = await canvasBox(page);
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    };
    let at = await middle();
    await tap(cdp, at.x, at.y);
    await s.waitForPage(page, () => window.speakerPage.now() > 1193180);
    assert.equal(await page.evaluate(() => window.speakerPage.state), 'playing', 'the starting tap only starts');
    // Whatever is not a tap on the screen: the program is given no key, and the waltz
    // plays on for a quarter of a second after it.
    const given = await page.evaluate(() => window.speakerPage.keysGiven);
    const playsOn = async (what) => {
      const clock = await page.evaluate(() => window.speakerPage.now());
      await s.waitForPage(page, (was) => window.speakerPage.state !== 'playing' || window.speakerPage.now() > was + 298295, clock);
      assert.equal(await page.evaluate(() => window.speakerPage.state), 'playing', `${what} stopped the waltz`);
      assert.equal(await page.evaluate(() => window.speakerPage.keysGiven), given, `${what} was a key`);
    };
    // A swipe up on the screen, to read the notes below: it scrolls the page.
    const touch = (type, touchPoints) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
    await touch('touchStart', [{ x: at.x, y: at.y }]);
    for (let step = 1; step <= 8; step++) await touch('touchMove', [{ x: at.x, y: at.y - 20 * step }]);
    await touch('touchEnd', []);
    await playsOn('a swipe');
    assert.ok(await page.evaluate(() => window.scrollY) > 0, 'the swipe scrolled the page');
    await page.evaluate(() => window.scrollTo(0, 0));
    // Two fingers spread on the screen (a pinch).
    at = await middle();
    await touch('touchStart', [{ x: at.x - 10, y: at.y, id: 1 }, { x: at.x + 10, y: at.y, id: 2 }]);
    await touch('touchMove', [{ x: at.x - 60, y: at.y, id: 1 }, { x: at.x + 60, y: at.y, id: 2 }]);
    await touch('touchEnd', []);
    await playsOn('a pinch');
    // A finger held on the screen for most of a second.
    await touch('touchStart', [{ x: at.x, y: at.y }]);
    const pressedAt = await page.evaluate(() => window.speakerPage.now());
    await s.waitForPage(page, (was) => window.speakerPage.now() > was + 0.8 * 1193180, pressedAt);
    await touch('touchEnd', []);
    await playsOn('a long press');
    // The speaker menu, and a tap beside the screen (on the notes).
    const choice = await page.$eval('#speaker', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await tap(cdp, choice.x, choice.y);
    await playsOn('a tap on the speaker menu');
    await page.keyboard.press('Escape');  // closes the menu, if it opened: not the screen's key
    const note = await page.$eval('#taps', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + 5, y: r.top + r.height / 2 };
    });
    await tap(cdp, note.x, note.y);
    await playsOn('a tap beside the screen');
    // A tap on the screen stops it.
    at = await middle();
    const tappedAt = await page.evaluate(() => window.speakerPage.now() / 1193180);
    await tap(cdp, at.x, at.y);
    assert.equal(await page.evaluate(() => window.speakerPage.keysGiven), given + 2, 'the tap is a key, down and up');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    // The waltz looks for a key between its notes.
    const end = await page.evaluate(() => window.speakerPage.endSeconds);
    assert.ok(end >= tappedAt && end < tappedAt + 3, `ended at ${end} s, tapped at ${tappedAt} s`);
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

describe('keyboard', () => {
  // The focused element as a test names it, and whether its focus shows.
  const focused = (page) => page.evaluate(() => {
    const e = document.activeElement;
    const style = getComputedStyle(e);
    return { name: e === document.body ? 'body' : e.dataset.key || e.id || e.textContent.trim(),
             shows: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
  });

  test('Tab and Shift+Tab walk every control in order, the screen too, and start nothing', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.blocked);
    // The screen has the keys from the start, and shows it; without the focus it shows none.
    assert.deepEqual(await focused(page), { name: 'screen', shows: true });
    const walk = [...Array.from({ length: 10 }, (_, i) => `F${i + 1}`), 'fullscreen', 'All programs', 'speaker'];
    for (const name of walk) {
      await page.keyboard.press('Tab');
      assert.deepEqual(await focused(page), { name, shows: true });
    }
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen')).outlineStyle), 'none');
    for (const name of [...walk].reverse().slice(1).concat('screen')) {
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.deepEqual(await focused(page), { name, shows: true });
    }
    // Nothing went to the program: the sound has not started.
    assert.deepEqual(await page.evaluate(() => [window.speakerPage.state, window.speakerPage.keysGiven]), ['ready', 0]);
    // Esc then Tab is the program's Tab: the focus stays.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { name: 'screen', shows: true });
    assert.equal(await page.evaluate(() => window.speakerPage.keysGiven), 2, 'Tab went down and up');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a key button pressed from the keyboard is its key; the screen takes keys only with the focus', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.blocked);
    await page.focus('#keys button[data-key="F4"]');
    await page.keyboard.press('Enter');
    const lit = (n) => window.speakerPage.readCells()[2 * (24 * 80 + 8 * n - 7) + 1] === 0x1f;
    await s.waitForPage(page, lit, 4);
    // The key shows that its tune is being handed over, to the eye and to a screen reader.
    await s.waitForPage(page, () => document.querySelector('#keys button[data-key="F4"]').getAttribute('aria-pressed') === 'true');
    await s.waitForPage(page, (n) => window.speakerPage.readCells()[2 * (24 * 80 + 8 * n - 7) + 1] === 0x1e, 4);
    // F10 on a control other than the screen is not the program's.
    await page.focus('#fullscreen');
    const given = await page.evaluate(() => window.speakerPage.keysGiven);
    await page.keyboard.press('F10');
    assert.equal(await page.evaluate(() => window.speakerPage.keysGiven), given);
    assert.equal(await page.evaluate(() => window.speakerPage.state), 'playing');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('keys start the sound only within a gesture: no AudioContext refused', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitQuietly(page, "window.speakerPage.state === 'ready'");
    // Shift alone is no gesture: the sound waits for one.
    await page.keyboard.press('Shift');
    await s.waitQuietly(page, 'true');
    assert.equal(await page.evaluate(() => window.speakerPage.audioContext), null);
    await page.keyboard.press('F6');
    await s.waitForPage(page, () => window.speakerPage.audioContext?.state === 'running');
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 41) + 1] === 0x1f);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('touch keys', () => {
  test('a tap on KESTRUNE\'s key F3 starts the sound and is F3; F10 then quits', within, async () => {
    const { page, problems } = await site.open('kestrune.html');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.blocked);
    const cdp = await emulate(page, { width: 360, height: 640, ratio: 3, touch: true });
    const middleOf = (key) => page.$eval(`#keys button[data-key="${key}"]`, (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const three = await middleOf('F3');
    await tap(cdp, three.x, three.y);
    await s.waitForPage(page, () => window.speakerPage.audioContext?.state === 'running');
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 17) + 1] === 0x1f);
    assert.equal(attributeAt(await s.pageCells(page), 25, 10), 0x1e, 'key 2 stays yellow');
    await s.waitForPage(page, () => window.speakerPage.readCells()[2 * (24 * 80 + 17) + 1] === 0x1e);
    const ten = await middleOf('F10');
    await tap(cdp, ten.x, ten.y);
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
