// The site's service worker: it keeps every file of the site in a cache of
// its own, so that after one visit the page starts with no network. `make web`
// writes the list of files and the version (a digest of the files) into it, so
// that a new build is a new worker, which fills a new cache and drops the old.
'use strict';

const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = `dulk-${VERSION}`;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // Past the browser's HTTP cache: the files of this build.
    await cache.addAll(FILES.map((f) => new Request(f, { cache: 'no-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('dulk-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The site's own files from the cache (with the headers they were served
// with, the two of cross-origin isolation among them); anything else, and a
// file the cache lacks, from the network.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== location.origin) return;
  const scope = new URL(self.registration.scope);
  if (!url.pathname.startsWith(scope.pathname)) return;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  if (!FILES.includes(name)) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    return (await cache.match(name)) ?? fetch(request);
  })());
});
