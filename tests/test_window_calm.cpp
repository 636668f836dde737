// --calm: the window shows the palette's flashes as soft tints, at most
// three a second, while the game, its screenshots and its recordings stay
// exactly as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/timeline/script_recorder.h"
#include "backends/window/flash_limiter.h"
#include "backends/window/window_clock.h"
#include "platform/pacing.h"
#include "tests/fake_wall_clock.h"
#include "tests/replay_fixture.h"

namespace varko {
namespace {

using namespace replay_test;

// A present log: the wall's time and the picture's light of each present.
using LightLog = std::vector<std::pair<double, double>>;

// The flashes a log shows: a rise of the picture's light by `step` or more
// from the darkest since the last flash, then a fall by as much from the
// brightest; each counted at its rise.
std::vector<double> flashes_in(const LightLog& log, double step) {
  std::vector<double> flashes;
  bool up = false;
  double low = 1, high = 0, rose = 0;
  for (const auto& [when, light] : log) {
    if (!up) {
      low = std::min(low, light);
      if (light - low >= step) {
        up = true;
        high = light;
        rose = when;
      }
    } else {
      high = std::max(high, light);
      if (high - light >= step) {
        flashes.push_back(rose);
        up = false;
        low = light;
      }
    }
  }
  return flashes;
}

// The most flashes that begin within any one second.
int most_in_a_second(const std::vector<double>& flashes) {
  int most = 0;
  for (std::size_t k = 0; k < flashes.size(); ++k)
    most = std::max(most, static_cast<int>(std::upper_bound(flashes.begin(), flashes.end(), flashes[k] + 1.0 - 1e-9) -
                                           flashes.begin() - static_cast<std::ptrdiff_t>(k)));
  return most;
}

// The most the picture's light rose from one present to any within a tenth
// of a second after it.
double steepest_rise(const LightLog& log) {
  double most = 0;
  for (std::size_t k = 0; k < log.size(); ++k)
    for (std::size_t j = k + 1; j < log.size() && log[j].first - log[k].first <= 0.1; ++j)
      most = std::max(most, log[j].second - log[k].second);
  return most;
}

struct WindowFixture : ::testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }

  static std::unique_ptr<WindowClock> open_window(FakeClock& wall, bool calm) {
    auto window_clock = std::make_unique<WindowClock>(&wall);
    WindowOptions options;
    options.scale = 1;
    options.calm = calm;
    std::string problem;
    EXPECT_TRUE(window_clock->open(options, problem)) << problem;
    return window_clock;
  }
  static void log_presents(WindowClock& window_clock, FakeClock& wall, LightLog& log) {
    window_clock.set_present_observer([&window_clock, &wall, &log](double, double) {
      log.emplace_back(wall.t, picture_light(window_clock.presented_pixels(), window_clock.presented_palette()));
    });
  }
};

// The background's streak flash, as the game writes it: up to full and back
// down to black, a palette write a millisecond.
void streak_flash(Screen& screen, Clock& clock, int32_t unit) {
  for (int level = 0; level <= 63; level += 7) {
    screen.set_palette_entry(0, unit * level);
    clock.elapse(pacing::kFlashWrite);
  }
  for (int level = 63; level >= 0; level -= 3) {
    screen.set_palette_entry(0, unit * level);
    clock.elapse(pacing::kFlashWrite);
  }
}

TEST_F(WindowFixture, FiveFlashesASecondAreShownAsAtMostThreeSoftTints) {
  struct Case {
    const char* what;
    int32_t unit;  // the primary that flashes
  };
  const Case cases[] = {{"red", 1}, {"blue", 65536}, {"white", 65536 + 256 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<bool, LightLog> logs;
    for (const bool calm : {false, true}) {
      FakeClock wall;
      auto window_clock = open_window(wall, calm);
      Screen screen;
      KeyboardState keys;
      screen.set_mode(13);
      // A battle's screen: the background, a plane and a bar in white.
      for (int x = 150; x < 170; ++x)
        for (int y = 90; y < 100; ++y) screen.set_pixel(static_cast<float>(x), static_cast<float>(y), 15);
      window_clock->attach(screen, keys);
      log_presents(*window_clock, wall, logs[calm]);
      // Three seconds of battle frames, a streak flash every fifth of one.
      for (int frame = 0; window_clock->now() < 3.0; ++frame) {
        screen.set_pixel(static_cast<float>(frame % 300), 150, static_cast<uint8_t>(1 + frame % 14));
        if (frame % 7 == 3) streak_flash(screen, *window_clock, c.unit);
        window_clock->elapse(1.0 / 35);
      }
    }
    const std::vector<double> plain = flashes_in(logs[false], 0.1);
    EXPECT_GE(most_in_a_second(plain), 4) << "the plain window shows every flash";
    EXPECT_GT(steepest_rise(logs[false]), 0.5) << "the whole screen goes bright";
    // Calm: no flash at all as the guideline counts them (a tenth of the
    // picture's light), and at most three tints a second.
    EXPECT_TRUE(flashes_in(logs[true], 0.1).empty());
    EXPECT_LE(most_in_a_second(flashes_in(logs[true], 0.02)), FlashLimiter::kMostFlashes);
    EXPECT_GE(flashes_in(logs[true], 0.02).size(), 3u) << "a flash still shows, softly";
    EXPECT_LE(steepest_rise(logs[true]), FlashLimiter::kTint + FlashLimiter::kGentle + 0.01);
  }
}

TEST(FlashLimiter, SmallAreasDarkeningAndHeldColoursAreTheGames) {
  ScreenPixels pixels{};
  for (std::size_t k = 0; k < 300; ++k) pixels[k] = 15;        // a line of text
  for (std::size_t k = 32000; k < 64000; ++k) pixels[k] = 40;  // half the screen
  Palette palette = default_palette();
  palette[15] = {0, 0, 0};
  palette[40] = {0, 0, 0};
  FlashLimiter calm;
  double t = 0;
  calm.shown(palette, pixels, t);
  // Text fading in at once is shown as it is.
  palette[15] = {63, 63, 63};
  EXPECT_EQ(calm.shown(palette, pixels, t += 1.0 / 70)[15], palette[15]);
  // Half the screen brightening at once is a flash: a tint only.
  palette[40] = {63, 63, 63};
  const PaletteEntry tint = calm.shown(palette, pixels, t += 1.0 / 70)[40];
  EXPECT_LT(colour_light(tint), 0.5 * 0.5);
  EXPECT_GT(colour_light(tint), 0.0);
  EXPECT_TRUE(calm.settling());
  // Held there, it becomes the game's colour, gliding to it: the picture
  // (half of it this colour) never brightens by a flash's worth at once.
  double light = colour_light(tint);
  for (int k = 0; k < 70 * 6 && calm.settling(); ++k) {
    const double now = colour_light(calm.shown(palette, pixels, t += 1.0 / 70)[40]);
    EXPECT_LE(0.5 * (now - light), FlashLimiter::kGentle) << "at " << t;
    light = now;
  }
  EXPECT_FALSE(calm.settling());
  EXPECT_EQ(calm.shown(palette, pixels, t += 1.0 / 70)[40], palette[40]);
  // Going dark is shown at once.
  palette[40] = {0, 0, 10};
  EXPECT_EQ(calm.shown(palette, pixels, t += 1.0 / 70)[40], palette[40]);
}

// Plays the script in the window, on a wall of the test's own, with the
// screen noted at `times` and the keys recorded.
struct WindowRun {
  std::map<double, Picture> shots;
  std::string recording;
  LightLog presents;
};

WindowRun window_run(const std::string& text, const std::vector<double>& times, bool calm) {
  WindowRun run;
  Script script = parse_script_text(text, "calm");
  FakeClock wall;
  auto window_clock = WindowFixture::open_window(wall, calm);
  auto machine = std::make_unique<GameMachine<RecordingSoundKit, WindowClock&>>(*window_clock);
  window_clock->attach(machine->platform.screen, machine->platform.keys);
  WindowFixture::log_presents(*window_clock, wall, run.presents);
  VirtualClock& timeline = window_clock->timeline().clock();
  use_script_scores(machine->game, script);
  ScriptRecorder recorder;
  recorder.start(*script.seed, &*script.scores);
  recorder.attach(timeline);
  for (double t : times) timeline.add_event({t, TimedEvent::Kind::kScreenshot, 0, std::to_string(t)});
  for (auto& event : script.events) timeline.add_event(std::move(event));
  timeline.set_end_time(script.end_time);
  timeline.set_seed(*script.seed);
  timeline.set_screenshot_handler(
      [&](const std::string& name) { run.shots[std::stod(name)] = picture_of(machine->platform.screen); });
  run_program(machine->game);
  run.recording = recorder.text() + recorder.ending(timeline.now(), timeline.now(), false);
  return run;
}

TEST_F(WindowFixture, CalmChangesNeitherTheGameNorItsScreenshotsNorItsRecording) {
  // Games of Head vs CPU: hits, streaks, blasts and the ends of games.
  const std::string text = games_script(90);
  std::vector<double> times;
  for (double t = 2; t < 90; t += 0.25) times.push_back(t);
  const WindowRun plain = window_run(text, times, false);
  const WindowRun calm = window_run(text, times, true);
  ASSERT_EQ(plain.shots.size(), times.size());
  EXPECT_TRUE(plain.shots == calm.shots) << "the game's screens are the same";
  EXPECT_EQ(plain.recording, calm.recording);
  // And the same as a run with no window at all.
  EXPECT_TRUE(straight_run(parse_script_text(text, "calm"), times) == plain.shots);
  // What was shown differs: the flashes the plain window showed are tints.
  const std::vector<double> flashes = flashes_in(plain.presents, 0.1);
  ASSERT_FALSE(flashes.empty()) << "the games flashed";
  EXPECT_TRUE(flashes_in(calm.presents, 0.1).empty());
  EXPECT_LE(most_in_a_second(flashes_in(calm.presents, 0.02)), FlashLimiter::kMostFlashes);
}

}  // namespace
}  // namespace varko
