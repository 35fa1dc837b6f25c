// The program pages' sound path: the program runs in a worker of its own and feeds the
// worklet straight, so a page whose main thread is busy (drawing, layout, garbage, a long
// task) neither stops the sound nor the program's clock; on both of the worklet's
// transports. On the shared rings' way the sound runs the tone queue's ticks itself, so
// even the program's own thread held up does not stop the tune it has queued.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as s from './support.mjs';

const timerHz = 1193180;
const site = s.sitePages();

describe('the program pages\' sound path', () => {
  for (const [transport, query, shared] of [['shared rings', '', true], ['messages', '?transport=messages', false]]) {
    test(`${transport}: the sound and the clock go on while the page's main thread is busy for 600 ms`, async () => {
      const { page, problems } = await site.open(`kestrune.html${query}`);
      await s.waitForPage(page, () => window.speakerPage.state === 'ready');
      await page.mouse.click(5, 5);
      await s.waitForPage(page, (hz) => window.speakerPage.now() > 0.5 * hz, timerHz);
      assert.equal(await page.evaluate(() => window.speakerPage.link.shared), shared);
      const found = await page.evaluate(async () => {
        const p = window.speakerPage;
        // The next word the page gets from the sound's side, however it comes.
        const changed = (from) => new Promise((resolve) => {
          const look = () => (p.rendered !== from ? resolve(p.rendered) : setTimeout(look, 1));
          look();
        });
        const before = await changed(p.rendered);
        const busyUntil = performance.now() + 600;
        while (performance.now() < busyUntil) { /* the page's thread is taken */ }
        // The first word may have been sent before the busy stretch ended; the next one
        // was not.
        const after = await changed(await changed(before));
        return { before, after, rate: p.rate };
      });
      // The sound rendered on through the 600 ms (half of them, for a loaded machine); a
      // clock that waited for the page would have stopped one lead (11.6 ms) after it.
      assert.ok(found.after - found.before >= 0.3 * found.rate,
                `rendered ${found.after - found.before} samples while the page was busy for 600 ms at ${found.rate} Hz`);
      // ... and the program's clock with it, never more than the lead ahead of the sound.
      const clock = await page.evaluate(() => {
        const p = window.speakerPage;
        return { now: p.now(), rendered: p.rendered, lead: p.link.lead, rate: p.rate };
      });
      const ahead = clock.now / timerHz * clock.rate - clock.rendered;
      assert.ok(ahead <= clock.lead + 1, `the clock ${ahead.toFixed(0)} samples ahead of the sound (lead ${clock.lead})`);
      // (Within a sample: the clock stands at the period of the last sample rendered.)
      assert.ok(clock.now / timerHz * clock.rate >= found.after - clock.lead - 1, 'the clock ran on with the sound');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  // A loaded machine keeps the program's worker from running for tens of milliseconds at
  // times. On the rings' way the sound runs the tone queue's ticks itself, so the notes the
  // program has queued play on, without a gap, while its thread does not run at all.
  test('shared rings: the waltz plays on without a gap while the program\'s worker is held up for 600 ms', async () => {
    const { page, problems } = await site.open('morvante.html?record');
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    await page.mouse.click(5, 5);
    await s.waitForPage(page, (hz) => window.speakerPage.now() > 0.5 * hz, timerHz);
    assert.equal(await page.evaluate(() => window.speakerPage.link.shared), true);
    const held = await page.evaluate(() => new Promise((resolve) => {
      const worker = window.speakerPage.worker;
      worker.addEventListener('message', function heard(event) {
        if (!event.data.held) return;
        worker.removeEventListener('message', heard);
        resolve(event.data.held);
      });
      worker.postMessage({ hold: 600 });
    }));
    const rate = await page.evaluate(() => window.speakerPage.rate);
    // The sound went on through the hold (half of it, for a loaded machine) ...
    assert.ok(held.after - held.before >= 0.3 * rate,
              `${held.after - held.before} samples handed to the output while the worker was held 600 ms at ${rate} Hz`);
    // ... with no sample it could not render in time.
    assert.equal(held.underruns, 0, 'gaps in the sound while the worker was held');
    // ... and it was the waltz: the speaker kept moving through the held stretch.
    await page.keyboard.press('KeyQ');
    await s.waitForPage(page, () => window.speakerPage.recorded !== null);
    const moves = await page.evaluate(({ before, after }) => {
      const samples = window.speakerPage.recorded;
      let count = 0;
      for (let i = before + 1; i < Math.min(after, samples.length); i++) {
        if (Math.sign(samples[i]) !== Math.sign(samples[i - 1])) count++;
      }
      return count;
    }, held);
    // A held sound stands still (no crossing); the waltz crossed zero 95 to 234 times in
    // the 600 ms, by the notes the hold fell on.
    assert.ok(moves >= 20, `the sound crossed zero ${moves} times while the worker was held`);
    assert.equal(await page.evaluate(() => window.speakerPage.link.underruns), 0, 'gaps in the run\'s sound');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
