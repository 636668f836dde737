// The rendezvous service's command line (scripts/meet runs it).
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const fs = require('node:fs');
const { Rendezvous, ALPHABET } = require('./server');

const USAGE = `usage: meet [options]
  --port N              listen on 127.0.0.1:N (0: any free port)
  --listen ADDR:PORT    listen elsewhere ([::]:8443 for every address)
  --instance SYMBOL     begin every code with SYMBOL (one of ${ALPHABET})
  --turn-secret SECRET  coturn's static-auth-secret (or VARKO_TURN_SECRET)
  --turn-secret-file F  read it from file F instead
  --turn-ttl SECONDS    how long a TURN credential holds (default 14400)
  --turn-url URL        a TURN server to name with the credentials (repeatable)
  --trust-proxy         take the client's address from X-Real-IP (behind nginx)
  --cert FILE --key FILE  serve wss:// itself with this certificate
Prints "rendezvous: listening on URL" on stderr once it listens.`;

function fail(text) {
  process.stderr.write(`meet: ${text}\n${USAGE}\n`);
  process.exit(2);
}

function parse(argv) {
  const options = { turnUrls: [] };
  let address = '127.0.0.1';
  let port = null;
  let secretFile = null;
  let cert = null;
  let key = null;
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${name} needs a value`);
      return argv[++i];
    };
    const number = (text, low, high) => {
      if (!/^\d+$/.test(text) || Number(text) < low || Number(text) > high) fail(`${name}: not a number from ${low} to ${high}: ${text}`);
      return Number(text);
    };
    switch (name) {
      case '--port':
        port = number(value(), 0, 65535);
        break;
      case '--listen': {
        const text = value();
        const match = /^(?:\[([0-9a-fA-F:.]+)\]|([^:\s]+)):(\d+)$/.exec(text);
        if (!match) fail(`--listen wants ADDR:PORT: ${text}`);
        address = match[1] || match[2];
        port = number(match[3], 0, 65535);
        break;
      }
      case '--instance': {
        const text = value().toUpperCase();
        if (text.length !== 1 || !ALPHABET.includes(text)) fail(`--instance wants one of ${ALPHABET}`);
        options.instance = text;
        break;
      }
      case '--turn-secret':
        options.turnSecret = value();
        break;
      case '--turn-secret-file':
        secretFile = value();
        break;
      case '--turn-ttl':
        options.turnTtl = number(value(), 60, 7 * 24 * 3600);
        break;
      case '--turn-url':
        options.turnUrls.push(value());
        break;
      case '--trust-proxy':
        options.trustProxy = true;
        break;
      case '--cert':
        cert = value();
        break;
      case '--key':
        key = value();
        break;
      case '--help':
        process.stdout.write(`${USAGE}\n`);
        process.exit(0);
        break;
      default:
        fail(`unknown option ${name}`);
    }
  }
  if (port === null) fail('--port or --listen is needed');
  if (!options.turnSecret && secretFile) {
    try {
      options.turnSecret = fs.readFileSync(secretFile, 'utf8').trim();
    } catch (error) {
      fail(`cannot read ${secretFile}: ${error.message}`);
    }
  }
  if (!options.turnSecret && process.env.VARKO_TURN_SECRET) options.turnSecret = process.env.VARKO_TURN_SECRET;
  if ((cert === null) !== (key === null)) fail('--cert and --key go together');
  if (cert !== null) {
    try {
      options.tls = { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
    } catch (error) {
      fail(error.message);
    }
  }
  return { options, address, port };
}

async function main() {
  const { options, address, port } = parse(process.argv.slice(2));
  const service = new Rendezvous(options);
  let bound;
  try {
    bound = await service.listen(port, address);
  } catch (error) {
    process.stderr.write(`meet: cannot listen on ${address}:${port}: ${error.message}\n`);
    process.exit(1);
  }
  // Before the line that says it listens: a script may signal it as soon as
  // it reads that.
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  const shown = address.includes(':') ? `[${address}]` : address;
  const scheme = options.tls ? 'wss' : 'ws';
  const turn = options.turnSecret ? ', TURN credentials' : '';
  process.stderr.write(`rendezvous: listening on ${scheme}://${shown}:${bound}/ (instance ${options.instance || 'any'}${turn})\n`);
}

main();
