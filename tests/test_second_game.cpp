// Two games of Head vs CPU in one run: the second counts its own shots and
// hits only, for its shooting rate and its score line.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/replay_fixture.h"

namespace varko {
namespace {

using namespace replay_test;

struct Counts {
  float stage = 0, fired = 0, hit = 0;
};

TEST(SecondGame, CountsOnlyItsOwnShotsAndHits) {
  // The first game: a sprinkler of gun shots from the corner until the
  // lasers win, the name entered; then the title, the menu and a second game
  // in which the player fires nothing.
  std::string text =
      "seed 43200\nscore 1 5000 40 80 4 ACE\n"
      "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\n"
      "wait 1400\npress right\npress end\nwait 3000\nshot first\n";
  for (int k = 0; k < 45; ++k) text += "wait 1000\ntap space\n";
  text +=
      "tap k\nwait 300\ntap i\nwait 300\ntap m\nwait 300\ntap enter\nwait 500\n"
      "release end\nrelease right\ntap space\nwait 3000\n"
      "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\nwait 2000\nshot second\nquit\n";
  Script script = parse_script_text(text, "two games");
  auto machine = std::make_unique<Machine>();
  for (auto& event : script.events) machine->clock.add_event(std::move(event));
  machine->clock.set_end_time(script.end_time);
  if (script.seed) machine->clock.set_seed(*script.seed);
  use_script_scores(machine->game, script);
  std::map<std::string, Counts> seen;
  machine->clock.set_screenshot_handler([&](const std::string& name) {
    const BattleState& b = machine->game.battle;
    seen[name] = {b.stage, b.shots_fired, b.shots_hit};
  });
  run_program(machine->game);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GT(seen["first"].fired, 0);
  EXPECT_EQ(seen["second"].stage, 1) << "the second game is not in its first stage";
  EXPECT_EQ(seen["second"].fired, 0);
  EXPECT_EQ(seen["second"].hit, 0);
}

}  // namespace
}  // namespace varko
