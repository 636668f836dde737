// scripts/meet: its options, where the TURN secret comes from, wss:// with a
// certificate of its own, and its end on SIGTERM.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { MEET, tempDir, spawnMeet, host, withTimeout } = require('./helpers');

const BAD_ARGUMENTS = [
  [['--bogus'], /unknown option --bogus/],
  [[], /--port or --listen is needed/],
  [['--port'], /--port needs a value/],
  [['--port', '70000'], /--port: not a number/],
  [['--port', 'x'], /--port: not a number/],
  [['--listen', '8080'], /--listen wants ADDR:PORT/],
  [['--port', '0', '--instance', 'O'], /--instance wants one of/],
  [['--port', '0', '--instance', 'KQ'], /--instance wants one of/],
  [['--port', '0', '--turn-ttl', '5'], /--turn-ttl: not a number from 60/],
  [['--port', '0', '--cert', 'a.pem'], /--cert and --key go together/],
  [['--port', '0', '--turn-secret-file', '/nonexistent/secret'], /cannot read/],
];

test('scripts/meet refuses a bad command line in one line, exit 2', () => {
  for (const [args, pattern] of BAD_ARGUMENTS) {
    const run = spawnSync(MEET, args, { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 2, `${args.join(' ')}: ${run.stderr}`);
    assert.match(run.stderr.split('\n')[0], pattern);
  }
});

test('scripts/meet ends on SIGTERM with status 0', async (t) => {
  const meet = await spawnMeet(t);
  meet.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(meet.exited, 'meet to end'), { code: 0, signal: null });
});

test('scripts/meet --listen takes an address and a port', async (t) => {
  const meet = await spawnMeet(t, ['--listen', '127.0.0.4:0']);
  assert.match(meet.stderr(), /listening on ws:\/\/127\.0\.0\.4:\d+\//);
  await host(t, `ws://127.0.0.4:${meet.port}/`);
});

function password(secret, username) {
  return crypto.createHmac('sha1', secret).update(username).digest('base64');
}

test('scripts/meet answers a health check, and other plain requests with 426', async (t) => {
  const meet = await spawnMeet(t, ['--instance', 'Q']);
  await host(t, `ws://127.0.0.1:${meet.port}/`);
  const health = await fetch(`http://127.0.0.1:${meet.port}/health`);
  assert.equal(health.status, 200);
  assert.match(await health.text(), /^ok Q hosts 1 connections 1\n$/);
  assert.equal((await fetch(`http://127.0.0.1:${meet.port}/`)).status, 426);
});

test('the TURN secret comes from the option, else its file, else the environment', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'secret');
  fs.writeFileSync(file, 'from-file\n');
  const cases = [
    [['--turn-secret', 'from-option', '--turn-secret-file', file], { VARKO_TURN_SECRET: 'from-env' }, 'from-option'],
    [['--turn-secret-file', file], { VARKO_TURN_SECRET: 'from-env' }, 'from-file'],
    [[], { VARKO_TURN_SECRET: 'from-env' }, 'from-env'],
    [[], { VARKO_TURN_SECRET: '' }, null],
  ];
  for (const [args, env, secret] of cases) {
    const meet = await spawnMeet(t, ['--turn-ttl', '600', '--turn-url', 'turn:127.0.0.1:3478', ...args], env);
    const h = await host(t, `ws://127.0.0.1:${meet.port}/`);
    if (secret === null) {
      assert.equal(h.hosted.turn, undefined);
      continue;
    }
    const { username, credential, ttl, urls } = h.hosted.turn;
    assert.match(username, new RegExp(`^\\d+:${h.code}$`));
    const expiry = Number(username.split(':')[0]);
    assert.ok(Math.abs(expiry - (Date.now() / 1000 + 600)) < 120, `expiry ${expiry}`);
    assert.equal(credential, password(secret, username), `${args.join(' ')}`);
    assert.equal(ttl, 600);
    assert.deepEqual(urls, ['turn:127.0.0.1:3478']);
  }
});

test('with a certificate scripts/meet serves wss:// itself', async (t) => {
  const dir = tempDir(t);
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1'], {
    stdio: 'ignore',
  });
  const meet = await spawnMeet(t, ['--cert', cert, '--key', key]);
  assert.match(meet.stderr(), /listening on wss:\/\//);
  const h = await host(t, `wss://127.0.0.1:${meet.port}/`, '7', { ca: fs.readFileSync(cert) });
  assert.match(h.code, /^[A-HJ-NP-Z2-9]{6}$/);
});
