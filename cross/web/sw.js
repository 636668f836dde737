// The page's service worker: it keeps the files of one build, so that a page
// opened once plays again without a network. With a network every file comes
// from it, as without this worker, so a new build is what the next visit
// plays; the browser then installs the new build's worker, which keeps the
// new files under a name of their own and drops the old ones.
// cross/web/build writes the build's version and its files in below.
'use strict';
const version = '@VERSION@';
const files = [@FILES@];
const cacheName = `varko-${version}`;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    // Past any cache between here and the server: these bytes are this build's.
    await cache.addAll(files.map((file) => new Request(file, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('varko-') && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The folder's own address is its index.html.
function kept(url) {
  const address = new URL(url);
  const scope = new URL(self.registration.scope);
  if (address.origin !== scope.origin || !address.pathname.startsWith(scope.pathname)) return null;
  const name = address.pathname.slice(scope.pathname.length) || 'index.html';
  return files.includes(name) ? name : null;
}

self.addEventListener('fetch', (event) => {
  const name = event.request.method === 'GET' ? kept(event.request.url) : null;
  if (!name) return;
  event.respondWith((async () => {
    try {
      return await fetch(event.request);
    } catch (error) {
      const cache = await caches.open(cacheName);
      const copy = await cache.match(name);
      if (copy) return copy;
      throw error;
    }
  })());
});
