#include "backends/window/window_host.h"

#include <algorithm>
#include <cmath>

#include "backends/headless/png_writer.h"
#include "backends/window/xmp_sound_kit.h"
#include "platform/pacing.h"
#include "platform/quit_signal.h"

namespace varko {

namespace {

// The picture is 320 by 240 square pixels' worth: 200 lines shown 1.2 times
// as tall as wide, as on the monitor of the day.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;
// A clock left behind by more than this (a stall, a debugger) skips ahead
// rather than racing to catch up.
constexpr double kMostLag = 0.25;

}  // namespace

WindowHost::~WindowHost() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool WindowHost::open(const WindowOptions& options, std::string& problem) {
  int scale = options.scale;
  if (scale <= 0) {
    // The largest whole scale that leaves some of the desktop free.
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    scale = std::max(1, std::min(usable.w * 9 / 10 / kPictureWidth, usable.h * 9 / 10 / kPictureHeight));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  fullscreen_ = options.fullscreen;
  window_ = SDL_CreateWindow("VARKO II", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kPictureWidth * scale,
                             kPictureHeight * scale, flags);
  if (!window_) {
    problem = std::string("no window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kPictureWidth, kPictureHeight);
  // The host keeps its own pace, so no waiting for the display's refresh.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    problem = std::string("no renderer: ") + SDL_GetError();
    return false;
  }
  texture_ =
      SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
  if (!texture_) {
    problem = std::string("no texture: ") + SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
  start_ = std::chrono::steady_clock::now();
  next_frame_ = 0;
  return true;
}

void WindowHost::attach(Screen& screen, KeyboardState& keys) {
  screen_ = &screen;
  keys_ = &keys;
  timeline_.host().set_keys(keys);
}

double WindowHost::wall_now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_ - held_).count();
}

void WindowHost::elapse(double seconds) {
  const double length = seconds > 0 ? seconds : 0;
  const double before = now();
  const double target = before + length;
  pump_events();
  // The game draws only between polls: what it drew waits for the next
  // refresh; an unchanged screen waits for nothing.
  bool drawn = changed();
  // A spectator who came in late replays at full speed until it is live:
  // its wall clock is moved on with the virtual one.
  if (hurry_ && hurry_())
    held_ -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(length));
  for (;;) {
    if (!focused_ && !run_unfocused_ && !quit_requested_ && !quit_signalled()) wait_for_focus();
    double wall = wall_now();
    if (wall - target > kMostLag) {
      held_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(wall - target - kMostLag));
      wall = wall_now();
      next_frame_ = std::min(next_frame_, wall);
    }
    if ((drawn || force_present_) && wall >= next_frame_) {
      present();
      drawn = false;
      next_frame_ = std::max(next_frame_ + pacing::kDisplayFrame, wall);
    }
    if (wall >= target || quit_requested_ || quit_signalled()) break;
    // Sleep until the poll's time, or the refresh that shows what was
    // drawn; an event wakes us sooner.
    const double until = (drawn || force_present_) ? std::min(target, next_frame_) : target;
    const int ms = std::max(1, static_cast<int>(std::ceil((until - wall) * 1000.0)));
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms)) {
      handle(event);
      pump_events();
    }
  }
  update_keyboard_grab();
  follow_pilots();
  timeline_.elapse(length);
  if (quit_requested_ || quit_signalled()) {
    if (!quit_poll_) quit_poll_ = std::make_pair(before, now());
    throw QuitRequested();
  }
}

void WindowHost::set_layout(const KeyLayout& layout) {
  router_.set_layout(layout);
  pads_.set_dead_zone(layout.dead_zone);
}

void WindowHost::set_pilots(const PilotSignals& pilots) {
  pilots_ = &pilots;
  pilot_hits_ = {pilots.hits(1), pilots.hits(2)};
}

void WindowHost::follow_pilots() {
  const int humans = pilots_ ? pilots_->human_pilots() : 2;
  pads_.update(now(), humans);
  if (!pilots_) return;
  for (int pilot = 1; pilot <= 2; ++pilot) {
    const uint32_t hits = pilots_->hits(pilot);
    if (hits != pilot_hits_[static_cast<std::size_t>(pilot - 1)]) pads_.pilot_hit(pilot, humans);
    pilot_hits_[static_cast<std::size_t>(pilot - 1)] = hits;
  }
}

void WindowHost::pump_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

void WindowHost::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: quit_requested_ = true; break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: quit_requested_ = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: focused_ = false; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: focused_ = true; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED: force_present_ = true; break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key_event(event.key); break;
    default: pads_.handle(event, now()); break;
  }
}

void WindowHost::key_event(const SDL_KeyboardEvent& key) {
  const SDL_Scancode code = key.keysym.scancode;
  if (code < 0 || code >= SDL_NUM_SCANCODES) return;
  const auto slot = static_cast<std::size_t>(code);
  if (key.type == SDL_KEYDOWN) {
    // Alt+Enter belongs to the window: the game sees neither its press nor
    // its release.
    const bool enter = code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
    if (enter && (key.keysym.mod & KMOD_ALT) && !key.repeat) {
      swallowed_[slot] = true;
      fullscreen_ = !fullscreen_;
      SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
      force_present_ = true;
      return;
    }
    if (swallowed_[slot]) return;
    if (key_filter_ && key_filter_(key)) {
      swallowed_[slot] = true;
      return;
    }
    router_.key_down(code, key.keysym.sym, keys_ && keys_->letter_entry());
  } else {
    if (swallowed_[slot]) {
      swallowed_[slot] = false;
      return;
    }
    router_.key_up(code);
  }
}

void WindowHost::set_title(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

void WindowHost::wait_for_focus() {
  // The game's clock and its sound stand still until the window is back.
  const auto stopped = std::chrono::steady_clock::now();
  if (kit_) kit_->set_paused(true);
  while (!focused_ && !quit_requested_ && !quit_signalled()) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100)) {
      handle(event);
      pump_events();
    }
    if (force_present_) present();
  }
  held_ += std::chrono::steady_clock::now() - stopped;
  if (kit_) kit_->set_paused(false);
  next_frame_ = std::min(next_frame_, wall_now());
}

bool WindowHost::changed() const {
  return screen_ && (screen_->pixels() != shown_pixels_ || screen_->palette() != shown_palette_);
}

void WindowHost::present_now() { present(); }

void WindowHost::present() {
  if (!screen_ || !renderer_) return;
  const auto& pixels = screen_->pixels();
  const Palette& palette = screen_->palette();
  shown_pixels_ = pixels;
  shown_palette_ = palette;
  force_present_ = false;

  // The palette applies at the frame, to the whole screen, as on the card.
  std::array<uint32_t, 256> colours{};
  for (std::size_t k = 0; k < colours.size(); ++k) {
    const PaletteEntry& e = palette[k];
    colours[k] = 0xFF000000u | (uint32_t{widen_level(e.r)} << 16) | (uint32_t{widen_level(e.g)} << 8) |
                 uint32_t{widen_level(e.b)};
  }
  void* target = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &target, &pitch) == 0) {
    for (int y = 0; y < kScreenHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<std::ptrdiff_t>(y) * pitch);
      const uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
      for (int x = 0; x < kScreenWidth; ++x) row[x] = colours[source[x]];
    }
    SDL_UnlockTexture(texture_);
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  const SDL_Rect rect = picture_rect();
  SDL_RenderCopy(renderer_, texture_, nullptr, &rect);
  SDL_RenderPresent(renderer_);
  ++frames_presented_;
}

SDL_Rect WindowHost::picture_rect() const {
  int w = kPictureWidth, h = kPictureHeight;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // Whole multiples of 320 by 240 where the window is one; otherwise the
  // largest 4:3 picture it holds, black bars on the other sides.
  int width = w, height = h;
  if (static_cast<long>(w) * kPictureHeight > static_cast<long>(h) * kPictureWidth) {
    width = h * kPictureWidth / kPictureHeight;
  } else {
    height = w * kPictureHeight / kPictureWidth;
  }
  return SDL_Rect{(w - width) / 2, (h - height) / 2, width, height};
}

void WindowHost::update_keyboard_grab() {
  // While the game's handler is in, it takes every key, the system's
  // shortcuts too; without it the keyboard is the system's again.
  const bool want = keys_ && keys_->installed();
  if (want == keyboard_grabbed_ || !window_) return;
  SDL_SetWindowKeyboardGrab(window_, want ? SDL_TRUE : SDL_FALSE);
  keyboard_grabbed_ = want;
}

}  // namespace varko
