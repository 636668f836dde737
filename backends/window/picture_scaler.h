#pragma once
// How the 320 by 200 screen becomes the 4:3 picture in the window. Rows are
// shown 1.2 times as tall as wide, which no whole scale gives: plain nearest
// scaling makes some rows a window pixel taller than others, and thin lines
// flicker between two widths as they move. The sharp filter scales in two
// stages: nearest up to the largest whole multiple that fits the picture,
// then linear to its exact size, so that every game pixel is the same size
// and only its edges are blended. Both stages are done here, into a texture
// of the picture's own size that the renderer copies as it is: a renderer
// that rasterizes in software (no GPU) pays dearly for every filtered
// copy, and most of the picture's rows are plain copies of a game row. A
// side that is the whole multiple needs no blend at all (the width at a
// whole --scale): there the texture keeps the game's 320 columns (or 200
// rows) and the renderer's plain nearest copy repeats them, which costs it
// no more than the copy of a texture the picture's size, and sends and
// makes a third as much.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/window_options.h"
#include "platform/screen.h"

namespace varko {

// The largest 4:3 rectangle an output of w by h holds, centred, black bars on
// the other sides.
SDL_Rect picture_rect(int w, int h);
// The whole multiple of 320 by 200 that the sharp filter scales to first.
int sharp_multiple(const SDL_Rect& picture);
// The texture the sharp filter draws a picture of width by height into: the
// game's own width (or height) where the picture's is the whole multiple,
// which the renderer's plain copy then repeats; the picture's elsewhere.
SDL_Point sharp_texture_size(int width, int height);

class PictureScaler {
 public:
  // One picture line from two game lines (or columns), the second weighed
  // 0..256.
  struct Tap {
    uint16_t first, second, weight;
  };

  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  void set_filter(ScaleFilter filter) { filter_ = filter; }
  ScaleFilter filter() const { return filter_; }
  // --filter crt: the sharp filter with scanlines and their glow
  // (crt_scanlines.h) wherever the picture is large enough for them.
  void set_scanlines(bool on) { scanlines_ = on; }
  bool scanlines() const { return scanlines_; }

  // Lets go of the texture: before its renderer goes.
  void release();
  // The texture's content is gone (a renderer's reset): made again whole.
  void forget() { made_ = false; }
  // Draws the screen into the renderer's picture rectangle; false when no
  // texture could be made.
  bool draw(SDL_Renderer* renderer, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
            const Palette& palette);
  // The sharp filter's picture of width by height made in memory only, for
  // whoever shows it without a renderer (the page): what the texture would
  // hold, size() big, of which the rows in `band` were made again; false
  // when nothing changed.
  bool make_sharp(int width, int height, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                  const Palette& palette, SDL_Rect& band);
  const std::vector<uint32_t>& made() const { return picture_; }
  SDL_Point size() const { return SDL_Point{width_, height_}; }

 private:
  SDL_Texture* texture(SDL_Renderer* renderer, int width, int height);
  // For the sharp filter: where each texture column and row takes its
  // colour from, for a picture of width by height (the texture's size set).
  void plan(int width, int height);
  // With `crt_multiple` (the picture's whole scale), scanlines too; the
  // rows made again in `band`, none (false) when nothing changed.
  bool draw_sharp(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette,
                  int crt_multiple, SDL_Rect& band);

  ScaleFilter filter_ = ScaleFilter::kSharp;
  bool scanlines_ = false;
  bool planned_crt_ = false;
  bool crt_refusal_said_ = false;
  SDL_Texture* texture_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int width_ = 0, height_ = 0;         // the texture's
  int planned_w_ = 0, planned_h_ = 0;  // the picture's, for the sharp filter
  std::vector<Tap> columns_, rows_;
  std::vector<uint32_t> widened_;  // each game row at the picture's width
  std::vector<uint32_t> picture_;  // what the texture holds
  // The screen the picture was made from: only game rows that changed since
  // are made and sent again (a battle frame changes few).
  std::array<uint8_t, kScreenWidth * kScreenHeight> made_pixels_{};
  Palette made_palette_{};
  bool made_ = false;
};

// Where each of `size` picture lines (columns or rows) takes its colour
// from, out of `count` game lines, by `filter`: the sharp one scales by
// `multiple` first, nearest takes the line each picture line's middle falls
// on, linear blends the two nearest.
std::vector<PictureScaler::Tap> picture_taps(ScaleFilter filter, int count, int multiple, int size);

}  // namespace varko
