#pragma once
// The game's picture in the browser's page, drawn without a renderer. A
// WebGL canvas the picture's size costs a browser drawing in software (as
// many do, without a graphics card to use) several times what the page's
// bare canvas does at every frame, whatever it draws; a 2D canvas costs it
// little more than that. So the sharp filter's rows are made here, as the
// window's texture holds them (the game's 320 columns where the picture's
// width is their whole multiple), and only the rows that changed go to a 2D
// canvas of that size, which the browser stretches by the whole multiple,
// pixel by pixel, as the renderer's copy does in the window. The canvas is
// placed on whole device pixels, the picture's 4:3 in the middle of the
// element it stands in.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <vector>

#include "backends/window/picture_scaler.h"
#include "platform/screen.h"

namespace varko {

class PagePicture {
 public:
  void set_filter(ScaleFilter filter) { scaler_.set_filter(filter); }
  void set_scanlines(bool on) { scaler_.set_scanlines(on); }
  // False where there is no page (the desktop).
  static bool available();
  // Shows the screen; false when the page has no canvas.
  bool draw(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette);
  // The picture as the page last showed it, in the stage's device pixels.
  SDL_Rect picture_rect() const { return rect_; }
  SDL_Point output_size() const { return output_; }

 private:
  PictureScaler scaler_;
  std::vector<uint32_t> plain_;  // the nearest and linear filters': the screen as it is
  SDL_Rect rect_{0, 0, 320, 240};
  SDL_Point output_{320, 240};
};

// The palette with red and blue changed over: the colours the scaler makes
// from it are then in the byte order of the canvas's pixels (red first).
Palette red_first(const Palette& palette);

}  // namespace varko
