// What the rendezvous tests share: a service on a free loopback port with a
// clock of the test's own, a client that queues what it hears, scripts/meet
// as a child process, and a temporary folder per test.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('../ws');
const { Rendezvous } = require('../server');

const ROOT = path.resolve(__dirname, '..', '..');
const MEET = path.join(ROOT, 'scripts', 'meet');
// Long enough for a machine under heavy load; a test waits this only when
// it is failing.
const PATIENCE = 30000;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varko-meet-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A clock that moves only when the test says.
class FakeClock {
  constructor(ms = 1767225600000) {
    this.ms = ms;
  }
  now() {
    return this.ms;
  }
  advance(seconds) {
    this.ms += seconds * 1000;
  }
}

async function startService(t, options = {}) {
  const clock = options.clock || new FakeClock();
  // Joins are not limited here unless the test says: its clock stands still.
  const service = new Rendezvous({ sweepInterval: 0, joinBurst: 10000, now: () => clock.now(), ...options });
  const port = await service.listen(0, '127.0.0.1');
  t.after(() => service.close());
  return { service, clock, port, url: `ws://127.0.0.1:${port}/` };
}

function withTimeout(promise, what, ms = PATIENCE) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A WebSocket client that keeps every message it hears in order.
class Client {
  constructor(url, options = {}) {
    this.ws = new WebSocket(url, options);
    this.queue = [];
    this.waiting = [];
    this.ws.on('message', (data) => {
      this.queue.push(JSON.parse(data.toString()));
      this.wake();
    });
    this.closed = new Promise((resolve) => {
      this.ws.on('close', (code, reason) => {
        this.closeCode = code;
        resolve({ code, reason: reason.toString() });
        this.wake();
      });
    });
    this.ws.on('error', (error) => {
      this.error = error;
    });
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
      this.ws.once('unexpected-response', (request, response) => reject(new Error(`HTTP ${response.statusCode}`)));
    });
  }
  static async open(t, url, options) {
    const client = new Client(url, options);
    t.after(() => client.ws.terminate());
    await withTimeout(client.opened, `a connection to ${url}`);
    return client;
  }
  wake() {
    for (const waiter of this.waiting.splice(0)) waiter();
  }
  send(message) {
    this.ws.send(typeof message === 'string' || Buffer.isBuffer(message) ? message : JSON.stringify(message));
  }
  // The next message; fails when it is not of the given type.
  async next(type) {
    const wait = async () => {
      while (this.queue.length === 0) {
        if (this.closeCode !== undefined) throw new Error(`closed (${this.closeCode}) while waiting for ${type || 'a message'}`);
        await new Promise((resolve) => this.waiting.push(resolve));
      }
      return this.queue.shift();
    };
    const message = await withTimeout(wait(), type || 'a message');
    if (type !== undefined) assert.equal(message.type, type, `expected ${type}, got ${JSON.stringify(message)}`);
    return message;
  }
  // The error the service ends this connection with.
  async failure(word) {
    const message = await this.next('error');
    assert.equal(message.error, word, JSON.stringify(message));
    assert.equal(typeof message.message, 'string');
    await withTimeout(this.closed, 'the close');
    return message;
  }
}

async function host(t, url, version = '7', options) {
  const client = await Client.open(t, url, options);
  client.send({ type: 'host', protocol: 1, version });
  const hosted = await client.next('hosted');
  client.code = hosted.code;
  client.hosted = hosted;
  return client;
}

async function join(t, url, code, extra = {}, options) {
  const client = await Client.open(t, url, options);
  client.send({ type: 'join', protocol: 1, version: '7', code, ...extra });
  return client;
}

// scripts/meet as a child on a free port; ended by its pid after the test.
async function spawnMeet(t, args = [], env = {}) {
  const child = spawn(MEET, ['--port', '0', ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  });
  let text = '';
  const port = await withTimeout(
    new Promise((resolve, reject) => {
      child.stderr.on('data', (chunk) => {
        text += chunk;
        const match = /rendezvous: listening on wss?:\/\/[^\s]*:(\d+)\//.exec(text);
        if (match) resolve(Number(match[1]));
      });
      exited.then(({ code }) => reject(new Error(`meet exited ${code}: ${text}`)));
    }),
    'scripts/meet to listen',
  );
  return { child, port, exited, stderr: () => text };
}

// A port free at the moment of asking, for a server that cannot pick one
// itself; the caller retries when another process takes it first.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether the process `pid` is the one listening on a loopback port (tcp or
// udp): a port found free may be taken by another program before the
// server the test starts binds it, and then that program answers.
function listensOn(pid, port, protocol = 'tcp') {
  const run = spawnSync('ss', ['-H', '-ln' + (protocol === 'tcp' ? 't' : 'u') + 'p', `sport = :${port}`], { encoding: 'utf8' });
  return new RegExp(`pid=${pid},`).test(run.stdout || '');
}

module.exports = { ROOT, MEET, PATIENCE, FakeClock, Client, tempDir, startService, withTimeout, host, join, spawnMeet, freePort, listensOn };
