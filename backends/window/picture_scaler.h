#pragma once
// How the 320 by 200 screen becomes the 4:3 picture in the window. Rows are
// shown 1.2 times as tall as wide, which no whole scale gives: plain nearest
// scaling makes some rows a window pixel taller than others, and thin lines
// flicker between two widths as they move. The sharp filter scales in two
// stages: nearest up to the largest whole multiple that fits the picture,
// then linear to its exact size, so that every game pixel is the same size
// and only its edges are blended.
#include <SDL.h>

#include <optional>
#include <string>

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

  // Copies `screen` (320 by 200) into the renderer's picture rectangle.
  void draw(SDL_Renderer* renderer, SDL_Texture* screen);

 private:
  SDL_Texture* upscaled(SDL_Renderer* renderer, int multiple);

  ScaleFilter filter_ = ScaleFilter::kSharp;
  SDL_Texture* upscaled_ = nullptr;
  int upscaled_multiple_ = 0;
  bool targets_work_ = true;
};

}  // namespace varko
