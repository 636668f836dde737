// The window clock on SDL's offscreen display: events pushed into SDL's
// queue stand in for the keyboard and the window manager.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backends/window/wall_clock.h"
#include "backends/window/window_clock.h"
#include "platform/quit_signal.h"
#include "tests/fake_wall_clock.h"

namespace varko {
namespace {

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

struct WindowClockFixture : ::testing::Test {
  Screen screen;
  KeyboardState keys;
  FakeClock clock;
  std::unique_ptr<WindowClock> window_clock;

  void SetUp() override { open_host(WindowOptions{false, 1}); }
  void open_host(const WindowOptions& options, WallClock* with = nullptr) {
    window_clock.reset();
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window_clock = std::make_unique<WindowClock>(with ? with : &clock);
    std::string problem;
    ASSERT_TRUE(window_clock->open(options, problem)) << problem;
    screen.set_mode(13);
    keys.keyboard_install();
    window_clock->attach(screen, keys);
    poll();  // the window's own first events
  }
  void TearDown() override {
    window_clock.reset();
    SDL_Quit();
  }
  void poll(int times = 1) {
    for (int k = 0; k < times; ++k) poll_with_the_wall(*window_clock);
  }
  // The battle's frames of AKeyInABattleIsShownAPassAfterItAndTheLeadIsRepaid.
  void a_key_in_a_battle() {
    constexpr double pass = 2.0 / 70;  // stage 1
    double key_at = -1, shown_at = -1;
    window_clock->set_present_observer([&](double wall, double) {
      if (shown_at < 0 && screen.pixel(100, 100) == 15) shown_at = wall;
    });
    int turn = 0;
    auto frame = [&] {
      const int colour = keys.key_held(75) ? 15 : 1;
      window_clock->elapse(pass);
      screen.set_pixel(100, 100, colour);
      screen.set_pixel(0, 0, 1 + (turn++ % 200));  // the stars twinkle
    };
    screen.set_pixel(100, 100, 3);
    for (int k = 0; k < 5; ++k) frame();
    // Ahead: the game's time past the wall's since here, at a pass's end.
    const double wall = clock.t, game = window_clock->now();
    auto ahead = [&] { return window_clock->now() - game - (clock.t - wall); };
    clock.at(0.4 * pass, [&] {
      key_at = clock.t;
      push_key(SDL_SCANCODE_LEFT, true);
    });
    for (int k = 0; k < 3; ++k) frame();
    ASSERT_GE(shown_at, 0);
    EXPECT_NEAR(shown_at - key_at, pass, 1e-6);
    // Repaid a share of a pass in each pass: then on the wall's schedule again.
    for (int k = 0; k < 8; ++k) frame();
    EXPECT_NEAR(ahead(), 0, 1e-9);

    // Keys pressed and let go in every pass, at any point of it: the game is
    // never more than a pass ahead, and is back with the wall soon after.
    for (int k = 0; k < 30; ++k) {
      clock.at(pass * (k % 7) / 7, [k] { push_key(SDL_SCANCODE_LEFT, k % 2 == 0); });
      frame();
      ASSERT_LE(ahead(), pass + 1e-9) << k;
      ASSERT_GE(ahead(), -1e-6) << k;
    }
    for (int k = 0; k < 10; ++k) frame();
    EXPECT_NEAR(ahead(), 0, 1e-9);
    // A held key's repeats change nothing shown: they never move the schedule.
    push_key(SDL_SCANCODE_LEFT, true);
    frame();
    for (int k = 0; k < 10; ++k) frame();
    for (int k = 0; k < 10; ++k) {
      clock.at(pass / 3, [] { push_key(SDL_SCANCODE_LEFT, true, KMOD_NONE, true); });
      frame();
      frame();
      ASSERT_NEAR(ahead(), 0, 1e-9) << k;
    }
    push_key(SDL_SCANCODE_LEFT, false);
    for (int k = 0; k < 10; ++k) frame();
    window_clock->set_present_observer(nullptr);
  }
  // A poll whose pass drew something new (it never naps).
  void drawn_poll(int times = 1) {
    for (int k = 0; k < times; ++k) {
      screen.set_pixel(static_cast<float>(k % 300), 5, 1 + (screen.pixel(k % 300, 5) % 200));
      window_clock->elapse(1.0 / 70);
    }
  }
};

TEST_F(WindowClockFixture, KeysReachTheTableAtTheNextPoll) {
  push_key(SDL_SCANCODE_UP, true);
  EXPECT_EQ(keys.key_held(72), 0) << "not before the game lets time pass";
  poll();
  EXPECT_EQ(keys.key_held(72), 1);
  EXPECT_EQ(keys.key_once(72), 1);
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

TEST_F(WindowClockFixture, AltEnterIsTheWindowsOwn) {
  push_key(SDL_SCANCODE_LALT, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT, true);
  poll(2);
  EXPECT_EQ(keys.key_once(56), 1) << "Alt alone is a key like any other";
  push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
  push_key(SDL_SCANCODE_LALT, false);
  poll(2);
  EXPECT_EQ(keys.key_once(28), 0);
  EXPECT_EQ(keys.entry(28), 0);
  push_key(SDL_SCANCODE_RETURN, true);
  poll();
  EXPECT_EQ(keys.key_once(28), 1);
}

TEST_F(WindowClockFixture, TheClockNeverRunsAheadOfTheWall) {
  // On the machine's own clock too: load only makes the wall later.
  SteadyWallClock steady;
  const double opened = steady.now();
  open_host(WindowOptions{false, 1}, &steady);
  for (double step : {1.0 / 70, 0.001, 0.0, 0.03, 1.0 / 70 / 450}) {
    for (int k = 0; k < 5; ++k) {
      if (k % 2) screen.set_pixel(k, 0, static_cast<int>(step * 1000) + k);
      window_clock->elapse(step);
      ASSERT_GE(steady.now() - opened, window_clock->now()) << step;
    }
  }
}

TEST_F(WindowClockFixture, TheClockKeepsTheWallsPaceWhileTheGameDraws) {
  const double wall = clock.t, game = window_clock->now();
  drawn_poll(70);
  EXPECT_NEAR(clock.t - wall, 1.0, 1e-5);
  EXPECT_NEAR(window_clock->now() - game, 1.0, 1e-9);
  // A late wake (a busy machine) is caught up at once, up to a quarter of a
  // second; more than that is skipped.
  clock.t += 0.2;
  const double late = clock.t;
  drawn_poll(14);
  EXPECT_NEAR(clock.t - late, 0.0, 1e-6) << "fourteen polls owed, none waited for";
  drawn_poll(7);
  EXPECT_NEAR(clock.t - late, 0.1, 1e-5);
  clock.t += 3.0;
  const double stalled = clock.t;
  drawn_poll(35);
  EXPECT_NEAR(clock.t - stalled, 0.5 - 0.25 - 1.0 / 70, 1e-5) << "a stall of 3 s owes only 0.25 s past its poll";
}

TEST_F(WindowClockFixture, AKeyEndsThePollsWaitAndPutsTheClockAheadByNoMoreThanAPoll) {
  drawn_poll(3);
  const double start = clock.t, game = window_clock->now();
  clock.at(0.005, [] { push_key(SDL_SCANCODE_LEFT, true); });
  drawn_poll();
  EXPECT_EQ(keys.key_held(75), 1) << "delivered by the poll it came in";
  EXPECT_NEAR(clock.t - start, 0.005, 1e-6) << "and at once";
  EXPECT_NEAR(window_clock->now() - game, 1.0 / 70, 1e-9);
  drawn_poll();
  EXPECT_NEAR(clock.t - start, 0.005 + 1.0 / 70, 1e-6) << "the next poll waits its own length from the key";
  // Keys in every poll (a held key's repeats): never further ahead.
  for (int k = 0; k < 20; ++k) {
    clock.at(0.003, [] { push_key(SDL_SCANCODE_LEFT, true, KMOD_NONE, true); });
    drawn_poll();
    ASSERT_LE(window_clock->now() - (game + clock.t - start), 1.0 / 70 + 1e-9) << k;
  }
  EXPECT_NEAR(window_clock->now() - game, 22.0 / 70, 1e-9);
  EXPECT_GE(clock.t - start, 21.0 / 70 - 1e-6);
}

// A battle's frame: the game reads the keys, lets a pass of time go by and
// then draws what the keys did. A key that comes during the pass is shown a
// pass after it, not up to two: its pass ends early and the schedule moves
// ahead by what was left, by no more than a pass in all, and repays it.
// Online too, where the keys go to the session, which stamps them as the
// pass ends.
TEST_F(WindowClockFixture, AKeyInABattleIsShownAPassAfterItAndTheLeadIsRepaid) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online ? "online" : "offline");
    if (online) {
      window_clock->set_keep_pace(true);
      window_clock->timeline().set_router([this](uint8_t byte) {
        window_clock->timeline().clock().add_event({window_clock->now(), TimedEvent::Kind::kKeyByte, byte, {}});
      });
    }
    a_key_in_a_battle();
    if (HasFatalFailure()) return;
  }
  // Online where keys wait out a delay (lockstep), a key ends no wait: the
  // schedule stays the wall's.
  window_clock->set_prompt_keys([] { return false; });
  const double wall = clock.t, game = window_clock->now();
  clock.at(0.01, [] { push_key(SDL_SCANCODE_RIGHT, true); });
  for (int k = 0; k < 3; ++k) {
    screen.set_pixel(0, 0, static_cast<uint8_t>(20 + k));
    window_clock->elapse(2.0 / 70);
    EXPECT_NEAR(window_clock->now() - game, clock.t - wall, 1e-9) << k;
  }
  EXPECT_EQ(keys.key_held(77), 1);
}

TEST_F(WindowClockFixture, TheClockStopsWhileTheWindowIsAway) {
  push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  std::string title_while_away;
  clock.at(0.2, [&] { title_while_away = SDL_GetWindowTitle(window_clock->window()); });
  clock.at(0.3, [] { push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED); });
  const double wall = clock.t, game = window_clock->now();
  drawn_poll();
  EXPECT_NE(title_while_away.find("paused while in the background"), std::string::npos) << title_while_away;
  EXPECT_EQ(std::string(SDL_GetWindowTitle(window_clock->window())).find("paused"), std::string::npos) << "and back";
  EXPECT_GE(clock.t - wall, 0.3);
  EXPECT_DOUBLE_EQ(window_clock->now() - game, 1.0 / 70);
  // Time away does not count: the next polls keep the wall's pace.
  const double back = clock.t;
  drawn_poll(7);
  EXPECT_NEAR(clock.t - back, 0.1, 1e-5);
}

TEST_F(WindowClockFixture, PauseAndF3HoldTheClockAndNeverReachTheGame) {
  for (SDL_Scancode key : {SDL_SCANCODE_PAUSE, SDL_SCANCODE_F3}) {
    std::string title_while_paused;
    push_key(key, true);
    push_key(key, false);
    clock.at(2.0, [&] {
      title_while_paused = SDL_GetWindowTitle(window_clock->window());
      push_key(key, true);
      push_key(key, true, KMOD_NONE, true);  // a repeat does not pause again
      push_key(key, false);
    });
    const double wall = clock.t, game = window_clock->now();
    drawn_poll();
    EXPECT_GE(clock.t - wall, 2.0) << SDL_GetScancodeName(key);
    EXPECT_NEAR(window_clock->now() - game, 1.0 / 70, 1e-9) << SDL_GetScancodeName(key);
    EXPECT_NE(title_while_paused.find("paused"), std::string::npos) << title_while_paused;
    poll(2);
    EXPECT_FALSE(window_clock->paused());
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window_clock->window())).find("paused"), std::string::npos);
    const double resumed = clock.t;
    drawn_poll(7);
    EXPECT_NEAR(clock.t - resumed, 0.1, 1e-5);
  }
  // Pause sends E1 1D 45 on a PC keyboard, F3 sends 3D: none of them lands.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(keys.entry(k), 0) << k;
}

TEST_F(WindowClockFixture, TheKeyboardIsGrabbedOnlyInFullscreenUnlessAsked) {
  poll();
  EXPECT_FALSE(window_clock->keyboard_grabbed()) << "Alt+Tab stays the desktop's in a window";
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
  poll();
  EXPECT_TRUE(window_clock->fullscreen());
  EXPECT_TRUE(window_clock->keyboard_grabbed()) << "fullscreen takes every key";
  keys.keyboard_remove();
  poll();
  EXPECT_FALSE(window_clock->keyboard_grabbed()) << "the game's handler is out";
  keys.keyboard_install();
  push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
  poll();
  EXPECT_FALSE(window_clock->fullscreen());
  EXPECT_FALSE(window_clock->keyboard_grabbed());

  WindowOptions grab;
  grab.scale = 1;
  grab.grab = true;
  open_host(grab);
  poll();
  EXPECT_TRUE(window_clock->keyboard_grabbed()) << "--grab";
}

TEST_F(WindowClockFixture, AnUnchangedScreenSleepsUntilAKeyAndOwesTheWallItsNaps) {
  poll(3);
  // A second of polls at a still screen: a few naps, not 70 wake-ups.
  const int waits = clock.waits;
  const double wall = clock.t, game = window_clock->now();
  for (int k = 0; k < 70; ++k) window_clock->elapse(1.0 / 70);
  EXPECT_LE(clock.waits - waits, 6);
  EXPECT_LE(window_clock->now() - game, clock.t - wall + 1e-9) << "never ahead of the wall";
  // What a nap overslept is owed, and paid at once: no wall time is lost.
  poll();
  EXPECT_NEAR(window_clock->now() - game, clock.t - wall, 1.0 / 70 + 1e-9);
  // A key in the middle of a nap comes through at once, and the game meets
  // it when the wall did, not at the poll the nap began in.
  clock.at(0.123, [] { push_key(SDL_SCANCODE_SPACE, true); });
  const double before = clock.t, game_before = window_clock->now();
  for (int k = 0; k < 40 && !keys.key_held(57); ++k) window_clock->elapse(1.0 / 70);
  EXPECT_EQ(keys.key_held(57), 1);
  EXPECT_LE(clock.t - before, 0.123 + 1.0 / 70 + 1e-5) << "the polls owed wait for nothing";
  EXPECT_NEAR(window_clock->now() - game_before, 0.123, 1.0 / 70 + 1e-9);
  // What the game draws next keeps the wall's pace.
  const double drawing = clock.t, game_drawing = window_clock->now();
  drawn_poll(7);
  EXPECT_NEAR(clock.t - drawing, 0.1, 1.0 / 70 + 1e-5);
  EXPECT_NEAR(window_clock->now() - game_drawing, 0.1, 1e-9);
}

// Online no side races the wall. One that came in late catches up at full
// speed, unseen, saying how far it has come; once level it is shown again.
// One held up (a stall, a wait for the other side) makes up no more than a
// frame of what it lost; one ahead of the other waits for it.
TEST_F(WindowClockFixture, OnlineTheClockCatchesUpUnseenOnceAndOtherwiseNeverRaces) {
  const auto title_now = [this] { return std::string(SDL_GetWindowTitle(window_clock->window())); };
  int owed = 35;  // polls behind the other side
  window_clock->set_hurry([&owed]() -> std::optional<double> {
    if (owed == 0) return std::nullopt;
    return 1.0 - owed / 70.0;
  });
  double waits = 0;
  window_clock->set_meet([&waits](double) {
    const double w = waits;
    waits = 0;
    return w;
  });
  window_clock->set_most_lag(1.0 / 35);
  drawn_poll(2);
  const uint64_t shown = window_clock->frames_presented();
  double wall = clock.t, game = window_clock->now();
  owed = 35;
  for (; owed > 0; --owed) {
    drawn_poll();
    if (owed == 35) {
      EXPECT_NE(title_now().find("catching up: 50 %"), std::string::npos) << title_now();
    }
  }
  EXPECT_NEAR(window_clock->now() - game, 35.0 / 70, 1e-9);
  EXPECT_LT(clock.t - wall, 0.01) << "at full speed";
  EXPECT_EQ(window_clock->frames_presented(), shown) << "and unseen";
  drawn_poll();
  EXPECT_EQ(window_clock->frames_presented(), shown + 1) << "level, and shown again";
  EXPECT_EQ(title_now().find("catching up"), std::string::npos) << title_now();

  // A side ahead of the other waits as long as it is told, before its poll.
  wall = clock.t, game = window_clock->now();
  waits = 0.3;
  drawn_poll();
  EXPECT_NEAR(clock.t - wall, 0.3 + 1.0 / 70, 1e-5);
  EXPECT_NEAR(window_clock->now() - game, 1.0 / 70, 1e-9);

  // Held up for a second: a frame of it is made up, the rest is skipped;
  // over any two seconds the game never gets more than 1.03 times the wall.
  clock.t += 1.0;
  wall = clock.t, game = window_clock->now();
  drawn_poll(140);
  EXPECT_LE(window_clock->now() - game, 1.03 * (clock.t - wall));
  EXPECT_NEAR(clock.t - wall, 2.0 - 1.0 / 35 - 1.0 / 70, 1e-5);
}

// Online a still screen (two planes at rest) does not let the clock nap
// behind the wall: the other side would see this one fall behind and wait
// to meet it, then this one, caught up, would be ahead and wait in turn,
// both losing time; and the first picture after a nap showed the game
// where it had stood, the next a nap's worth further on.
TEST_F(WindowClockFixture, OnlineAStillScreenKeepsTheWallsPace) {
  window_clock->set_keep_pace(true);
  drawn_poll(2);
  const double wall = clock.t, game = window_clock->now();
  for (int k = 0; k < 70; ++k) {
    window_clock->elapse(1.0 / 70);
    ASSERT_NEAR(window_clock->now() - game, clock.t - wall, 1e-5) << "poll " << k << " of a still screen";
  }
  std::vector<double> shown_behind;
  window_clock->set_present_observer(
      [&](double at, double in_game) { shown_behind.push_back((at - wall) - (in_game - game)); });
  drawn_poll();
  ASSERT_EQ(shown_behind.size(), 1u);
  EXPECT_NEAR(shown_behind[0], 0, 1e-5) << "what moves first is shown at its time";
}

// Online, a packet is read and answered when it comes, not at the next
// poll: in the wait of a poll that drew, and in a nap, which it does not
// end unless it brought a key for the table.
TEST_F(WindowClockFixture, APacketIsAnsweredWhenItComesNappingOrNot) {
  std::vector<double> looked;
  window_clock->set_network([this, &looked] { looked.push_back(clock.t); }, -1);
  const auto packet_in = [this](double seconds) {
    clock.at(seconds, [this] {
      SDL_Event e{};
      e.type = window_clock->network_event();
      SDL_PushEvent(&e);
    });
  };
  drawn_poll(3);
  double start = clock.t;
  packet_in(0.004);
  drawn_poll();
  ASSERT_EQ(looked.size(), 1u);
  EXPECT_NEAR(looked[0] - start, 0.004, 1e-5);
  EXPECT_NEAR(clock.t - start, 1.0 / 70, 1e-5) << "the poll keeps its time";

  poll(3);  // a still screen: the window naps
  looked.clear();
  start = clock.t;
  packet_in(0.1);
  packet_in(0.3);
  window_clock->elapse(1.0 / 70);
  ASSERT_EQ(looked.size(), 2u);
  EXPECT_NEAR(looked[0] - start, 0.1, 1e-5);
  EXPECT_NEAR(looked[1] - start, 0.3, 1e-5);
  EXPECT_GT(clock.t - start, 0.5) << "packets alone do not end a nap";

  window_clock->set_network(nullptr, -1);
  packet_in(0.01);
  drawn_poll();
  EXPECT_EQ(looked.size(), 2u) << "no one looks after a network that is gone";
}

TEST_F(WindowClockFixture, ClosingTheWindowQuits) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_THROW(poll(), QuitRequested);
  ASSERT_TRUE(window_clock->quit_poll());
  EXPECT_DOUBLE_EQ(window_clock->quit_poll()->second, window_clock->now());
  EXPECT_THROW(poll(), QuitRequested) << "and stays quitting";
}

TEST_F(WindowClockFixture, OnlyAChangedScreenIsPresented) {
  poll(3);
  const uint64_t shown = window_clock->frames_presented();
  poll(5);
  EXPECT_EQ(window_clock->frames_presented(), shown);
  screen.set_pixel(10, 10, 4);
  poll(2);
  EXPECT_EQ(window_clock->frames_presented(), shown + 1);
  screen.set_pixel(10, 10, 4);  // written again, the same
  screen.print_text("", false);
  poll(2);
  EXPECT_EQ(window_clock->frames_presented(), shown + 1);
  screen.set_palette_entry(0, 63);
  poll(2);
  EXPECT_EQ(window_clock->frames_presented(), shown + 2);
  push_window_event(SDL_WINDOWEVENT_EXPOSED);
  poll(2);
  EXPECT_EQ(window_clock->frames_presented(), shown + 3);
  // Drawn in every poll: shown at most once a refresh.
  drawn_poll(20);
  EXPECT_EQ(window_clock->frames_presented(), shown + 23);
}

// A quit signal ends a wait for an event at once, not when the wait would
// have ended: a nap at the menu lasts half a second, SDL's wait goes on after
// a signal, and the signal may come to any of the program's threads.
TEST(QuitSignalWakeup, EndsAWaitForAnEvent) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  install_quit_signals();
  {
    const QuitSignalWakeup wakeup;
    SteadyWallClock clock;
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGTERM);
    });
    const double start = clock.now();
    SDL_Event event{};
    const bool woke = clock.wait_event(event, 60);
    sender.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(clock.now() - start, 30) << "the wait ran its course";
    EXPECT_TRUE(quit_signalled());
  }
  clear_quit_signal();
  SDL_Quit();
}

// The thread that watches the socket: a datagram puts one event in SDL's
// queue; once the window has read it and said so, the next one another.
TEST(NetworkWakeup, APacketOnTheSocketPutsAnEventInTheQueue) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  const uint32_t type = SDL_RegisterEvents(1);
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  {
    NetworkWakeup wakeup(socket, type);
    ASSERT_TRUE(wakeup.running());
    const auto wait_for_packet_event = [type] {
      SDL_Event event{};
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until) {
        if (SDL_WaitEventTimeout(&event, 100) && event.type == type) return true;
      }
      return false;
    };
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(::sendto(socket, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
      EXPECT_TRUE(wait_for_packet_event()) << k;
      char byte = 0;
      EXPECT_EQ(::recv(socket, &byte, 1, 0), 1);
      wakeup.rearm();
    }
  }
  ::close(socket);
  SDL_Quit();
}

}  // namespace
}  // namespace varko
