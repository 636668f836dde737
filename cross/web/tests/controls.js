// The page's touch controls and pads, in Debian's chromium driven by
// puppeteer-core, served from a folder of this test's own on 127.0.0.1:
//   - at phone and tablet sizes, upright and sideways, the controls show
//     with the first touch, all of them on the screen, none on another nor
//     (upright) on the picture, and the page neither scrolls nor zooms;
//     a second set shows on a tablet held sideways;
//   - several fingers hold several keys, a finger sliding to the next
//     button lets go of the first, Esc needs holding, a key or a pad puts
//     the controls away;
//   - a game played by touch on a phone to its end (the name entry) and
//     back to the menu, and Esc held ends the program; a duel on a tablet,
//     pilot 2's set flying pilot 2 until its shots hit;
//   - a pad stand-in for navigator.getGamepads, its pads connected after
//     the page loaded, starts a duel, the first pad through the menu with
//     its stick's dead zone, and the second flies pilot 2 until its shots
//     hit; Back held for a second is Esc.
// With VARKO_WEB_KEEP set, screenshots of the layouts are kept there.
//   node controls.js WEB_BUILD LINUX_BUILD
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { Harness, sleep } = require('./harness');
const { decodePng, rowCells, lifeBar } = require('./pictures');

const [webBuild, linuxBuild] = process.argv.slice(2).map((folder) => path.resolve(folder));
const run = new Harness('controls', webBuild, linuxBuild);
const keep = process.env.VARKO_WEB_KEEP;

// The Linux build's pictures of the way into a duel.
const headless = (name, script) => {
  const shots = run.headless(name, script);
  return (shot) => decodePng(shots(shot));
};
const linux = headless('way', 'seed 43200\nwait 8000\nshot title.png\ntap enter\nwait 2500\nshot menu.png\n' +
  'tap down\nwait 500\nshot menu2.png\ntap enter\nwait 3500\nshot stage.png\n');
const title = linux('title.png');
const menuText = rowCells(linux('menu.png'), 2, 1, 11);  // "Head vs CPU"
const secondRow = rowCells(linux('menu2.png'), 3, 20, 3);  // the marker at "Head vs Head"
const stageText = rowCells(linux('stage.png'), 13, 18, 7);  // "STAGE 1"
// The name entry's prompt, "type your great NAME:".
const prompt = rowCells(headless('named', fs.readFileSync(path.join(__dirname, 'scripts/head-vs-cpu.txt'), 'utf8'))(
  'named.png'), 17, 1, 21);

// A stand-in for the browser's pads: the page reads them through
// navigator.getGamepads as from real ones, each change with a new time
// stamp; varkoPads.connect tells the page as a browser does.
function padStandIn() {
  const pads = [];
  navigator.getGamepads = () => pads.slice();
  window.varkoPads = {
    connect(index) {
      const pad = { id: `Stand-in pad ${index}`, index, connected: true, mapping: 'standard',
        timestamp: performance.now(), axes: [0, 0, 0, 0],
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
      pads[index] = pad;
      const event = new Event('gamepadconnected');
      Object.defineProperty(event, 'gamepad', { value: pad });
      window.dispatchEvent(event);
    },
    button(index, button, down) {
      Object.assign(pads[index].buttons[button], { pressed: down, touched: down, value: down ? 1 : 0 });
      pads[index].timestamp = performance.now();
    },
    axis(index, axis, value) {
      pads[index].axes[axis] = value;
      pads[index].timestamp = performance.now();
    },
  };
}

async function main() {
  const { address } = await run.serve();
  const browser = await run.launch();
  const complaints = run.complaints;
  {
    const page = await browser.newPage();
    run.listen(page, 'the page');
    await page.evaluateOnNewDocument(padStandIn);
    const cdp = await page.createCDPSession();
    await run.keepDownloads();

    const download = () => run.download();
    // F12 as the touch controls press keys, so that it is no keyboard's.
    async function screenshot() {
      await page.evaluate(() => {
        for (const type of ['keydown', 'keyup']) {
          const event = new KeyboardEvent(type, { key: 'F12', code: 'F12', bubbles: true, cancelable: true });
          Object.defineProperty(event, 'keyCode', { get: () => 123 });
          window.dispatchEvent(event);
        }
      });
      last = await download();
      return decodePng(last);
    }
    let last = null;  // the newest screenshot, kept when a step fails
    // Screenshots until `wanted` holds, within `seconds`: a busy machine
    // keeps the page's clock behind the wall, never ahead.
    async function until(wanted, label, seconds) {
      const end = Date.now() + seconds * 1000;
      for (;;) {
        const shot = await screenshot();
        if (wanted(shot)) return shot;
        if (Date.now() > end) throw new Error(`${label} never came`);
        await sleep(300);
      }
    }
    async function open(width, height, touch) {
      await page.goto('about:blank');
      await page.setViewport({ width, height, hasTouch: touch, isMobile: touch, deviceScaleFactor: 1 });
      await page.goto(`${address}index.html#seed=43200`);
      await page.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 60000 });
    }
    // The newest screenshot is kept when a step fails.
    const step = (label, body) => run.step(label, body, (failed) => {
      if (keep && last) fs.writeFileSync(path.join(keep, `${failed.replace(/[^A-Za-z0-9]+/g, '-')}.png`), last);
    });

    // Fingers on the screen, each by its number; chromium is told the whole
    // set at each change, as a touch screen tells it.
    const fingers = new Map();
    async function touches(type) {
      const points = [...fingers].map(([id, at]) => ({ id, x: at.x, y: at.y }));
      await cdp.send('Input.dispatchTouchEvent', { type: points.length ? type : 'touchEnd', touchPoints: points });
    }
    async function fingerDown(id, at) {
      fingers.set(id, at);
      await touches('touchStart');
    }
    async function fingerMove(id, at) {
      fingers.set(id, at);
      await touches('touchMove');
    }
    async function fingerUp(id) {
      const at = fingers.get(id);
      fingers.delete(id);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [{ id, x: at.x, y: at.y }] });
    }
    // The middle of the control that presses `key`.
    async function button(key) {
      const at = await page.evaluate((key) => {
        const element = document.querySelector(`#touch [data-key="${key}"]`);
        const box = element && element.getBoundingClientRect();
        return box && box.width ? { x: box.x + box.width / 2, y: box.y + box.height / 2 } : null;
      }, key);
      assert.ok(at, `no button for ${key} shows`);
      return at;
    }
    // The keys the controls pressed, as the game got them: those wanted,
    // and nothing more a moment later.
    async function expectKeys(wanted, label) {
      await page.waitForFunction((count) => window.varkoKeys.length >= count, { timeout: 10000 }, wanted.length)
        .catch(() => {});
      await sleep(100);
      assert.deepStrictEqual(await page.evaluate(() => window.varkoKeys.splice(0)), wanted, label);
    }
    async function listenKeys() {
      await page.evaluate(() => {
        window.varkoKeys = [];
        for (const type of ['keydown', 'keyup'])
          window.addEventListener(type, (event) => {
            if (!event.isTrusted && event.code !== 'F12') window.varkoKeys.push(`${type === 'keydown' ? '+' : '-'}${event.code}`);
          });
      });
    }
    const touchShown = () => page.evaluate(() => document.body.classList.contains('touch'));

    await step('the controls at phone and tablet sizes', async () => {
      for (const [width, height, name, sets] of [[390, 844, 'phone', 1], [844, 390, 'phone-sideways', 1],
        [360, 640, 'small-phone', 1], [640, 360, 'small-phone-sideways', 1], [1180, 820, 'tablet-sideways', 2],
        [820, 1180, 'tablet', 1]]) {
        await open(width, height, true);
        await fingerDown(1, { x: width / 2, y: 5 });
        await fingerUp(1);
        assert.ok(await touchShown(), `${name}: the controls show with a touch`);
        // A swipe and a pinch do nothing to the page.
        await fingerDown(1, { x: width / 2, y: height * 0.6 });
        await fingerDown(2, { x: width / 2 + 20, y: height * 0.7 });
        await fingerMove(1, { x: width / 2 - 60, y: height * 0.2 });
        await fingerMove(2, { x: width / 2 + 80, y: height * 0.95 });
        await fingerUp(1);
        await fingerUp(2);
        const layout = await page.evaluate(() => {
          const box = (element) => { const r = element.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
          const buttons = [...document.querySelectorAll('#touch button')].filter((b) => b.getBoundingClientRect().width > 0)
            .map((b) => Object.assign(box(b), { name: b.dataset.key || b.className }));
          return { buttons, canvas: box(document.getElementById('canvas')), scrollX, scrollY,
            scale: visualViewport.scale, scrollHeight: document.documentElement.scrollHeight,
            scrollWidth: document.documentElement.scrollWidth, pilot2: buttons.some((b) => b.name === 'fire2') };
        });
        if (keep) {
          fs.mkdirSync(keep, { recursive: true });
          await page.screenshot({ path: path.join(keep, `touch-${name}.png`) });
        }
        assert.deepStrictEqual([layout.scrollX, layout.scrollY, layout.scale], [0, 0, 1], `${name}: the page moved`);
        assert.ok(layout.scrollHeight <= height && layout.scrollWidth <= width, `${name}: the page is larger than the screen`);
        assert.strictEqual(layout.pilot2, sets === 2, `${name}: pilot 2's set`);
        assert.ok(layout.canvas.w >= width * 0.55 || layout.canvas.h >= height * 0.9, `${name}: the picture is small`);
        const overlap = (a, b) => a.x < b.x + b.w - 1 && b.x < a.x + a.w - 1 && a.y < b.y + b.h - 1 && b.y < a.y + a.h - 1;
        for (const [k, a] of layout.buttons.entries()) {
          assert.ok(a.x >= 0 && a.y >= 0 && a.x + a.w <= width && a.y + a.h <= height, `${name}: ${a.name} off the screen`);
          assert.ok(a.w >= 40 && a.h >= 26, `${name}: ${a.name} too small for a finger`);
          if (height > width) assert.ok(!overlap(a, layout.canvas), `${name}: ${a.name} on the picture`);
          for (const b of layout.buttons.slice(k + 1)) assert.ok(!overlap(a, b), `${name}: ${a.name} on ${b.name}`);
        }
      }
    });

    await step('fingers hold keys each on their own; a key or a pad puts the controls away', async () => {
      await open(1180, 820, true);
      await listenKeys();
      await fingerDown(1, { x: 5, y: 5 });
      await fingerUp(1);
      await fingerDown(1, await button('left'));
      await fingerDown(2, await button('fire'));
      await fingerDown(3, await button('fire2'));
      await expectKeys(['+ArrowLeft', '+End', '+Tab'], 'three fingers down');
      await fingerMove(1, await button('right'));  // slid over to the next button
      await fingerUp(2);
      await expectKeys(['-ArrowLeft', '+ArrowRight', '-End'], 'a finger slid on, another lifted');
      await fingerUp(1);
      await fingerUp(3);
      await expectKeys(['-ArrowRight', '-Tab'], 'the last fingers lifted');
      // Esc only when held: a slip never quits.
      await fingerDown(1, await button('escape'));
      await sleep(200);
      await fingerUp(1);
      await sleep(1200);
      await expectKeys([], 'Esc let go at once');
      // The player's own keyboard, then a pad.
      await page.keyboard.press('Shift');
      assert.ok(!(await touchShown()), 'the controls stayed with a key pressed');
      await fingerDown(1, { x: 5, y: 5 });
      await fingerUp(1);
      assert.ok(await touchShown(), 'the controls did not come back with a touch');
      await page.evaluate(() => window.varkoPads.connect(0));
      assert.ok(!(await touchShown()), 'the controls stayed with a pad');
    });

    // From the title into a battle of the mode on the menu's `row`.
    async function battle(control, row) {
      await until((shot) => shot.pixels.equals(title.pixels), 'the title', 40);
      await control.tap(1, 'enter');
      await until((shot) => rowCells(shot, 2, 1, 11).equals(menuText), 'the menu', 20);
      if (row === 2) {
        await control.tap(1, 'reverse');
        await until((shot) => rowCells(shot, 3, 20, 3).equals(secondRow), '"Head vs Head" marked', 10);
      }
      await control.tap(1, 'fire');
      await until((shot) => rowCells(shot, 13, 18, 7).equals(stageText), 'STAGE 1', 20);
      // The screen takes its key once it has been drawn whole.
      const fighting = (shot) => lifeBar(shot, 1) > 100 && lifeBar(shot, 2) > 100;
      for (let k = 0; k < 10; ++k) {
        await control.tap(1, 'fire');
        const shot = await until(fighting, 'the battle', 3).catch(() => null);
        if (shot) return shot;
      }
      throw new Error('the battle never came');
    }
    // The screens after a game, the title, the menu.
    async function backToTheMenu(control) {
      for (let k = 0; k < 30; ++k) {
        if (rowCells(await screenshot(), 2, 1, 11).equals(menuText)) return;
        await control.tap(1, 'enter');
        await sleep(1500);
      }
      throw new Error('the menu never came back');
    }
    // A game against the computer to its end: turning with the gun held
    // clears stage 1 and loses in stage 2; the brake (Page Down) goes on
    // between the screens; Enter leaves the name empty.
    async function againstTheComputer(control) {
      await battle(control, 1);
      await control.hold(1, 'right');
      await control.hold(1, 'fire');
      let asked = false;
      for (let k = 0; k < 150 && !asked; ++k) {
        await control.tap(1, 'brake');
        await sleep(700);
        asked = rowCells(await screenshot(), 17, 1, 21).equals(prompt);
      }
      await control.release(1, 'fire');
      await control.release(1, 'right');
      assert.ok(asked, 'the name was never asked for');
      await control.tap(1, 'enter');
      await backToTheMenu(control);
    }
    // Into a duel, pilot `shooter` circling with its gun held until its
    // shots take the other's life: a ring of shots finds the other plane
    // within seconds, where turning step by step took from 15 s to minutes.
    async function duel(control, shooter) {
      const target = 3 - shooter;
      let shot = await battle(control, 2);
      await control.hold(shooter, 'fire');
      await control.hold(shooter, 'left');
      let life = lifeBar(shot, target), hit = false;
      for (const end = Date.now() + 240000; Date.now() < end && !hit;) {
        await sleep(700);
        shot = await screenshot();
        hit = lifeBar(shot, target) < life;
        life = lifeBar(shot, target);
      }
      await control.release(shooter, 'left');
      await control.release(shooter, 'fire');
      assert.ok(hit, `pilot ${shooter}'s shots never hit`);
    }
    const ended = (seconds = 20) => page.waitForFunction(() =>
      /has ended/.test(document.getElementById('line').textContent), { timeout: seconds * 1000 });
    // A key that must be held for a second of the game's time, held until
    // the program ends: a busy machine's clock skips what it stalls, and
    // its second can take several of the wall's.
    async function holdUntilEnded(down, up) {
      await down();
      try {
        await ended(90);
      } finally {
        await up();
      }
    }

    // Touch: a finger for each key held, another for the taps.
    const touchControl = {
      keyOf: (pilot, action) => pilot === 2 && action !== 'enter' ? `${action}2` : action,
      finger: (pilot, action) => pilot * 10 + ['fire', 'right'].indexOf(action) + 2,
      async hold(pilot, action) { await fingerDown(this.finger(pilot, action), await button(this.keyOf(pilot, action))); },
      async release(pilot, action) { await fingerUp(this.finger(pilot, action)); },
      async tap(pilot, action, ms = 80) {
        await fingerDown(pilot * 10 + 1, await button(this.keyOf(pilot, action)));
        await sleep(ms);
        await fingerUp(pilot * 10 + 1);
      },
    };

    await step('a game on a phone played by touch to its end, and Esc held ends the program', async () => {
      await open(390, 844, true);
      await fingerDown(1, { x: 5, y: 5 });
      await fingerUp(1);
      await againstTheComputer(touchControl);
      const escape = await button('escape');
      await holdUntilEnded(() => fingerDown(1, escape), () => fingerUp(1));
      if (keep) await page.screenshot({ path: path.join(keep, 'touch-phone-the-end.png') });
    });

    await step("a duel on a tablet by touch: pilot 2's set flies pilot 2", async () => {
      await open(1180, 820, true);
      await fingerDown(1, { x: 5, y: 5 });
      await fingerUp(1);
      await duel(touchControl, 2);
      if (keep) await page.screenshot({ path: path.join(keep, 'touch-tablet-duel.png') });
    });

    await step('pads connected after the page loaded fly a duel; Back held is Esc', async () => {
      await open(960, 800, false);
      await page.click('#canvas');
      await sleep(500);
      await page.evaluate(() => window.varkoPads.connect(0));
      await sleep(300);
      await page.evaluate(() => window.varkoPads.connect(1));
      // The standard mapping: A fires, Start is Enter, the cross steers.
      const buttons = { fire: 0, brake: 1, back: 8, enter: 9, thrust: 12, reverse: 13, left: 14, right: 15 };
      const pad = (pilot, action, down) => page.evaluate((index, button, down) =>
        window.varkoPads.button(index, button, down), pilot - 1, buttons[action], down);
      const pads = {
        hold: (pilot, action) => pad(pilot, action, true),
        release: (pilot, action) => pad(pilot, action, false),
        async tap(pilot, action, ms = 80) {
          await pad(pilot, action, true);
          await sleep(ms);
          await pad(pilot, action, false);
        },
      };
      // The stick counts past 30 % of its travel: at 25 % the marker stays.
      const stickDown = async (value) => {
        await page.evaluate((value) => window.varkoPads.axis(0, 1, value), value);
        await sleep(400);
        await page.evaluate(() => window.varkoPads.axis(0, 1, 0));
      };
      const firstRow = rowCells(linux('menu.png'), 2, 20, 3);
      const way = {
        ...pads,
        async tap(pilot, action, ms) {
          if (action !== 'reverse') return pads.tap(pilot, action, ms);
          await stickDown(0.25);
          await sleep(600);
          assert.ok(rowCells(await screenshot(), 2, 20, 3).equals(firstRow), 'the marker moved inside the dead zone');
          await stickDown(0.6);
        },
      };
      // The second pad flies pilot 2, the shooter, until its shots hit.
      await duel(way, 2);
      // A short press of Back does nothing; held for a second it is Esc.
      await pads.tap(1, 'back', 300);
      await sleep(1500);
      assert.ok(lifeBar(await screenshot(), 1) > 20, 'a short press of Back left the battle');
      // Held for a second of the game's time, which a busy machine makes
      // longer: held on until the game has ended.
      await holdUntilEnded(() => pads.hold(1, 'back'), () => pads.release(1, 'back'));
    });

    await step('nothing said as an error in the console', async () => {
      assert.deepStrictEqual(complaints, []);
    });
  }
  await run.finish();
}

main().catch((error) => run.abandon(error));
