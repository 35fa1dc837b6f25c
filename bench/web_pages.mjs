// Figures of the web pages, measured in Debian's headless Chromium: the gzip size of all
// the files of each program's page, how soon after the load event the first screen is
// drawn, the CPU of the audio rendering thread while MORVANTE plays (from /proc: the
// thread's user and system time, so Chromium's own share of that thread is included),
// with the shared rings (the page cross-origin isolated) and with the messages, against a
// worklet that only writes zeros, and the gaps in the sound meanwhile (underruns: the
// worklet waited for ticks the program had not yet sent), also with the page's main thread
// kept busy; and the key-to-sound delay of KESTRUNE's page, on either transport: the
// program's part (from the page's key event to the program's worker, and how far ahead of
// the samples handed to the output the key's note can first sound then: the program's
// clock on the messages' way, the sound's next tick on the rings' way, where the worklet
// runs the tone queue's ticks), plus the context's baseLatency and outputLatency. The
// gaps are also counted with the program's worker held up 40 ms of every 250 (a loaded
// machine's descheduling, as seen: 14 to 35 ms).
//   WEB_BENCH_SECONDS  how long MORVANTE plays for the CPU figures (30 s)
//   WEB_BENCH_PARTS    which parts, of: sizes,first,cpu,gaps,delay (all)
//   WEB_BENCH_LOAD     N: stress-ng --cpu N runs through the gaps and delay parts, a load
//                      of our own on top of whatever else the machine runs
// The load average is printed with every figure it may sway.
// Run by bench/web_pages.sh.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import * as s from '../web/test/support.mjs';

const parts = new Set((process.env.WEB_BENCH_PARTS || 'sizes,first,cpu,gaps,delay').split(','));
// The lead as printed: none where the sound runs the ticks itself.
const leadText = (lead, rate) => (lead === 0 ? 'no lead: the sound runs the ticks'
  : `lead ${lead} samples, ${(1000 * lead / rate).toFixed(1)} ms at ${rate} Hz`);
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const load = Number(process.env.WEB_BENCH_LOAD || 0);
let stress = null;
if (load > 0 && (parts.has('gaps') || parts.has('delay'))) {
  stress = spawn('stress-ng', ['--cpu', String(load), '--quiet'], { stdio: 'ignore' });
  stress.on('error', (error) => {
    console.error(`stress-ng: ${error.message} (Debian package stress-ng)`);
    process.exit(1);
  });
  console.log(`made load: stress-ng --cpu ${load} (${fs.readdirSync('/sys/devices/system/cpu').filter((n) => /^cpu\d+$/.test(n)).length} cores)`);
}

const pageFiles = (program) => [`${program}.html`, `${program}.js`, `${program}.wasm`, 'program.js', 'program_worker.js', 'web_host.js',
                                'style.css', 'worklet.js', 'sound.wasm'];

for (const program of parts.has('sizes') ? ['kestrune', 'morvante', 'taskilor'] : []) {
  let raw = 0;
  let gzipped = 0;
  for (const file of pageFiles(program)) {
    const bytes = fs.readFileSync(path.join(s.site, file));
    raw += bytes.length;
    gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`page files ${program}: ${(gzipped / 1024).toFixed(1)} KB gzip -9 (${(raw / 1024).toFixed(1)} KB plain)`);
}

const server = await s.startServer();
const browser = await s.startBrowser();
try {
  for (const program of parts.has('first') ? ['kestrune', 'morvante', 'taskilor'] : []) {
    const times = [];
    for (let i = 0; i < 7; i++) {
      const { page } = await s.openPage(browser, `${server.address}${program}.html`);
      await s.waitForPage(page, () => window.speakerPage.firstScreenAt !== null);
      times.push(await page.evaluate(() => {
        const navigation = performance.getEntriesByType('navigation')[0];
        return window.speakerPage.firstScreenAt - navigation.loadEventStart;
      }));
      await page.close();
    }
    times.sort((a, b) => a - b);
    console.log(`first screen after the load event, ${program}: median ${times[3].toFixed(1)} ms, ` +
                `worst ${times[6].toFixed(1)} ms (7 loads)`);
  }

  // The audio threads of this browser's processes.
  const browserPid = browser.process().pid;
  const descendants = () => {
    const all = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
    const parent = new Map();
    for (const pid of all) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        parent.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      } catch { /* gone */ }
    }
    const mine = new Set([String(browserPid)]);
    for (let grown = true; grown;) {
      grown = false;
      for (const [pid, ppid] of parent) if (mine.has(ppid) && !mine.has(pid)) { mine.add(pid); grown = true; }
    }
    return [...mine];
  };
  const measure = async (label, page, until) => {
    const pids = descendants();
  const threadTime = () => {
    const found = new Map();
    for (const pid of pids) {
      let tasks = [];
      try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
      for (const tid of tasks) {
        let name = '';
        let stat = '';
        try {
          name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
          stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        } catch { continue; }
        if (!/audio/i.test(name)) continue;
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        found.set(`${pid}/${tid} ${name}`, Number(fields[11]) + Number(fields[12]));
      }
    }
    return found;
  };
    const ticksPerSecond = 100;  // USER_HZ
    const before = threadTime();
    const wallBefore = performance.now();
    await until();
    const wall = (performance.now() - wallBefore) / 1000;
    for (const [thread, ticks] of threadTime()) {
      if (!before.has(thread)) continue;
      const used = (ticks - before.get(thread)) / ticksPerSecond;
      if (used > 0) console.log(`CPU, ${label}, thread ${thread.split(' ').slice(1).join(' ')}: ` +
                                `${(100 * used / wall).toFixed(2)} % of a core (${used.toFixed(2)} s in ${wall.toFixed(1)} s)`);
    }
  };

  const seconds = Number(process.env.WEB_BENCH_SECONDS || 30);
  const both = [['shared rings', ''], ['messages', '?transport=messages']];
  for (const [label, query] of parts.has('cpu') ? both : []) {
    const { page } = await s.openPage(browser, `${server.address}morvante.html${query}`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    const shared = await page.evaluate(() => window.speakerPage.link.shared);
    await page.mouse.click(5, 5);
    await s.waitForPage(page, () => window.speakerPage.now() > 3 * window.speakerPage.constants.timerHz);
    await measure(`MORVANTE playing ${seconds} s, ${label} (${shared ? 'rings' : 'messages'} in use)`, page,
                  () => s.waitForPage(page, (end) => window.speakerPage.now() > end * window.speakerPage.constants.timerHz, 3 + seconds));
    await page.close();
  }

  // For comparison: what the same thread costs with a worklet that only writes zeros.
  if (parts.has('cpu')) {
  const { page: blank } = await s.openPage(browser, `${server.address}index.html`);
  await blank.mouse.click(5, 5);
  await blank.evaluate(async () => {
    const source = `registerProcessor('zeros', class extends AudioWorkletProcessor {
      process(inputs, outputs) { outputs[0][0].fill(0); return true; } });`;
    const context = new AudioContext();
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    new AudioWorkletNode(context, 'zeros', { numberOfInputs: 0, outputChannelCount: [1] }).connect(context.destination);
    window.zerosContext = context;
  });
  const start = await blank.evaluate(() => window.zerosContext.currentTime);
  await measure(`a worklet writing zeros, ${seconds} s`, blank,
                () => blank.waitForFunction((t, n) => window.zerosContext.currentTime > t + n,
                                            { timeout: 0, polling: 500 }, start, seconds));
  await blank.close();
  }

  // Gaps in the sound: the speaker page plays 66 s of eighth notes (its roll redrawn as it
  // goes, on the same main thread that sends the ticks); the worklet counts each time it
  // had to wait for ticks not yet sent.
  const long = `T120 L8 O2 ${'CDEFGAB>C<'.repeat(26)}`;
  for (const [label, query] of parts.has('gaps') ? both : []) {
    const loadBefore = loadAverage();
    const { page } = await s.openPage(browser, `${server.address}speaker.html${query}#${encodeURIComponent(long)}`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    const wall = performance.now();
    await page.click('#play');
    await s.waitForPage(page, () => window.speakerPage.state === 'ended');
    const run = await page.evaluate(() => {
      const p = window.speakerPage;
      return { underruns: p.link.underruns, lead: p.link.lead, rate: p.rate, seconds: p.endPeriod / p.constants.timerHz };
    });
    console.log(`gaps in the sound, speaker page playing ${run.seconds.toFixed(1)} s (${((performance.now() - wall) / 1000).toFixed(1)} s wall), ` +
                `${label}: ${run.underruns} underruns (${leadText(run.lead, run.rate)}; ` +
                `load average ${loadBefore} before, ${loadAverage()} after)`);
    await page.close();
  }

  // ... and KESTRUNE, whose key is heard soonest (one buffer of lead on the messages' way;
  // on the rings' way the sound runs the ticks): 60 s with a key F1 to F9 every 6.5 s (a
  // tune plays to its end before the next key is taken); then again with the page's main
  // thread kept busy 40 ms of every 100 (a page that draws, lays out or collects garbage),
  // which the program, in its worker, should not hear; then with the worker itself held
  // up 40 ms of every 250 (the test hook of program_worker.js).
  const busy = [['', ''], [', the page busy 40 ms of every 100', 'busy'],
                [', the program\'s worker held 40 ms of every 250', 'held']];
  for (const [label, query] of parts.has('gaps') ? both : []) {
    for (const [busyLabel, busyMode] of busy) {
      const loadBefore = loadAverage();
      const { page } = await s.openPage(browser, `${server.address}kestrune.html${query}`);
      await s.waitForPage(page, () => window.speakerPage.state === 'ready');
      await page.mouse.click(5, 5);
      await s.waitForPage(page, () => window.speakerPage.now() > 0);
      if (busyMode === 'held') {
        await page.evaluate(() => {
          setInterval(() => window.speakerPage.worker.postMessage({ hold: 40 }), 250);
        });
      } else if (busyMode) {
        await page.evaluate(() => {
          setInterval(() => {
            const until = performance.now() + 40;
            while (performance.now() < until) { /* busy */ }
          }, 100);
        });
      }
      const wall = performance.now();
      for (let key = 1; performance.now() - wall < 60000; key = key % 9 + 1) {
        await page.keyboard.press(`F${key}`);
        await new Promise((resolve) => setTimeout(resolve, Math.min(6500, 60000 - (performance.now() - wall))));
      }
      const run = await page.evaluate(() => {
        const p = window.speakerPage;
        return { underruns: p.link.underruns, lead: p.link.lead, rate: p.rate, seconds: p.now() / p.constants.timerHz };
      });
      console.log(`gaps in the sound, KESTRUNE playing ${run.seconds.toFixed(1)} s, ${label}${busyLabel}: ` +
                  `${run.underruns} underruns (${leadText(run.lead, run.rate)}; load average ${loadBefore} before, ` +
                  `${loadAverage()} after)`);
      await page.close();
    }
  }

  // Key-to-sound delay: at 40 keys (one KESTRUNE ignores, sent at random moments) while it
  // waits for a key, the program's part: from the page's key event to the program's worker
  // (which hands the key to the program at once), plus how far the program's clock (where
  // the key's note is queued) stands ahead of the samples handed to the output then, as
  // the worker finds them (?measure).
  for (const [label, query] of parts.has('delay') ? both : []) {
    const loadBefore = loadAverage();
    const { page } = await s.openPage(browser, `${server.address}kestrune.html${query ? `${query}&` : '?'}measure`);
    await s.waitForPage(page, () => window.speakerPage.state === 'ready');
    await page.mouse.click(5, 5);
    await s.waitForPage(page, () => window.speakerPage.now() > window.speakerPage.constants.timerHz);
    await page.evaluate(() => { window.speakerPage.keyDelays.length = 0; });
    for (let i = 0; i < 40; i++) {
      await new Promise((resolve) => setTimeout(resolve, 5 + Math.random() * 45));
      await page.keyboard.press('KeyA');
    }
    await s.waitForPage(page, () => window.speakerPage.keyDelays.length >= 40);
    const found = await page.evaluate(() => {
      const p = window.speakerPage;
      const c = p.audioContext;
      return { delays: p.keyDelays, rate: p.rate, lead: p.link.lead, base: c.baseLatency, output: c.outputLatency };
    });
    const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const total = found.delays.map((d) => d.transit + d.lead).sort((a, b) => a - b);
    const part = median(total);
    const base = 1000 * found.base;
    const output = 1000 * (found.output || 0);
    console.log(`key-to-sound delay, KESTRUNE, ${label}: the program's part median ${part.toFixed(1)} ms ` +
                `(${total[0].toFixed(1)} to ${total[total.length - 1].toFixed(1)}, ${total.length} keys; of it the key's ` +
                `way to the worker median ${median(found.delays.map((d) => d.transit)).toFixed(2)} ms, the note's first ` +
                `sample ahead median ${median(found.delays.map((d) => d.lead)).toFixed(1)} ms, ${leadText(found.lead, found.rate)}) + baseLatency ` +
                `${base.toFixed(1)} ms + outputLatency ${output.toFixed(1)} ms = ${(part + base + output).toFixed(1)} ms ` +
                `at ${found.rate} Hz; load average ${loadBefore} before, ${loadAverage()} after`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
  stress?.kill('SIGTERM');
}
