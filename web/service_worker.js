// The site's service worker: keeps every file of every page after one visit, so that each
// page opens and plays with the network gone, and takes a changed site whole.
//
// Each build of the site is one cache, named by a hash of all its files (site_cache.py
// writes the hash and the list above this code). A new build is fetched whole into its
// own cache before it takes over, and a page keeps the build it was opened with for every
// file it asks for later (the worklet, for one, is fetched only when the sound starts):
// no page ever mixes the files of two builds. A build's cache goes once no open page uses
// it.
'use strict';

const prefix = 'speaker-music-';
const current = prefix + siteVersion;
// The build each open page was opened with: a small cache of its own, so that it outlives
// this worker, which the browser stops and starts as it likes.
const pagesCache = `${prefix}pages`;
const pageKey = (clientId) => new URL(`pages/${encodeURIComponent(clientId)}`, self.registration.scope).href;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(current);
    // All or nothing (addAll stores none when one fails), past the browser's HTTP cache.
    await cache.addAll(siteFiles.map((name) => new Request(name, { cache: 'reload' })));
    // An older build's worker may have let the cache go meanwhile: then this build is not
    // kept, and installing it fails (the browser tries again at a later visit).
    if (!(await caches.has(current))) throw new Error(`the cache of build ${siteVersion} went while it was filled`);
    await self.skipWaiting();
  })());
});

// Whether this worker serves the newest build: no newer one is being fetched or waits. Only
// that worker lets caches go, else an old build's worker would take the new build's cache
// from under its install.
const newest = () => {
  const registration = self.registration;
  return !registration.installing && !registration.waiting &&
    (!self.serviceWorker || registration.active === self.serviceWorker);
};

// The caches of builds no open page uses any more, and the entries of closed pages, go.
async function tidy() {
  if (!newest()) return;
  const open = new Set((await self.clients.matchAll({ includeUncontrolled: true, type: 'all' })).map((c) => c.id));
  const pages = await caches.open(pagesCache);
  const kept = new Set([current]);
  for (const request of await pages.keys()) {
    const id = decodeURIComponent(request.url.slice(request.url.lastIndexOf('/') + 1));
    if (open.has(id)) kept.add(await (await pages.match(request)).text());
    else await pages.delete(request);
  }
  for (const name of await caches.keys()) {
    if (!newest()) return;
    if (name.startsWith(prefix) && name !== pagesCache && !kept.has(name)) await caches.delete(name);
  }
}

// Pages open already that no worker served (the first visit, a reload past the cache) were
// fetched from the server while it held this build: they are taken as this build's.
async function adopt() {
  const pages = await caches.open(pagesCache);
  for (const client of await self.clients.matchAll({ includeUncontrolled: true, type: 'window' })) {
    if (!(await pages.match(pageKey(client.id)))) await pages.put(pageKey(client.id), new Response(current));
  }
}

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    await adopt();
    await self.clients.claim();
    await tidy();
  })());
});

async function buildOf(clientId) {
  if (!clientId) return current;
  const kept = await (await caches.open(pagesCache)).match(pageKey(clientId));
  const name = kept ? await kept.text() : current;
  return (await caches.has(name)) ? name : current;
}

async function respond(event) {
  const request = event.request;
  const navigation = request.mode === 'navigate';
  const build = navigation ? current : await buildOf(event.clientId);
  const cache = await caches.open(build);
  // The folder itself is its index page; a page's query (?keys=, ?speaker=) picks no file.
  let url = new URL(request.url);
  if (url.href === self.registration.scope) url = new URL('index.html', self.registration.scope);
  const kept = await cache.match(url.href, { ignoreSearch: true });
  if (navigation && event.resultingClientId) {
    await (await caches.open(pagesCache)).put(pageKey(event.resultingClientId), new Response(build));
  }
  return kept || fetch(request);
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || !url.href.startsWith(self.registration.scope)) return;
  event.respondWith(respond(event));
});

// Once in a while (every new page), closed pages' builds are let go; a port given with
// the message hears when that is done.
self.addEventListener('message', (event) => {
  if (event.data !== 'tidy') return;
  event.waitUntil(tidy().finally(() => event.ports[0]?.postMessage('tidied')));
});
