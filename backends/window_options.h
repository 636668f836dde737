#pragma once
// How the window shows the game: what the command line asks of it (app/
// reads it into AppOptions), and what the window adds before it opens (the
// place it was left in). One record, so that nothing is copied across.
#include <optional>

namespace varko {

// --filter: how the 320 by 200 screen becomes the 4:3 picture
// (backends/window/picture_scaler.h).
enum class ScaleFilter { kSharp, kNearest, kLinear };

// The window as it was left, its place on its monitor's desktop
// (backends/window/window_place.h).
struct WindowPlace {
  int display = 0;   // SDL's index, 0 the first monitor
  int x = 0, y = 0;  // from the monitor's top left
  int width = 0, height = 0;
  bool fullscreen = false;
  bool operator==(const WindowPlace&) const = default;
};

struct WindowOptions {
  bool fullscreen = false;                   // --fullscreen
  int scale = 0;                             // --scale N: a window of 320 * N by 240 * N; 0 fits the desktop
  ScaleFilter filter = ScaleFilter::kSharp;  // --filter
  bool vsync = true;  // present in step with the display where the driver can; off with --no-vsync
  bool grab = false;  // --grab: take the system's shortcuts in a window too
  bool calm = false;  // --calm: the palette's flashes shown as soft tints (flash_limiter.h)
  bool crt = false;   // --filter crt: the sharp filter with scanlines (crt_scanlines.h)
  // The graphics card scales the picture (gl_picture.h), where it can;
  // without the scanlines.
  bool gpu_picture = false;
  // The monitor asked for (--display N is N - 1 here, 0 the first) and the
  // place the window was left in.
  std::optional<int> display = std::nullopt;
  std::optional<WindowPlace> kept = std::nullopt;
};

}  // namespace varko
