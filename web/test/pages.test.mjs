// The programs' web pages in headless Chromium, held against the native programs: the
// same cells and pixels as the window host, the same sound as the headless export.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import * as s from './support.mjs';

const timerHz = 1193180;
const leadSamples = 3072;  // platform/web/web_host.h

const site = s.sitePages();

async function open(name) {
  return site.open(name);
}

// Starts the sound (and with it the clock) as a person would: a click on the page.
async function start(page) {
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.mouse.click(5, 5);
  await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.now() > 0);
}

const seconds = (page) => page.evaluate(() => window.speakerPage.now() / 1193180);
const attributeAt = (cells, row, column) => cells[2 * ((row - 1) * 80 + (column - 1)) + 1];

// The cells the headless program shows at `at` seconds, as its screen dump.
function nativeDump(program, args, at) {
  const file = path.join(s.tempDir(), 'screen');
  s.runNative(program, ['--headless', ...args, `--screen-dump=${file}${at === undefined ? '' : `@${at}`}`]);
  return fs.readFileSync(file, 'utf8');
}

function nativeExport(program, keys, rate, speaker = 'ideal') {
  const file = path.join(s.tempDir(), 'sound.wav');
  s.runNative(program, ['--headless', ...(keys ? [`--keys=${keys}`] : []), `--export=${file}`, `--rate=${rate}`,
                        `--speaker=${speaker}`]);
  return s.wavSamples(fs.readFileSync(file));
}

// The page's recorded sound against the native export of the same key script. With
// `lateStart`, a live run whose sound began whole ticks late returns false instead (its
// samples fall elsewhere between the ticks: no export sounds the same).
async function assertSameSound(page, program, keys, speaker = 'ideal', lateStart = false) {
  await s.waitForPage(page, () => window.speakerPage.recorded !== null);
  const rate = await page.evaluate(() => window.speakerPage.rate);
  const base64 = await page.evaluate(() => {
    const bytes = new Uint8Array(window.speakerPage.recorded.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const raw = Buffer.from(base64, 'base64');
  const web = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const native = nativeExport(program, keys, rate, speaker);
  assert.equal(native.rate, rate);
  if (lateStart) {
    const late = s.ticksLate(web, native.samples, rate);
    assert.ok(late >= 0 && late <= 1163, `the run's sound began ${late} playback ticks (2 s at most) after the export's`);
    if (late > 0) return false;
  }
  if (keys === '') {
    // A live run's clock is the sound's, as on a sound device: the program sees its end at its
    // first look after it, later on a loaded machine, and what sounded last sounds on till
    // then. The page may record on past the native end, not for long.
    assert.ok(web.length >= native.samples.length, 'the page recorded the whole of the export');
    assert.ok(web.length - native.samples.length <= 2 * rate, 'the run ended within 2 s of its end');
  } else {
    assert.equal(web.length, native.samples.length, 'the page rendered as many samples as the export holds');
  }
  let loud = 0;
  for (let i = 0; i < native.samples.length; i++) {
    const sample = s.to24Bit(web[i]);
    if (sample !== native.samples[i])
      assert.fail(`sample ${i} (${(i / rate).toFixed(4)} s): page ${sample}, native ${native.samples[i]}`);
    if (Math.abs(sample) > 1 << 20) loud++;
  }
  assert.ok(loud > rate / 10, 'the sound compared is not silence');
  return true;
}

describe('pages', () => {
  for (const name of ['index.html', 'kestrune.html', 'morvante.html', 'taskilor.html']) {
    test(`${name} loads and starts with no console error or warning`, async () => {
      const { page, problems } = await open(name);
      if (name !== 'index.html') {
        await start(page);
        await s.canvasPixels(page);  // a few frames drawn with the sound running
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('KESTRUNE', () => {
  test('first screen is the window host\'s raster of the same cells, which are the headless program\'s', async () => {
    const { page, problems } = await open('kestrune.html');
    // The clock stands at 0 until the sound starts: the program has drawn and waits.
    await s.waitForPage(page, () => window.speakerPage.state === 'ready' && window.speakerPage.blocked);
    const cells = await s.pageCells(page);
    assert.equal(s.screenDumpOf(cells), nativeDump('kestrune', ['--keys=F10@1'], 0));
    const pixels = await s.canvasPixels(page);
    const reference = s.windowRaster(cells, 0);
    assert.equal(pixels.length, 640 * 400 * 4);
    assert.ok(pixels.equals(reference), 'the canvas differs from the window host\'s raster');
    // The canvas is shown at a whole multiple of its size.
    const scale = await page.evaluate(() => parseFloat(document.getElementById('screen').style.width) / 640);
    assert.ok(Number.isInteger(scale) && scale >= 1, `scale ${scale}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('F6 makes key 6 bright white while its tune is handed over, then yellow; F10 ends; it runs again', async () => {
    const { page, problems } = await open('kestrune.html');
    await start(page);
    const keyBar = 25;
    const column6 = 42;  // key 6's number: "6" at 8 * 6 - 7 + 1
    const yellowOnBlue = 0x1e;
    const whiteOnBlue = 0x1f;
    let cells = await s.pageCells(page);
    assert.equal(attributeAt(cells, keyBar, column6), yellowOnBlue);
    await page.keyboard.press('F6');
    // Seen on the canvas: the pixels of the "6" in bright white, then in yellow again.
    const glyphIsColour = (colour) => {
      const data = window.speakerPage.raster.getContext('2d')
        .getImageData((42 - 1) * 8, (25 - 1) * 16, 8, 16).data;
      for (let i = 0; i < data.length; i += 4)
        if (data[i] === colour[0] && data[i + 1] === colour[1] && data[i + 2] === colour[2]) return true;
      return false;
    };
    await page.waitForFunction(glyphIsColour, { timeout: 0, polling: 'raf' }, [255, 255, 255]);
    cells = await s.pageCells(page);
    assert.equal(attributeAt(cells, keyBar, column6), whiteOnBlue);
    assert.equal(attributeAt(cells, keyBar, column6 - 8), yellowOnBlue);
    await page.waitForFunction(glyphIsColour, { timeout: 0, polling: 'raf' }, [255, 255, 85]);
    cells = await s.pageCells(page);
    assert.equal(attributeAt(cells, keyBar, column6), yellowOnBlue);
    const clockAtYellow = await seconds(page);
    assert.ok(clockAtYellow > 1, `yellow again at ${clockAtYellow} s: the tune takes longer to hand over`);

    await page.keyboard.press('F10');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
    // The last screen stays, and a control runs the program again.
    const last = await s.pageCells(page);
    assert.equal(s.screenDumpOf(last), nativeDump('kestrune', ['--keys=F10@1']));
    // What the page shows is that last screen (every cell blank), not the key bar before it.
    const pixels = await s.canvasPixels(page);
    const endPeriod = Math.round(await page.evaluate(() => window.speakerPage.endSeconds) * timerHz);
    assert.ok(pixels.equals(s.windowRaster(last, endPeriod)), 'the canvas is not the program\'s last screen');
    const blue = await page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const reader = copy.getContext('2d', { willReadFrequently: true });
      reader.drawImage(canvas, 0, 0);
      const data = reader.getImageData(0, 0, copy.width, copy.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 128 && data[i] < 64) count++;
      return count;
    });
    assert.equal(blue, 0, 'blue pixels of the key bar are still shown');
    assert.ok(await page.evaluate(() => !document.getElementById('again').hidden));
    await page.click('#again');
    await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.runs === 1 &&
                              window.speakerPage.now() > 0);
    await page.keyboard.press('F10');
    await s.waitForPage(page, () => window.speakerPage.runs === 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a key script\'s sound equals the native export sample for sample', async () => {
    const keys = 'F6@0.5,F3@2.25,F10@8';
    const { page, problems } = await open(`kestrune.html?keys=${keys}`);
    await start(page);
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    await assertSameSound(page, 'kestrune', keys);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a suspended AudioContext stops the clock: the program never runs ahead of the sound', async () => {
    const { page, problems } = await open('kestrune.html');
    await start(page);
    await page.keyboard.press('F1');
    await page.evaluate(() => window.speakerPage.audioContext.suspend());
    const stopped = await page.evaluate(async () => {
      const p = window.speakerPage;
      const frames = (n) => new Promise((resolve) => {
        const next = () => (n-- > 0 ? requestAnimationFrame(next) : resolve());
        next();
      });
      // The clock may still use what had been rendered, and the lead ahead of it...
      await frames(10);
      const at = p.now();
      // ... and then stands still however many frames go by.
      await frames(30);
      return { at, later: p.now(), rendered: p.rendered, rate: p.rate };
    });
    assert.equal(stopped.later, stopped.at);
    const limit = Math.floor((stopped.rendered + leadSamples) * timerHz / stopped.rate);
    assert.ok(stopped.at <= limit, `clock ${stopped.at} ahead of what was rendered (limit ${limit})`);
    await page.evaluate(() => window.speakerPage.audioContext.resume());
    await s.waitForPage(page, (at) => window.speakerPage.now() > at, stopped.at);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('MORVANTE', () => {
  test('runs to its end with the native export\'s sound and final screen', { timeout: 240000 }, async () => {
    // A run whose first notes came late (the worker late to them, the sound already going)
    // sounds whole ticks later than the export: it is run again, a few times at most.
    for (let run = 1; ; run++) {
      const { page, problems } = await open('morvante.html?record');
      await start(page);
      await s.waitForPage(page, () => window.speakerPage.state === 'ended');
      assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
      assert.equal(s.screenDumpOf(await s.pageCells(page)), nativeDump('morvante', []));
      const punctual = await assertSameSound(page, 'morvante', '', 'ideal', run < 4);
      assert.deepEqual(problems, []);
      await page.close();
      if (punctual) break;
    }
  });

  test('a key stops it', async () => {
    const { page, problems } = await open('morvante.html');
    await start(page);
    await s.waitForPage(page, () => window.speakerPage.now() > 2 * 1193180);
    await page.keyboard.press('KeyQ');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    assert.equal(await page.evaluate(() => window.speakerPage.exitStatus), 0);
    const end = await page.evaluate(() => window.speakerPage.endSeconds);
    assert.ok(end < 30, `ended at ${end} s, not by the key`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // At the device's rate and at others: the worklet renders at whatever rate its context has.
  for (const rate of [0, 48000, 22050]) {
    test(`a key script that stops it sounds as the native export (${rate || 'default'} Hz)`, async () => {
      const keys = 'Space@3.5';
      const { page, problems } = await open(`morvante.html?keys=${keys}${rate ? `&rate=${rate}` : ''}`);
      await start(page);
      await s.waitForPage(page, () => window.speakerPage.state === 'ended');
      if (rate) assert.equal(await page.evaluate(() => window.speakerPage.rate), rate);
      await assertSameSound(page, 'morvante', keys);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  // A speaker model is the same code in the worklet as in the export: the same samples.
  for (const speaker of ['cone', 'piezo']) {
    for (const rate of [44100, 48000, 22050]) {
      test(`with --speaker=${speaker} it sounds as the native export (${rate} Hz)`, async () => {
        const keys = 'Space@1';
        const { page, problems } = await open(`morvante.html?keys=${keys}&rate=${rate}&speaker=${speaker}`);
        await start(page);
        await s.waitForPage(page, () => window.speakerPage.state === 'ended');
        assert.equal(await page.evaluate(() => window.speakerPage.rate), rate);
        await assertSameSound(page, 'morvante', keys, speaker);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

describe('speaker choice', () => {
  test('is on every page, starts at ideal, and is kept for the next visit', async () => {
    const { page, problems } = await open('morvante.html');
    try {
      await s.waitForPage(page, () => window.speakerPage.state === 'ready');
      assert.equal(await page.$eval('#speaker', (select) => select.value), 'ideal');
      await page.select('#speaker', 'piezo');
      assert.equal(await page.evaluate(() => window.speakerPage.link.speaker), 'piezo');
      for (const name of ['kestrune.html', 'speaker.html']) {
        const next = await open(name);
        await s.waitForPage(next.page, () => window.speakerPage.state === 'ready');
        assert.equal(await next.page.$eval('#speaker', (select) => select.value), 'piezo', name);
        assert.deepEqual(next.problems, []);
        await next.page.close();
      }
    } finally {
      await page.evaluate(() => localStorage.removeItem('speaker-music.speaker'));
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a file that does not come', () => {
  // Each file a page needs, missing from the site: the page says it could not start, and
  // which file did not come, instead of waiting for ever or playing nothing. `gesture`:
  // the control a person uses first, where the file is asked for only once the sound
  // starts; every AudioContext the page made is closed then, the sound device handed
  // back. (The speaker page may be played again: the sound is only said not to start.)
  // A program page's module is the one on shared memory on the shared rings' way (this
  // server's pages are cross-origin isolated), the other on the messages' way.
  const fails = (file) => new RegExp(`^The page could not start: .*${file.replace('.', '\\.')}`);
  const missing = [
    { page: 'taskilor.html', file: 'program_worker.js', says: fails('program_worker.js') },
    { page: 'taskilor.html', file: 'taskilor_shared.js', says: fails('taskilor_shared.js') },
    { page: 'taskilor.html', file: 'taskilor_shared.wasm', says: fails('taskilor_shared.wasm') },
    { page: 'taskilor.html', file: 'taskilor.js', says: fails('taskilor.js'), query: '?transport=messages' },
    { page: 'taskilor.html', file: 'taskilor.wasm', says: fails('taskilor.wasm'), query: '?transport=messages' },
    { page: 'taskilor.html', file: 'sound.wasm', says: fails('sound.wasm') },
    { page: 'taskilor.html', file: 'web_host.js', says: fails('web_host.js') },
    { page: 'taskilor.html', file: 'program.js', says: fails('program.js') },
    { page: 'taskilor.html', file: 'worklet.js', says: fails('worklet.js'), gesture: '#screen' },
    { page: 'speaker.html', file: 'speaker.js', says: fails('speaker.js') },
    { page: 'speaker.html', file: 'speaker.wasm', says: fails('speaker.wasm') },
    { page: 'speaker.html', file: 'sound.wasm', says: fails('sound.wasm') },
    { page: 'speaker.html', file: 'web_host.js', says: fails('web_host.js') },
    { page: 'speaker.html', file: 'speaker_page.js', says: fails('speaker_page.js') },
    { page: 'speaker.html', file: 'worklet.js', says: /^The sound could not be started: worklet\.js/, gesture: '#play' },
  ];
  for (const m of missing) {
    test(`without ${m.file} ${m.page}${m.query || ''} says so`, { timeout: 60000 }, async () => {
      // The site's files but that one, from a server of its own, in a browser context of
      // its own: no service worker has the file kept.
      const served = s.tempDir();
      for (const name of fs.readdirSync(s.site)) {
        if (name !== m.file && name !== 'sw.js') fs.symlinkSync(path.join(s.site, name), path.join(served, name));
      }
      const server = await s.startServer({ root: served });
      const context = await site.browser().createBrowserContext();
      try {
        const page = await context.newPage();
        // Every AudioContext the page makes, to see it closed.
        await page.evaluateOnNewDocument(() => {
          const made = [];
          window.madeContexts = made;
          window.AudioContext = class extends window.AudioContext {
            constructor(...args) {
              super(...args);
              made.push(this);
            }
          };
        });
        await page.goto(`${server.address}${m.page}${m.query || ''}`, { waitUntil: 'load' });
        // What a person sees: the status line, and the page's state on its body.
        const status = () => page.$eval('#status', (line) => line.textContent);
        if (m.gesture) {
          await s.waitForPage(page, () => document.body.dataset.state === 'ready');
          await page.click(m.gesture);
          await s.waitForPage(page, (pattern) => new RegExp(pattern).test(document.getElementById('status').textContent),
                              m.says.source);
          assert.ok(await page.evaluate(() => window.madeContexts.length) > 0, 'no AudioContext was made');
          await s.waitForPage(page, () => window.madeContexts.every((made) => made.state === 'closed'));
        } else {
          await s.waitForPage(page, () => document.body.dataset.state === 'failed');
        }
        const text = await status();
        assert.match(text, m.says);
        assert.doesNotMatch(text, /undefined/);
      } finally {
        await context.close();
        await server.stop();
      }
    });
  }
});
