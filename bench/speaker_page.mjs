// Figures of the speaker page with long texts, measured in Debian's headless Chromium: for a
// text of N lines (20 bytes each: 1,000 lines, 52,429 lines = 1 MB, and more with
// WEB_SPEAKER_LINES=1000,52429,524288), played from its first line:
// - frame time while it plays: the intervals between animation frames over 3 s, early in
//   the run (from 2 s) and later (from WEB_SPEAKER_LATE seconds, 60), where the piano roll
//   holds more of what has sounded; median, 95th percentile and worst; and in the same
//   windows the time of each drawing of the roll in the module (_web_speaker_plot);
// - Stop: from the click's own time stamp (so a busy main thread's delay in taking it counts)
//   to the end of the first frame drawn (layout and paint) after the status line says
//   "Stopped.";
// - typing into the box once the run has ended: from each key's time stamp to the end of
//   the first frame drawn after its character is in the box, 10 keys.
// WEB_SITE=DIR measures another build of the site (an older one, for a before-and-after).
// Run by bench/speaker_page.sh.
import * as s from '../web/test/support.mjs';

const sizes = (process.env.WEB_SPEAKER_LINES || '1000,52429').split(',').map(Number);
const late = Number(process.env.WEB_SPEAKER_LATE || 60);
const line = 'T240 L16 O2 CDEFGAB';  // 19 bytes and its line end: 20; about 0.45 s each

const ms = (x) => `${x.toFixed(1)} ms`;
function spread(values) {
  if (values.length === 0) return 'none';
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${ms(at(0.5))}, 95% ${ms(at(0.95))}, worst ${ms(sorted[sorted.length - 1])} (${sorted.length})`;
}

// The intervals between animation frames for `seconds`, and the roll's drawings meanwhile.
const frameTimes = (page, seconds) => page.evaluate((span) => new Promise((resolve) => {
  const module = window.speakerPage.link.module;
  if (!module.timedPlot) {
    const plot = module._web_speaker_plot;
    module.timedPlot = [];
    module._web_speaker_plot = (...given) => {
      const started = performance.now();
      const drawn = plot(...given);
      module.timedPlot.push(performance.now() - started);
      return drawn;
    };
  }
  module.timedPlot.length = 0;
  const stamps = [];
  const look = (t) => {
    stamps.push(t);
    if (t - stamps[0] < span * 1000) requestAnimationFrame(look);
    else resolve({ frames: stamps.slice(1).map((x, i) => x - stamps[i]), draws: [...module.timedPlot] });
  };
  requestAnimationFrame(look);
}), seconds);

// In the page: `then` once the next frame is drawn (its layout and paint done: a message
// posted from its animation frame callback is taken after them).
const afterPaintSource = `window.afterPaint = (then) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = then;
  channel.port2.postMessage(0);
});`;

// Waits for `predicate` of the page, asked every 100 ms from here: a page too busy to
// answer for minutes (the old marks with a long text) is waited for, not timed out.
async function until(page, predicate, arg) {
  while (!(await page.evaluate(predicate, arg))) await new Promise((resolve) => setTimeout(resolve, 100));
}

const server = await s.startServer();
const browser = await s.startBrowser();
try {
  for (const lines of sizes) {
    const text = Array(lines).fill(line).join('\n');
    const { page } = await s.openPage(browser, `${server.address}speaker.html`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    await page.$eval('#text', (box, value) => { box.value = value; }, text);
    const label = `${lines.toLocaleString('en')} lines (${(text.length / 1e6).toFixed(2)} MB)`;
    const wall = performance.now();
    await page.click('#play');
    await until(page, () => window.speakerPage.state === 'playing' && window.speakerPage.cursorTime > 2);
    console.log(`${label}: Play to 2 s heard, ${ms(performance.now() - wall)} wall`);
    const early = await frameTimes(page, 3);
    console.log(`${label}: frame time while playing, from 2 s: ${spread(early.frames)}; roll drawings ${spread(early.draws)}`);
    await until(page, (t) => window.speakerPage.cursorTime > t, late);
    const later = await frameTimes(page, 3);
    console.log(`${label}: frame time while playing, from ${late} s: ${spread(later.frames)}; roll drawings ${spread(later.draws)}`);
    await page.evaluate(afterPaintSource);
    const stopped = page.evaluate(() => new Promise((resolve) => {
      document.getElementById('stop').addEventListener('click', (event) => {
        const clicked = event.timeStamp;
        const status = document.getElementById('status');
        const look = () => {
          if (status.textContent === 'Stopped.') afterPaint(() => resolve(performance.now() - clicked));
          else requestAnimationFrame(look);
        };
        look();
      }, { once: true });
    }));
    await page.click('#stop');
    console.log(`${label}: Stop to the frame saying so: ${ms(await stopped)}`);
    await page.focus('#text');
    const typed = [];
    for (let i = 0; i < 10; i++) {
      // Listening first, then the key.
      await page.evaluate(() => {
        const box = document.getElementById('text');
        window.typedIn = new Promise((resolve) => {
          box.addEventListener('keydown', (event) => {
            const pressed = event.timeStamp;
            box.addEventListener('input', () => afterPaint(() => resolve(performance.now() - pressed)), { once: true });
          }, { once: true });
        });
      });
      await page.keyboard.press('KeyC');
      typed.push(await page.evaluate(() => window.typedIn));
    }
    console.log(`${label}: a key typed to the frame showing it: ${spread(typed)}`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
