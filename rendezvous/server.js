// VARKO II rendezvous: hosts register and get a game code, joiners and
// watchers ask for a code and are paired with the host, and the service
// relays their session descriptions and ICE candidates until the peers talk
// directly. It keeps only code -> host connection, version and open
// sessions, in memory. The messages are described in docs/rendezvous.md.
//
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const crypto = require('node:crypto');
const http = require('node:http');
const https = require('node:https');
const { WebSocketServer } = require('./ws');

// The version of the messages in docs/rendezvous.md.
const PROTOCOL = 1;

// 32 symbols: letters and digits without 0, O, 1 and I, which a player
// reading a code aloud or off a screen would mix up.
const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const CODE_LENGTH = 6;
const CODE_PATTERN = /^[A-HJ-NP-Z2-9]{6}$/;
const VERSION_PATTERN = /^[\x21-\x7e]{1,32}$/;

const DEFAULTS = {
  instance: null, // a symbol of ALPHABET that begins every code, or any
  turnSecret: null, // coturn's static-auth-secret; no credentials without it
  turnTtl: 4 * 3600, // seconds a TURN credential stays good: past a long game
  turnUrls: [], // handed out with the credentials
  trustProxy: false, // take the address from X-Real-IP (behind nginx only)
  maxPayload: 16 * 1024, // bytes of one message
  maxConnections: 10000,
  maxConnectionsPerAddress: 64,
  maxSessions: 24, // open at once per host: an opponent and spectators
  maxSignals: 100, // messages each side may relay over one session
  messageBurst: 500, // messages one connection may send at once...
  messageRate: 50, // ...and per second after that
  joinBurst: 10, // joins one address may ask for at once...
  joinInterval: 6, // ...and one per this many seconds after that
  helloTimeout: 10, // seconds to send the first message
  sessionLifetime: 120, // seconds a joiner may stay on: signalling takes a few
  codeLifetime: 24 * 3600, // seconds a code lives at most
  pingAfter: 20, // seconds of silence before the service pings
  deadAfter: 60, // seconds of silence before it drops the connection
  sweepInterval: 5, // seconds between two sweeps; 0 leaves them to the caller
  maxBuffered: 256 * 1024, // bytes waiting for a slow reader before it goes
  now: () => Date.now(), // the clock of every timeout, rate and expiry
  tls: null, // { cert, key } to serve wss:// itself
};

// An error sent to a client: one word for programs, one line for people.
const MESSAGES = {
  protocol: 'this service speaks another version of the rendezvous protocol',
  version: 'the host plays another version of the game',
  unknown: 'no game with this code (mistyped, or its host has gone)',
  full: 'the game is full',
  refused: 'the host refused',
  rate: 'too many joins from this address: wait a little',
  bad: 'bad message',
  'too-many': 'too many messages for one session',
  flood: 'too many messages',
  gone: 'the host has gone',
  expired: 'the game code has expired',
  timeout: 'no message in time',
  slow: 'messages not read in time',
  busy: 'the service is full: try again later',
};

class ProtocolError extends Error {
  constructor(word, extra) {
    super(MESSAGES[word] || word);
    this.word = word;
    this.extra = extra || {};
  }
}

// coturn's use-auth-secret scheme: the username is "expiry:code", the
// password the base64 HMAC-SHA1 of the username keyed with the shared secret.
function turnCredential(secret, code, nowMs, ttl) {
  const username = `${Math.floor(nowMs / 1000) + ttl}:${code}`;
  const credential = crypto.createHmac('sha1', secret).update(username).digest('base64');
  return { username, credential, ttl };
}

// A bucket of `size` tokens, one more every `interval` milliseconds, kept as
// the time at which it will be full again (whole milliseconds, so that a
// token comes exactly when due).
class Bucket {
  constructor(size, perSecond, nowMs) {
    this.size = size;
    this.interval = Math.max(1, Math.round(1000 / perSecond));
    this.fullAt = nowMs;
  }
  take(nowMs) {
    const fullAt = Math.max(this.fullAt, nowMs);
    if (fullAt + this.interval - nowMs > this.size * this.interval) {
      this.waitMs = fullAt + this.interval - nowMs - this.size * this.interval;
      return false;
    }
    this.fullAt = fullAt + this.interval;
    return true;
  }
  full(nowMs) {
    return this.fullAt <= nowMs;
  }
  // Seconds until the next token, after a refusal.
  wait() {
    return Math.ceil(this.waitMs / 1000);
  }
}

function isSession(value) {
  return Number.isSafeInteger(value) && value > 0;
}

function checkString(value, max) {
  if (typeof value !== 'string' || value.length > max) throw new ProtocolError('bad');
  return value;
}

class Rendezvous {
  constructor(options = {}) {
    this.options = { ...DEFAULTS, ...options };
    const o = this.options;
    if (o.instance !== null && !(typeof o.instance === 'string' && o.instance.length === 1 && ALPHABET.includes(o.instance))) {
      throw new Error(`instance must be one of ${ALPHABET}`);
    }
    this.hosts = new Map(); // code -> host connection
    this.connections = new Set();
    this.perAddress = new Map(); // address -> open connections
    this.joins = new Map(); // address -> Bucket of joins
    this.wss = new WebSocketServer({ noServer: true, maxPayload: o.maxPayload, perMessageDeflate: false });
    this.server = o.tls ? https.createServer(o.tls) : http.createServer();
    this.server.on('request', (request, response) => this.answerRequest(request, response));
    this.server.on('upgrade', (request, socket, head) => this.upgrade(request, socket, head));
    this.server.on('clientError', (error, socket) => socket.destroy());
    this.timer = null;
  }

  now() {
    return this.options.now();
  }

  // Starts listening; resolves with the port.
  listen(port, address = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, address, () => {
        this.server.off('error', reject);
        if (this.options.sweepInterval > 0) {
          this.timer = setInterval(() => this.sweep(), this.options.sweepInterval * 1000);
          this.timer.unref();
        }
        resolve(this.server.address().port);
      });
    });
  }

  close() {
    if (this.timer) clearInterval(this.timer);
    for (const connection of this.connections) connection.ws.terminate();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  answerRequest(request, response) {
    if (request.url === '/health') {
      response.writeHead(200, { 'Content-Type': 'text/plain' });
      response.end(`ok ${this.options.instance || '*'} hosts ${this.hosts.size} connections ${this.connections.size}\n`);
      return;
    }
    response.writeHead(426, { 'Content-Type': 'text/plain' });
    response.end('a WebSocket service: see docs/rendezvous.md\n');
  }

  addressOf(request) {
    if (this.options.trustProxy) {
      const forwarded = request.headers['x-real-ip'];
      if (typeof forwarded === 'string' && forwarded.length > 0 && forwarded.length <= 64) return forwarded;
    }
    return request.socket.remoteAddress || '?';
  }

  // Paths: "/" for anyone, "/s/<symbol>" where a balancer sends a code's
  // joiners to the instance its first symbol names.
  upgrade(request, socket, head) {
    const path = (request.url || '').split('?')[0];
    const refuse = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (!(path === '/' || /^\/s\/[A-HJ-NP-Z2-9]\/?$/.test(path))) return refuse(404, 'Not Found');
    const address = this.addressOf(request);
    const count = this.perAddress.get(address) || 0;
    if (this.connections.size >= this.options.maxConnections || count >= this.options.maxConnectionsPerAddress) {
      return refuse(503, 'Service Unavailable');
    }
    this.wss.handleUpgrade(request, socket, head, (ws) => this.accept(ws, address));
  }

  accept(ws, address) {
    const now = this.now();
    const connection = {
      ws,
      address,
      role: null, // 'host' or 'joiner'
      openedAt: now,
      heardAt: now,
      messages: new Bucket(this.options.messageBurst, this.options.messageRate, now),
      // a host's
      code: null,
      version: null,
      sessions: new Map(), // id -> joiner connection
      nextSession: 1,
      registeredAt: now,
      // a joiner's
      host: null,
      session: 0,
      sessionRole: null,
      signals: 0, // relayed by this joiner
      hostSignals: 0, // relayed to this joiner by its host
      closed: false,
    };
    this.connections.add(connection);
    this.perAddress.set(address, (this.perAddress.get(address) || 0) + 1);
    ws.on('message', (data, isBinary) => this.receive(connection, data, isBinary));
    ws.on('pong', () => {
      connection.heardAt = this.now();
    });
    ws.on('close', () => this.forget(connection));
    ws.on('error', () => ws.terminate());
  }

  send(connection, message) {
    if (connection.closed) return;
    if (connection.ws.bufferedAmount > this.options.maxBuffered) {
      this.fail(connection, new ProtocolError('slow'));
      return;
    }
    connection.ws.send(JSON.stringify(message));
  }

  // Tells the client why and closes its connection.
  fail(connection, error) {
    if (connection.closed) return;
    const message = { type: 'error', error: error.word, message: error.message, ...error.extra };
    if (connection.ws.bufferedAmount <= this.options.maxBuffered) connection.ws.send(JSON.stringify(message));
    this.shut(connection, 1008, error.word);
  }

  shut(connection, status, reason) {
    if (connection.closed) return;
    this.forget(connection);
    connection.ws.close(status, reason);
    // A peer that never answers the close goes anyway.
    setTimeout(() => connection.ws.terminate(), 2000).unref();
  }

  // Drops everything the connection held: a host's code and sessions, a
  // joiner's session.
  forget(connection) {
    if (connection.closed) return;
    connection.closed = true;
    this.connections.delete(connection);
    const left = (this.perAddress.get(connection.address) || 1) - 1;
    if (left > 0) this.perAddress.set(connection.address, left);
    else this.perAddress.delete(connection.address);
    if (connection.role === 'host') {
      if (this.hosts.get(connection.code) === connection) this.hosts.delete(connection.code);
      for (const joiner of connection.sessions.values()) {
        joiner.host = null;
        this.fail(joiner, new ProtocolError('gone'));
      }
      connection.sessions.clear();
    } else if (connection.role === 'joiner' && connection.host) {
      const host = connection.host;
      connection.host = null;
      if (host.sessions.get(connection.session) === connection) {
        host.sessions.delete(connection.session);
        this.send(host, { type: 'closed', session: connection.session });
      }
    }
  }

  receive(connection, data, isBinary) {
    if (connection.closed) return;
    const now = this.now();
    connection.heardAt = now;
    try {
      if (!connection.messages.take(now)) throw new ProtocolError('flood');
      if (isBinary) throw new ProtocolError('bad');
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        throw new ProtocolError('bad');
      }
      if (message === null || typeof message !== 'object' || Array.isArray(message)) throw new ProtocolError('bad');
      if (connection.role === null) this.hello(connection, message);
      else if (connection.role === 'host') this.fromHost(connection, message);
      else this.fromJoiner(connection, message);
    } catch (error) {
      if (!(error instanceof ProtocolError)) throw error;
      this.fail(connection, error);
    }
  }

  checkVersions(message) {
    if (message.protocol !== PROTOCOL) throw new ProtocolError('protocol', { protocol: PROTOCOL });
    if (typeof message.version !== 'string' || !VERSION_PATTERN.test(message.version)) throw new ProtocolError('bad');
  }

  credentials(code) {
    const o = this.options;
    if (!o.turnSecret) return undefined;
    return { ...turnCredential(o.turnSecret, code, this.now(), o.turnTtl), urls: o.turnUrls };
  }

  hello(connection, message) {
    if (message.type === 'host') {
      this.checkVersions(message);
      const code = this.newCode();
      connection.role = 'host';
      connection.code = code;
      connection.version = message.version;
      connection.registeredAt = this.now();
      this.hosts.set(code, connection);
      const reply = { type: 'hosted', protocol: PROTOCOL, code };
      const turn = this.credentials(code);
      if (turn) reply.turn = turn;
      this.send(connection, reply);
    } else if (message.type === 'join') {
      this.join(connection, message);
    } else {
      throw new ProtocolError('bad');
    }
  }

  newCode() {
    const prefix = this.options.instance || '';
    for (let attempt = 0; attempt < 100; attempt++) {
      let code = prefix;
      while (code.length < CODE_LENGTH) code += ALPHABET[crypto.randomInt(ALPHABET.length)];
      if (!this.hosts.has(code)) return code;
    }
    throw new ProtocolError('busy');
  }

  join(connection, message) {
    const now = this.now();
    // Every attempt counts, right or wrong: the limit is there against
    // guessing codes.
    let bucket = this.joins.get(connection.address);
    if (!bucket) {
      bucket = new Bucket(this.options.joinBurst, 1 / this.options.joinInterval, now);
      this.joins.set(connection.address, bucket);
    }
    if (!bucket.take(now)) throw new ProtocolError('rate', { retry: bucket.wait() });
    if (message.protocol !== PROTOCOL) throw new ProtocolError('protocol', { protocol: PROTOCOL });
    const role = message.role === undefined ? 'play' : message.role;
    if (role !== 'play' && role !== 'watch') throw new ProtocolError('bad');
    if (typeof message.code !== 'string') throw new ProtocolError('bad');
    const code = message.code.toUpperCase();
    const host = CODE_PATTERN.test(code) ? this.hosts.get(code) : undefined;
    if (!host) throw new ProtocolError('unknown');
    this.checkVersions(message);
    if (message.version !== host.version) throw new ProtocolError('version', { host: host.version });
    if (host.sessions.size >= this.options.maxSessions) throw new ProtocolError('full');
    const session = host.nextSession++;
    connection.role = 'joiner';
    connection.host = host;
    connection.session = session;
    connection.sessionRole = role;
    connection.openedAt = now;
    host.sessions.set(session, connection);
    const toHost = { type: 'session', session, role };
    const hostTurn = this.credentials(code);
    if (hostTurn) toHost.turn = hostTurn;
    this.send(host, toHost);
    const reply = { type: 'joined', protocol: PROTOCOL, session, role };
    const turn = this.credentials(code);
    if (turn) reply.turn = turn;
    this.send(connection, reply);
  }

  // A session description or an ICE candidate, as it goes to the other side.
  signal(message, session) {
    if (message.type === 'description') {
      if (message.kind !== 'offer' && message.kind !== 'answer') throw new ProtocolError('bad');
      return { type: 'description', session, kind: message.kind, sdp: checkString(message.sdp, this.options.maxPayload) };
    }
    if (message.type === 'candidate') {
      const out = { type: 'candidate', session, candidate: checkString(message.candidate, 1024) };
      if (message.mid !== undefined) out.mid = checkString(message.mid, 64);
      return out;
    }
    throw new ProtocolError('bad');
  }

  fromHost(host, message) {
    if (!isSession(message.session)) throw new ProtocolError('bad');
    const joiner = host.sessions.get(message.session);
    if (message.type === 'close') {
      const reason = message.reason;
      if (reason !== undefined && reason !== 'full' && reason !== 'refused') throw new ProtocolError('bad');
      if (!joiner) return;
      if (reason) {
        this.fail(joiner, new ProtocolError(reason));
      } else {
        this.send(joiner, { type: 'closed', session: joiner.session });
        this.shut(joiner, 1000, 'closed');
      }
      return;
    }
    const out = this.signal(message, message.session);
    // The joiner may have gone while this was on its way.
    if (!joiner) return;
    if (++joiner.hostSignals > this.options.maxSignals) {
      this.fail(joiner, new ProtocolError('too-many'));
      return;
    }
    this.send(joiner, out);
  }

  fromJoiner(joiner, message) {
    if (message.session !== undefined && message.session !== joiner.session) throw new ProtocolError('bad');
    const out = this.signal(message, joiner.session);
    if (++joiner.signals > this.options.maxSignals) throw new ProtocolError('too-many');
    if (joiner.host) this.send(joiner.host, out);
  }

  // Times out what has had its time: first messages, joiners' sessions,
  // codes, and connections gone silent (pinged first). Runs on its own
  // timer; tests with a clock of their own call it.
  sweep() {
    const o = this.options;
    const now = this.now();
    const seconds = (since) => (now - since) / 1000;
    for (const connection of [...this.connections]) {
      if (connection.closed) continue;
      if (connection.role === null && seconds(connection.openedAt) >= o.helloTimeout) {
        this.fail(connection, new ProtocolError('timeout'));
      } else if (connection.role === 'joiner' && seconds(connection.openedAt) >= o.sessionLifetime) {
        this.fail(connection, new ProtocolError('timeout'));
      } else if (connection.role === 'host' && seconds(connection.registeredAt) >= o.codeLifetime) {
        this.fail(connection, new ProtocolError('expired'));
      } else if (seconds(connection.heardAt) >= o.deadAfter) {
        this.forget(connection);
        connection.ws.terminate();
      } else if (seconds(connection.heardAt) >= o.pingAfter) {
        connection.ws.ping();
      }
    }
    for (const [address, bucket] of this.joins) {
      if (bucket.full(now)) this.joins.delete(address);
    }
  }
}

module.exports = { Rendezvous, turnCredential, PROTOCOL, ALPHABET, CODE_LENGTH, DEFAULTS };
