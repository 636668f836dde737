// The window's host on SDL's offscreen display: events pushed into SDL's
// queue stand in for the keyboard and the window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backends/window/window_host.h"

namespace varko {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// SDL copies the event into its queue, so the local may go out of scope. Nothing reaches
// KeyboardState until a later elapse drains that queue.
void push_key(SDL_Scancode code, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.type = e.type;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void push_window_event(SDL_WindowEventID what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = static_cast<Uint8>(what);
  SDL_PushEvent(&e);
}

// Each test gets an open window attached to a mode 13 screen and an installed key table. TearDown
// drops the host before SDL_Quit, so the window never outlives SDL, and before screen and keys,
// which go with the fixture.
struct HostFixture : ::testing::Test {
  Screen screen;
  KeyboardState keys;
  std::unique_ptr<WindowHost> host;
  Clock::time_point opened;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    host = std::make_unique<WindowHost>();
    // Taken before open, so the wall time measured from here can only be longer than the host's
    // own. TheClockNeverRunsAheadOfTheWall depends on that order.
    opened = Clock::now();
    std::string problem;
    ASSERT_TRUE(host->open(WindowOptions{false, 1}, problem)) << problem;
    screen.set_mode(13);
    keys.keyboard_install();
    host->attach(screen, keys);
    poll();  // the window's own first events
  }
  void TearDown() override {
    host.reset();
    SDL_Quit();
  }
  void poll(int times = 1) {
    for (int k = 0; k < times; ++k) host->elapse(1.0 / 70);
  }
};

TEST_F(HostFixture, KeysReachTheTableAtTheNextPoll) {
  push_key(SDL_SCANCODE_UP, true);
  EXPECT_EQ(keys.key_held(72), 0) << "not before the game lets time pass";
  poll();
  EXPECT_EQ(keys.key_held(72), 1);
  EXPECT_EQ(keys.key_once(72), 1);
  // key_once above has used up the press, and a repeat with no release in between must not count
  // as a new one.
  push_key(SDL_SCANCODE_UP, true, KMOD_NONE, true);  // auto-repeat
  poll();
  EXPECT_EQ(keys.key_once(72), 0);
  EXPECT_EQ(keys.key_held(72), 1);
  push_key(SDL_SCANCODE_UP, false);
  poll();
  EXPECT_EQ(keys.key_held(72), 0);

  // A tap quicker than a poll still counts once.
  push_key(SDL_SCANCODE_KP_8, true);
  push_key(SDL_SCANCODE_KP_8, false);
  poll();
  EXPECT_EQ(keys.key_once(72), 1);
  poll();
  EXPECT_EQ(keys.key_held(72), 0);
}

TEST_F(HostFixture, AltEnterIsTheWindowsOwn) {
  push_key(SDL_SCANCODE_LALT, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT, true);
  poll(2);
  EXPECT_EQ(keys.key_once(56), 1) << "Alt alone is a key like any other";
  push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
  push_key(SDL_SCANCODE_LALT, false);
  poll(2);
  // Entry 28 is 0x1C, Enter's make byte. The press, its repeat and the release under Alt must all
  // stay out of the table, or the game would take the window's shortcut for a key.
  EXPECT_EQ(keys.key_once(28), 0);
  EXPECT_EQ(keys.entry(28), 0);
  push_key(SDL_SCANCODE_RETURN, true);
  poll();
  EXPECT_EQ(keys.key_once(28), 1);
}

TEST_F(HostFixture, TheClockNeverRunsAheadOfTheWall) {
  for (double step : {1.0 / 70, 0.001, 0.0, 0.03, 1.0 / 70 / 450}) {
    for (int k = 0; k < 5; ++k) {
      host->elapse(step);
      ASSERT_GE(seconds_since(opened), host->now()) << step;
    }
  }
}

TEST_F(HostFixture, TheClockStopsWhileTheWindowIsAway) {
  push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  // poll blocks this thread while the focus is away, so its return has to come from another one.
  // SDL_PushEvent may be called from any thread.
  std::thread back([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
  });
  const auto start = Clock::now();
  const double before = host->now();
  poll();
  back.join();
  EXPECT_GE(seconds_since(start), 0.29);
  EXPECT_DOUBLE_EQ(host->now() - before, 1.0 / 70);
  // Time away does not count: the next polls keep the wall's pace.
  const auto after = Clock::now();
  poll(7);
  // Seven polls of 1/70 s ask for 0.1 s. If the 0.3 s away were still owed to the wall, they would
  // rush through to catch up.
  EXPECT_GE(seconds_since(after), 0.07);  // 0.1 s on an idle machine
}

TEST_F(HostFixture, ClosingTheWindowQuits) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_THROW(poll(), QuitRequested);
  ASSERT_TRUE(host->quit_poll());
  EXPECT_DOUBLE_EQ(host->quit_poll()->second, host->now());
  EXPECT_THROW(poll(), QuitRequested) << "and stays quitting";
}

TEST_F(HostFixture, OnlyAChangedScreenIsPresented) {
  poll(3);
  const uint64_t shown = host->frames_presented();
  poll(5);
  EXPECT_EQ(host->frames_presented(), shown);
  // One pixel gives one more frame over two polls, since the second finds nothing changed. The
  // palette entry and the exposure below each add one too, though neither touches a pixel.
  screen.set_pixel(10, 10, 4);
  poll(2);
  EXPECT_EQ(host->frames_presented(), shown + 1);
  screen.set_palette_entry(0, 63);
  poll(2);
  EXPECT_EQ(host->frames_presented(), shown + 2);
  push_window_event(SDL_WINDOWEVENT_EXPOSED);
  poll(2);
  EXPECT_EQ(host->frames_presented(), shown + 3);
}

}  // namespace
}  // namespace varko
