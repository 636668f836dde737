// What the service's clock decides: first messages, sessions and codes that
// have had their time, silent connections, and the joins allowed per address.
// The clock is the test's own; the sweep runs when the test calls it.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Client, startService, host, join, withTimeout } = require('./helpers');

test('a connection that says nothing is closed after the hello timeout', async (t) => {
  const { url, clock, service } = await startService(t, { helloTimeout: 10 });
  const quiet = await Client.open(t, url);
  const h = await host(t, url);
  clock.advance(9);
  service.sweep();
  clock.advance(1);
  service.sweep();
  await quiet.failure('timeout');
  // A host past its first message stays.
  assert.equal(service.hosts.get(h.code).closed, false);
  assert.equal(service.connections.size, 1);
});

test('a joiner is sent away after its session lifetime, and its host is told', async (t) => {
  const { url, clock, service } = await startService(t, { sessionLifetime: 60, deadAfter: 100000 });
  const h = await host(t, url);
  const j = await join(t, url, h.code);
  await j.next('joined');
  await h.next('session');
  clock.advance(59);
  service.sweep();
  clock.advance(1);
  service.sweep();
  await j.failure('timeout');
  assert.equal((await h.next('closed')).session, 1);
});

test('a code expires after its lifetime: the host is told, the code is forgotten', async (t) => {
  const { url, clock, service } = await startService(t, { codeLifetime: 3600, sessionLifetime: 100000, deadAfter: 100000 });
  const h = await host(t, url);
  const watcher = await join(t, url, h.code, { role: 'watch' });
  await watcher.next('joined');
  await h.next('session');
  clock.advance(3599);
  service.sweep();
  const still = await join(t, url, h.code, { role: 'watch' });
  await still.next('joined');
  await h.next('session');
  clock.advance(1);
  service.sweep();
  await h.failure('expired');
  await watcher.failure('gone');
  await (await join(t, url, h.code)).failure('unknown');
  assert.equal(service.hosts.size, 0);
});

test('a silent connection is pinged, and dropped when it stays silent', async (t) => {
  const { url, clock, service } = await startService(t, { pingAfter: 20, deadAfter: 60, codeLifetime: 100000 });
  const live = await host(t, url);
  const dead = await host(t, url);
  // The dead host's machine reads nothing more: no pong comes back.
  dead.ws._socket.pause();
  clock.advance(30);
  service.sweep(); // both pinged; the live one answers
  await withTimeout(
    new Promise((resolve) => {
      const check = () => {
        const connection = service.hosts.get(live.code);
        if (connection.heardAt === clock.now()) resolve();
        else setTimeout(check, 5);
      };
      check();
    }),
    'the pong',
  );
  clock.advance(30);
  service.sweep();
  assert.equal(service.hosts.has(dead.code), false);
  assert.equal(service.hosts.has(live.code), true);
  await (await join(t, url, dead.code)).failure('unknown');
  await (await join(t, url, live.code)).next('joined');
});

test('joins are limited per address, right codes and wrong alike', async (t) => {
  const { url, clock, service } = await startService(t, { joinBurst: 3, joinInterval: 6 });
  const h = await host(t, url);
  const attempts = [h.code, 'ZZZZZZ', h.code];
  for (const code of attempts) {
    const j = await join(t, url, code, { role: 'watch' });
    assert.ok(['joined', 'error'].includes((await j.next()).type));
  }
  const limited = await join(t, url, h.code, { role: 'watch' });
  const error = await limited.failure('rate');
  assert.equal(error.retry, 6);
  // Another address is not held back.
  const elsewhere = await join(t, url, h.code, { role: 'watch' }, { localAddress: '127.0.0.2' });
  await elsewhere.next('joined');
  // One more join comes free every six seconds.
  clock.advance(5);
  await (await join(t, url, h.code, { role: 'watch' })).failure('rate');
  clock.advance(1);
  await (await join(t, url, h.code, { role: 'watch' })).next('joined');
  await (await join(t, url, h.code, { role: 'watch' })).failure('rate');
  // An address whose allowance has filled up again is forgotten.
  clock.advance(60);
  service.sweep();
  assert.equal(service.joins.size, 0);
});

test('behind a proxy the address is the X-Real-IP it sets, and only then', async (t) => {
  for (const trustProxy of [true, false]) {
    await t.test(trustProxy ? 'trusted' : 'not trusted', async (t) => {
      const { url } = await startService(t, { joinBurst: 1, trustProxy });
      const h = await host(t, url);
      const from = (address) => ({ headers: { 'X-Real-IP': address } });
      await (await join(t, url, h.code, { role: 'watch' }, from('203.0.113.1'))).next('joined');
      const second = await join(t, url, h.code, { role: 'watch' }, from('203.0.113.2'));
      if (trustProxy) await second.next('joined');
      else await second.failure('rate');
      await (await join(t, url, h.code, { role: 'watch' }, from('203.0.113.1'))).failure('rate');
    });
  }
});
