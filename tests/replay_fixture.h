#pragma once
// Scripted games for the replay tests: one run from start to end on the
// virtual clock, screens taken at chosen times.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "backends/headless/headless_main.h"
#include "backends/timeline/game_machine.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_run.h"
#include "core/game.h"
#include "platform/platform.h"
#include "shell/start_up.h"

namespace varko::replay_test {

struct Picture {
  std::array<uint8_t, kScreenWidth * kScreenHeight> pixels{};
  Palette palette{};
  bool operator==(const Picture&) const = default;
};

inline Picture picture_of(const Screen& screen) { return Picture{screen.pixels(), screen.palette()}; }

// Title, menu, a game of Head vs CPU with the plane turning and firing, on a
// score table of its own, so that no file of the folder is read or written.
inline std::string game_script() {
  std::string text =
      "seed 43200\n"
      "score 1 5000 40 80 4 ACE\n"
      "score 2 1200 10 30 2 BOB\n"
      "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\n"
      "press up\npress end\n";
  for (int k = 0; k < 12; ++k) text += k % 2 ? "press left\nwait 400\nrelease left\n" : "wait 500\n";
  text += "release up\nrelease end\nwait 3000\n";
  return text;
}

// Games of Head vs CPU one after another for about `seconds`: turning,
// thrusting and firing, Enter for the screens between them, and the sound
// switched off and on again now and then.
inline std::string games_script(double seconds) {
  std::string text =
      "seed 43200\nscore 1 5000 40 80 4 ACE\n"
      "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\n";
  double t = 5;
  for (int k = 0; t < seconds; ++k) {
    text += "press up\npress end\nwait 700\nrelease up\n";
    text += k % 3 ? "press left\nwait 300\nrelease left\n" : "press right\nwait 300\nrelease right\n";
    text += "release end\ntap enter\n";
    text += k % 17 == 5 || k % 17 == 9 ? "tap m\nwait 500\n" : "wait 500\n";
    t += 1.5;
  }
  return text;
}

using Machine = GameMachine<RecordingSoundKit>;

// Runs the script straight through and keeps the screen at each of `times`.
inline std::map<double, Picture> straight_run(Script script, const std::vector<double>& times) {
  auto machine = std::make_unique<Machine>();
  std::map<double, Picture> seen;
  for (double t : times) machine->clock.add_event({t, TimedEvent::Kind::kScreenshot, 0, std::to_string(t)});
  for (auto& event : script.events) machine->clock.add_event(std::move(event));
  machine->clock.set_end_time(script.end_time);
  if (script.seed) machine->clock.set_seed(*script.seed);
  use_script_scores(machine->game, script);
  machine->clock.set_screenshot_handler(
      [&](const std::string& name) { seen[std::stod(name)] = picture_of(machine->platform.screen); });
  run_program(machine->game);
  return seen;
}

}  // namespace varko::replay_test
