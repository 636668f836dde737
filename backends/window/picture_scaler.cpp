/*
 * Scales the game's screen of palette indices to a centred 4:3 picture. For the sharp filter, plan
 * works out which game lines each picture line samples, draw_sharp remakes only the rows that
 * changed, and draw uploads that band to a texture and copies it to the renderer; make_sharp does
 * the same work without a renderer and leaves the pixels to its caller. The other filters upload
 * the plain screen and let the renderer stretch it. The made size, the plan and the last pixels
 * are kept between frames, and release forgets the plan.
 */
#include "backends/window/picture_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "backends/window/crt_scanlines.h"
#include "backends/window/screen_texture.h"
#include "platform/screen.h"

namespace varko {

namespace {

// 320 by 240 square pixels' worth.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

}  // namespace

SDL_Rect picture_rect(int w, int h) {
  int width = w, height = h;
  if (static_cast<long>(w) * kPictureHeight > static_cast<long>(h) * kPictureWidth) {
    // A window wider than 4:3 keeps its full height: 1920 by 1080 gives a width of 1080 * 320 /
    // 240 = 1440, with 240 left over on each side.
    width = h * kPictureWidth / kPictureHeight;
  } else {
    height = w * kPictureHeight / kPictureWidth;
  }
  return SDL_Rect{(w - width) / 2, (h - height) / 2, width, height};
}

int sharp_multiple(const SDL_Rect& picture) {
  return std::max(1, std::min(picture.w / kScreenWidth, picture.h / kScreenHeight));
}

PictureScaler::~PictureScaler() { release(); }

// Clears the plan and the made flag too, since a new texture holds nothing of the picture yet. SDL
// frees a renderer's textures when the renderer is destroyed, so this has to run before that.
void PictureScaler::release() {
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  renderer_ = nullptr;
  width_ = height_ = 0;
  planned_w_ = planned_h_ = 0;
  made_ = false;
}

// Keeps one texture and replaces it only when the renderer or the size changes; null when SDL
// cannot make it.
SDL_Texture* PictureScaler::texture(SDL_Renderer* renderer, int width, int height) {
  if (texture_ && renderer_ == renderer && width_ == width && height_ == height) return texture_;
  release();
  texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture_) return nullptr;
  renderer_ = renderer;
  width_ = width;
  height_ = height;
  return texture_;
}

namespace {

// Linear scaling of `count` game lines, each first made `multiple` lines
// (nearest), to `size` picture lines: where each picture line samples.
std::vector<PictureScaler::Tap> taps(int count, int multiple, int size) {
  std::vector<PictureScaler::Tap> out(static_cast<std::size_t>(size));
  const double step = static_cast<double>(count * multiple) / size;
  for (int k = 0; k < size; ++k) {
    const double at = std::clamp((k + 0.5) * step - 0.5, 0.0, static_cast<double>(count * multiple - 1));
    const int below = static_cast<int>(at);
    const int above = std::min(below + 1, count * multiple - 1);
    const int weight = static_cast<int>(std::lround((at - below) * 256));
    out[static_cast<std::size_t>(k)] = {static_cast<uint16_t>(below / multiple),
                                        static_cast<uint16_t>(above / multiple), static_cast<uint16_t>(weight)};
  }
  return out;
}

// Red and blue share one multiplication and green has its own, so each channel has 8 free bits
// above it. The weights add up to 256, so nothing spills over, and a weight of 256, which rounding
// in taps can give, yields b's colour exactly.
uint32_t blend(uint32_t a, uint32_t b, uint32_t weight) {
  if (weight == 0 || a == b) return a;
  const uint32_t keep = 256 - weight;
  const uint32_t rb = (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8) & 0xFF00FFu;
  const uint32_t g = (((a & 0x00FF00u) * keep + (b & 0x00FF00u) * weight) >> 8) & 0x00FF00u;
  return 0xFF000000u | rb | g;
}

}  // namespace

std::vector<PictureScaler::Tap> picture_taps(ScaleFilter filter, int count, int multiple, int size) {
  switch (filter) {
    case ScaleFilter::kSharp: return taps(count, multiple, size);
    case ScaleFilter::kLinear: return taps(count, 1, size);
    case ScaleFilter::kNearest: break;
  }
  std::vector<PictureScaler::Tap> out(static_cast<std::size_t>(size));
  for (int k = 0; k < size; ++k) {
    const auto line = static_cast<uint16_t>(std::min(count - 1, static_cast<int>((k + 0.5) * count / size)));
    out[static_cast<std::size_t>(k)] = {line, line, 0};
  }
  return out;
}

// For 200 game rows a picture of 1280 by 960 has multiple 4: 320 * 4 is exactly its width, so 320
// columns suffice, while 200 * 4 is not 960 and all 960 rows are made.
SDL_Point sharp_texture_size(int width, int height) {
  const int multiple = sharp_multiple(SDL_Rect{0, 0, width, height});
  return SDL_Point{width == kScreenWidth * multiple ? kScreenWidth : width,
                   height == kScreenHeight * multiple ? kScreenHeight : height};
}

// width_ and height_ must already hold the size of the made pixels; width and height are those of
// the picture as shown.
void PictureScaler::plan(int width, int height) {
  const int multiple = sharp_multiple(SDL_Rect{0, 0, width, height});
  // A side that is the whole multiple itself needs no blend: the renderer
  // repeats each game pixel there, from a texture that much smaller.
  columns_ = width_ == kScreenWidth ? taps(kScreenWidth, 1, kScreenWidth) : taps(kScreenWidth, multiple, width);
  rows_ = height_ == kScreenHeight ? taps(kScreenHeight, 1, kScreenHeight) : taps(kScreenHeight, multiple, height);
  planned_w_ = width;
  planned_h_ = height;
  widened_.assign(static_cast<std::size_t>(width_) * kScreenHeight, 0);
  picture_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
  made_ = false;
}

// Works in two passes: the changed game rows are coloured and widened into widened_, then the
// picture rows that sample them are blended from there into picture_. Returns false, with band
// untouched, when there is nothing new to show.
bool PictureScaler::draw_sharp(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette,
                               int crt_multiple, SDL_Rect& band) {
  // The game rows that changed: all of them with the palette.
  int top = 0, bottom = kScreenHeight - 1;
  if (made_ && palette == made_palette_) {
    const auto row_changed = [&](int y) {
      const std::size_t at = static_cast<std::size_t>(y) * kScreenWidth;
      return std::memcmp(pixels.data() + at, made_pixels_.data() + at, kScreenWidth) != 0;
    };
    while (top < kScreenHeight && !row_changed(top)) ++top;
    // Past this point some row differs, so the search from below needs no bound of its own.
    if (top == kScreenHeight) return false;
    while (!row_changed(bottom)) --bottom;
  }
  made_pixels_ = pixels;
  made_palette_ = palette;
  made_ = true;

  const std::array<uint32_t, 256> colours = screen_colours(palette);
  const auto w = static_cast<std::size_t>(width_);
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
    uint32_t* row = widened_.data() + static_cast<std::size_t>(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
      const Tap& tap = columns_[x];
      row[x] = blend(colours[source[tap.first]], colours[source[tap.second]], tap.weight);
    }
  }
  // The picture rows that take from those game rows: each one of them, or
  // a blend of two at an edge.
  int first_row = -1, last_row = -1;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
    const Tap& tap = rows_[y];
    // Taps rise with y, so the rows that pass form one unbroken band.
    if (tap.second < top || tap.first > bottom) continue;
    if (first_row < 0) first_row = static_cast<int>(y);
    last_row = static_cast<int>(y);
    uint32_t* out = picture_.data() + y * w;
    const uint32_t* first = widened_.data() + tap.first * w;
    if (tap.weight == 0 || tap.first == tap.second) {
      std::memcpy(out, first, w * sizeof(uint32_t));
      continue;
    }
    const uint32_t* second = widened_.data() + tap.second * w;
    for (std::size_t x = 0; x < w; ++x) out[x] = blend(first[x], second[x], tap.weight);
  }
  if (first_row < 0) return false;
  // A gap row takes from the line below it too (its second tap), so it is
  // among the rows made again when either line changes.
  if (crt_multiple > 0) {
    // All rows in this band have just been made afresh, so none is darkened twice.
    for (int y = first_row; y <= last_row; ++y) {
      int line = 0;
      if (!crt_gap_row(y, height_, crt_multiple, line)) continue;
      const uint32_t* below =
          line + 1 < kScreenHeight ? widened_.data() + static_cast<std::size_t>(line + 1) * w : nullptr;
      darken_gap_row(picture_.data() + static_cast<std::size_t>(y) * w, below, w);
    }
  }
  band = SDL_Rect{0, first_row, width_, last_row - first_row + 1};
  return true;
}

bool PictureScaler::make_sharp(int width, int height, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                               const Palette& palette, SDL_Rect& band) {
  const int multiple = sharp_multiple(SDL_Rect{0, 0, width, height});
  const bool crt = scanlines_ && multiple >= kLeastCrtMultiple;
  SDL_Point size = sharp_texture_size(width, height);
  if (crt) size.y = height;
  // Switching the scanlines can leave the size as it was, so the flag is compared as well;
  // planning again makes every row anew.
  if (planned_w_ != width || planned_h_ != height || width_ != size.x || height_ != size.y || planned_crt_ != crt) {
    width_ = size.x;
    height_ = size.y;
    plan(width, height);
    planned_crt_ = crt;
  }
  return draw_sharp(pixels, palette, crt ? multiple : 0, band);
}

bool PictureScaler::draw(SDL_Renderer* renderer, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                         const Palette& palette) {
  int w = kPictureWidth, h = kPictureHeight;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  const SDL_Rect rect = picture_rect(w, h);
  if (filter_ == ScaleFilter::kSharp) {
    const int multiple = sharp_multiple(rect);
    const bool crt = scanlines_ && multiple >= kLeastCrtMultiple;
    if (scanlines_ && !crt && !crt_refusal_said_) {
      std::fprintf(stderr,
                   "varko: the CRT look needs the picture at %d times the game's size or more (it is %d times); "
                   "the sharp filter shows it\n",
                   kLeastCrtMultiple, multiple);
    }
    // Cleared once the look is possible or switched off, so the message comes once per refusal and
    // not at every frame.
    crt_refusal_said_ = scanlines_ && !crt;
    SDL_Point size = sharp_texture_size(rect.w, rect.h);
    if (crt) size.y = rect.h;  // every row its own, for the gaps between lines
    const bool planned = planned_w_ == rect.w && planned_h_ == rect.h && width_ == size.x && height_ == size.y &&
                         texture_ && planned_crt_ == crt;
    SDL_Texture* picture = texture(renderer, size.x, size.y);
    if (picture) {
      if (!planned) plan(rect.w, rect.h);
      planned_crt_ = crt;
      SDL_Rect band{};
      // Only the changed band is uploaded; when nothing changed the texture still holds the
      // picture and is just copied again.
      if (draw_sharp(pixels, palette, crt ? multiple : 0, band))
        SDL_UpdateTexture(picture, &band, picture_.data() + static_cast<std::size_t>(band.y) * width_,
                          static_cast<int>(static_cast<std::size_t>(width_) * sizeof(uint32_t)));
      SDL_SetTextureScaleMode(picture, SDL_ScaleModeNearest);
      SDL_RenderCopy(renderer, picture, nullptr, &rect);
      return true;
    }
    // A renderer that cannot hold a texture that large shows plain pixels.
  }
  // The texture slot is shared with the sharp filter, so a change of size here drops the sharp
  // texture and its plan.
  SDL_Texture* screen = texture(renderer, kScreenWidth, kScreenHeight);
  if (!screen) return false;
  upload_screen(screen, pixels, palette);
  SDL_SetTextureScaleMode(screen, filter_ == ScaleFilter::kLinear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  SDL_RenderCopy(renderer, screen, nullptr, &rect);
  return true;
}

}  // namespace varko
