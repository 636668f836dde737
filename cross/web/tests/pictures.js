// What the page tests read in the game's pictures: the palette indices of
// the 8-bit PNGs its F12 hands over, the cells of a row of its text, the
// length of a pilot's life bar.
'use strict';
const assert = require('assert');
const zlib = require('zlib');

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

module.exports = { decodePng, rowCells, lifeBar };
