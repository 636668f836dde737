#pragma once
// How the 320 by 200 screen becomes the 4:3 picture in the window. Rows are
// shown 1.2 times as tall as wide, which no whole scale gives: plain nearest
// scaling makes some rows a window pixel taller than others, and thin lines
// flicker between two widths as they move. The sharp filter scales in two
// stages: nearest up to the largest whole multiple that fits the picture,
// then linear to its exact size, so that every game pixel is the same size
// and only its edges are blended. The whole multiple is made while the
// screen goes into its texture, so that the renderer scales once, as for
// the other filters: a software renderer pays for every scaled copy.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace varko {

enum class ScaleFilter { kSharp, kNearest, kLinear };

// "sharp", "nearest" or "linear".
std::optional<ScaleFilter> scale_filter_named(const std::string& name);

// The largest 4:3 rectangle an output of w by h holds, centred, black bars on
// the other sides.
SDL_Rect picture_rect(int w, int h);
// The whole multiple of 320 by 200 that the sharp filter scales to first.
int sharp_multiple(const SDL_Rect& picture);

class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  void set_filter(ScaleFilter filter) { filter_ = filter; }
  ScaleFilter filter() const { return filter_; }

  // Lets go of the texture: before its renderer goes.
  void release();
  // Draws the screen into the renderer's picture rectangle; false when no
  // texture could be made.
  bool draw(SDL_Renderer* renderer, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
            const Palette& palette);

 private:
  SDL_Texture* texture(SDL_Renderer* renderer, int multiple);

  ScaleFilter filter_ = ScaleFilter::kSharp;
  SDL_Texture* texture_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int multiple_ = 0;
};

}  // namespace varko
