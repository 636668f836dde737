// A session recorded from live key bytes replays headless to the same
// screens, poll by poll.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_recorder.h"
#include "backends/window/live_timeline.h"
#include "core/control.h"
#include "core/game.h"
#include "platform/platform.h"
#include "shell/start_up.h"

namespace varko {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in a folder of its own, made fresh and removed afterwards,
// so that two copies of the suite running at once never meet.
class OwnFolder {
 public:
  OwnFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "varko-replay-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = name;
  }
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator()(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Live bytes as the window receives them: due at a virtual time, handed to
// the timeline at the first poll at or after it.
using LiveBytes = std::multimap<double, std::vector<uint8_t>>;

// A poll loop with awkward durations: polls of no length, polls far shorter
// than a millisecond, refreshes, long frames.
std::vector<double> durations(int count) {
  const double pattern[] = {1.0 / 70, 0, 1.0 / 70 / 450, 0.001, 0, 0, 2.0 / 70, 1e-6, 1.0 / 70, 0.0305};
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) out.push_back(pattern[(k * 7 + k / 10) % 10]);
  return out;
}

// What the game would see at each poll: the table after it reads a few
// keys once, the way the menu does.
std::vector<std::array<uint8_t, 128>> poll_loop(const std::function<void(double)>& elapse, KeyboardState& keys,
                                                const std::vector<double>& lengths,
                                                const std::function<void(double)>& before = {}) {
  std::vector<std::array<uint8_t, 128>> seen;
  double now = 0;
  for (double d : lengths) {
    if (before) before(now);
    elapse(d);
    now += d;
    keys.key_once(72);
    keys.key_once(28);
    std::array<uint8_t, 128> table{};
    for (int k = 0; k < 128; ++k) table[static_cast<std::size_t>(k)] = keys.entry(k);
    seen.push_back(table);
  }
  return seen;
}

TEST(Recording, ReplaysEveryByteAtThePollThatTookIt) {
  LiveBytes live;
  // Taps inside one gap, extended keys with their prefix, auto-repeats,
  // presses that land next to polls of no length.
  for (int k = 0; k < 60; ++k) {
    const double t = 0.05 + k * 0.0377;
    switch (k % 5) {
      case 0: live.insert({t, {28, 0x9C}}); break;  // Enter tapped within a gap
      case 1:
        live.insert({t, {0xE0, 0x48}});
        live.insert({t + 0.02, {0xE0, 0xC8}});
        break;
      case 2: live.insert({t, {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x48}}); break;  // tap and press again
      case 3:
        live.insert({t, {0xE0, 0x4F}});
        live.insert({t + 0.01, {0xE0, 0x4F}});
        live.insert({t + 0.03, {0xE0, 0xCF}});
        break;
      case 4: live.insert({t, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}}); break;  // Pause
    }
  }
  const std::vector<double> lengths = durations(400);
  const OwnFolder temp_path;
  const std::string path = temp_path("poll_loop.script");

  LiveTimeline timeline;
  KeyboardState live_keys;
  live_keys.keyboard_install();
  timeline.clock().set_keys(live_keys);
  timeline.clock().set_seed(777.25f);
  ScriptRecorder recorder;
  std::string problem;
  ASSERT_TRUE(recorder.open(path, 777.25f, problem)) << problem;
  recorder.attach(timeline.clock());
  auto next = live.begin();
  const auto recorded = poll_loop([&](double d) { timeline.elapse(d); }, live_keys, lengths,
                                  [&](double now) {
                                    for (; next != live.end() && next->first <= now; ++next)
                                      for (uint8_t b : next->second) timeline.key_byte(b);
                                  });
  recorder.finish(timeline.clock().now(), timeline.clock().now(), false);

  const Script script = parse_script_text(read_text(path), path);
  ASSERT_TRUE(script.seed);
  EXPECT_EQ(*script.seed, 777.25f);
  VirtualClock replay;
  KeyboardState replay_keys;
  replay_keys.keyboard_install();
  replay.set_keys(replay_keys);
  for (const auto& event : script.events) replay.add_event(event);
  replay.set_end_time(script.end_time);
  const auto replayed = poll_loop([&](double d) { replay.elapse(d); }, replay_keys, lengths);

  ASSERT_EQ(recorded.size(), replayed.size());
  double at = 0;
  for (std::size_t k = 0; k < recorded.size(); ++k) {
    at += lengths[k];
    const auto differs = std::mismatch(recorded[k].begin(), recorded[k].end(), replayed[k].begin());
    if (differs.first == recorded[k].end()) continue;
    FAIL() << "poll " << k << " at " << at << " s: key " << (differs.first - recorded[k].begin()) << " stands at "
           << int(*differs.first) << " as played, " << int(*differs.second) << " as replayed";
  }
  // Every byte of the session made it into the script, prefixes aside.
  int bytes = 0;
  for (const auto& [t, list] : live)
    for (uint8_t b : list) bytes += b != 0xE0 && b != 0xE1;
  EXPECT_EQ(static_cast<int>(script.events.size()), bytes);
}

TEST(Recording, SeedTextReadsBackAsTheSameTimeOfDay) {
  for (float seed : {0.0f, 1.5f, 43200.0f, 86399.99f, 61234.5678f, 0.00390625f, 12.1f}) {
    const std::string text = ScriptRecorder::seed_text(seed);
    const Script script = parse_script_text("seed " + text + "\n", "seed");
    ASSERT_TRUE(script.seed) << text;
    EXPECT_EQ(*script.seed, seed) << text;
  }
}

// A game clock that notes the screen at every poll.
class ProbeClock : public Clock {
 public:
  ProbeClock(std::function<void(double)> elapse, VirtualClock& clock) : elapse_(std::move(elapse)), clock_(clock) {}
  void set_screen(const Screen& screen) { screen_ = &screen; }
  std::function<void(double)> before;

  void elapse(double seconds) override {
    if (before) before(clock_.now());
    previous_ = clock_.now();
    elapse_(seconds);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t p : screen_->pixels()) hash = (hash ^ p) * 1099511628211ull;
    for (const auto& e : screen_->palette()) hash = (hash ^ (e.r | e.g << 6 | e.b << 12)) * 1099511628211ull;
    screens.push_back(hash);
  }
  double now() const override { return clock_.now(); }
  float time_of_day() override { return clock_.time_of_day(); }
  double previous() const { return previous_; }

  std::vector<uint64_t> screens;

 private:
  std::function<void(double)> elapse_;
  VirtualClock& clock_;
  const Screen* screen_ = nullptr;
  double previous_ = 0;
};

struct GameRun {
  std::vector<uint64_t> screens;
  std::vector<SoundCall> sounds;
  int status = -1;
};

// Runs the whole program in a folder of its own.
GameRun run_game(ProbeClock& probe, KeyboardState*& keys_out, const std::string& folder,
                 const std::function<void(Platform&)>& prepare) {
  std::filesystem::create_directories(folder);
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  auto machine = std::make_unique<GameMachine<RecordingSoundKit, ProbeClock&>>(probe);
  probe.set_screen(machine->platform.screen);
  keys_out = &machine->platform.keys;
  prepare(machine->platform);
  GameRun run;
  try {
    run.status = run_program(machine->game);
  } catch (const QuitProgram& quit) {
    run.status = quit.status;
  }
  std::filesystem::current_path(home);
  run.screens = probe.screens;
  run.sounds = machine->sound.named("sample_play");
  return run;
}

TEST(Recording, AGameReplaysToTheSameScreens) {
  // Skip the title, move about the menu, start "Head vs CPU", fly and fire
  // with held keys that repeat, then leave with Esc.
  LiveBytes live;
  live.insert({1.0, {28, 0x9C}});
  live.insert({2.0, {0xE0, 0x50}});
  live.insert({2.2, {0xE0, 0xD0}});
  live.insert({2.5, {0xE0, 0x48, 0xE0, 0xC8}});
  live.insert({3.0, {28}});
  live.insert({3.1, {0x9C}});
  for (double t = 6.0; t < 7.5; t += 0.033) live.insert({t, {0xE0, 0x4B}});
  live.insert({7.5, {0xE0, 0xCB}});
  for (double t = 6.5; t < 8.0; t += 0.033) live.insert({t, {0xE0, 0x4F}});
  live.insert({8.0, {0xE0, 0xCF}});
  live.insert({8.2, {0x48}});
  live.insert({9.0, {0xC8, 0xE0, 0x51, 0xE0, 0xD1}});
  live.insert({12.0, {1, 0x81}});
  const OwnFolder temp_path;
  const std::string path = temp_path("game.script");
  const float seed = 45678.5f;

  LiveTimeline timeline;
  ProbeClock live_host([&](double d) { timeline.elapse(d); }, timeline.clock());
  ScriptRecorder recorder;
  std::string problem;
  ASSERT_TRUE(recorder.open(path, seed, problem)) << problem;
  recorder.attach(timeline.clock());
  timeline.clock().set_seed(seed);
  timeline.clock().set_end_time(40.0);  // in case the game waits for more
  auto next = live.begin();
  live_host.before = [&](double now) {
    for (; next != live.end() && next->first <= now; ++next)
      for (uint8_t b : next->second) timeline.key_byte(b);
  };
  KeyboardState* keys = nullptr;
  const GameRun first =
      run_game(live_host, keys, temp_path("live_run"), [&](Platform& p) { timeline.clock().set_keys(p.keys); });
  if (timeline.clock().now() >= 40.0) {
    recorder.finish(live_host.previous(), timeline.clock().now(), true);
  } else {
    recorder.finish(timeline.clock().now(), timeline.clock().now(), false);
  }
  ASSERT_GT(first.screens.size(), 100u);
  EXPECT_LT(timeline.clock().now(), 40.0) << "Esc did not end the game";

  const Script script = load_script(path);
  VirtualClock replay;
  ProbeClock replay_host([&](double d) { replay.elapse(d); }, replay);
  for (const auto& event : script.events) replay.add_event(event);
  replay.set_end_time(script.end_time);
  replay.set_seed(*script.seed);
  const GameRun second =
      run_game(replay_host, keys, temp_path("replay_run"), [&](Platform& p) { replay.set_keys(p.keys); });

  EXPECT_EQ(first.status, second.status);
  ASSERT_EQ(first.screens.size(), second.screens.size());
  for (std::size_t k = 0; k < first.screens.size(); ++k)
    ASSERT_EQ(first.screens[k], second.screens[k]) << "poll " << k << " of " << first.screens.size();
  EXPECT_EQ(first.sounds, second.sounds);
  EXPECT_FALSE(first.sounds.empty()) << "the gun was never heard";
}

}  // namespace
}  // namespace varko
