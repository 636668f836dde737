#include "backends/window/page_picture.h"

#include <utility>

#include "backends/window/screen_texture.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// clang-format off
// The size of the element the canvas stands in, in device pixels; 0 when
// there is none.
EM_JS(int, varko_page_stage, (int* size), {
  var canvas = Module['canvas'];
  var stage = canvas && canvas.parentElement;
  if (!stage) return 0;
  var box = stage.getBoundingClientRect();
  var ratio = window.devicePixelRatio || 1;
  HEAP32[size >> 2] = Math.round(box.width * ratio);
  HEAP32[(size >> 2) + 1] = Math.round(box.height * ratio);
  return 1;
});

// The picture's `count` rows from `top` into the canvas, which holds width
// by height pixels and stands at x, y, w by h device pixels in its element.
// A canvas whose size was changed (by SDL's own resizing) takes all rows.
EM_JS(void, varko_page_show,
      (const void* rows, int width, int height, int x, int y, int w, int h, int top, int count, int smooth), {
  var canvas = Module['canvas'];
  if (canvas.width != width || canvas.height != height) {
    canvas.width = width;
    canvas.height = height;
    top = 0;
    count = height;
  }
  var ratio = window.devicePixelRatio || 1;
  var place = [x, y, w, h, ratio, smooth].join();
  if (canvas.varkoPlace != place) {
    canvas.varkoPlace = place;
    var style = canvas.style;
    style.position = 'absolute';
    style.left = x / ratio + 'px';
    style.top = y / ratio + 'px';
    style.width = w / ratio + 'px';
    style.height = h / ratio + 'px';
    style.imageRendering = smooth ? 'auto' : 'pixelated';
  }
  if (count <= 0) return;
  if (!canvas.varkoContext) canvas.varkoContext = canvas.getContext('2d', { alpha: false });
  var picture = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rows, width * height * 4), width, height);
  canvas.varkoContext.putImageData(picture, 0, 0, 0, top, width, count);
});
// clang-format on
#endif

namespace varko {

Palette red_first(const Palette& palette) {
  Palette swapped = palette;
  for (PaletteEntry& entry : swapped) std::swap(entry.r, entry.b);
  return swapped;
}

#ifdef __EMSCRIPTEN__

bool PagePicture::available() { return true; }

bool PagePicture::draw(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette) {
  int size[2] = {0, 0};
  if (!varko_page_stage(size) || size[0] <= 0 || size[1] <= 0) return false;
  output_ = SDL_Point{size[0], size[1]};
  rect_ = varko::picture_rect(size[0], size[1]);
  const Palette colours = red_first(palette);
  if (scaler_.filter() == ScaleFilter::kSharp) {
    SDL_Rect band{0, 0, 0, 0};
    if (!scaler_.make_sharp(rect_.w, rect_.h, pixels, colours, band)) band.h = 0;
    const SDL_Point made = scaler_.size();
    varko_page_show(scaler_.made().data(), made.x, made.y, rect_.x, rect_.y, rect_.w, rect_.h, band.y, band.h, 0);
    return true;
  }
  // Nearest and linear: the browser scales the screen itself.
  const std::array<uint32_t, 256> table = screen_colours(colours);
  plain_.resize(pixels.size());
  for (std::size_t k = 0; k < pixels.size(); ++k) plain_[k] = table[pixels[k]];
  varko_page_show(plain_.data(), kScreenWidth, kScreenHeight, rect_.x, rect_.y, rect_.w, rect_.h, 0, kScreenHeight,
                  scaler_.filter() == ScaleFilter::kLinear ? 1 : 0);
  return true;
}

#else

bool PagePicture::available() { return false; }

bool PagePicture::draw(const std::array<uint8_t, kScreenWidth * kScreenHeight>&, const Palette&) { return false; }

#endif

}  // namespace varko
