// The program pages' sound path: the program runs in a worker of its own and feeds the
// worklet straight, so a page whose main thread is busy (drawing, layout, garbage, a long
// task) neither stops the sound nor the program's clock; on both of the worklet's
// transports.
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
      assert.ok(clock.now / timerHz * clock.rate >= found.after - clock.lead, 'the clock ran on with the sound');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
