#include "backends/window/window_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "backends/pictures/png_writer.h"
#include "backends/window/window_icon.h"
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
// A poll that draws nothing sleeps until an event, or this long past its
// time: the game waits for a key, and nothing needs waking for.
constexpr double kIdleNap = 0.5;
// A game whose polls all come late is still shown this often.
constexpr double kLongestUnshown = 0.1;
// How often the clock looks for the window's return while it is away.
constexpr double kAwayCheck = 0.1;
// Online, where no thread can watch the socket: the longest the window
// waits before it looks after the network.
constexpr double kNetworkSlice = 0.002;
// The share of each pass with which the game repays what a key moved its
// schedule ahead: a few passes after the key it is back on the wall's, at
// a pace so little slower that no one sees it.
constexpr double kRepayShare = 1.0 / 8;

}  // namespace

WindowClock::WindowClock(WallClock* clock) : clock_(clock), most_lag_(kMostLag) {
  if (!clock_) {
    own_clock_ = std::make_unique<SteadyWallClock>();
    clock_ = own_clock_.get();
  }
}

WindowClock::~WindowClock() {
  if (window_ && keyboard_grabbed_) SDL_SetWindowKeyboardGrab(window_, SDL_FALSE);
  scaler_.release();
  gl_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool WindowClock::open(const WindowOptions& options, std::string& problem) {
  const std::vector<Monitor> monitors = monitors_now();
  if (options.display && *options.display >= static_cast<int>(monitors.size()))
    std::fprintf(stderr, "varko: there is no monitor %d (there are %zu); the game opens on the first\n",
                 *options.display + 1, monitors.size());
  const int display = options.display && *options.display < static_cast<int>(monitors.size()) ? *options.display
                      : options.kept && options.kept->display < static_cast<int>(monitors.size())
                          ? options.kept->display
                          : 0;
  SDL_Rect usable{0, 0, 1024, 768};
  const bool desktop_known = SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0;
  // The largest whole scale that leaves some of the desktop free.
  const int fits = std::max(1, std::min(usable.w * 9 / 10 / kPictureWidth, usable.h * 9 / 10 / kPictureHeight));
  int scale = options.scale;
  if (scale <= 0) {
    scale = fits;
  } else if (desktop_known && !options.fullscreen) {
    const int most = std::max(1, std::min(usable.w / kPictureWidth, usable.h / kPictureHeight));
    if (scale > most) {
      std::fprintf(stderr, "varko: --scale %d does not fit the desktop (%d by %d); using %d\n", scale, usable.w,
                   usable.h, most);
      scale = most;
    }
  }
  const Opening opening = place_window(options.kept, options.display, {kPictureWidth * scale, kPictureHeight * scale},
                                       options.scale > 0, options.fullscreen, monitors);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (opening.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  fullscreen_ = opening.fullscreen;
  grab_in_window_ = options.grab;
  if (options.gpu_picture) {
    gl_picture_attributes();
    flags |= SDL_WINDOW_OPENGL;
  }
  // Fullscreen fills the monitor the window stands on.
  const int x = opening.centred ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(opening.display)) : opening.rect.x;
  const int y = opening.centred ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(opening.display)) : opening.rect.y;
  window_ = SDL_CreateWindow("VARKO II", x, y, opening.rect.w, opening.rect.h, flags);
  if (!window_) {
    problem = std::string("no window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kPictureWidth, kPictureHeight);
  set_window_icon(window_);
  // In step with the display where it can be; the window clock keeps the
  // wall's pace either way, a present that waits only costs wall time.
  if (options.gpu_picture) {
    gl_ = std::make_unique<GlPicture>();
    std::string why;
    if (gl_->start(window_, options.vsync, why)) {
      gl_->set_filter(options.filter);
    } else {
      std::fprintf(stderr, "varko: the picture is scaled without the graphics card: %s\n", why.c_str());
      gl_.reset();
    }
  }
  const Uint32 vsync = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  if (!gl_ && PagePicture::available()) {
    page_ = std::make_unique<PagePicture>();
    page_->set_filter(options.filter);
    page_->set_scanlines(options.crt);
  }
  if (!gl_ && !page_) {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | vsync);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      problem = std::string("no renderer: ") + SDL_GetError();
      return false;
    }
  }
  scaler_.set_filter(options.filter);
  scaler_.set_scanlines(options.crt);
  calm_ = options.calm ? std::make_unique<FlashLimiter>() : nullptr;
  if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
  // Never more presents than the display shows, nor more than the game's
  // refreshes. A present in step with the display waits for its refresh by
  // itself: a wait of our own on top would only show a key a refresh later.
  SDL_DisplayMode mode{};
  refresh_ = pacing::kDisplayFrame;
  if (SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0)
    refresh_ = std::max(refresh_, 1.0 / mode.refresh_rate);
  SDL_RendererInfo info{};
  // The page's canvas is shown at the browser's next frame, whenever it was drawn.
  if (page_ ||
      (gl_ ? gl_->vsync() : (SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC))))
    refresh_ /= 2;
  start_ = clock_->now();
  held_ = 0;
  next_frame_ = 0;
  nap_end_ = 0;
  last_present_ = 0;
  return true;
}

void WindowClock::attach(Screen& screen, KeyboardState& keys) {
  screen_ = &screen;
  keys_ = &keys;
  timeline_.clock().set_keys(keys);
}

double WindowClock::wall_now() const { return clock_->now() - start_ - held_; }

void WindowClock::hold(double seconds) {
  if (seconds == 0) return;
  held_ += seconds;
  nap_end_ -= seconds;
  last_present_ -= seconds;
  timeline_.hold(seconds);
  // The refresh that was due is due now, not a held while later.
  next_frame_ = std::min(next_frame_, wall_now());
}

void WindowClock::lead(double seconds) {
  held_ -= seconds;
  nap_end_ += seconds;
  last_present_ += seconds;
  next_frame_ += seconds;
  timeline_.hold(-seconds);
}

bool WindowClock::quitting() const { return quit_requested_ || quit_signalled(); }

void WindowClock::elapse(double seconds) {
  const double length = seconds > 0 ? seconds : 0;
  const double before = now();
  const double target = before + length;
  pump_events();
  if (poll_observer_) poll_observer_();
  if (rerunning() && !was_rerunning_ && before < shown_time_) ++snap_backs_;
  was_rerunning_ = rerunning();
  if (rerunning()) {
    rerun_poll(before, length);
    return;
  }
  // The game draws only between polls: what it drew waits for the next
  // refresh; an unchanged screen waits for nothing.
  const bool drawn = changed();
  // Nothing to show: the game waits for a key, and only an event (or a long
  // nap) needs an answer. The clock falls behind meanwhile and catches up
  // at once when the nap ends: the polls it owes draw nothing, and a key
  // that woke it is met at the moment it came (see LiveTimeline). A key on
  // its way to the table is never napped over, and online nothing is.
  const bool idle = !keep_pace_ && !drawn && !force_present_ && !timeline_.keys_waiting() && wall_now() < target;
  repay_lead(length, idle);
  keep_up_with_the_game(target, length);
  const double gained = wait_for_the_poll(before, target, length, drawn, idle);
  end_the_poll(before, target, length, gained);
}

void WindowClock::rerun_poll(double before, double length) {
  // Shown and waited for the first time round; the next poll played for
  // the first time shows where the game has got to.
  pass_timeline(length);
  if (quitting()) {
    if (!quit_poll_) quit_poll_ = std::make_pair(before, now());
    throw QuitRequested();
  }
}

void WindowClock::repay_lead(double length, bool idle) {
  // What a key moved the schedule ahead is repaid: a share of each pass, or
  // all at once while nothing is shown.
  // Not in the pass that answers the key: it waits its own length.
  const bool answering = answering_;
  answering_ = false;
  if (lead_ > 0 && length > 0 && (idle || !answering)) {
    const double repaid = idle ? lead_ : std::min(lead_, length * kRepayShare);
    lead(-repaid);
    lead_ -= repaid;
    if (lead_ < 1e-12) lead_ = 0;
  }
}

void WindowClock::keep_up_with_the_game(double target, double length) {
  // A spectator or pilot who came in late (or stalled) replays at full
  // speed until it is level with the game: a poll ahead of the wall is due
  // at once, its wall clock moved on to it. One already behind the wall
  // takes nothing more: once level, it goes on at the wall's pace from
  // there, not racing on past the others.
  if (const std::optional<double> share = hurry_ ? hurry_() : std::nullopt) {
    const double ahead = target - wall_now();
    if (ahead > 0) hold(-ahead);
    const int percent = static_cast<int>(*share * 100);
    if (catching_up_ != percent) {
      catching_up_ = percent;
      update_title();
    }
  } else if (catching_up_) {
    // Level: what the game has got to is shown from here on.
    catching_up_.reset();
    force_present_ = true;
    update_title();
  } else if (meet_) {
    if (const double wait = meet_(length); wait > 0) hold(wait);
  }
}

// Waits, presenting what was drawn when it is due, until the poll's time
// or a key it delivers; gives back what a key moved the schedule ahead by.
double WindowClock::wait_for_the_poll(double before, double target, double length, bool drawn, bool idle) {
  double gained = 0;
  for (;;) {
    if (away() && !quitting()) hold_still();
    double wall = wall_now();
    // Lag the clock did not take napping is a stall (a debugger, a machine
    // that cannot keep up): caught up to a point, then skipped.
    const double due = std::max(target, nap_end_);
    if (!idle && wall - due > most_lag_) {
      hold(wall - due - most_lag_);
      wall = wall_now();
    }
    // A poll already past its time is not held up by a present (which may
    // wait for the display's refresh): the polls owed go first, so that the
    // clock stays with the wall, unless nothing was shown for too long.
    const bool on_time = wall <= target || wall - last_present_ >= kLongestUnshown;
    // A key that this poll delivers ends its wait, and what was drawn before
    // it is not shown: the game answers the key at once. A key pressed or
    // let go moves the schedule ahead by what was left of the poll, so that
    // the next poll waits only its own length and the answer is shown a
    // pass after the key, not up to two. The clock is never more than a
    // pass ahead of the wall in all: a key that would put it further waits
    // until it would not.
    // Online the key went to the session, which stamps it as the poll
    // passes: the same.
    const double room = std::max(0.0, length - lead_);
    const bool key_due = timeline_.key_due(target) || routed_key_;
    const bool key_now = before <= wall && key_due && target - wall <= room;
    if (key_now && (timeline_.fresh_key_due(target) || routed_key_)) gained = std::max(0.0, target - wall);
    if ((drawn || force_present_) && wall >= next_frame_ && on_time && !key_now && !catching_up_) {
      present();
      last_present_ = wall;
      drawn = false;
      next_frame_ = std::max(next_frame_ + refresh_, wall);
      wall = wall_now();
    }
    if (quitting() || key_now) break;
    if (idle ? wall >= target + kIdleNap : wall >= target) break;
    // Sleep until the poll's time, or the refresh that shows what was
    // drawn; an event wakes us sooner.
    double until = (drawn || force_present_) ? std::min(target, next_frame_) : target + (idle ? kIdleNap : 0);
    if (before <= wall && key_due) until = std::min(until, target - room);
    const bool napping = idle;
    // A packet is read and answered as it comes, napping or not; it ends a
    // nap only when it brought a key for the table.
    const bool slices = network_ && network_slices_;
    SDL_Event event;
    if (clock_->wait_event(event, slices ? std::min(until - wall, kNetworkSlice) : until - wall)) {
      bool woken = handle(event);
      woken = pump_events() || woken;
      if (woken || timeline_.keys_waiting()) idle = false;
    } else if (slices) {
      look_after_network();
      if (timeline_.keys_waiting()) idle = false;
    }
    // The clock owes the wall what the nap overslept; that is no stall.
    if (napping) nap_end_ = std::max(nap_end_, wall_now());
  }
  return gained;
}

void WindowClock::end_the_poll(double before, double target, double length, double gained) {
  update_keyboard_grab();
  follow_pilots();
  // Noted before the timeline passes: a signal makes it throw as well.
  if (quitting() && !quit_poll_) quit_poll_ = std::make_pair(before, target);
  pass_timeline(length);
  if (gained > 0) {
    lead(gained);
    lead_ += gained;
    answering_ = true;
  }
  if (quitting()) throw QuitRequested();
}

void WindowClock::pass_timeline(double seconds) {
  routed_key_ = false;
  try {
    timeline_.elapse(seconds);
  } catch (const QuitRequested&) {
    // A signal that came while the online game waited for the other side
    // ends the run there, before the clock moved: that poll noticed it.
    if (quitting() && !quit_poll_) quit_poll_ = std::make_pair(timeline_.clock().previous_poll(), now());
    throw;
  }
}

void WindowClock::set_layout(const KeyLayout& layout) {
  router_.set_layout(layout);
  pads_.set_dead_zone(layout.dead_zone);
}

void WindowClock::set_pilots(const PilotSignals& pilots) {
  pilots_ = &pilots;
  pilot_hits_ = {pilots.hits(1), pilots.hits(2)};
}

void WindowClock::follow_pilots() {
  const int humans = pilots_ ? pilots_->human_pilots() : 2;
  pads_.update(now(), humans);
  if (!pilots_) return;
  for (int pilot = 1; pilot <= 2; ++pilot) {
    const uint32_t hits = pilots_->hits(pilot);
    if (hits != pilot_hits_[static_cast<std::size_t>(pilot - 1)]) pads_.pilot_hit(pilot, humans);
    pilot_hits_[static_cast<std::size_t>(pilot - 1)] = hits;
  }
}

void WindowClock::set_network(std::function<void()> look_after, int socket) {
  network_wakeup_.reset();
  network_slices_ = false;
  network_ = std::move(look_after);
  if (!network_) return;
  if (network_event_ == 0) network_event_ = SDL_RegisterEvents(1);
  if (socket >= 0 && network_event_ != static_cast<uint32_t>(-1))
    network_wakeup_ = std::make_unique<NetworkWakeup>(socket, network_event_);
  if (network_wakeup_ && !network_wakeup_->running()) network_wakeup_.reset();
  network_slices_ = socket >= 0 && !network_wakeup_;
}

void WindowClock::look_after_network() {
  if (network_) network_();
  if (network_wakeup_) network_wakeup_->rearm();
}

bool WindowClock::pump_events() {
  SDL_Event event;
  bool any = false;
  while (SDL_PollEvent(&event)) any = handle(event) || any;
  return any;
}

bool WindowClock::handle(const SDL_Event& event) {
  if (network_event_ != 0 && event.type == network_event_) {
    look_after_network();
    return false;
  }
  switch (event.type) {
    case SDL_QUIT: quit_requested_ = true; break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: quit_requested_ = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focused_ = false;
          update_title();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focused_ = true;
          update_title();
          break;
#ifdef __EMSCRIPTEN__
        // A page whose tab is put away is hidden without always losing its
        // focus, and shown again without always regaining it: the game
        // waits while it is hidden.
        case SDL_WINDOWEVENT_HIDDEN:
          focused_ = false;
          update_title();
          break;
        case SDL_WINDOWEVENT_SHOWN:
          focused_ = true;
          update_title();
          break;
#endif
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED: force_present_ = true; break;
        default: break;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      scaler_.forget();
      force_present_ = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key_event(event.key); break;
    default: pads_.handle(event, now()); break;
  }
  return true;
}

// The keys the window keeps for itself: Alt+Enter for fullscreen, Pause and
// F3 for pausing. The game sees neither their press nor their release.
bool WindowClock::window_key(const SDL_KeyboardEvent& key) {
  const SDL_Scancode code = key.keysym.scancode;
  const bool enter = code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
  if (enter && (key.keysym.mod & KMOD_ALT)) {
    if (!key.repeat) {
      fullscreen_ = !fullscreen_;
      SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
      force_present_ = true;
    }
    return true;
  }
  if (code == SDL_SCANCODE_PAUSE || code == SDL_SCANCODE_F3) {
    if (!key.repeat) {
      paused_ = !paused_;
      update_title();
    }
    return true;
  }
  return false;
}

void WindowClock::key_event(const SDL_KeyboardEvent& key) {
  const SDL_Scancode code = key.keysym.scancode;
  if (code < 0 || code >= SDL_NUM_SCANCODES) return;
  const auto slot = static_cast<std::size_t>(code);
  if (key.type == SDL_KEYDOWN) {
    if (window_key(key)) {
      swallowed_[slot] = true;
      return;
    }
    if (swallowed_[slot]) return;
    if (key_filter_ && key_filter_(key)) {
      swallowed_[slot] = true;
      return;
    }
    repeating_ = key.repeat != 0;
    router_.key_down(code, key.keysym.sym, keys_ && keys_->letter_entry());
    repeating_ = false;
  } else {
    if (swallowed_[slot]) {
      swallowed_[slot] = false;
      return;
    }
    router_.key_up(code);
  }
}

void WindowClock::set_title(const std::string& title) {
  title_ = title;
  update_title();
}

void WindowClock::hold_still() {
  // The game's clock and its sound stand still until the window is back
  // and the game resumed.
  const double stopped = clock_->now();
  if (kit_) kit_->set_paused(true);
  while (away() && !quitting()) {
    SDL_Event event;
    if (clock_->wait_event(event, kAwayCheck)) {
      handle(event);
      pump_events();
    }
    if (force_present_) present();
  }
  hold(clock_->now() - stopped);
  if (kit_) kit_->set_paused(false);
}

void WindowClock::notice(const std::string& text) {
  notice_ = text;
  update_title();
}

void WindowClock::update_title() {
  if (!window_) return;
  std::string title = title_;
  if (paused_) {
    title += " - paused (Pause or F3 resumes)";
  } else if (!focused_ && !run_unfocused_) {
    title += " - paused while in the background";
  }
  if (catching_up_) title += " - catching up: " + std::to_string(*catching_up_) + " %";
  if (!notice_.empty()) title += " - " + notice_;
  if (!aside_.empty()) title += " - " + aside_;
  SDL_SetWindowTitle(window_, title.c_str());
}

bool WindowClock::changed() {
  if (!screen_) return false;
  // A calmed flash is shown on its own time, the game's screen still.
  if (calm_ && calm_->settling()) return true;
  // The count moves on every write, also one that writes what was there, as
  // the menu does in every pass: only then is the screen looked at.
  if (screen_->change_count() == shown_changes_) return false;
  if (screen_->pixels() != shown_pixels_ || screen_->palette() != shown_palette_) return true;
  shown_changes_ = screen_->change_count();
  return false;
}

void WindowClock::present_now() { present(); }

bool WindowClock::wait_aside(const std::string& text) {
  if (text != aside_) {
    aside_ = text;
    update_title();
    // Once the hold is over the picture is shown again as the game has it.
    force_present_ = true;
  }
  if (text.empty()) return quitting();
  // The window's own events only (closing it, its focus and size): keys
  // wait in SDL's queue for the game's next poll, as they would have.
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0 ||
         SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0)
    handle(event);
  const double wall = wall_now();
  if (screen_ && (renderer_ || page_) && wall >= next_frame_) {
    // A copy of the screen with the words on it, in the game's own font:
    // what comes before the first ": " on one line, the rest on the next,
    // white on black in the middle of the picture.
    ScreenState state;
    screen_->save_state(state);
    Screen shown;
    shown.restore_state(state);
    if (shown.mode() == 0) shown.set_mode(13);
    const auto split = text.find(": ");
    const std::string lines[2] = {split == std::string::npos ? text : text.substr(0, split + 1),
                                  split == std::string::npos ? "" : text.substr(split + 2)};
    shown.set_palette_entry(0, 0);
    shown.set_palette_entry(15, 63 + 256 * 63 + 65536 * 63);
    shown.fill_box(0, 84, 319, 115, 0);
    for (int k = 0; k < 2; ++k) {
      const std::string line = lines[k].substr(0, 40);
      if (line.empty()) continue;
      shown.set_text_colour(15);
      shown.locate(12 + k, static_cast<int>(1 + (40 - line.size()) / 2));
      shown.print_text(line, false);
    }
    show(shown.pixels(), shown.palette());
    if (renderer_) SDL_RenderPresent(renderer_);
    next_frame_ = wall + refresh_;
  }
  return quitting();
}

void WindowClock::draw_picture() { show(screen_->pixels(), calm_ ? presented_palette_ : screen_->palette()); }

void WindowClock::show(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette) {
  if (gl_) {
    gl_->draw(pixels, palette);
    return;
  }
  if (page_) {
    page_->draw(pixels, palette);
    return;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  scaler_.draw(renderer_, pixels, palette);
}

void WindowClock::present() {
  if (!screen_ || (!renderer_ && !gl_ && !page_)) return;
  shown_pixels_ = screen_->pixels();
  shown_palette_ = screen_->palette();
  shown_changes_ = screen_->change_count();
  force_present_ = false;
  // The wall's time when the picture is handed over: the game's schedule.
  // A present that then waits for the display's refresh is the display's.
  const double handed = clock_->now();
  if (calm_) presented_palette_ = calm_->shown(shown_palette_, shown_pixels_, handed);
  draw_picture();
  if (gl_) {
    gl_->present();
  } else if (renderer_) {
    SDL_RenderPresent(renderer_);
  }
  ++frames_presented_;
  shown_time_ = now();
  if (present_observer_) present_observer_(handed, now());
}

bool WindowClock::read_picture(std::vector<uint32_t>& pixels, int& width, int& height) {
  if (!screen_ || (!renderer_ && !gl_)) return false;  // the page's picture is the browser's to read
  draw_picture();
  if (gl_) return gl_->read(pixels, width, height);
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) == 0;
}

SDL_Rect WindowClock::picture_rect() const {
  int w = kPictureWidth, h = kPictureHeight;
  if (page_) return page_->picture_rect();
  if (gl_) {
    const SDL_Point size = gl_->output_size();
    w = size.x;
    h = size.y;
  } else if (renderer_) {
    SDL_GetRendererOutputSize(renderer_, &w, &h);
  }
  return varko::picture_rect(w, h);
}

void WindowClock::update_keyboard_grab() {
  // While the game's handler is in, it takes every key in fullscreen, the
  // system's shortcuts too; in a window Alt+Tab and the desktop's keys stay
  // the desktop's unless asked. Without the handler the keyboard is the
  // system's again.
  const bool want = keys_ && keys_->installed() && (fullscreen_ || grab_in_window_);
  if (want == keyboard_grabbed_ || !window_) return;
  SDL_SetWindowKeyboardGrab(window_, want ? SDL_TRUE : SDL_FALSE);
  keyboard_grabbed_ = want;
}

}  // namespace varko
