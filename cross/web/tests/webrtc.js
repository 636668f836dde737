// The WebRTC link in a page: the link's own unit test (tests/test_webrtc_link.cpp,
// built by cross/web/build against datachannel-wasm) runs in Debian's
// chromium, driven by puppeteer-core, served from a folder of this test's own
// on 127.0.0.1. Its two links, both in the one page, open both channels over
// the loopback through the browser's own peer connections and carry both
// channels both ways, a burst in order, a flush before a close, and echoes
// for the round trip; the test's own lines come through the console.
//   node webrtc.js WEB_BUILD
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const webBuild = path.resolve(process.argv[2] || 'build-web');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varko-webrtc-'));

// The test program and a page that runs it, its output to the console.
const site = path.join(work, 'site');
fs.mkdirSync(site);
for (const file of ['test_webrtc_link.js', 'test_webrtc_link.wasm']) {
  fs.copyFileSync(path.join(webBuild, 'tests', file), path.join(site, file));
}
fs.writeFileSync(path.join(site, 'index.html'), `<!doctype html>
<meta charset="utf-8"><title>WebRTC link</title>
<script>
var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.log(text),
  onExit: (status) => console.log('exit status ' + status),
};
</script>
<script src="test_webrtc_link.js"></script>
`);

function serve() {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(site, path.basename(name));
    fs.readFile(file, (error, bytes) => {
      if (error) return response.writeHead(404).end();
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(bytes);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function main() {
  const server = await serve();
  const address = `http://127.0.0.1:${server.address().port}/`;
  // Candidates on the loopback under their own addresses: no mDNS names,
  // which a machine without multicast may never answer.
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic', '--allow-loopback-in-peer-connection',
    '--disable-features=WebRtcHideLocalIpsWithMdns'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
    userDataDir: path.join(work, 'profile'), headless: false, protocolTimeout: 120000 });
  const lines = [];
  const errors = [];
  try {
    const page = await browser.newPage();
    page.on('console', (message) => lines.push(message.text()));
    page.on('pageerror', (error) => errors.push(error?.stack || error?.message || String(error)));
    await page.goto(address);
    // Every wait inside is bounded by the test itself; this only ends a page
    // that never finishes.
    const end = Date.now() + 300 * 1000;
    while (!lines.some((line) => line.startsWith('exit status '))) {
      if (Date.now() > end) throw new Error(`the test did not end within 300 s:\n${lines.join('\n')}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  } finally {
    await browser.close();
    server.close();
  }
  const text = lines.join('\n');
  assert.deepStrictEqual(errors, [], `errors in the page:\n${errors.join('\n')}\n${text}`);
  // The exit status says little here: main's own return is lost when it
  // was put aside for the browser's turn. GoogleTest's lines say it all.
  assert.ok(!lines.some((line) => line.startsWith('[  FAILED  ]')), `the test failed in the page:\n${text}`);
  const ran = text.match(/\[=+\] (\d+) tests? from \d+ test suites? ran/);
  const passed = text.match(/\[ {2}PASSED {2}\] (\d+) tests?/);
  assert.ok(ran && passed && passed[1] === ran[1] && Number(ran[1]) >= 7, `not every case ran and passed:\n${text}`);
  for (const line of lines) {
    if (/^(round trip|keys burst|threads)/.test(line)) console.log(`  ${line}`);
  }
  console.log(`ok: the WebRTC link in a page: ${passed[1]} cases over the browser's peer connections`);
}

main()
  .catch((error) => {
    console.error(`FAIL: ${error.stack || error}`);
    process.exitCode = 1;
  })
  .finally(() => fs.rmSync(work, { recursive: true, force: true }));
