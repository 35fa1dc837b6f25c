// The site as an app: each page's manifest and icons, and the service worker that keeps
// every file after one visit, so that every page opens and plays with the server gone,
// and that takes a changed site whole, never a mix of two builds.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { once } from 'node:events';
import { describe, test } from 'node:test';
import * as s from './support.mjs';

const within = { timeout: 90000 };
const programs = ['kestrune', 'morvante', 'taskilor'];
const icons = path.join(s.root, 'build/dist/icons');

// Waits until the page is controlled by the site's service worker, with every file kept.
const controlled = (page) => page.evaluate(async () => {
  await navigator.serviceWorker.ready;
  while (!navigator.serviceWorker.controller) await new Promise((done) => setTimeout(done, 20));
});

// A static server of `folder` that can hold back one file: hold(name) resolves once a
// request for it has come, and its answer waits for release(). No Last-Modified, so a
// site changed within the second is seen as changed.
async function holdingServer(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
                  '.webmanifest': 'application/manifest+json', '.png': 'image/png' };
  let holding = null;
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://here').pathname).slice(1) || 'index.html';
    const answer = () => {
      const file = path.join(folder, name);
      if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                                'Cache-Control': 'no-cache' }).end(fs.readFileSync(file));
    };
    if (holding && name === holding.name) {
      holding.arrived();
      holding.answers.push(answer);
    } else {
      answer();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    address: `http://127.0.0.1:${server.address().port}/`,
    hold(name) {
      return new Promise((arrived) => { holding = { name, arrived, answers: [] }; });
    },
    release() {
      const { answers } = holding;
      holding = null;
      for (const answer of answers) answer();
    },
    async stop() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}

// The build of the site a name in the service worker gives.
const buildOf = (folder) => /const siteVersion = '([0-9a-f]+)'/.exec(fs.readFileSync(path.join(folder, 'sw.js'), 'utf8'))[1];

describe('installable', () => {
  const site = s.sitePages();
  for (const [page, manifest, name, icon] of [
    ...programs.map((p) => [`${p}.html`, `${p}.webmanifest`, p.toUpperCase(), p]),
    ['index.html', 'site.webmanifest', 'Speaker music', 'kestrune'],
    ['speaker.html', 'site.webmanifest', 'Speaker music', 'kestrune'],
  ]) {
    test(`${page} names its manifest: ${name}, standalone, icons 192 and 512 px cut from the screen`, within, async () => {
      const { page: tab, problems } = await site.open(page);
      const href = await tab.$eval('link[rel="manifest"]', (l) => l.getAttribute('href'));
      assert.equal(href, manifest);
      const read = await tab.evaluate(async (file) => {
        const m = await (await fetch(file)).json();
        const kept = [];
        for (const i of m.icons) kept.push({ ...i, bytes: [...new Uint8Array(await (await fetch(i.src)).arrayBuffer())] });
        return { ...m, icons: kept };
      }, href);
      assert.equal(read.name, name);
      assert.equal(read.display, 'standalone');
      assert.equal(read.start_url, page === 'speaker.html' ? 'index.html' : page);
      assert.equal(read.scope, './');
      assert.deepEqual(read.icons.map((i) => i.sizes), ['192x192', '512x512']);
      for (const i of read.icons) {
        // The desktop's icon of the same size, byte for byte.
        const size = i.sizes.split('x')[0];
        const desktop = fs.readFileSync(path.join(icons, `${size}x${size}/apps/${icon}.png`));
        assert.ok(Buffer.from(i.bytes).equals(desktop), `${i.src} is not ${icon}'s desktop icon`);
        assert.equal(Buffer.from(i.bytes).readUInt32BE(16), Number(size), 'the PNG\'s width');
      }
      assert.deepEqual(problems, []);
      await tab.close();
    });
  }
});

describe('offline', () => {
  test('after one visit every page opens and plays with the server stopped', within, async () => {
    const server = await s.startServer({ folder: 'hosted/here' });
    const browser = await s.startBrowser();
    try {
      const first = await s.openPage(browser, `${server.address}index.html`);
      await controlled(first.page);
      assert.deepEqual(first.problems, []);
      await server.stop();
      for (const name of ['index.html', ...programs.map((p) => `${p}.html`), 'speaker.html']) {
        const { page, problems } = await s.openPage(browser, server.address + name);
        if (name === 'index.html') {
          assert.equal(await page.$eval('h1', (h) => h.textContent), 'Speaker music');
        } else if (name === 'speaker.html') {
          await s.waitForPage(page, () => window.speakerPage.state === 'ready');
          await page.click('#play');
          await s.waitForPage(page, () => window.speakerPage.state !== 'ready' && window.speakerPage.state !== 'playing');
          assert.equal(await page.evaluate(() => window.speakerPage.state), 'ended');
        } else {
          await s.waitForPage(page, () => window.speakerPage.state === 'ready');
          await page.mouse.click(2, 2);
          await s.waitForPage(page, () => window.speakerPage.state === 'playing' && window.speakerPage.now() > 0.2 * 1193180);
        }
        assert.deepEqual(problems, [], name);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  });

  test('a changed site is taken whole; a page open before the change keeps its own build', within, async () => {
    // A copy of the site that can be changed, served from a folder.
    const served = s.tempDir();
    const copy = path.join(served, 'app');
    fs.cpSync(s.site, copy, { recursive: true, dereference: true });
    const server = await s.startServer({ root: served, folder: 'app' });
    const browser = await s.startBrowser();
    // The build each of three files of a page comes from: the page itself, its script,
    // and the worklet, which a page fetches only when its sound starts.
    const builds = (page) => page.evaluate(async () => [
      document.title.includes('build two') ? 2 : 1,
      window.siteBuild || 1,
      (await (await fetch('worklet.js')).text()).includes('build two') ? 2 : 1,
    ]);
    try {
      const old = await s.openPage(browser, `${server.address}kestrune.html`);
      await controlled(old.page);
      assert.deepEqual(await builds(old.page), [1, 1, 1]);
      const before = buildOf(copy);
      // The site changes: three files, and the service worker made again for them.
      const html = path.join(copy, 'kestrune.html');
      fs.writeFileSync(html, fs.readFileSync(html, 'utf8').replace('</title>', ' build two</title>'));
      fs.appendFileSync(path.join(copy, 'program.js'), '\nwindow.siteBuild = 2;\n');
      fs.appendFileSync(path.join(copy, 'worklet.js'), '\n// build two\n');
      execFileSync('python3', [path.join(s.root, 'web/site_cache.py'), copy, path.join(s.root, 'web/service_worker.js')]);
      const after = buildOf(copy);
      assert.notEqual(after, before);
      // The next visit finds the new build and fetches it whole; until it has taken over,
      // a page is the old build throughout.
      const next = await s.openPage(browser, `${server.address}kestrune.html`);
      const seen = await builds(next.page);
      assert.ok(seen.every((b) => b === seen[0]), `a mix: ${seen}`);
      await next.page.evaluate(async (name) => {
        while (!(await caches.has(name))) await new Promise((done) => setTimeout(done, 20));
        const registration = await navigator.serviceWorker.getRegistration();
        while (registration.installing || registration.waiting) await new Promise((done) => setTimeout(done, 20));
      }, `speaker-music-${after}`);
      const again = await s.openPage(browser, `${server.address}kestrune.html`);
      await controlled(again.page);
      assert.deepEqual(await builds(again.page), [2, 2, 2]);
      // The page opened before the change still gets its own build's files.
      assert.deepEqual(await builds(old.page), [1, 1, 1]);
      for (const p of [old, next, again]) assert.deepEqual(p.problems, []);
    } finally {
      await browser.close();
      await server.stop();
    }
  });

  test('a page opened while a new build is fetched leaves that build whole, and it opens offline', within, async () => {
    const served = s.tempDir();
    fs.cpSync(s.site, served, { recursive: true, dereference: true });
    const server = await holdingServer(served);
    const browser = await s.startBrowser();
    try {
      const old = await s.openPage(browser, `${server.address}kestrune.html`);
      await controlled(old.page);
      fs.appendFileSync(path.join(served, 'program.js'), '\nwindow.siteBuild = 2;\n');
      execFileSync('python3', [path.join(s.root, 'web/site_cache.py'), served, path.join(s.root, 'web/service_worker.js')]);
      const after = buildOf(served);
      // The new build is being fetched (one of its files held back) when the old build's
      // worker is asked to let go of what no open page uses, as every page opening asks.
      const held = server.hold('worklet.js');
      const next = await s.openPage(browser, `${server.address}morvante.html`);
      await held;
      await next.page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        const channel = new MessageChannel();
        const tidied = new Promise((done) => { channel.port1.onmessage = done; });
        registration.active.postMessage('tidy', [channel.port2]);
        await tidied;
      });
      server.release();
      await next.page.evaluate(async (name) => {
        const registration = await navigator.serviceWorker.getRegistration();
        const settled = () => !registration.installing && !registration.waiting &&
                              registration.active?.state === 'activated';
        while (!settled()) await new Promise((done) => setTimeout(done, 20));
      }, `speaker-music-${after}`);
      const missing = await next.page.evaluate(async (name) => {
        if (!(await caches.has(name))) return ['the whole build'];
        const cache = await caches.open(name);
        const files = ['kestrune.html', 'program.js', 'worklet.js', 'sound.wasm', 'taskilor.wasm'];
        return (await Promise.all(files.map(async (f) => ((await cache.match(f)) ? null : f)))).filter(Boolean);
      }, `speaker-music-${after}`);
      assert.deepEqual(missing, [], 'kept of the new build');
      await server.stop();
      const offline = await s.openPage(browser, `${server.address}taskilor.html`);
      await s.waitForPage(offline.page, () => window.speakerPage.state === 'ready');
      assert.equal(await offline.page.evaluate(() => window.siteBuild), 2);
      await offline.page.mouse.click(2, 2);
      await s.waitForPage(offline.page, () => window.speakerPage.state === 'playing' && window.speakerPage.now() > 0.2 * 1193180);
      for (const p of [old, next, offline]) assert.deepEqual(p.problems, []);
    } finally {
      await browser.close();
    }
  });
});
