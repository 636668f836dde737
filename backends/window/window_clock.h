#pragma once
// The window clock: the virtual clock held to the wall clock, the
// screen shown in its 4:3 shape, the keyboard as set-1 scan bytes.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/window/flash_limiter.h"
#include "backends/window/gamepads.h"
#include "backends/window/gl_picture.h"
#include "backends/window/key_router.h"
#include "backends/window/live_timeline.h"
#include "backends/window/page_picture.h"
#include "backends/window/picture_scaler.h"
#include "backends/window/wall_clock.h"
#include "backends/window/window_place.h"
#include "backends/window_options.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pilot_signals.h"
#include "platform/screen.h"

namespace varko {

class XmpSoundKit;

class WindowClock : public Clock {
 public:
  // It reads the wall from `clock`; none means the machine's own.
  explicit WindowClock(WallClock* clock = nullptr);
  ~WindowClock() override;
  WindowClock(const WindowClock&) = delete;
  WindowClock& operator=(const WindowClock&) = delete;

  // Opens the window; false with the reason when it cannot. SDL's video must
  // be up.
  bool open(const WindowOptions& options, std::string& problem);
  void attach(Screen& screen, KeyboardState& keys);
  // The kit holds still while the window has lost focus or the game is
  // paused.
  void set_sound(XmpSoundKit* kit) { kit_ = kit; }
  // Online, the clock runs on while the window is in the background: the
  // other machines do not wait for it.
  void set_run_unfocused(bool run) { run_unfocused_ = run; }
  void set_title(const std::string& title);
  // Online, asked at each poll played for the first time. While `hurry`
  // gives a share (0 to 1), the game catches up with the others: it runs
  // ahead of the wall clock, shows nothing of it and says in its title how
  // far it has come; once it gives nothing the game is level and shown
  // again. `meet` says how long to wait, before a poll of the seconds it is
  // given, for the other side to catch up with this one.
  void set_hurry(std::function<std::optional<double>()> hurry) { hurry_ = std::move(hurry); }
  void set_meet(std::function<double(double poll)> meet) { meet_ = std::move(meet); }
  // The most lag after a stall (a debugger, a machine that cannot keep up,
  // a wait for the other side) that the clock makes up at once; beyond it,
  // it skips. Online a side never races the wall: the least.
  void set_most_lag(double seconds) { most_lag_ = seconds; }
  // Online the clock keeps the wall's pace at a still screen too, never
  // napping: the other side reads this one's pace in its words, and a nap
  // behind the wall shows there as a lead it waits to meet, after which
  // this side is the one ahead, and the two fall behind the wall by turns.
  void set_keep_pace(bool keep) { keep_pace_ = keep; }
  // Online, whether a key given to the session now acts at the next poll
  // (played ahead in a battle): only then does it end its poll's wait, as
  // offline. Where it waits out a delay (lockstep) the wait's milliseconds
  // buy nothing, and a schedule moved ahead would have the other side make
  // it up at once. None: always.
  void set_prompt_keys(std::function<bool()> prompt) { prompt_keys_ = std::move(prompt); }
  // Online: `look_after` reads and answers the network; it is called
  // whenever a packet comes on `socket`, in the waits between polls and in
  // naps, which a packet alone does not end. Where no thread can watch the
  // socket, it is called in short slices of the waits instead; with -1 only
  // when network_event() comes. None stops it; before the socket closes.
  void set_network(std::function<void()> look_after, int socket);
  // The event a packet puts in SDL's queue (0 before set_network).
  uint32_t network_event() const { return network_event_; }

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
  double now() const override { return timeline_.clock().now(); }
  // How far the game's clock is behind the wall: the polls it owes after a
  // nap, which the game runs at once.
  double lag() const { return wall_now() - now(); }
  float time_of_day() override { return timeline_.clock().time_of_day(); }
  // Rollback is the timeline's; a poll played again is neither shown nor
  // waited for.
  bool rewinds() const override { return timeline_.clock().rewinds(); }
  void save_point(std::size_t slot) override { timeline_.clock().save_point(slot); }
  void restore_point(std::size_t slot) override { timeline_.clock().restore_point(slot); }
  void drop_points() override { timeline_.clock().drop_points(); }
  bool rerunning() const override { return timeline_.clock().rerunning(); }
  void settle() override { timeline_.clock().settle(); }
  bool first_final() const override { return timeline_.clock().first_final(); }
  // Shown in the window's title: a player started from a desktop menu never
  // sees stderr.
  void notice(const std::string& text);

  // Keys the window keeps for itself (the screenshot key): a filter that
  // takes a press gets it, and the game sees neither it nor its release.
  using KeyFilter = std::function<bool(const SDL_KeyboardEvent&)>;
  void set_key_filter(KeyFilter filter) { key_filter_ = std::move(filter); }
  // Told at the start of every poll, those played again included, once the
  // window's events are in: the screen is the game's at now().
  void set_poll_observer(std::function<void()> observer) { poll_observer_ = std::move(observer); }
  // Where the picture stands in the window, in its pixels.
  SDL_Rect picture_rect() const;

  // Told of every present: the wall clock's time (steady seconds, as the
  // machine's other programs read it) and the game's.
  void set_present_observer(std::function<void(double wall, double game)> observer) {
    present_observer_ = std::move(observer);
  }
  // Shows the screen as it stands, changed or not.
  void present_now();
  // While the game's clock is held by the network (a pilot lost): the
  // window's events are handled and the screen is shown with `text` over
  // it and in the title, at the display's pace; "" ends that. The words
  // are drawn on the picture shown, never on the game's own screen, so
  // that neither the game, its hashes nor its recordings see them. True
  // once the window is closed or a signal came.
  bool wait_aside(const std::string& text);
  uint64_t frames_presented() const { return frames_presented_; }
  // The palette of the last present: the game's, or with calm flashes what
  // the limiter made of it.
  const Palette& presented_palette() const { return calm_ ? presented_palette_ : screen_->palette(); }
  const std::array<uint8_t, kScreenWidth * kScreenHeight>& presented_pixels() const { return shown_pixels_; }
  // Rewinds to before a moment already shown: the player saw the game
  // snap back.
  uint64_t snap_backs() const { return snap_backs_; }
  // When the window was closed or a signal came: the poll before and the
  // poll that noticed it.
  std::optional<std::pair<double, double>> quit_poll() const { return quit_poll_; }

  // State, for tests and whoever hooks in.
  SDL_Window* window() const { return window_; }
  SDL_Renderer* renderer() const { return renderer_; }
  // True when the graphics card scales the picture (no renderer then).
  bool gpu_picture() const { return gl_ != nullptr; }
  // True in the browser's page, which shows the picture itself (no renderer).
  bool page_picture() const { return page_ != nullptr; }
  bool paused() const { return paused_; }
  bool keyboard_grabbed() const { return keyboard_grabbed_; }
  bool fullscreen() const { return fullscreen_; }
  // Draws the picture as a present would and reads the window's pixels back
  // (ARGB, row by row), without presenting.
  bool read_picture(std::vector<uint32_t>& pixels, int& width, int& height);

 private:
  double wall_now() const;
  // The wall's time from here on does not count on the game's clock.
  void hold(double seconds);
  // The game's schedule moves earlier on the wall by `seconds` (later if
  // less than none); what was timed by the wall stays where it was.
  void lead(double seconds);
  bool quitting() const;
  // The timeline's own pass of the poll, after the window's.
  void pass_timeline(double seconds);
  // The steps of a poll, in order (elapse).
  void rerun_poll(double before, double length);
  void repay_lead(double length, bool idle);
  void keep_up_with_the_game(double target, double length);
  double wait_for_the_poll(double before, double target, double length, bool drawn, bool idle);
  void end_the_poll(double before, double target, double length, double gained);
  bool away() const { return (!focused_ && !run_unfocused_) || paused_; }
  // Both true when an event came that was not the network's.
  bool pump_events();
  bool handle(const SDL_Event& event);
  void look_after_network();
  void key_event(const SDL_KeyboardEvent& key);
  bool window_key(const SDL_KeyboardEvent& key);
  void hold_still();
  void follow_pilots();
  bool changed();
  void present();
  void draw_picture();
  // The screen as given, in the window or the page, without presenting.
  void show(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette);
  void update_keyboard_grab();
  void update_title();

  std::unique_ptr<WallClock> own_clock_;
  WallClock* clock_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  PictureScaler scaler_;
  std::unique_ptr<GlPicture> gl_;
  std::unique_ptr<PagePicture> page_;
  Screen* screen_ = nullptr;
  KeyboardState* keys_ = nullptr;
  XmpSoundKit* kit_ = nullptr;
  LiveTimeline timeline_;
  bool repeating_ = false;  // the key being routed is an auto-repeat
  KeyRouter router_{[this](uint8_t byte) {
    if (timeline_.routed() && !repeating_ && (!prompt_keys_ || prompt_keys_())) routed_key_ = true;
    timeline_.key_byte(byte, wall_now(), !repeating_);
  }};
  // Online a key pressed or let go went to the session in this poll's
  // wait; the session stamps it when the poll passes.
  bool routed_key_ = false;
  std::function<bool()> prompt_keys_;
  Gamepads pads_{router_};
  const PilotSignals* pilots_ = nullptr;
  std::array<uint32_t, 2> pilot_hits_{};

  double start_ = 0;
  double held_ = 0;  // wall time that did not count: away, paused, idle
  double next_frame_ = 0;
  double refresh_ = 1.0 / 70;  // the least wall time between the starts of presents
  double nap_end_ = 0;         // the wall's time when the last nap ended
  double last_present_ = 0;    // the wall's time at the last present
  double lead_ = 0;            // how far a key moved the schedule ahead, still to repay
  bool answering_ = false;     // the next pass is the one that answers a key

  std::array<uint8_t, kScreenWidth * kScreenHeight> shown_pixels_{};
  Palette shown_palette_{};
  uint64_t shown_changes_ = ~uint64_t{0};
  bool force_present_ = true;
  uint64_t frames_presented_ = 0;
  std::unique_ptr<FlashLimiter> calm_;
  Palette presented_palette_{};
  uint64_t snap_backs_ = 0;
  double shown_time_ = -1;  // the game's time at the last present
  bool was_rerunning_ = false;

  bool focused_ = true;
  bool paused_ = false;
  bool run_unfocused_ = false;
  std::function<std::optional<double>()> hurry_;
  std::function<double(double)> meet_;
  double most_lag_;
  bool keep_pace_ = false;
  // Catching up with the others, unseen: the share done, as shown.
  std::optional<int> catching_up_;
  std::function<void()> network_;
  std::unique_ptr<NetworkWakeup> network_wakeup_;
  bool network_slices_ = false;
  uint32_t network_event_ = 0;
  bool quit_requested_ = false;
  std::optional<std::pair<double, double>> quit_poll_;
  bool fullscreen_ = false;
  bool grab_in_window_ = false;
  bool keyboard_grabbed_ = false;
  std::string title_ = "VARKO II";
  std::string notice_;
  std::string aside_;
  std::array<bool, SDL_NUM_SCANCODES> swallowed_{};  // the window's own keys
  KeyFilter key_filter_;
  std::function<void()> poll_observer_;
  std::function<void(double, double)> present_observer_;
};

}  // namespace varko
