#pragma once
// Where the window opens: on the monitor --display names, else where it was
// when the game last ended (its monitor, place, size and fullscreen, kept in
// the user folder), brought back on screen when that monitor is gone or the
// desktop has shrunk. The game itself knows nothing of it.
#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "backends/window_options.h"

namespace varko {

// The file's text, and the place a text gives (nothing for one that is not
// whole).
std::string window_place_text(const WindowPlace& place);
std::optional<WindowPlace> window_place_from_text(const std::string& text);

// The file in the user folder; reading one that is not there, or not one of
// ours, gives nothing.
std::string window_place_file(const std::string& user_folder);
std::optional<WindowPlace> read_window_place(const std::string& path);
// Through the one writer: whole, or not at all (and said why on stderr).
bool write_window_place(const std::string& path, const WindowPlace& place);

// A monitor: its whole area and the part the desktop leaves to windows, in
// the desktop's coordinates.
struct Monitor {
  SDL_Rect bounds{};
  SDL_Rect usable{};
};
// The machine's monitors as SDL sees them.
std::vector<Monitor> monitors_now();

// Where to open: `asked` is --display's monitor (0 the first, none when not
// given), `size` the window's size without a kept one (--scale's, or what
// fits), `scale_given` whether --scale asked for that size, `fullscreen`
// whether --fullscreen did. The result is in the desktop's coordinates: x
// and y of the window, its size, its monitor and fullscreen.
struct Opening {
  int display = 0;
  SDL_Rect rect{};
  bool fullscreen = false;
  bool centred = true;  // no place of its own: in the middle of its monitor
};
Opening place_window(const std::optional<WindowPlace>& kept, std::optional<int> asked, SDL_Point size, bool scale_given,
                     bool fullscreen, const std::vector<Monitor>& monitors);

// Follows the window as it moves and is resized in a window (not
// fullscreen), so that the place kept at the end is the windowed one even
// when the game ends in fullscreen.
class WindowPlaceKeeper {
 public:
  explicit WindowPlaceKeeper(SDL_Window* window);
  ~WindowPlaceKeeper();
  WindowPlaceKeeper(const WindowPlaceKeeper&) = delete;
  WindowPlaceKeeper& operator=(const WindowPlaceKeeper&) = delete;
  // The place to keep: the last windowed one, on the monitor the window is on.
  WindowPlace place() const;

 private:
  static int watch(void* self, SDL_Event* event);
  void note();
  SDL_Window* window_;
  WindowPlace windowed_{};
};

}  // namespace varko
