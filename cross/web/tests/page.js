// The page in Debian's chromium, driven by puppeteer-core, served from a
// folder of this test's own on 127.0.0.1:
//   - the title's last picture, the menu and the STAGE 1 screen are those of
//     the Linux build's headless run of the same keys, pixel for pixel (read
//     back through F12's download, the game's own 320 by 200 picture);
//   - a score entered in the page is still in its table after a reload;
//   - a replay dropped on the page, or named by #replay=URL, plays to the
//     same screens as the same file run headless;
//   - the files kept in IndexedDB: one tab owns them at a time, each is
//     written on its own and whole, a full storage is said and tried again,
//     screenshots are downloads only;
//   - full screen by the button, Alt+Enter and Esc; what the line under the
//     game says; the server's HEAD;
//   - the page installable, and playing offline once opened, a new build
//     replacing the kept one;
//   - and nothing is said in the console as an error.
//   node page.js WEB_BUILD LINUX_BUILD
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { Harness, sleep, stop } = require('./harness');
const { decodePng, rowCells, samePicture } = require('./pictures');

const [webBuild, linuxBuild] = process.argv.slice(2).map((folder) => path.resolve(folder));
const run = new Harness('page', webBuild, linuxBuild);
const { work, site } = run;

// ---- The Linux build's headless runs: the pictures to match.
const headless = (name, script) => run.headless(name, script);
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

// ---- The site: the build's files and the recording, in a folder of the test's own.
fs.writeFileSync(path.join(site, 'recording.txt'), recording);
// A page of the same origin that starts no game.
fs.writeFileSync(path.join(site, 'blank.html'), '<!doctype html><title>blank</title><link rel="icon" href="data:,">');
// A recording the program refuses, at its second line.
fs.writeFileSync(path.join(site, 'damaged.txt'), 'seed 43200\nwait abc\n');
const damagedSaid = run.headlessError('damaged', 'seed 43200\nwait abc\n');

// serve.js on the site; started again on the same port (the same origin)
// after the network is cut.
const serve = (port) => run.serve(port);
function head(address, name) {
  return new Promise((resolve, reject) => {
    const request = http.request(new URL(name, address), { method: 'HEAD' }, (response) => {
      let body = 0;
      response.on('data', (chunk) => { body += chunk.length; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on('error', reject);
    request.end();
  });
}

// ---- In the page: its IndexedDB as the game's records, name -> bytes as
// latin1 (null for a folder), and a record put there as another tab would.
function storedFiles(on) {
  return on.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('/varko');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        resolve({});
        return;
      }
      const found = {};
      const cursor = db.transaction('FILE_DATA').objectStore('FILE_DATA').openCursor();
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at) {
          db.close();
          resolve(found);
          return;
        }
        const bytes = at.value.contents;
        found[at.key] = bytes ? Array.from(bytes, (byte) => String.fromCharCode(byte)).join('') : null;
        at.continue();
      };
      cursor.onerror = () => {
        db.close();
        reject(cursor.error);
      };
    };
  }));
}
function storeRecord(on, name, text) {
  return on.evaluate((name, text) => new Promise((resolve, reject) => {
    const request = indexedDB.open('/varko', 21);
    request.onupgradeneeded = () => {
      request.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const transaction = db.transaction('FILE_DATA', 'readwrite');
      const store = transaction.objectStore('FILE_DATA');
      const folder = name.slice(0, name.lastIndexOf('/'));
      if (folder !== '/varko') store.put({ timestamp: new Date(), mode: 0o40755 }, folder);
      store.put({ timestamp: new Date(), mode: 0o100644, contents: Uint8Array.from(text, (c) => c.charCodeAt(0)) }, name);
      transaction.oncomplete = () => {
        db.close();
        resolve();
      };
      transaction.onabort = () => {
        db.close();
        reject(transaction.error);
      };
    };
  }), name, text);
}
// A file of the game's folder as the page holds it in memory (latin1), or null.
function heldFile(on, name) {
  return on.evaluate((name) => {
    try {
      return Array.from(Module.FS.readFile(name), (byte) => String.fromCharCode(byte)).join('');
    } catch {
      return null;
    }
  }, name);
}
const lineOf = (on) => on.evaluate(() => document.getElementById('line').textContent);
// Puppeteer's waits end with the page they ran in: these go on over a reload.
async function until(on, test, what, seconds = 60, ...args) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    try {
      if (await on.evaluate(test, ...args)) return;
    } catch {}  // between two pages
    if (Date.now() > end) throw new Error(`${what}: not within ${seconds} s`);
    await sleep(100);
  }
}

async function main() {
  let { server, address } = await serve(0);
  const port = new URL(address).port;
  const browser = await run.launch();
  const complaints = run.complaints;
  {
    const page = await browser.newPage();
    await page.setViewport({ width: 960, height: 800 });
    // Every tab's console and errors are looked at; `said` keeps what each warned.
    const said = new Map();
    function listen(on, tab) {
      said.set(on, run.listen(on, tab));
    }
    listen(page, 'the page');
    const cdp = await page.createCDPSession();
    await run.keepDownloads();
    // A profile of its own, with its downloads in the same folder.
    async function freshTab(tab) {
      const context = await browser.createBrowserContext();
      const tabPage = await context.newPage();
      await tabPage.setViewport({ width: 960, height: 800 });
      await run.keepDownloads(context.id);
      listen(tabPage, tab);
      return { context, page: tabPage };
    }

    const download = () => run.download();
    async function screenshot(on = page) {
      await on.keyboard.press('F12');
      return download();
    }
    // Screenshots until one is the picture wanted, within `seconds`: a busy
    // machine may keep the page's clock behind the wall, never ahead.
    async function reaches(want, label, seconds, on = page) {
      const end = Date.now() + seconds * 1000;
      for (;;) {
        const got = await screenshot(on);
        if (got.equals(want) || Date.now() > end) return samePicture(got, want, label);
        try {
          return samePicture(got, want, label);
        } catch {
          await sleep(400);
        }
      }
    }
    async function open(hash, on = page) {
      await on.goto('about:blank');
      await on.goto(`${address}index.html${hash}`);
      await started(on);
    }
    async function started(on = page) {
      await on.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 60000 });
      // Its window made, the game hears keys (F12 among them).
      await on.waitForFunction(() => window.JSEvents && JSEvents.eventHandlers.some((handler) =>
        handler.eventTypeString === 'keydown'), { timeout: 60000 });
      await on.click('#canvas');
    }
    // From the title to STAGE 1 as the first step below: the game's own screens.
    async function toStage(on) {
      await sleep(6000);
      await reaches(pageKeys('title.png'), 'the title', 30, on);
      await on.keyboard.press('Enter');
      await sleep(1000);
      await reaches(pageKeys('menu.png'), 'the menu', 20, on);
      await on.keyboard.press('Enter');
      await sleep(2500);
      await reaches(pageKeys('stage.png'), 'STAGE 1', 20, on);
    }
    const step = (label, body) => run.step(label, body);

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
      // A file another tab kept since this one loaded: the save leaves it.
      await storeRecord(page, '/varko/replays/0-from-another-tab.txt', 'not this tab\'s');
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
      const stored = await storedFiles(page);
      assert.strictEqual(stored['/varko/VARKO.HI'], saved.toString('latin1'), 'the table in IndexedDB');
      assert.strictEqual(stored['/varko/replays/0-from-another-tab.txt'], 'not this tab\'s',
        'a file this tab did not hold is still kept');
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

    await step('a second tab waits until the first has written everything, then has every file', async () => {
      const other = await browser.newPage();
      await other.setViewport({ width: 960, height: 800 });
      listen(other, 'the second tab');
      try {
        await other.goto(`${address}index.html`);
        await until(other, () => /open in another tab/.test(document.getElementById('line').textContent) &&
          document.querySelector('#line button'), 'the second tab says the game is open in another');
        assert.ok(!(await other.evaluate(() => window.Module.calledRun)), 'the second tab does not play');
        // A large file finished by the first tab just before it is asked for the folder.
        const late = await page.evaluate(async () => {
          const bytes = new Uint8Array(1 << 20);
          for (let k = 0; k < bytes.length; k += 65536) crypto.getRandomValues(bytes.subarray(k, k + 65536));
          Module.FS.writeFile('/varko/.late.bin', bytes);
          Module.FS.rename('/varko/.late.bin', '/varko/late.bin');
          return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))).join(',');
        });
        const table = await heldFile(page, '/varko/VARKO.HI');
        await other.click('#line button');
        await started(other);
        const got = await other.evaluate(async () => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256',
          Module.FS.readFile('/varko/late.bin')))).join(','));
        assert.strictEqual(got, late, 'the file written last by the first tab');
        assert.strictEqual(await heldFile(other, '/varko/VARKO.HI'), table, 'the score table');
        // The first tab starts again as the one that waits.
        await until(page, () => /open in another tab/.test(document.getElementById('line').textContent) &&
          !window.Module.calledRun, 'the first tab says the game is open in another');
        // Screenshots are downloads only.
        decodePng(await screenshot(other));
        await other.waitForFunction(() => !Module.varkoWriting(), { timeout: 20000 });
        const names = Object.keys(await storedFiles(other));
        assert.deepStrictEqual(names.filter((name) => /screenshots/.test(name)), [], 'screenshots in IndexedDB');
        assert.ok(names.includes('/varko/late.bin') && names.includes('/varko/VARKO.HI'), names.join(' '));
        await other.evaluate(() => Module.FS.unlink('/varko/late.bin'));
        await other.waitForFunction(() => !Module.varkoWriting(), { timeout: 20000 });
      } finally {
        await other.close();
      }
      // Back to the first, once the second has gone.
      await page.click('#line button');
      await started();
      assert.ok(!Object.keys(await storedFiles(page)).includes('/varko/late.bin'), 'the file the second tab dropped');
    });

    await step('a full storage is said, the game plays on, and the next save tries again', async () => {
      const { context, page: full } = await freshTab('the full tab');
      try {
        // Set through the tab's own profile, before the origin's storage there is opened.
        const quota = await full.createCDPSession();
        await quota.send('Storage.overrideQuotaForOrigin', { origin: new URL(address).origin, quotaSize: 200000 });
        // Filled before the game starts, with what cannot be squeezed.
        await full.goto(`${address}blank.html`);
        const fill = await full.evaluate(async () => {
          const db = await new Promise((resolve, reject) => {
            const request = indexedDB.open('filler', 1);
            request.onupgradeneeded = () => request.result.createObjectStore('s');
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
          });
          const put = (size, key) => new Promise((resolve) => {
            const bytes = new Uint8Array(size);
            for (let k = 0; k < size; k += 65536) crypto.getRandomValues(bytes.subarray(k, Math.min(size, k + 65536)));
            const transaction = db.transaction('s', 'readwrite');
            transaction.objectStore('s').put(bytes, key);
            transaction.oncomplete = () => resolve('ok');
            transaction.onabort = () => resolve(transaction.error?.name);
          });
          const said = [];
          for (let size = 65536, key = 0; size >= 16 && key < 1000; ++key) {
            const result = await put(size, key);
            if (result !== 'ok') said.push(result), size >>= 1;
          }
          db.close();
          return said;
        });
        assert.ok(fill.length && fill.every((name) => name === 'QuotaExceededError'), `the filling: ${fill}`);
        await full.goto(`${address}index.html#seed=43200`);
        await started(full);
        await until(full, () => /storage is full/.test(document.getElementById('line').textContent),
          'the page says the storage is full');
        // The game plays on, its files in memory; a screenshot is a download.
        await toStage(full);
        const table = await heldFile(full, '/varko/VARKO.HI');
        assert.ok(table && table.length > 100, 'the score table in memory');
        assert.deepStrictEqual(await storedFiles(full), {}, 'nothing was kept');
        // Room again: the game's next file brings the others along.
        await full.evaluate(() => new Promise((resolve, reject) => {
          const request = indexedDB.deleteDatabase('filler');
          request.onsuccess = resolve;
          request.onerror = () => reject(request.error);
        }));
        await full.keyboard.press('Enter');
        await sleep(1500);
        await full.keyboard.press('Escape');  // ends the game: its replay is kept
        await until(full, () => window.Module && Module.varkoWrites > 0 && !Module.varkoWriting() &&
          /ended/.test(document.getElementById('line').textContent), 'the game ends, its files written');
        const stored = await storedFiles(full);
        assert.strictEqual(stored['/varko/VARKO.HI'], table, 'the score table kept');
        assert.strictEqual(stored['/varko/VARKO.CFG'], '', 'VARKO.CFG kept');
        assert.ok(Object.keys(stored).some((name) => /^\/varko\/replays\/.*-cpu\.txt$/.test(name)), 'the replay kept');
        assert.doesNotMatch(await lineOf(full), /storage is full/, 'the line once all is kept');
      } finally {
        await context.close();
      }
    });

    await step('a fresh start keeps each file whole; old screenshots go; the replay link answers', async () => {
      const { context, page: fresh } = await freshTab('the fresh tab');
      try {
        // Every record put, as it was put.
        await fresh.evaluateOnNewDocument(() => {
          const put = IDBObjectStore.prototype.put;
          window.varkoPuts = [];
          IDBObjectStore.prototype.put = function (value, key) {
            if (value && value.contents) window.varkoPuts.push([String(key), value.contents.length]);
            return put.apply(this, arguments);
          };
        });
        // A screenshot an earlier build kept beside its download.
        await fresh.goto(`${address}blank.html`);
        await storeRecord(fresh, '/varko/screenshots/20260101-000000.png', 'an old picture');
        await fresh.goto(`${address}index.html#seed=43200`);
        await started(fresh);
        await fresh.waitForFunction(() => Module.varkoWrites > 0 && !Module.varkoWriting(), { timeout: 20000 });
        const table = await heldFile(fresh, '/varko/VARKO.HI');
        const puts = await fresh.evaluate(() => window.varkoPuts);
        assert.deepStrictEqual(puts.filter(([name]) => name === '/varko/VARKO.HI'), [['/varko/VARKO.HI', table.length]],
          'VARKO.HI written once, whole');
        const stored = await storedFiles(fresh);
        assert.deepStrictEqual(Object.keys(stored).filter((name) => /screenshots/.test(name)), [], 'old screenshots');
        assert.strictEqual(stored['/varko/VARKO.HI'], table);
        await fresh.click('#replay');
        assert.strictEqual(await lineOf(fresh), 'No kept replay yet: play a game first.');
        // Left at once and opened again: the files read as they were.
        await fresh.goto(`${address}index.html`);
        await started(fresh);
        await fresh.reload();
        await started(fresh);
        await fresh.waitForFunction(() => !Module.varkoWriting(), { timeout: 20000 });
        assert.strictEqual(await heldFile(fresh, '/varko/VARKO.HI'), table, 'the table over the reloads');
        assert.strictEqual(await heldFile(fresh, '/varko/VARKO.HI.BAD'), null, 'nothing kept aside as damaged');
        assert.deepStrictEqual(said.get(fresh).filter((text) => /could not be read|BAD/.test(text)), []);
      } finally {
        await context.close();
      }
    });

    await step('the line under the game: the sound waiting for a key, the reason the game stopped', async () => {
      const { context, page: tab } = await freshTab('the sound tab');
      try {
        // As a browser that holds the sound until a key: the game's sound starts held.
        await tab.evaluateOnNewDocument(() => {
          const Made = window.AudioContext;
          window.AudioContext = function (options) {
            const context = new Made(options);
            context.suspend();
            return context;
          };
          window.AudioContext.prototype = Made.prototype;
        });
        await tab.goto(`${address}index.html#seed=43200`);
        await until(tab, () => document.getElementById('line').textContent === 'Sound starts with the first key or click.',
          'the line says the sound waits');
        await tab.keyboard.press('Shift');
        await until(tab, () => document.getElementById('line').textContent === '', 'the line once the sound runs');
        await tab.goto('about:blank');
        await tab.goto(`${address}index.html#replay=damaged.txt`);
        await until(tab, () => /stopped/.test(document.getElementById('line').textContent), 'the line says the game stopped');
        // The line's text, before its button.
        const line = await tab.evaluate(() => document.getElementById('line').firstChild.nodeValue);
        assert.strictEqual(line, `The game stopped: damaged.txt${damagedSaid}.`);
      } finally {
        await context.close();
      }
    });

    await step('full screen by the button, Alt+Enter and Esc, which never reaches the game', async () => {
      await open('#seed=43200');
      await sleep(6000);
      await reaches(pageKeys('title.png'), 'the title', 30);
      await page.keyboard.press('Enter');
      await sleep(1000);
      await reaches(pageKeys('menu.png'), 'the menu', 20);
      const altEnter = async () => {
        await page.keyboard.down('Alt');
        await page.keyboard.press('Enter');
        await page.keyboard.up('Alt');
      };
      // Esc at the menu would end the game.
      const moves = [['Alt+Enter', altEnter, true], ['Esc', () => page.keyboard.press('Escape'), false],
        ['Alt+Enter', altEnter, true], ['Alt+Enter', altEnter, false], ['the button', () => page.click('#fullscreen'), true],
        ['Alt+Enter', altEnter, false], ['Alt+Enter', altEnter, true], ['Esc', () => page.keyboard.press('Escape'), false]];
      for (const [label, move, full] of moves) {
        await move();
        await until(page, (full) => !!document.fullscreenElement === full, `${label} ${full ? 'fills' : 'leaves'} the screen`,
          20, full);
      }
      await reaches(pageKeys('menu.png'), 'the menu after it all', 20);
      assert.doesNotMatch(await lineOf(page), /ended|stopped/);
    });

    await step('the server answers HEAD as GET, without the body', async () => {
      const answer = await head(address, 'varko.wasm');
      assert.strictEqual(answer.status, 200);
      assert.strictEqual(Number(answer.headers['content-length']), fs.statSync(path.join(webBuild, 'varko.wasm')).size);
      assert.strictEqual(answer.headers['content-type'], 'application/wasm');
      assert.strictEqual(answer.body, 0);
      assert.strictEqual((await head(address, 'absent.txt')).status, 404);
    });

    await step('the page is installable and plays offline; a new build replaces the kept one', async () => {
      await open('#seed=43200');
      await page.waitForFunction(() => navigator.serviceWorker.controller, { timeout: 60000 });
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepStrictEqual(installabilityErrors, []);
      const manifest = JSON.parse((await cdp.send('Page.getAppManifest')).data);
      assert.strictEqual(manifest.name, 'VARKO II');
      assert.strictEqual(manifest.display, 'fullscreen');
      assert.strictEqual(manifest.orientation, 'landscape');
      for (const icon of manifest.icons) assert.strictEqual((await head(address, icon.src)).status, 200, icon.src);
      const cached = () => page.evaluate(() => caches.keys());
      const version = (text) => /const version = '([^']+)'/.exec(text)[1];
      const first = version(fs.readFileSync(path.join(site, 'sw.js'), 'utf8'));
      await until(page, (name) => caches.keys().then((names) => names.length === 1 && names[0] === name),
        'the build kept', 60, `varko-${first}`);
      const offline = async (marked) => {
        await stop(server);
        await page.setOfflineMode(true);
        try {
          await open('#seed=43200');
          await sleep(6000);
          await reaches(pageKeys('title.png'), 'the title offline', 30);
          assert.strictEqual(await page.evaluate(() => document.documentElement.outerHTML.includes('<!-- build 2 -->')), marked,
            'the build played offline');
        } finally {
          await page.setOfflineMode(false);
          ({ server } = await serve(port));
        }
      };
      await offline(false);
      // The next build: its page and its worker differ.
      const replace = (name, text) => {
        fs.writeFileSync(path.join(site, `${name}.part`), text);
        fs.renameSync(path.join(site, `${name}.part`), path.join(site, name));
      };
      replace('index.html', fs.readFileSync(path.join(webBuild, 'index.html'), 'utf8').replace('<head>', '<head>\n<!-- build 2 -->'));
      replace('sw.js', fs.readFileSync(path.join(webBuild, 'sw.js'), 'utf8').replace(first, 'build2'));
      await open('#seed=43200');
      assert.ok(await page.evaluate(() => document.documentElement.outerHTML.includes('<!-- build 2 -->')), 'the new page');
      await until(page, () => caches.keys().then((names) => names.length === 1 && names[0] === 'varko-build2'),
        'the new build kept instead of the old', 60);
      await offline(true);
      assert.deepStrictEqual(await cached(), ['varko-build2']);
    });

    await step('nothing said as an error in the console', async () => {
      assert.deepStrictEqual(complaints, []);
    });
  }
  await run.finish();
}

main().catch((error) => run.abandon(error));
