// What the service refuses, at once and in one message: wrong versions,
// wrong codes, malformed, oversized and too many messages.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Client, startService, host, join, withTimeout } = require('./helpers');

// A first message and the error it earns.
const FIRST_MESSAGES = [
  ['not JSON', '{"type": "host",', 'bad'],
  ['JSON but not an object', '[1, 2]', 'bad'],
  ['null', 'null', 'bad'],
  ['a binary frame', Buffer.from('{"type":"host","protocol":1,"version":"7"}'), 'bad'],
  ['an unknown type', { type: 'hello', protocol: 1, version: '7' }, 'bad'],
  ['a relayed message before any hello', { type: 'candidate', candidate: 'x' }, 'bad'],
  ['a host of another protocol', { type: 'host', protocol: 2, version: '7' }, 'protocol'],
  ['a host without a protocol', { type: 'host', version: '7' }, 'protocol'],
  ['a host without a version', { type: 'host', protocol: 1 }, 'bad'],
  ['a host with a version too long', { type: 'host', protocol: 1, version: 'v'.repeat(33) }, 'bad'],
  ['a host with a version of spaces', { type: 'host', protocol: 1, version: 'a b' }, 'bad'],
  ['a join of another protocol', { type: 'join', protocol: 0, version: '7', code: 'AAAAAA' }, 'protocol'],
  ['a join with an unknown code', { type: 'join', protocol: 1, version: '7', code: 'ZZZZZZ' }, 'unknown'],
  ['a join with a code of five', { type: 'join', protocol: 1, version: '7', code: 'ABCDE' }, 'unknown'],
  ['a join with a code holding an O', { type: 'join', protocol: 1, version: '7', code: 'ABCDEO' }, 'unknown'],
  ['a join with a code not a string', { type: 'join', protocol: 1, version: '7', code: 123456 }, 'bad'],
];

test('a bad first message is answered with its error and the connection closes', async (t) => {
  const { url } = await startService(t);
  for (const [what, message, word] of FIRST_MESSAGES) {
    await t.test(what, async (t) => {
      const client = await Client.open(t, url);
      client.send(message);
      const error = await client.failure(word);
      if (word === 'protocol') assert.equal(error.protocol, 1);
      assert.equal((await client.closed).code, 1008);
    });
  }
});

test('a joiner of another game version is refused at once, told the host version', async (t) => {
  const { url } = await startService(t);
  const h = await host(t, url, '7');
  const j = await join(t, url, h.code, { version: '8' });
  const error = await j.failure('version');
  assert.equal(error.host, '7');
  // The host heard nothing of it.
  const j2 = await join(t, url, h.code);
  await j2.next('joined');
  assert.equal((await h.next()).type, 'session');
});

// Messages after pairing, from either side, and the error they earn.
const LATER_MESSAGES = [
  ['joiner', 'a description of no known kind', { type: 'description', kind: 'hello', sdp: 'x' }, 'bad'],
  ['joiner', 'a description without its text', { type: 'description', kind: 'offer' }, 'bad'],
  ['joiner', 'a candidate not a string', { type: 'candidate', candidate: 5 }, 'bad'],
  ['joiner', 'a candidate too long', { type: 'candidate', candidate: 'c'.repeat(1025) }, 'bad'],
  ['joiner', 'a mid too long', { type: 'candidate', candidate: 'c', mid: 'm'.repeat(65) }, 'bad'],
  ['joiner', 'another session than its own', { type: 'candidate', session: 99, candidate: 'c' }, 'bad'],
  ['joiner', 'a second join', { type: 'join', protocol: 1, version: '7', code: 'AAAAAA' }, 'bad'],
  ['host', 'a message without a session', { type: 'candidate', candidate: 'c' }, 'bad'],
  ['host', 'a session not a number', { type: 'candidate', session: '1', candidate: 'c' }, 'bad'],
  ['host', 'a close of an unknown reason', { type: 'close', session: 1, reason: 'because' }, 'bad'],
  ['host', 'a second host', { type: 'host', protocol: 1, version: '7' }, 'bad'],
];

test('a bad message after pairing ends the connection that sent it', async (t) => {
  const { url } = await startService(t);
  for (const [side, what, message, word] of LATER_MESSAGES) {
    await t.test(`${side}: ${what}`, async (t) => {
      const h = await host(t, url);
      const j = await join(t, url, h.code);
      await j.next('joined');
      await h.next('session');
      if (side === 'joiner') {
        j.send(message);
        await j.failure(word);
        assert.equal((await h.next('closed')).session, 1);
      } else {
        h.send(message);
        await h.failure(word);
        await j.failure('gone');
      }
    });
  }
});

test('a message past the size bound closes the connection (1009)', async (t) => {
  const { url } = await startService(t, { maxPayload: 4096 });
  const h = await host(t, url);
  const j = await join(t, url, h.code);
  await j.next('joined');
  await h.next('session');
  j.send({ type: 'description', kind: 'offer', sdp: 'x'.repeat(3900) });
  assert.equal((await h.next('description')).sdp.length, 3900);
  j.send({ type: 'description', kind: 'offer', sdp: 'x'.repeat(5000) });
  assert.equal((await withTimeout(j.closed, 'the close')).code, 1009);
  assert.equal((await h.next('closed')).session, 1);
});

test('each side relays at most so many messages over one session', async (t) => {
  const { url } = await startService(t, { maxSignals: 5 });
  await t.test('the joiner', async (t) => {
    const h = await host(t, url);
    const j = await join(t, url, h.code);
    await j.next('joined');
    await h.next('session');
    for (let i = 0; i < 6; i++) j.send({ type: 'candidate', candidate: `c${i}` });
    await j.failure('too-many');
    for (let i = 0; i < 5; i++) assert.equal((await h.next('candidate')).candidate, `c${i}`);
    await h.next('closed');
  });
  await t.test('the host: the session ends, the host stays', async (t) => {
    const h = await host(t, url);
    const j = await join(t, url, h.code);
    await j.next('joined');
    await h.next('session');
    for (let i = 0; i < 6; i++) h.send({ type: 'candidate', session: 1, candidate: `c${i}` });
    for (let i = 0; i < 5; i++) assert.equal((await j.next('candidate')).candidate, `c${i}`);
    await j.failure('too-many');
    await h.next('closed');
    const again = await join(t, url, h.code);
    assert.equal((await again.next('joined')).session, 2);
  });
});

test('a connection sending faster than its bound is dropped as a flood', async (t) => {
  const { url, clock } = await startService(t, { messageBurst: 20, messageRate: 10 });
  const h = await host(t, url);
  // Messages for sessions that have gone cost the host too.
  for (let i = 0; i < 19; i++) h.send({ type: 'candidate', session: 42, candidate: 'c' });
  clock.advance(1); // ten more allowed
  for (let i = 0; i < 10; i++) h.send({ type: 'candidate', session: 42, candidate: 'c' });
  h.send({ type: 'close', session: 42 });
  await h.failure('flood');
});
