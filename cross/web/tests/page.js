// The page in Debian's chromium, driven by puppeteer-core, served from a
// folder of this test's own on 127.0.0.1:
//   - the title's last picture, the menu and the STAGE 1 screen are those of
//     the Linux build's headless run of the same keys, pixel for pixel (read
//     back through F12's download, the game's own 320 by 200 picture);
//   - a score entered in the page is still in its table after a reload;
//   - a replay dropped on the page, or named by #replay=URL, plays to the
//     same screens as the same file run headless;
//   - and nothing is said in the console as an error.
//   node page.js WEB_BUILD LINUX_BUILD
'use strict';
const assert = require('assert');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const [webBuild, linuxBuild] = process.argv.slice(2).map((folder) => path.resolve(folder));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varko-page-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- Pictures: the palette indices of an 8-bit indexed PNG.
function decodePng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), 'a PNG');
  let at = 8, width = 0, height = 0, depth = 0, type = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') [width, height, depth, type] = [body.readUInt32BE(0), body.readUInt32BE(4), body[8], body[9]];
    if (kind === 'IDAT') data.push(body);
    at += 12 + length;
  }
  assert.strictEqual(`${depth}/${type}`, '8/3', 'an indexed picture, 8 bits a pixel');
  const raw = zlib.inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? pixels[y * width + x - 1] : 0;
      const b = y > 0 ? pixels[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? pixels[(y - 1) * width + x - 1] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * width + x] = (raw[y * (width + 1) + 1 + x] + predicted) & 0xff;
    }
  }
  return { width, height, pixels };
}

// With VARKO_WEB_KEEP set, the pictures that differ are kept in that folder.
function samePicture(got, want, label) {
  const a = decodePng(got), b = decodePng(want);
  const keep = process.env.VARKO_WEB_KEEP;
  if (keep && !got.equals(want)) {
    const stem = label.replace(/[^A-Za-z0-9]+/g, '-');
    fs.mkdirSync(keep, { recursive: true });
    fs.writeFileSync(path.join(keep, `${stem}-page.png`), got);
    fs.writeFileSync(path.join(keep, `${stem}-linux.png`), want);
  }
  assert.strictEqual(`${a.width}x${a.height}`, `${b.width}x${b.height}`, `${label}: its size`);
  let differ = 0;
  for (let k = 0; k < a.pixels.length; ++k) differ += a.pixels[k] !== b.pixels[k] ? 1 : 0;
  assert.strictEqual(differ, 0, `${label}: ${differ} pixels differ from the Linux build's`);
}

// The cells of a text row of the game's 8 by 8 grid, as palette indices.
function rowCells(picture, row, column, count) {
  const cells = [];
  for (let y = row * 8 - 8; y < row * 8; ++y)
    cells.push(picture.pixels.subarray(y * picture.width + column * 8 - 8, y * picture.width + (column + count - 1) * 8));
  return Buffer.concat(cells);
}

// ---- The Linux build's headless runs: the pictures to match.
function headless(name, script) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder);
  fs.symlinkSync(path.join(linuxBuild, 'DATA'), path.join(folder, 'DATA'));
  fs.writeFileSync(path.join(folder, 'script.txt'), script);
  const run = spawnSync(path.join(linuxBuild, 'varko'), ['--headless', '--script', 'script.txt'], { cwd: folder });
  assert.strictEqual(run.status, 0, `the headless run ${name}: ${run.stderr}`);
  return (shot) => fs.readFileSync(path.join(folder, shot));
}

// The keys the page gets, as a script: the title has settled after 5 s, the
// menu and the STAGE 1 screen stand until a key.
const pageKeys = headless('keys', 'seed 43200\nwait 8000\nshot title.png\ntap enter\nwait 2500\nshot menu.png\n' +
  'tap enter\nwait 3500\nshot stage.png\n');
// A recording as the desktop game keeps one, with long still stretches.
const recording = '# VARKO II session: replay with varko --replay FILE, or varko --headless --script FILE\n' +
  'seed 43200\nwait 12000\ntap enter\nwait 5000\ntap enter\nwait 8000\ntap enter\nwait 3000\n';
const replayed = headless('replay', recording.replace('wait 12000\n', 'wait 8500\nshot title.png\nwait 3500\n')
  .replace('wait 5000\n', 'wait 2500\nshot menu.png\nwait 2500\n')
  .replace('wait 8000\n', 'wait 5000\nshot stage.png\nwait 3000\n'));
// The name entry's prompt, from the Linux build's own game.
const named = decodePng(headless('named', fs.readFileSync(path.join(__dirname, 'scripts/head-vs-cpu.txt'), 'utf8'))(
  'named.png'));
const prompt = rowCells(named, 17, 1, 21);  // "type your great NAME:"

// ---- The site: the build's four files and the recording, in a folder of the test's own.
const site = path.join(work, 'site');
fs.mkdirSync(site);
for (const name of ['index.html', 'varko.js', 'varko.wasm', 'varko.data'])
  fs.symlinkSync(path.join(webBuild, name), path.join(site, name));
fs.writeFileSync(path.join(site, 'recording.txt'), recording);

async function main() {
  const server = spawn(process.execPath, [path.join(__dirname, '../serve.js'), site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    server.stdout.once('data', (line) => resolve(String(line).trim()));
    server.once('exit', () => reject(new Error('the server did not start')));
  });
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
    userDataDir: path.join(work, 'profile'), headless: false, protocolTimeout: 120000 });
  const complaints = [];
  let failed = 0;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 960, height: 800 });
    let now = 'starting';
    page.on('console', (message) => {
      if (message.type() === 'error') complaints.push(`${now}: console: ${message.text()}`);
    });
    page.on('pageerror', (error) => complaints.push(`${now}: page: ${error?.stack || error?.message || String(error)}`));
    const downloads = path.join(work, 'downloads');
    fs.mkdirSync(downloads);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

    const seen = new Set();
    // The next file the page hands over as a download.
    async function download() {
      for (let tries = 0; tries < 200; ++tries) {
        const fresh = fs.readdirSync(downloads).filter((name) => !seen.has(name) && !name.endsWith('.crdownload'));
        if (fresh.length) {
          seen.add(fresh[0]);
          await sleep(100);  // written whole: chromium renames it when done
          return fs.readFileSync(path.join(downloads, fresh[0]));
        }
        await sleep(100);
      }
      throw new Error('no download came');
    }
    async function screenshot() {
      await page.keyboard.press('F12');
      return download();
    }
    // Screenshots until one is the picture wanted, within `seconds`: a busy
    // machine may keep the page's clock behind the wall, never ahead.
    async function reaches(want, label, seconds) {
      const until = Date.now() + seconds * 1000;
      for (;;) {
        const got = await screenshot();
        if (got.equals(want) || Date.now() > until) return samePicture(got, want, label);
        try {
          return samePicture(got, want, label);
        } catch {
          await sleep(400);
        }
      }
    }
    async function open(hash) {
      await page.goto('about:blank');
      await page.goto(`${address}index.html${hash}`);
      await started();
    }
    async function started() {
      await page.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 60000 });
      await page.click('#canvas');
    }
    async function step(label, body) {
      now = label;
      try {
        await body();
        console.log(`ok: ${label}`);
      } catch (error) {
        failed++;
        console.log(`FAILED: ${label}: ${error.message}`);
      }
    }

    await step('the title, the menu and STAGE 1 as on Linux', async () => {
      await open('#seed=43200');
      await sleep(6000);
      await reaches(pageKeys('title.png'), 'the title', 30);
      await page.keyboard.press('Enter');
      await sleep(1000);
      await reaches(pageKeys('menu.png'), 'the menu', 20);
      await page.keyboard.press('Enter');
      await sleep(2500);
      await reaches(pageKeys('stage.png'), 'STAGE 1', 20);
    });

    await step('a score entered is kept over a reload', async () => {
      // Turning right with the gun held clears stage 1 and loses in stage 2;
      // Space answers the waits on the way, until the name is asked for.
      await page.keyboard.press('Enter');
      await sleep(1400);
      await page.keyboard.down('ArrowRight');
      await page.keyboard.down('End');
      let asked = false;
      for (let k = 0; k < 120 && !asked; ++k) {
        await page.keyboard.press('Space');
        await sleep(1000);
        asked = rowCells(decodePng(await screenshot()), 17, 1, 21).equals(prompt);
      }
      assert.ok(asked, 'the name was never asked for');
      const writes = await page.evaluate(() => Module.varkoWrites);
      for (const key of ['k', 'i', 'm', 'Enter']) {
        await page.keyboard.press(key);
        await sleep(300);
      }
      await page.keyboard.up('End');
      await page.keyboard.up('ArrowRight');
      // Kept in IndexedDB at once, without waiting for the game to end.
      await page.waitForFunction((before) => Module.varkoWrites > before &&
        /KIM/.test(new TextDecoder().decode(Module.FS.readFile('/varko/VARKO.HI'))), { timeout: 20000 }, writes);
      const saved = Buffer.from(await page.evaluate(() => Array.from(Module.FS.readFile('/varko/VARKO.HI'))));
      // Past the table, back at the title, the game's replay is kept.
      for (let k = 0; k < 10; ++k) {
        await page.keyboard.press('Space');
        await sleep(1000);
        const kept = await page.evaluate(() => {
          try { return Module.FS.readdir('/varko/replays').some((name) => name[0] !== '.'); } catch { return false; }
        });
        if (kept) break;
      }
      await page.waitForFunction(() => !Module.varkoWriting(), { timeout: 20000 });
      await page.reload();
      await started();
      await page.click('#scores');
      const kept = await download();
      assert.ok(kept.equals(saved), 'the table downloaded after the reload is the one saved');
      assert.match(kept.toString('latin1'), /\r\nKIM\r\n/);
    });

    await step('the kept replay of that game plays on Linux', async () => {
      await page.click('#replay');
      const replay = await download();
      assert.match(replay.toString('latin1'), /^# game: /);
      const folder = path.join(work, 'kept');
      fs.mkdirSync(folder);
      fs.symlinkSync(path.join(linuxBuild, 'DATA'), path.join(folder, 'DATA'));
      fs.writeFileSync(path.join(folder, 'replay.txt'), replay);
      const run = spawnSync(path.join(linuxBuild, 'varko'), ['--headless', '--script', 'replay.txt'], { cwd: folder });
      assert.strictEqual(run.status, 0, `the Linux build's headless run of it: ${run.stderr}`);
    });

    await step('the game waits while the tab is hidden', async () => {
      // The title's letters spin for 5 s; hidden from its first second for
      // 6 s, it has not settled when it is shown again, and settles after.
      await open('#seed=43200');
      await sleep(1000);
      const hide = (hidden) => page.evaluate((hidden) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => hidden ? 'hidden' : 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
      await hide(true);
      await sleep(6000);
      await hide(false);
      assert.ok(!decodePng(await screenshot()).pixels.equals(decodePng(pageKeys('title.png')).pixels),
        'the title went on spinning while hidden');
      await reaches(pageKeys('title.png'), 'the title', 30);
    });

    await step('a dropped replay plays as it does headless', async () => {
      const navigated = page.waitForNavigation({ timeout: 30000 });
      await page.evaluate((text) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([text], 'varko-replay.txt', { type: 'text/plain' }));
        document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, recording);
      await navigated;
      await started();
      assert.match(await page.evaluate(() => location.hash), /replay=dropped/);
      // Each still stretch lasts 5 s at least, the screenshots come faster.
      await sleep(6000);
      await reaches(replayed('title.png'), 'the replay\'s title', 30);
      await reaches(replayed('menu.png'), 'the replay\'s menu', 30);
      await reaches(replayed('stage.png'), 'the replay\'s STAGE 1', 30);
    });

    await step('#replay=URL plays a recording from the server', async () => {
      await open('#replay=recording.txt');
      await sleep(6000);
      await reaches(replayed('title.png'), 'the replay\'s title', 30);
    });

    await step('nothing said as an error in the console', async () => {
      assert.deepStrictEqual(complaints, []);
    });
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(work, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.log(`FAILED: ${error.stack}`);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
});
