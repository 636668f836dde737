// Codes, pairing, relaying between a host and its sessions, and forgetting.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { test } = require('node:test');
const { startService, host, join, withTimeout } = require('./helpers');

const CODE = /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/;

test('a host gets a code of six symbols without 0, O, 1 or I, each its own', async (t) => {
  const { url } = await startService(t);
  const hosts = await Promise.all(Array.from({ length: 40 }, () => host(t, url)));
  const codes = hosts.map((h) => h.code);
  for (const code of codes) assert.match(code, CODE);
  assert.equal(new Set(codes).size, codes.length);
  assert.equal(hosts[0].hosted.protocol, 1);
  assert.equal(hosts[0].hosted.turn, undefined, 'no TURN credentials without a secret');
});

test('an instance begins every code with its symbol', async (t) => {
  const { url } = await startService(t, { instance: 'K' });
  for (let i = 0; i < 10; i++) assert.match((await host(t, url)).code, /^K/);
});

test('a joiner is paired by code and the two relay descriptions and candidates', async (t) => {
  const { url } = await startService(t);
  const h = await host(t, url);
  // A code typed in lower case still finds its game.
  const j = await join(t, `${url}s/${h.code[0]}`, h.code.toLowerCase());
  const joined = await j.next('joined');
  assert.equal(joined.role, 'play');
  const session = await h.next('session');
  assert.deepEqual({ session: session.session, role: session.role }, { session: joined.session, role: 'play' });

  j.send({ type: 'description', kind: 'offer', sdp: 'v=0 offer' });
  assert.deepEqual(await h.next('description'), { type: 'description', session: joined.session, kind: 'offer', sdp: 'v=0 offer' });
  h.send({ type: 'description', session: joined.session, kind: 'answer', sdp: 'v=0 answer' });
  assert.deepEqual(await j.next('description'), { type: 'description', session: joined.session, kind: 'answer', sdp: 'v=0 answer' });
  j.send({ type: 'candidate', session: joined.session, candidate: 'a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host', mid: '0' });
  assert.deepEqual(await h.next('candidate'), {
    type: 'candidate',
    session: joined.session,
    candidate: 'a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host',
    mid: '0',
  });
  h.send({ type: 'candidate', session: joined.session, candidate: 'a=candidate:2 1 UDP 1 10.0.0.2 5001 typ host' });
  assert.deepEqual(await j.next('candidate'), {
    type: 'candidate',
    session: joined.session,
    candidate: 'a=candidate:2 1 UDP 1 10.0.0.2 5001 typ host',
  });

  // The joiner is done with the service: the host hears its session close.
  j.ws.close();
  assert.deepEqual(await h.next('closed'), { type: 'closed', session: joined.session });
});

test('one host holds an opponent and spectators, each message going to its own session', async (t) => {
  const { url } = await startService(t);
  const h = await host(t, url);
  const roles = ['play', 'watch', 'watch', 'watch'];
  const joiners = [];
  for (const role of roles) {
    const j = await join(t, url, h.code, { role });
    const joined = await j.next('joined');
    const session = await h.next('session');
    assert.equal(session.session, joined.session);
    assert.equal(session.role, role);
    joiners.push({ j, session: joined.session });
  }
  assert.equal(new Set(joiners.map((x) => x.session)).size, roles.length);

  // The host answers each in the reverse order; each hears only its own.
  for (const { session } of [...joiners].reverse()) h.send({ type: 'description', session, kind: 'offer', sdp: `for ${session}` });
  for (const { j, session } of joiners) assert.equal((await j.next('description')).sdp, `for ${session}`);
  for (const { j, session } of joiners) j.send({ type: 'candidate', candidate: `from ${session}` });
  const heard = new Map();
  for (let i = 0; i < joiners.length; i++) {
    const message = await h.next('candidate');
    heard.set(message.session, message.candidate);
  }
  for (const { session } of joiners) assert.equal(heard.get(session), `from ${session}`);

  // The host ends one session, refuses another as full; the rest stay.
  h.send({ type: 'close', session: joiners[1].session });
  assert.equal((await joiners[1].j.next('closed')).session, joiners[1].session);
  h.send({ type: 'close', session: joiners[0].session, reason: 'full' });
  await joiners[0].j.failure('full');
  // A message for a session that has just gone is dropped, not an error.
  h.send({ type: 'candidate', session: joiners[1].session, candidate: 'late' });
  h.send({ type: 'candidate', session: joiners[2].session, candidate: 'still here' });
  assert.equal((await joiners[2].j.next('candidate')).candidate, 'still here');
});

test('a code is forgotten when its host goes, and its joiners are told', async (t) => {
  const { url, service } = await startService(t);
  const h = await host(t, url);
  const watcher = await join(t, url, h.code, { role: 'watch' });
  await watcher.next('joined');
  h.ws.close();
  await watcher.failure('gone');
  await withTimeout(h.closed, 'the host to go');
  assert.equal(service.hosts.size, 0);
  const late = await join(t, url, h.code);
  await late.failure('unknown');
});

test('a joiner past the sessions a host may hold hears full', async (t) => {
  const { url } = await startService(t, { maxSessions: 2 });
  const h = await host(t, url);
  for (let i = 0; i < 2; i++) await (await join(t, url, h.code, { role: 'watch' })).next('joined');
  await (await join(t, url, h.code)).failure('full');
});

// The password computed by another program: openssl's HMAC.
function opensslHmac(secret, text) {
  const hex = execFileSync('openssl', ['dgst', '-sha1', '-hmac', secret, '-r'], { input: text }).toString().split(' ')[0];
  return Buffer.from(hex, 'hex').toString('base64');
}

test('TURN credentials follow coturn use-auth-secret: expiry:code, base64 HMAC-SHA1', async (t) => {
  const secret = 'north-wind-4711';
  const { url, clock } = await startService(t, { turnSecret: secret, turnTtl: 3600, turnUrls: ['turn:turn.example:3478'] });
  const expiry = Math.floor(clock.now() / 1000) + 3600;
  const h = await host(t, url);
  const j = await join(t, url, h.code);
  const joined = await j.next('joined');
  const session = await h.next('session');
  for (const turn of [h.hosted.turn, joined.turn, session.turn]) {
    assert.equal(turn.username, `${expiry}:${h.code}`);
    assert.equal(turn.credential, opensslHmac(secret, turn.username));
    assert.equal(turn.ttl, 3600);
    assert.deepEqual(turn.urls, ['turn:turn.example:3478']);
  }
  // Credentials handed out later run from then on.
  clock.advance(100);
  const j2 = await join(t, url, h.code, { role: 'watch' });
  assert.equal((await j2.next('joined')).turn.username, `${expiry + 100}:${h.code}`);
});
