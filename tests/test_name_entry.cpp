/*
 * Runs enter_name against a scripted clock: taps and screenshot events are queued with their times
 * first, then the call plays through them until Enter, or the clock's end time, stops it. The
 * screenshot handler is a probe into the call while it still runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scores/player_status.h"
#include "tests/scores_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::ScoresRig;
using testing::screen_text;

TEST(NameEntry, LettersOfOnePassGoInAlphabeticalOrder) {
  ScoresRig rig;
  auto& host = rig.clock;
  // B then A, a millisecond apart: one poll sees both.
  host.tap(0.105, scan::kB);
  host.tap(0.106, scan::kA);
  std::vector<std::string> seen;
  // The prompt "type your great NAME:" fills columns 1 to 21 of row 17, so the name starts at 22.
  host.set_screenshot_handler([&](const std::string&) { seen.push_back(screen_text(rig.game.screen(), 17, 22, 4)); });
  // Falls after A at 0.106 and before Z at 0.5, hence "AB_ " below.
  host.add_event({0.3, TimedEvent::Kind::kScreenshot, 0, "first"});
  host.tap(0.5, scan::kZ);
  host.tap(0.6, scan::kSpace);  // not a letter
  host.tap(0.7, scan::kB);
  host.tap(1.0, scan::kEnter);

  EXPECT_EQ(enter_name(rig.game), "ABZB");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "AB_ ");
  EXPECT_EQ(screen_text(rig.game.screen(), 17, 22, 5), "ABZB_");
}

TEST(NameEntry, EnterAtOnceGivesTheEmptyName) {
  ScoresRig rig;
  rig.clock.tap(0.05, scan::kEnter);
  EXPECT_EQ(enter_name(rig.game), "");
  EXPECT_EQ(screen_text(rig.game.screen(), 17, 22, 2), "_ ");
}

TEST(NameEntry, WaitsForLettersOnlyWhileItRuns) {
  ScoresRig rig;
  auto& keys = rig.game.keys();
  std::vector<bool> during;
  rig.clock.set_screenshot_handler([&](const std::string&) { during.push_back(keys.letter_entry()); });
  rig.clock.add_event({0.2, TimedEvent::Kind::kScreenshot, 0, "during"});
  rig.clock.tap(0.5, scan::kEnter);
  EXPECT_FALSE(keys.letter_entry());
  enter_name(rig.game);
  // Comparing the whole list also proves that the handler ran, exactly once.
  EXPECT_EQ(during, std::vector<bool>{true});
  EXPECT_FALSE(keys.letter_entry());
  // Left by the outside too (the window closed): the letters end with it.
  rig.clock.set_end_time(1.0);
  // The only Enter, at 0.5, ended the first call, so this one can end only by the exception.
  EXPECT_THROW(enter_name(rig.game), QuitRequested);
  EXPECT_FALSE(keys.letter_entry());
}

}  // namespace
}  // namespace varko
