// The page's picture as chromium shows it is the window's sharp filter of
// the game's screen, pixel for pixel, at the sizes the page takes on a
// desktop, a laptop, a phone and a tablet: the game's F12 gives its own
// 320 by 200 picture and palette, from which the filter is made at the size
// the canvas stands at; chromium's screenshot of the page is held to it.
// The canvas stands on whole device pixels, the 4:3 picture in the middle of
// its stage. With VARKO_WEB_KEEP set, the screenshots are kept there.
//   node sharp.js WEB_BUILD LINUX_BUILD
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { Harness, sleep } = require('./harness');
const { decodePng, decodeColours, sharpPicture } = require('./pictures');

const [webBuild, linuxBuild] = process.argv.slice(2).map((folder) => path.resolve(folder));
const run = new Harness('sharp', webBuild, linuxBuild);
const keep = process.env.VARKO_WEB_KEEP;
// The title once it has settled: it stands still from then on.
const title = run.headless('title', 'seed 43200\nwait 8000\nshot title.png\n')('title.png');

async function main() {
  const { address } = await run.serve();
  const browser = await run.launch();
  const page = await browser.newPage();
  run.listen(page, 'the page');
  const cdp = await page.createCDPSession();
  await run.keepDownloads();
  // F12 as the touch controls press keys: a key of the keyboard would put them away.
  const screenshot = async () => {
    await page.evaluate(() => {
      for (const type of ['keydown', 'keyup']) {
        const event = new KeyboardEvent(type, { key: 'F12', code: 'F12', bubbles: true, cancelable: true });
        Object.defineProperty(event, 'keyCode', { get: () => 123 });
        window.dispatchEvent(event);
      }
    });
    return run.download();
  };

  // Width, height, a touch screen: the page tests' window, the benchmark's,
  // a laptop's, another, each picture's width no whole multiple of the
  // game's (the page's scroll bar takes some); pads held sideways whose
  // picture is 4 and 3 times the game's width, which the browser stretches;
  // phones upright and sideways, a tablet.
  const sizes = [[960, 800, false], [1280, 1024, false], [1366, 768, false], [1000, 700, false],
    [1280, 1000, true], [960, 720, true], [390, 844, true], [844, 390, true], [820, 1180, true]];
  await run.step('the picture is the sharp filter of the game\'s screen at every size', async () => {
    for (const [width, height, touch] of sizes) {
      const label = `${width}x${height}`;
      await page.goto('about:blank');
      await page.setViewport({ width, height, hasTouch: touch, isMobile: touch, deviceScaleFactor: 1 });
      await page.goto(`${address}index.html#seed=43200`);
      await page.waitForFunction(() => window.Module && window.Module.calledRun && window.JSEvents &&
        JSEvents.eventHandlers.some((handler) => handler.eventTypeString === 'keydown'), { timeout: 60000 });
      if (touch) {
        // A touch shows the controls, and the picture takes the room they leave.
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 5, y: 5 }] });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      } else {
        await page.click('#canvas');
      }
      // The title settles after 8 s of the page's clock, which a busy machine keeps behind the wall.
      await sleep(6000);
      let game = null;
      for (const end = Date.now() + 40000; !game;) {
        const shot = await screenshot();
        if (shot.equals(title)) game = decodePng(shot);
        else if (Date.now() > end) throw new Error(`${label}: the title never settled`);
        else await sleep(400);
      }
      // The picture as the browser shows it, the controls put away.
      const place = await page.evaluate(() => {
        document.getElementById('touch')?.style.setProperty('visibility', 'hidden');
        const stage = document.getElementById('stage').getBoundingClientRect();
        const box = document.getElementById('canvas').getBoundingClientRect();
        return { x: box.x, y: box.y, w: box.width, h: box.height, stageW: Math.round(stage.width), stageH: Math.round(stage.height) };
      });
      const shown = decodeColours(await page.screenshot({ type: 'png', captureBeyondViewport: false }));
      if (keep) {
        fs.mkdirSync(keep, { recursive: true });
        fs.writeFileSync(path.join(keep, `sharp-${label}.png`), await page.screenshot({ type: 'png' }));
      }
      // The 4:3 picture the stage holds, in its middle, on whole pixels.
      const w = Math.min(place.stageW, Math.floor(place.stageH * 4 / 3));
      const h = Math.min(place.stageH, Math.floor(place.stageW * 3 / 4));
      assert.deepStrictEqual([place.x, place.y, place.w, place.h],
        [Math.floor((place.stageW - w) / 2), Math.floor((place.stageH - h) / 2), w, h], `${label}: the canvas's place`);
      const want = sharpPicture(game, w, h);
      let differ = 0, first = null;
      for (let y = 0; y < h; ++y) {
        for (let x = 0; x < w; ++x) {
          const got = shown.colours[(place.y + y) * shown.width + place.x + x], wanted = want.colours[y * w + x];
          if (got !== wanted) {
            ++differ;
            first = first || `(${x}, ${y}) is ${got.toString(16)}, not ${wanted.toString(16)}`;
          }
        }
      }
      assert.strictEqual(differ, 0, `${label}: ${differ} of ${w * h} pixels differ from the sharp filter's, first ${first}`);
    }
  });

  await run.step('nothing said as an error in the console', async () => {
    assert.deepStrictEqual(run.complaints, []);
  });
  await run.finish();
}

main().catch((error) => run.abandon(error));
