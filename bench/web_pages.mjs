// Figures of the web pages, measured in Debian's headless Chromium: the gzip size of all
// the files of each program's page, how soon after the load event the first screen is
// drawn, and the CPU of the audio rendering thread while MORVANTE plays (from /proc: the
// thread's user and system time, so Chromium's own share of that thread is included).
// Run by bench/web_pages.sh.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import * as s from '../web/test/support.mjs';

const pageFiles = (program) => [`${program}.html`, `${program}.js`, `${program}.wasm`, 'program.js',
                                'style.css', 'worklet.js', 'sound.wasm'];

for (const program of ['kestrune', 'morvante', 'taskilor']) {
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
  for (const program of ['kestrune', 'morvante', 'taskilor']) {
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

  const { page } = await s.openPage(browser, `${server.address}morvante.html`);
  await s.waitForPage(page, () => window.speakerPage.state === 'ready');
  await page.mouse.click(5, 5);
  await s.waitForPage(page, () => window.speakerPage.now() > 3 * 1193180);
  await measure('MORVANTE playing 30 s', page,
                () => s.waitForPage(page, () => window.speakerPage.now() > 33 * 1193180));
  await page.close();

  // For comparison: what the same thread costs with a worklet that only writes zeros.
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
  await measure('a worklet writing zeros, 30 s', blank,
                () => blank.waitForFunction((t) => window.zerosContext.currentTime > t + 30,
                                            { timeout: 0, polling: 500 }, start));
  await blank.close();
} finally {
  await browser.close();
  await server.stop();
}
