// What the page's tests share: a folder of the test's own, the Linux
// build's headless runs to compare with, the web build's files served on
// 127.0.0.1 from that folder, a chromium with a profile of its own, the
// files the page hands over as downloads, and steps that each say ok or
// FAILED and go on.
'use strict';
const assert = require('assert');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The files of the web build a page of the game needs.
const siteFiles = ['index.html', 'varko.js', 'varko.wasm', 'varko.data', 'sw.js', 'varko.webmanifest', 'icons'];

class Harness {
  constructor(stem, webBuild, linuxBuild) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), `varko-${stem}-`));
    this.webBuild = webBuild;
    this.linuxBuild = linuxBuild;
    this.site = path.join(this.work, 'site');
    fs.mkdirSync(this.site);
    for (const name of siteFiles) fs.symlinkSync(path.join(webBuild, name), path.join(this.site, name));
    this.failed = 0;
    this.now = 'starting';
    this.complaints = [];
  }

  // The Linux build run headless on `script` in a folder of its own: the
  // bytes of each shot it took, by name.
  headless(name, script) {
    const folder = this.runFolder(name, script);
    const run = spawnSync(path.join(this.linuxBuild, 'varko'), ['--headless', '--script', 'script.txt'], { cwd: folder });
    assert.strictEqual(run.status, 0, `the headless run ${name}: ${run.stderr}`);
    return (shot) => fs.readFileSync(path.join(folder, shot));
  }
  // What the Linux build says of a script it refuses, after the script's name.
  headlessError(name, script) {
    const folder = this.runFolder(name, script);
    const run = spawnSync(path.join(this.linuxBuild, 'varko'), ['--headless', '--script', 'script.txt'], { cwd: folder });
    assert.strictEqual(run.status, 2, `the headless run ${name}`);
    return String(run.stderr).trim().split('\n').pop().replace(/^varko: script\.txt/, '');
  }
  runFolder(name, script) {
    const folder = path.join(this.work, name);
    fs.mkdirSync(folder);
    fs.symlinkSync(path.join(this.linuxBuild, 'DATA'), path.join(folder, 'DATA'));
    fs.writeFileSync(path.join(folder, 'script.txt'), script);
    return folder;
  }

  // serve.js on the site, on `port` (0: any free one).
  serve(port = 0) {
    const server = spawn(process.execPath, [path.join(__dirname, '../serve.js'), this.site, String(port)],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    this.servers = (this.servers || new Set()).add(server);
    server.once('exit', () => this.servers.delete(server));
    return new Promise((resolve, reject) => {
      server.stdout.once('data', (line) => resolve({ server, address: String(line).trim() }));
      server.once('exit', () => reject(new Error('the server did not start')));
    });
  }

  // Headless chromium, software-drawn, with its profile in the test's folder.
  async launch() {
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
      userDataDir: path.join(this.work, 'profile'), headless: false, protocolTimeout: 120000 });
    this.downloads = path.join(this.work, 'downloads');
    fs.mkdirSync(this.downloads);
    // Each download under a name of its own, told when it is whole: two
    // tabs' screenshots of one second have one name, and the second would
    // take the first's place in the folder.
    this.done = [];
    this.taken = 0;
    this.session = await this.browser.target().createCDPSession();
    this.session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') this.done.push(event.guid);
    });
    return this.browser;
  }
  // Downloads of the default browser context, or of the one named, come to
  // the test's folder.
  async keepDownloads(browserContextId) {
    await this.session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: this.downloads,
      eventsEnabled: true, ...(browserContextId ? { browserContextId } : {}) });
  }
  // The next file the page hands over as a download, in the order they came.
  async download() {
    for (let tries = 0; tries < 200; ++tries) {
      if (this.done.length > this.taken) return fs.readFileSync(path.join(this.downloads, this.done[this.taken++]));
      await sleep(100);
    }
    throw new Error('no download came');
  }

  // What a page says as an error in its console, or throws, is a complaint;
  // what it warns is kept in the list returned.
  listen(page, tab) {
    const warned = [];
    page.on('console', (message) => {
      const from = message.location()?.url;
      if (message.type() === 'error')
        this.complaints.push(`${this.now}: ${tab}: console: ${message.text()}${from ? ` (${from})` : ''}`);
      if (message.type() === 'warn') warned.push(message.text());
    });
    page.on('pageerror', (error) =>
      this.complaints.push(`${this.now}: ${tab}: page: ${error?.stack || error?.message || String(error)}`));
    return warned;
  }

  // VARKO_WEB_STEPS (a regular expression) runs only the steps it matches,
  // to run one again and again.
  async step(label, body, onFailure) {
    if (process.env.VARKO_WEB_STEPS && !new RegExp(process.env.VARKO_WEB_STEPS).test(label)) return;
    this.now = label;
    try {
      await body();
      console.log(`ok: ${label}`);
    } catch (error) {
      this.failed++;
      console.log(`FAILED: ${label}: ${error.message}`);
      if (onFailure) await onFailure(label);
    }
  }

  // Everything the test started ends, its folder goes; the exit status says
  // whether every step held.
  async finish() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const server of this.servers || []) await stop(server);
    fs.rmSync(this.work, { recursive: true, force: true });
    process.exit(this.failed ? 1 : 0);
  }
  abandon(error) {
    console.log(`FAILED: ${error.stack}`);
    if (this.browser) this.browser.process()?.kill();
    for (const server of this.servers || []) server.kill();
    fs.rmSync(this.work, { recursive: true, force: true });
    process.exit(1);
  }
}

function stop(server) {
  return new Promise((resolve) => {
    if (server.exitCode !== null || server.signalCode !== null) return resolve();
    server.once('exit', () => resolve());
    server.kill();
  });
}

module.exports = { Harness, sleep, stop, siteFiles };
