#pragma once
// The host of the window: the virtual clock held to the wall clock, the
// screen shown in its 4:3 shape, the keyboard as set-1 scan bytes.
#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backends/window/gamepads.h"
#include "backends/window/key_router.h"
#include "backends/window/live_timeline.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/pilot_signals.h"
#include "platform/screen.h"

namespace varko {

class XmpSoundKit;

struct WindowOptions {
  bool fullscreen = false;
  int scale = 0;  // window of 320 * scale by 240 * scale; 0 fits the desktop
};

class WindowHost : public Host {
 public:
  WindowHost() = default;
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window; false with the reason when it cannot. SDL's video must
  // be up.
  bool open(const WindowOptions& options, std::string& problem);
  void attach(Screen& screen, KeyboardState& keys);
  // The kit holds still while the window has lost focus.
  void set_sound(XmpSoundKit* kit) { kit_ = kit; }
  // Online, the clock runs on while the window is in the background: the
  // other machines do not wait for it.
  void set_run_unfocused(bool run) { run_unfocused_ = run; }
  void set_title(const std::string& title);
  // Asked at each poll: true lets the clock run ahead of the wall clock.
  void set_hurry(std::function<bool()> hurry) { hurry_ = std::move(hurry); }

  // Where key bytes, replays and the recorder meet.
  LiveTimeline& timeline() { return timeline_; }

  // The players' keys and pads (see key_router.h, gamepads.h).
  void set_layout(const KeyLayout& layout);
  bool start_pads(const std::string& mapping_file, bool rumble) {
    pads_.set_rumble(rumble);
    return pads_.start(mapping_file);
  }
  // Whom the pads fly and when they shake.
  void set_pilots(const PilotSignals& pilots);
  const Gamepads& pads() const { return pads_; }

  void elapse(double seconds) override;
  double now() const override { return timeline_.host().now(); }
  float time_of_day() override { return timeline_.host().time_of_day(); }

  // Keys the window keeps for itself (the screenshot key): a filter that
  // takes a press gets it, and the game sees neither it nor its release.
  using KeyFilter = std::function<bool(const SDL_KeyboardEvent&)>;
  void set_key_filter(KeyFilter filter) { key_filter_ = std::move(filter); }
  // Where the picture stands in the window, in its pixels.
  SDL_Rect picture_rect() const;

  // Shows the screen as it stands, changed or not.
  void present_now();
  uint64_t frames_presented() const { return frames_presented_; }
  // When the window was closed or a signal came: the poll before and the
  // poll that noticed it.
  std::optional<std::pair<double, double>> quit_poll() const { return quit_poll_; }

 private:
  double wall_now() const;
  void pump_events();
  void handle(const SDL_Event& event);
  void key_event(const SDL_KeyboardEvent& key);
  void follow_pilots();
  void wait_for_focus();
  bool changed() const;
  void present();
  void update_keyboard_grab();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Screen* screen_ = nullptr;
  KeyboardState* keys_ = nullptr;
  XmpSoundKit* kit_ = nullptr;
  LiveTimeline timeline_;
  KeyRouter router_{[this](uint8_t byte) { timeline_.key_byte(byte); }};
  Gamepads pads_{router_};
  const PilotSignals* pilots_ = nullptr;
  std::array<uint32_t, 2> pilot_hits_{};

  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::duration held_{};  // time the clock stood still
  double next_frame_ = 0;

  std::array<uint8_t, kScreenWidth * kScreenHeight> shown_pixels_{};
  Palette shown_palette_{};
  bool force_present_ = true;
  uint64_t frames_presented_ = 0;

  bool focused_ = true;
  bool run_unfocused_ = false;
  std::function<bool()> hurry_;
  bool quit_requested_ = false;
  std::optional<std::pair<double, double>> quit_poll_;
  bool fullscreen_ = false;
  bool keyboard_grabbed_ = false;
  std::array<bool, SDL_NUM_SCANCODES> swallowed_{};  // Alt+Enter, the window's own
  KeyFilter key_filter_;
};

}  // namespace varko
