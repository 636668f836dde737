// The credentials the service hands out open an allocation on Debian's
// coturn running dist/rendezvous/turnserver.conf, which relays to no private
// or loopback address; a wrong or expired credential opens nothing.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { ROOT, tempDir, startService, host, freePort, listensOn, withTimeout } = require('./helpers');

const TURNSERVER = '/usr/bin/turnserver';
const UCLIENT = '/usr/bin/turnutils_uclient';
const STUNCLIENT = '/usr/bin/turnutils_stunclient';

function run(program, args, timeout = 20000) {
  return new Promise((resolve) => {
    execFile(program, args, { timeout }, (error, stdout, stderr) => resolve(`${stdout}${stderr}`));
  });
}

// The project's configuration with this test's port, secret and files.
function config(dir, port, secret) {
  const replaced = /^(listening-port|tls-listening-port|static-auth-secret|log-file|simple-log)\b/;
  const lines = fs
    .readFileSync(path.join(ROOT, 'dist', 'rendezvous', 'turnserver.conf'), 'utf8')
    .split('\n')
    .filter((line) => !replaced.test(line));
  lines.push(
    `listening-port=${port}`,
    'listening-ip=127.0.0.1',
    'relay-ip=127.0.0.1',
    `static-auth-secret=${secret}`,
    'no-tls',
    'no-dtls',
    'relay-threads=1',
    `userdb=${dir}/turndb`,
    `pidfile=${dir}/turnserver.pid`,
    'log-file=stdout',
  );
  return `${lines.join('\n')}\n`;
}

// coturn in the foreground on a free port, ended by its pid after the test.
async function startCoturn(t, dir, secret) {
  for (let attempt = 0; attempt < 10; attempt++) {
    const port = await freePort();
    const conf = path.join(dir, `turnserver-${attempt}.conf`);
    const logName = path.join(dir, `turnserver-${attempt}.log`);
    fs.writeFileSync(conf, config(dir, port, secret));
    const log = fs.openSync(logName, 'w');
    const child = spawn(TURNSERVER, ['-c', conf], { stdio: ['ignore', log, log] });
    fs.closeSync(log);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    t.after(async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    });
    await withTimeout(
      (async () => {
        // A probe sent before coturn listens gets no answer: it is given up after a second.
        while (!/UDP reflexive addr/.test(await run(STUNCLIENT, ['-p', String(port), '127.0.0.1'], 1000))) {
          if (child.exitCode !== null) throw new Error(`turnserver exited: ${fs.readFileSync(logName, 'utf8')}`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      })(),
      'coturn to answer',
    );
    // Another program on the port may have answered: then this one could not bind.
    if (listensOn(child.pid, port, 'udp') && !/Cannot bind/.test(fs.readFileSync(logName, 'utf8'))) return port;
    child.kill('SIGTERM');
    await exited;
  }
  throw new Error('coturn found no free port');
}

function allocate(port, username, password) {
  return run(UCLIENT, ['-p', String(port), '-u', username, '-w', password, '-n', '1', '-m', '1', '-e', '127.0.0.1', '127.0.0.1']);
}

test('coturn with the project configuration takes the service credentials', { skip: !fs.existsSync(UCLIENT) && 'coturn is not installed (apt-get install coturn)' }, async (t) => {
  const dir = tempDir(t);
  const secret = crypto.randomBytes(16).toString('hex');
  const port = await startCoturn(t, dir, secret);
  // coturn reads the wall clock: so does this service.
  const { url } = await startService(t, { turnSecret: secret, turnTtl: 600, now: () => Date.now() });
  const { turn } = (await host(t, url)).hosted;

  // Allocated: the relay then refuses the loopback peer it is asked to reach.
  assert.match(await allocate(port, turn.username, turn.credential), /403 \(Forbidden IP\)/);

  const code = turn.username.split(':')[1];
  const expired = `${Math.floor(Date.now() / 1000) - 60}:${code}`;
  const password = (name, key) => crypto.createHmac('sha1', key).update(name).digest('base64');
  for (const [what, username, credential] of [
    ['a wrong password', turn.username, password(turn.username, 'another secret')],
    ['an expired username', expired, password(expired, secret)],
  ]) {
    const output = await allocate(port, username, credential);
    assert.match(output, /Cannot complete Allocation/, what);
    assert.doesNotMatch(output, /Forbidden IP/, what);
  }
});
