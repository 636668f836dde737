// What the page tests read in pictures: the palette indices (and palette)
// of the 8-bit PNGs the game's F12 hands over, the colours of chromium's
// own screenshots, the cells of a row of the game's text, the length of a
// pilot's life bar, and the window's sharp filter made from a screenshot.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// Any 8-bit PNG without interlacing: its rows unfiltered, `channels` bytes a
// pixel; the palette as [r, g, b] when it has one.
function readPng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), 'a PNG');
  let at = 8, width = 0, height = 0, depth = 0, type = 0, palette = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') [width, height, depth, type] = [body.readUInt32BE(0), body.readUInt32BE(4), body[8], body[9]];
    if (kind === 'PLTE') palette = Array.from({ length: length / 3 }, (_, k) => [body[3 * k], body[3 * k + 1], body[3 * k + 2]]);
    if (kind === 'IDAT') data.push(body);
    at += 12 + length;
  }
  assert.strictEqual(depth, 8, '8 bits a channel');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + predicted) & 0xff;
    }
  }
  return { width, height, type, channels, pixels, palette };
}

// The game's own picture: one palette index a pixel.
function decodePng(bytes) {
  const png = readPng(bytes);
  assert.strictEqual(png.type, 3, 'an indexed picture, 8 bits a pixel');
  return png;
}

// A screenshot's colours, 0xRRGGBB a pixel.
function decodeColours(bytes) {
  const png = readPng(bytes);
  assert.ok(png.type === 2 || png.type === 6, 'a picture in colours');
  const colours = new Uint32Array(png.width * png.height);
  for (let k = 0; k < colours.length; ++k) {
    const at = k * png.channels;
    colours[k] = (png.pixels[at] << 16) | (png.pixels[at + 1] << 8) | png.pixels[at + 2];
  }
  return { width: png.width, height: png.height, colours };
}

// The cells of a text row of the game's 8 by 8 grid, as palette indices.
function rowCells(picture, row, column, count) {
  const cells = [];
  for (let y = row * 8 - 8; y < row * 8; ++y)
    cells.push(picture.pixels.subarray(y * picture.width + column * 8 - 8, y * picture.width + (column + count - 1) * 8));
  return Buffer.concat(cells);
}

// A pilot's life bar in a battle: pilot 1's along the bottom line, pilot
// 2's along the top, each in its plane's colour.
function lifeBar(picture, pilot) {
  const [y, colour] = pilot === 1 ? [picture.height - 1, 15] : [0, 33];
  let length = 0;
  for (let x = 0; x < picture.width; ++x) length += picture.pixels[y * picture.width + x] === colour ? 1 : 0;
  return length;
}

// The window's sharp filter, from the game's indexed picture to `width` by
// `height` colours: each game pixel made the largest whole multiple that
// fits, then blended linearly to the exact size, columns first, in 256ths.
function sharpPicture(game, width, height) {
  const multiple = Math.max(1, Math.min(Math.floor(width / game.width), Math.floor(height / game.height)));
  const taps = (count, size) => Array.from({ length: size }, (_, k) => {
    const last = count * multiple - 1;
    const at = Math.min(Math.max((k + 0.5) * count * multiple / size - 0.5, 0), last);
    const below = Math.floor(at), above = Math.min(below + 1, last);
    return [Math.floor(below / multiple), Math.floor(above / multiple), Math.round((at - below) * 256)];
  });
  const blend = (a, b, weight) => {
    let out = 0;
    for (const shift of [16, 8, 0])
      out |= ((((a >> shift) & 255) * (256 - weight) + ((b >> shift) & 255) * weight) >> 8) << shift;
    return out;
  };
  const colour = game.palette.map(([r, g, b]) => (r << 16) | (g << 8) | b);
  const columns = taps(game.width, width), rows = taps(game.height, height);
  const widened = new Uint32Array(width * game.height);
  for (let y = 0; y < game.height; ++y) {
    for (let x = 0; x < width; ++x) {
      const [first, second, weight] = columns[x];
      widened[y * width + x] = blend(colour[game.pixels[y * game.width + first]],
        colour[game.pixels[y * game.width + second]], weight);
    }
  }
  const colours = new Uint32Array(width * height);
  for (let y = 0; y < height; ++y) {
    const [first, second, weight] = rows[y];
    for (let x = 0; x < width; ++x) colours[y * width + x] = blend(widened[first * width + x], widened[second * width + x], weight);
  }
  return { width, height, colours };
}

// Two indexed pictures alike, pixel for pixel; with VARKO_WEB_KEEP set,
// pictures that differ are kept in that folder.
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

module.exports = { readPng, decodePng, decodeColours, rowCells, lifeBar, sharpPicture, samePicture };
