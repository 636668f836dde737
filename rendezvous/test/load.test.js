// Many at once: 500 hosts registering together, and floods of connections
// that must not keep a player out.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Client, PATIENCE, startService, spawnMeet, host, withTimeout } = require('./helpers');
const { measure } = require('../bench/hosts');

test('500 hosts connecting at once each get a code of their own', async (t) => {
  const meet = await spawnMeet(t);
  const { seconds, codes } = await withTimeout(measure(`ws://127.0.0.1:${meet.port}/`, 500), '500 codes');
  assert.equal(new Set(codes).size, 500);
  // The figure is the benchmark's (rendezvous/bench/hosts.js); here only a
  // bound no loaded machine should reach.
  t.diagnostic(`500 hosts held a code after ${seconds.toFixed(3)} s`);
  assert.ok(seconds < PATIENCE / 1000);
});

async function refused(url, options) {
  const client = new Client(url, options);
  await assert.rejects(client.opened, /HTTP 503/);
}

test('an address holds at most so many connections; others still get in', async (t) => {
  const { url, service, clock } = await startService(t, { maxConnectionsPerAddress: 30, helloTimeout: 10 });
  const from = { localAddress: '127.0.0.3' };
  const flood = await Promise.all(Array.from({ length: 30 }, () => Client.open(t, url, from)));
  await Promise.all(Array.from({ length: 20 }, () => refused(url, from)));
  // A player elsewhere is not held back by it.
  const h = await host(t, url);
  // The flood said nothing: the sweep sends it away, and the address may
  // connect again.
  clock.advance(10);
  service.sweep();
  await Promise.all(flood.map((client) => client.failure('timeout')));
  assert.equal(service.perAddress.get('127.0.0.3'), undefined);
  await host(t, url, '7', from);
  assert.equal(service.hosts.get(h.code).closed, false);
});

test('past its bound of connections the service turns new ones away until some go', async (t) => {
  const { url, service } = await startService(t, { maxConnections: 40 });
  const hosts = [];
  for (let i = 0; i < 40; i++) hosts.push(await host(t, url, '7', { localAddress: `127.0.1.${1 + (i % 10)}` }));
  await refused(url, { localAddress: '127.0.2.1' });
  hosts[0].ws.close();
  await withTimeout(hosts[0].closed, 'the close');
  await withTimeout(
    new Promise((resolve) => {
      const check = () => (service.connections.size < 40 ? resolve() : setTimeout(check, 5));
      check();
    }),
    'the service to see the close',
  );
  await host(t, url, '7', { localAddress: '127.0.2.1' });
});

test('a flood of connections that open, send garbage or vanish leaves the service sound', async (t) => {
  const meet = await spawnMeet(t);
  const url = `ws://127.0.0.1:${meet.port}/`;
  const kinds = ['garbage', 'vanish', 'half-join', 'binary'];
  const flood = Array.from({ length: 400 }, (_, i) => {
    const client = new Client(url, { localAddress: `127.0.3.${1 + (i % 20)}` });
    const kind = kinds[i % kinds.length];
    client.opened
      .then(() => {
        if (kind === 'garbage') client.send('\u0000\u0001 not json');
        else if (kind === 'vanish') client.ws.terminate();
        else if (kind === 'half-join') client.send('{"type":"join","protocol":1,');
        else client.send(Buffer.alloc(1000, 7));
      })
      .catch(() => {});
    t.after(() => client.ws.terminate());
    return client;
  });
  // While it goes on, a host and a joiner meet.
  const h = await host(t, url);
  const j = new Client(url);
  t.after(() => j.ws.terminate());
  await withTimeout(j.opened, 'the joiner');
  j.send({ type: 'join', protocol: 1, version: '7', code: h.code });
  await j.next('joined');
  await h.next('session');
  await Promise.all(flood.map((client) => withTimeout(client.closed, 'the flood to be closed')));
  for (const client of flood) assert.ok(client.closeCode === 1008 || client.closeCode === 1006, `closed ${client.closeCode}`);
  assert.equal(meet.child.exitCode, null, 'meet still runs');
});
