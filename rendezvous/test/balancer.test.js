// Two instances behind Debian's nginx: hosts register through the balancer
// on either, and a joiner arriving by code through /s/<symbol> reaches the
// instance that holds it.
// Copyright (C) the VARKO II developers. GPL-2.0-or-later.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { test } = require('node:test');
const { Client, tempDir, spawnMeet, freePort, listensOn, host, join, withTimeout } = require('./helpers');

const NGINX = '/usr/sbin/nginx';

function config(dir, port, instances) {
  const routes = instances
    .map(
      ({ symbol, port: to }) => `
    location /s/${symbol} {
      proxy_pass http://127.0.0.1:${to};
      include ${dir}/websocket.conf;
    }`,
    )
    .join('');
  fs.writeFileSync(
    path.join(dir, 'websocket.conf'),
    `proxy_http_version 1.1;
proxy_set_header Upgrade $http_upgrade;
proxy_set_header Connection "upgrade";
proxy_set_header X-Real-IP $remote_addr;
proxy_read_timeout 3600s;
`,
  );
  return `daemon off;
master_process on;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  upstream any {
${instances.map(({ port: to }) => `    server 127.0.0.1:${to};`).join('\n')}
  }
  server {
    listen 127.0.0.1:${port};
    location = / {
      proxy_pass http://any;
      include ${dir}/websocket.conf;
    }${routes}
    location / {
      return 404;
    }
  }
}
`;
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// nginx in the foreground on a free port, ended by its pid after the test.
// It picks no port itself: when another process takes the one chosen
// first, it fails to bind and the next try takes another.
async function startNginx(t, dir, instances) {
  for (let attempt = 0; attempt < 10; attempt++) {
    const port = await freePort();
    fs.writeFileSync(path.join(dir, 'nginx.conf'), config(dir, port, instances));
    const child = spawn(NGINX, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    t.after(async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    });
    let gone = false;
    exited.then(() => {
      gone = true;
    });
    const up = await withTimeout(
      (async () => {
        for (;;) {
          if (gone) return false;
          if ((await listening(port)) && listensOn(child.pid, port)) return true;
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
      })(),
      'nginx to listen',
    );
    if (up) return port;
    await exited;
    const log = fs.existsSync(path.join(dir, 'error.log')) ? fs.readFileSync(path.join(dir, 'error.log'), 'utf8') : '';
    if (!/Address already in use/.test(stderr + log)) throw new Error(`nginx failed: ${stderr}${log}`);
  }
  throw new Error('nginx found no free port');
}

test('behind nginx, a joiner reaches by its code the instance its host is on', { skip: !fs.existsSync(NGINX) && 'nginx is not installed (apt-get install nginx)' }, async (t) => {
  const dir = tempDir(t);
  const k = await spawnMeet(t, ['--instance', 'K', '--trust-proxy']);
  const q = await spawnMeet(t, ['--instance', 'Q', '--trust-proxy']);
  const port = await startNginx(t, dir, [
    { symbol: 'K', port: k.port },
    { symbol: 'Q', port: q.port },
  ]);
  const balancer = `ws://127.0.0.1:${port}`;

  // Hosts come in through the balancer, which shares them out.
  const hosts = [];
  for (let i = 0; i < 6; i++) hosts.push(await host(t, `${balancer}/`));
  const first = new Set(hosts.map((h) => h.code[0]));
  assert.deepEqual([...first].sort(), ['K', 'Q']);

  // A host registered on instance K itself, and one through the balancer on Q.
  const onK = await host(t, `ws://127.0.0.1:${k.port}/`);
  const onQ = hosts.find((h) => h.code[0] === 'Q');
  for (const h of [onK, onQ]) {
    const j = await join(t, `${balancer}/s/${h.code[0]}`, h.code);
    const joined = await j.next('joined');
    assert.equal((await h.next('session')).session, joined.session);
    j.send({ type: 'description', kind: 'offer', sdp: `offer to ${h.code}` });
    assert.equal((await h.next('description')).sdp, `offer to ${h.code}`);
    h.send({ type: 'description', session: joined.session, kind: 'answer', sdp: `answer from ${h.code}` });
    assert.equal((await j.next('description')).sdp, `answer from ${h.code}`);
  }

  // The instances share nothing: K's code is unknown to Q.
  const lost = await join(t, `${balancer}/s/Q`, onK.code);
  await lost.failure('unknown');
  // A symbol no instance has is not routed anywhere.
  const nowhere = new Client(`${balancer}/s/Z`);
  t.after(() => nowhere.ws.terminate());
  await assert.rejects(nowhere.opened, /HTTP 404/);
});
