// How long N hosts connecting at once take to all hold a code: each opens
// its connection, registers, and waits for its code. Against a running
// service (URL) or one it starts with scripts/meet.
//   node rendezvous/bench/hosts.js [--hosts 500] [--rounds 5] [URL]
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const WebSocket = require('../ws');

// The hosts come from several loopback addresses, as players do from
// several machines, under the service's bound of connections per address.
const SOURCES = 20;

// Resolves with the seconds from the first connection to the last code,
// and the codes.
function measure(url, count) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const codes = [];
    const sockets = [];
    let settled = false;
    const finish = (error) => {
      if (settled) return;
      settled = true;
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      for (const ws of sockets) ws.terminate();
      if (error) reject(error);
      else resolve({ seconds, codes });
    };
    for (let i = 0; i < count; i++) {
      const ws = new WebSocket(url, { localAddress: `127.0.0.${10 + (i % SOURCES)}` });
      sockets.push(ws);
      ws.on('open', () => ws.send(JSON.stringify({ type: 'host', protocol: 1, version: 'bench' })));
      ws.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.type !== 'hosted') return finish(new Error(`host ${i}: ${data}`));
        codes.push(message.code);
        if (codes.length === count) finish();
      });
      ws.on('error', (error) => finish(new Error(`host ${i}: ${error.message}`)));
      ws.on('close', () => {
        if (!settled) finish(new Error(`host ${i}: closed before all had a code`));
      });
    }
  });
}

function startMeet() {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(__dirname, '..', '..', 'scripts', 'meet'), ['--port', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const match = /listening on (ws:\/\/\S+)/.exec(text);
      if (match) resolve({ child, url: match[1] });
    });
    child.once('exit', (code) => reject(new Error(`meet exited ${code}: ${text}`)));
  });
}

async function main() {
  const args = process.argv.slice(2);
  let hosts = 500;
  let rounds = 5;
  let url = null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--hosts') hosts = Number(args[++i]);
    else if (args[i] === '--rounds') rounds = Number(args[++i]);
    else url = args[i];
  }
  let meet = null;
  if (url === null) {
    meet = await startMeet();
    url = meet.url;
  }
  const figures = [];
  try {
    for (let round = 0; round < rounds; round++) {
      const { seconds, codes } = await measure(url, hosts);
      if (new Set(codes).size !== hosts) throw new Error('two hosts got the same code');
      figures.push(seconds);
      console.log(`round ${round + 1}: ${hosts} hosts, every one with a code after ${seconds.toFixed(3)} s`);
    }
  } finally {
    if (meet) meet.child.kill('SIGTERM');
  }
  figures.sort((a, b) => a - b);
  console.log(`${hosts} hosts at once: min ${figures[0].toFixed(3)} s, median ${figures[Math.floor(figures.length / 2)].toFixed(3)} s, max ${figures[figures.length - 1].toFixed(3)} s`);
}

if (require.main === module) {
  main().catch((error) => {
    console.error(`hosts: ${error.message}`);
    process.exit(1);
  });
}

module.exports = { measure };
