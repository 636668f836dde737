// What the page costs the browser, against its floor: a bare page that
// draws a 320 by 200 canvas every frame at the size the game's picture
// has. Each page gets a chromium of its own; the processor time of all of
// its processes (browser, renderer, GPU) is summed over the same stretch,
// the game's in a battle, and the frames each showed are counted. The two
// take turns, `ROUNDS` times, in one run, so that the machine's load falls
// on both alike; OTHER_BUILD (another build of the page, an older one) takes
// its turn beside them. A benchmark, not a test: it prints the figures.
// puppeteer-core is the web tests' own (npm ci in cross/web/tests).
//   node cross/web/bench/cost.js WEB_BUILD [SECONDS] [ROUNDS] [OTHER_BUILD]
// Under Xvfb (DISPLAY set) chromium draws in a window with the machine's
// GL, Mesa's llvmpipe on a machine without a graphics card; without a
// display it runs headless, on SwiftShader.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require(require.resolve('puppeteer-core', { paths: [path.join(__dirname, '../tests')] }));

const webBuild = path.resolve(process.argv[2] || 'build-web');
const seconds = Number(process.argv[3] || 10);
const rounds = Number(process.argv[4] || 2);
const other = process.argv[5] && path.resolve(process.argv[5]);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varko-cost-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticks = 100;  // the kernel's clock ticks a second, as /proc counts them

// The floor: the page's own layout, a canvas of the game's size drawn anew
// at every frame the browser shows.
const bare = `<!doctype html><html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #111; }
  body { display: flex; flex-direction: column; align-items: center; }
  #stage { width: 100%; height: calc(100vh - 3em); display: flex; align-items: center; justify-content: center; }
  #canvas { display: block; width: min(100vw, calc((100vh - 3em) * 4 / 3)); height: min(75vw, calc(100vh - 3em));
            image-rendering: pixelated; }
</style></head><body><div id="stage"><canvas id="canvas" width="320" height="200"></canvas></div><script>
  const context = document.getElementById('canvas').getContext('2d');
  const picture = context.createImageData(320, 200);
  function frame(time) {
    const shift = Math.floor(time / 16);
    for (let k = 0; k < picture.data.length; k += 4) {
      picture.data[k] = (k >> 2) + shift; picture.data[k + 1] = k >> 9; picture.data[k + 2] = shift; picture.data[k + 3] = 255;
    }
    context.putImageData(picture, 0, 0);
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
</script></body></html>`;

// The processor time so far of `root` and every process below it, in
// ticks, in all and by chromium's kind of process.
function treeTicks(root) {
  const parents = new Map(), used = new Map(), kinds = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'latin1');
    } catch {
      continue;  // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    used.set(Number(name), Number(fields[11]) + Number(fields[12]));
    try {
      const type = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${name}/cmdline`, 'latin1'));
      kinds.set(Number(name), type ? type[1] : 'browser');
    } catch {
      kinds.set(Number(name), 'gone');
    }
  }
  const sum = { all: 0 };
  for (const [pid, time] of used) {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) {
      if (at === root) {
        sum.all += time;
        sum[kinds.get(pid)] = (sum[kinds.get(pid)] || 0) + time;
        break;
      }
    }
  }
  return sum;
}

async function measure(address, kind) {
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-quic', '--window-size=1280,1024', '--window-position=0,0', '--ignore-gpu-blocklist'];
  if (!process.env.DISPLAY) args.push('--headless=new');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
    userDataDir: path.join(work, `profile-${kind}-${Date.now()}`), headless: false, defaultViewport: null,
    protocolTimeout: 120000 });
  try {
    const page = await browser.newPage();
    // The game's presents: one draw of the picture each, into a WebGL
    // canvas (an older build) or a 2D one.
    await page.evaluateOnNewDocument(() => {
      window.varkoFrames = 0;
      const count = (kind, name) => {
        const draw = kind && kind.prototype[name];
        if (!draw) return;
        kind.prototype[name] = function (...args) {
          if (this.canvas && this.canvas.id === 'canvas') ++window.varkoFrames;
          return draw.apply(this, args);
        };
      };
      count(window.WebGLRenderingContext, 'drawArrays');
      count(window.WebGL2RenderingContext, 'drawArrays');
      count(window.CanvasRenderingContext2D, 'putImageData');
    });
    if (kind === 'bare') {
      await page.goto(`${address}bare.html`);
      await sleep(2000);
    } else {
      await page.goto(`${address}${kind}/index.html#seed=43200`);
      await page.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 60000 });
      await page.click('#canvas');
      // The title, the menu ("Head vs CPU"), STAGE 1, then a battle: turning
      // with the gun held, the player's plane fights on for a while.
      await sleep(6000);
      await page.keyboard.press('Enter');
      await sleep(2500);
      await page.keyboard.press('Enter');
      await sleep(3500);
      await page.keyboard.press('Enter');
      await sleep(1500);
      await page.keyboard.down('ArrowLeft');
      await page.keyboard.down('End');
    }
    const gl = await page.evaluate(() => {
      const context = document.createElement('canvas').getContext('webgl');
      const about = context && context.getExtension('WEBGL_debug_renderer_info');
      return about ? context.getParameter(about.UNMASKED_RENDERER_WEBGL) : context ? 'WebGL' : 'no WebGL';
    });
    if (!measure.told) console.log(`WebGL: ${gl}`);
    measure.told = true;
    const pid = browser.process().pid;
    const frames = await page.evaluate(() => window.varkoFrames);
    const before = treeTicks(pid);
    const start = Date.now();
    await sleep(seconds * 1000);
    const after = treeTicks(pid);
    const wall = (Date.now() - start) / 1000;
    const shown = (await page.evaluate(() => window.varkoFrames)) - frames;
    const kinds = Object.keys(after).filter((kind) => kind !== 'all')
      .map((kind) => `${kind} ${((after[kind] - (before[kind] || 0)) / ticks / wall).toFixed(3)}`).join(', ');
    await page.screenshot({ path: path.join(work, `${kind}.png`) });
    if (process.env.VARKO_COST_KEEP) fs.copyFileSync(path.join(work, `${kind}.png`),
      path.join(process.env.VARKO_COST_KEEP, `${kind}.png`));
    return { cpu: (after.all - before.all) / ticks / wall, fps: shown / wall, kinds };
  } finally {
    await browser.close();
  }
}

async function main() {
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  const builds = { game: webBuild };
  if (other) builds.other = other;
  for (const [kind, build] of Object.entries(builds)) {
    fs.mkdirSync(path.join(site, kind));
    for (const name of ['index.html', 'varko.js', 'varko.wasm', 'varko.data'])
      fs.symlinkSync(path.join(build, name), path.join(site, kind, name));
  }
  fs.writeFileSync(path.join(site, 'bare.html'), bare);
  const server = spawn(process.execPath, [path.join(__dirname, '../serve.js'), site, '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const address = await new Promise((resolve, reject) => {
      server.stdout.once('data', (line) => resolve(String(line).trim()));
      server.once('exit', () => reject(new Error('the server did not start')));
    });
    const figures = { bare: [], game: [], other: [] };
    for (let round = 0; round < rounds; ++round) {
      for (const kind of ['bare', ...Object.keys(builds)]) {
        const got = await measure(address, kind);
        figures[kind].push(got);
        console.log(`round ${round + 1} ${kind}: ${got.cpu.toFixed(3)} processor seconds a second, ${got.fps.toFixed(1)} frames a second (${got.kinds})`);
      }
    }
    const mean = (list, key) => list.reduce((sum, item) => sum + item[key], 0) / list.length;
    const game = mean(figures.game, 'cpu'), floor = mean(figures.bare, 'cpu');
    console.log(`bare page ${floor.toFixed(3)}, the game ${game.toFixed(3)} processor seconds a second: ` +
      `${(game / floor).toFixed(2)} times the bare page; ${mean(figures.game, 'fps').toFixed(1)} frames a second ` +
      `against ${mean(figures.bare, 'fps').toFixed(1)}`);
    if (other) {
      const then = mean(figures.other, 'cpu');
      console.log(`the other build ${then.toFixed(3)}: ${(then / floor).toFixed(2)} times the bare page; ` +
        `${mean(figures.other, 'fps').toFixed(1)} frames a second`);
    }
  } finally {
    server.kill();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.log(`FAILED: ${error.stack}`);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
});
