#pragma once
// The picture scaled by the graphics card: each present sends only the
// game's 320 by 200 palette indices and its 256 colours, and a shader
// makes every pixel of the picture from them. The picture scaler's own
// taps (picture_scaler.h) say where each picture column and row takes its
// colour from, and the shader blends with the scaler's integer sums, so the
// picture is the scaler's to the pixel; only the work moves. In a page the
// scaler's picture, a texture as large as the picture on screen, went to
// the card at every present and cost the browser far more than the game.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/window/picture_scaler.h"
#include "platform/screen.h"

namespace varko {

class GlPicture {
 public:
  GlPicture();
  ~GlPicture();
  GlPicture(const GlPicture&) = delete;
  GlPicture& operator=(const GlPicture&) = delete;

  // Makes an OpenGL ES 2 context for `window` (made with SDL_WINDOW_OPENGL
  // after gl_picture_attributes) and the shader; false with the reason.
  // `vsync` asks for presents in step with the display.
  bool start(SDL_Window* window, bool vsync, std::string& problem);
  // True when presents wait for the display's refresh.
  bool vsync() const { return vsync_; }
  void set_filter(ScaleFilter filter);

  // The drawable's size, in its pixels.
  SDL_Point output_size() const;
  // Draws the screen into the drawable's picture rectangle, black around it.
  void draw(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette);
  void present();
  // What the last draw left, as ARGB rows from the top.
  bool read(std::vector<uint32_t>& pixels, int& width, int& height);

 private:
  struct Functions;
  void release();
  void plan(const SDL_Rect& picture);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  std::unique_ptr<Functions> gl_;
  ScaleFilter filter_ = ScaleFilter::kSharp;
  bool vsync_ = false;
  unsigned program_ = 0, quad_ = 0;
  unsigned screen_ = 0, palette_ = 0, columns_ = 0, rows_ = 0;  // textures
  int size_uniform_ = -1, origin_uniform_ = -1;
  SDL_Rect planned_{0, 0, 0, 0};
  ScaleFilter planned_filter_ = ScaleFilter::kSharp;
  // What the card holds: sent again only when the game changed it.
  std::array<uint8_t, kScreenWidth * kScreenHeight> sent_pixels_{};
  Palette sent_palette_{};
  bool sent_ = false;
};

// The context GlPicture asks for: set before the window is made.
void gl_picture_attributes();

}  // namespace varko
