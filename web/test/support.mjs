// What the web tests share: the site's server (the one ./run web starts) on a free port,
// Debian's Chromium through puppeteer-core, a page that records its console, and the
// native programs and tools to hold the page against.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = process.env.WEB_SITE || path.join(root, 'build-web/site');
export const bin = process.env.MUSIC_BIN || path.join(root, 'build/bin');
export const tests = path.join(root, 'build/tests');

// Waits for the line on `stream` that `pattern` matches; rejects when the stream ends first.
function lineMatching(stream, pattern) {
  return new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) {
        stream.off('data', onData);
        resolve(match);
      }
    };
    stream.setEncoding('utf8');
    stream.on('data', onData);
    stream.once('end', () => reject(new Error(`no line matching ${pattern} in: ${text}`)));
  });
}

// The site as a static host serves it: from `folder` (a path below the server's root, ''
// for the root itself), with the headers that isolate the page unless `plain`. `root`
// serves that folder instead, which holds the site at `folder` already.
export async function startServer({ plain = false, folder = '', root: given = null } = {}) {
  let served = given || site;
  if (folder && !given) {
    served = tempDir();
    fs.mkdirSync(path.join(served, path.dirname(folder)), { recursive: true });
    fs.symlinkSync(site, path.join(served, folder));
  }
  const server = spawn('python3', [path.join(root, 'scripts/serve_site.py'), '--port=0',
                                   ...(plain ? ['--plain'] : []), served],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const [, address] = await lineMatching(server.stdout, /at (http:\/\/127\.0\.0\.1:\d+\/)/);
  return {
    address: address + (folder ? `${folder}/` : ''),
    async stop() {
      const ended = once(server, 'exit');
      server.kill('SIGTERM');
      await ended;
    },
  };
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, 'chromium');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH (Debian package chromium; scripts/install-deps --test)');
}

export async function startBrowser() {
  const args = ['--headless=new', '--mute-audio', '--disable-background-timer-throttling'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
                            userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-')) });
}

// The site's server and a headless browser for the tests of one file: started before them,
// stopped after them. open(name) opens one of the site's pages as openPage does. By
// default the site is served from a folder below the server's root, isolated.
export function sitePages(serving = { folder: 'some/folder' }) {
  let server;
  let browser;
  before(async () => {
    server = await startServer(serving);
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
  return {
    open: (name) => openPage(browser, server.address + name),
    browser: () => browser,
    address: () => server.address,
  };
}

// A page that keeps every console message and page error, to assert there were none.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn' || message.type() === 'warning')
      problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  // What the browser itself says (a refused AudioContext, an intervention) comes as a log
  // entry, not as a console message.
  const log = await page.createCDPSession();
  log.on('Log.entryAdded', ({ entry }) => {
    if (entry.level === 'warning' || entry.level === 'error') problems.push(`${entry.level}: ${entry.text}`);
  });
  await log.send('Log.enable');
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

// Waits until the page's test hooks satisfy `predicate` (a function of speakerPage).
export async function waitForPage(page, predicate, arg) {
  // Polled on a timer, not on animation frames: a page the browser stops painting (it
  // throttles frames under load or out of view) still has its state looked at.
  const waited = page.waitForFunction(predicate, { timeout: 0, polling: 20 }, arg);
  // A wait far longer than any run here: what the page stands at, for the failure's report.
  const late = setTimeout(() => {
    pageState(page).then((state) => console.error(`still waiting for ${predicate} after 20 s: ${state}`),
                         () => {});
  }, 20000);
  try {
    await waited;
  } finally {
    clearTimeout(late);
  }
}

// The page's test hooks and its sound link's state, as one line of JSON.
export function pageState(page) {
  return page.evaluate(() => {
    const p = window.speakerPage;
    if (!p) return 'no speakerPage';
    const plain = {};
    for (const [k, v] of Object.entries(p))
      if (v === null || ['number', 'string', 'boolean'].includes(typeof v)) plain[k] = v;
    const link = p.link;
    if (link) {
      const audio = link.audio;
      plain.link = { host: link.host, blocked: link.blocked, waking: link.wake !== null, generation: link.generation,
                     rendered: link.rendered, played: link.played, lead: link.lead, shared: link.shared,
                     now: link.host ? link.now() : null,
                     audio: audio && { state: audio.context?.state, currentTime: audio.context?.currentTime,
                                       port: audio.port !== null } };
      plain.link.trace = link.trace?.slice(0, 40);
      if (link.rings) plain.link.control = Array.from(link.rings.control);
    }
    plain.status = document.getElementById('status')?.textContent;
    plain.visibility = document.visibilityState;
    return JSON.stringify(plain);
  });
}

// The program's own pixels (the page's 640 x 400 raster, not the view scaled to the
// device), after two more frames so that whatever was presented is drawn.
export async function canvasPixels(page) {
  const base64 = await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const canvas = window.speakerPage.raster;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

export async function pageCells(page) {
  const base64 = await page.evaluate(() => btoa(String.fromCharCode(...window.speakerPage.readCells())));
  return Buffer.from(base64, 'base64');
}

// The window host's drawing of `cells` at `periods` of the clock, from the system's fonts.
export function windowRaster(cells, periods = 0) {
  return execFileSync(path.join(tests, 'raster_reference'), ['rgba', String(periods)],
                      { input: cells, maxBuffer: 4 << 20 });
}

export function screenDumpOf(cells) {
  return execFileSync(path.join(tests, 'raster_reference'), ['dump'], { input: cells }).toString();
}

export function runNative(program, args) {
  return execFileSync(path.join(bin, program), args, { maxBuffer: 64 << 20 });
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
}

// The samples of a 24-bit mono PCM WAV file as integers.
export function wavSamples(bytes) {
  if (bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE')
    throw new Error('not a WAV file');
  let at = 12;
  let format = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      format = { channels: bytes.readUInt16LE(at + 10), rate: bytes.readUInt32LE(at + 12),
                 bits: bytes.readUInt16LE(at + 22) };
    } else if (id === 'data') {
      if (!format || format.bits !== 24 || format.channels !== 1) throw new Error('not 24-bit mono');
      const count = Math.floor(size / 3);
      const samples = new Int32Array(count);
      for (let i = 0; i < count; i++) samples[i] = bytes.readIntLE(at + 8 + 3 * i, 3);
      return { rate: format.rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// One playback tick of the programs' clock, in seconds: 2048 periods of the 1,193,180 Hz timer.
export const playbackTick = 2048 / 1193180;

// How many playback ticks after the export's (its 24-bit samples) the page's sound (its
// float samples) begins: a live run's first notes, or a key, come late when the program's
// worker is late to them (a loaded machine), as a program's do on a sound device.
export function ticksLate(page, exported, rate) {
  const pageOnset = page.findIndex((v) => to24Bit(v) !== 0);
  const exportOnset = exported.findIndex((v) => v !== 0);
  return Math.round((pageOnset - exportOnset) / (playbackTick * rate));
}

// A float sample as the native export's 24-bit WAV holds it: libsndfile scales to 32 bits
// with lrintf (nearest, ties to even), clips, and keeps the top 24 bits.
export function to24Bit(x) {
  const scaled = x * 2147483648;
  if (scaled >= 2147483647) return 8388607;
  if (scaled <= -2147483648) return -8388608;
  let rounded = Math.round(scaled);
  if (Math.abs(scaled % 1) === 0.5 && rounded % 2 !== 0) rounded -= 1;
  return Math.floor(rounded / 256);
}

// The bytes of a Uint8Array or Float32Array the page holds, `select` picking it from
// window.speakerPage.
export async function pageBytes(page, select) {
  const base64 = await page.evaluate((source) => {
    const value = new Function('p', `return ${source}`)(window.speakerPage);
    const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, select);
  return Buffer.from(base64, 'base64');
}

// Clicks `selector` on `page` and waits for the file the browser saves from it (DevTools'
// Browser.setDownloadBehavior into a folder of its own): its suggested name and its bytes.
export async function download(page, selector) {
  const dir = tempDir();
  const session = await page.browser().target().createCDPSession();
  try {
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
    const saved = new Promise((resolve, reject) => {
      let name = null;
      session.on('Browser.downloadWillBegin', (event) => { name = event.suggestedFilename; });
      session.on('Browser.downloadProgress', (event) => {
        if (event.state === 'completed') resolve(name);
        if (event.state === 'canceled') reject(new Error(`the download of ${name} was cancelled`));
      });
    });
    await page.click(selector);
    const name = await saved;
    return { name, bytes: fs.readFileSync(path.join(dir, name)) };
  } finally {
    await session.detach();
  }
}

// Waits until `expression` (JavaScript, in the page) is true without handing the page a
// user's gesture: puppeteer's own evaluations count as one, and a test of what the page
// does outside a gesture must not be given one.
export async function waitQuietly(page, expression) {
  const cdp = await page.createCDPSession();
  const polled = `new Promise((done) => { const f = () => ((${expression}) ? done(true) : requestAnimationFrame(f)); f(); })`;
  const { exceptionDetails } = await cdp.send('Runtime.evaluate', { expression: polled, awaitPromise: true, userGesture: false });
  await cdp.detach();
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
}
