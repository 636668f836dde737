#include "shell/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/control.h"
#include "core/quit.h"
#include "core/waits.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "shell/logo.h"
#include "shell/main_loop.h"
#include "tests/rig.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::screen_text;

struct MenuRig : testing::Rig {
  MenuRig() {
    store_logo_strings(game.tuning);
    game.screen().set_mode(13);
    game.keys().keyboard_install();
    game.counters.sound_kit_loaded = true;
  }
  // Groups of keys, each group tapped at once, one group every tenth of a
  // second after the fade-in.
  void keys(const std::vector<std::vector<int>>& groups) {
    double at = 0.2;
    for (const auto& group : groups) {
      for (int scan : group) clock.tap(at, scan);
      at += 0.1;
    }
  }
  // The menu as the main loop runs it.
  void run_menu() {
    show_menu(game);
    while (!menu_pass(game)) game.elapse(pacing::kPollPass);
  }
};

TEST(Menu, TitleLineAndModeLines) {
  MenuRig rig;
  rig.keys({{scan::kEnter}});
  rig.run_menu();
  const Screen& screen = rig.game.screen();
  const std::string title = kTitleLine;
  EXPECT_EQ(title.rfind("VARKO II   ", 0), 0u);
  EXPECT_LE(title.size(), 11u + 16u);
  EXPECT_EQ(screen_text(screen, 1, 1, static_cast<int>(title.size())), title);
  EXPECT_EQ(screen_text(screen, 2, 1, 22), "Head vs CPU        <--");
  EXPECT_EQ(screen_text(screen, 3, 1, 22), "Head vs Head          ");
  EXPECT_EQ(screen_text(screen, 4, 1, 22), "Head & CPU vs Head    ");
  EXPECT_EQ(screen_text(screen, 5, 1, 40), "LIFE:********(40)" + std::string(23, ' '));
  EXPECT_EQ(screen_text(screen, 6, 1, 40), "GUNS:****(20)" + std::string(27, ' '));
  EXPECT_EQ(screen.palette()[15], (PaletteEntry{63, 63, 63}));  // faded in
  EXPECT_EQ(testing::cell_colour(screen, 2, 1), 15);
}

TEST(Menu, KeysChooseTheMode) {
  struct Case {
    const char* label;
    std::vector<std::vector<int>> keys;
    const char* mode;
    float row;
    bool computer_settings;  // 40 and 20, as the "ON" and "???" passes set them
    float marker_row = 0;    // where the last pass drew the marker, when not on row
  };
  using namespace scan;
  const Case cases[] = {
      {"Enter", {{kEnter}}, "ON", 1, true},
      {"Down", {{kDown}, {kEnter}}, "OFF", 2, false},
      {"X twice, Tab", {{kX}, {kX}, {kTab}}, "???", 3, true},
      {"no wrap below", {{kDown}, {kDown}, {kDown}, {kEnd}}, "???", 3, true},
      {"no wrap above", {{kUp}, {kW}, {kEnter}}, "ON", 1, true},
      {"W goes up", {{kDown}, {kDown}, {kW}, {kEnter}}, "OFF", 2, false},
      {"up and down in one pass from row 1", {{kUp, kDown}, {kEnter}}, "OFF", 2, false},
      {"both of a pair in one pass count once", {{kDown, kX}, {kEnter}}, "OFF", 2, false},
      {"up and W in one pass count once", {{kDown}, {kDown}, {kUp, kW}, {kEnter}}, "OFF", 2, false},
      // The pass drew the marker and the rows for row 1 before it read the keys.
      {"confirm with the row change", {{kDown, kEnter}}, "OFF", 2, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MenuRig rig;
    rig.keys(c.keys);
    rig.run_menu();
    const MenuSettings& menu = rig.game.menu;
    EXPECT_EQ(menu.menu_row, c.row);
    EXPECT_EQ(menu.game_mode, c.mode);
    if (c.computer_settings) {
      EXPECT_EQ(menu.life_setting, 40);
      EXPECT_EQ(menu.guns_setting, 20);
    } else {
      EXPECT_GE(menu.life_setting, 25);
      EXPECT_LE(menu.life_setting, 44);
      EXPECT_GE(menu.guns_setting, 10);
      EXPECT_LE(menu.guns_setting, 19);
    }
    // The duel's own life and guns never touch the computer modes' bases.
    EXPECT_EQ(menu.solo_life, 25);
    EXPECT_EQ(menu.player_guns, 12);
    const float marker = c.marker_row != 0 ? c.marker_row : c.row;
    EXPECT_EQ(screen_text(rig.game.screen(), static_cast<int>(marker) + 1, 20, 3), "<--");
  }
}

// A random state whose next two draws give life and guns in "OFF" mode.
uint32_t state_for(float life, float guns) {
  for (uint32_t s = 0; s < 0x1000000u; s += 131) {
    Random probe;
    probe.set_state(s);
    float l = whole(probe.random_unit() * 20) + 25;
    float g = whole(probe.random_unit() * 10) + 10;
    if (l == life && g == guns) return s;
  }
  ADD_FAILURE() << "no state for " << life << ", " << guns;
  return 0;
}

TEST(Menu, DuelRowsAreDrawnAnewFromTwoDrawsLifeFirst) {
  struct Case {
    float life, guns;
    const char* life_row;
    const char* guns_row;
  };
  const Case cases[] = {
      {44, 19, "LIFE:********(44)", "GUNS:***(19)"},
      {25, 10, "LIFE:*****(25)", "GUNS:**(10)"},
      {30, 14, "LIFE:******(30)", "GUNS:**(14)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.life_row);
    MenuRig rig;
    rig.game.screen().locate(5, 1);
    rig.game.screen().print_text(std::string(40, 'x'), false);
    rig.game.menu.game_mode = "OFF";
    rig.game.rng().set_state(state_for(c.life, c.guns));
    EXPECT_FALSE(menu_pass(rig.game));
    EXPECT_EQ(rig.game.menu.life_setting, c.life);
    EXPECT_EQ(rig.game.menu.guns_setting, c.guns);
    std::string life_row = c.life_row, guns_row = c.guns_row;
    // Followed by 21 blanks; further right stands what was there (on the
    // menu the blanks of the 42-character rows of the other modes).
    const auto width = static_cast<int>(life_row.size()) + 21;
    EXPECT_EQ(screen_text(rig.game.screen(), 5, 1, width), life_row + std::string(21, ' '));
    EXPECT_EQ(screen_text(rig.game.screen(), 5, width + 1, 1), "x");
    EXPECT_EQ(screen_text(rig.game.screen(), 6, 1, static_cast<int>(guns_row.size()) + 21),
              guns_row + std::string(21, ' '));
  }
}

TEST(Menu, ANonMenuKeyIsLeftForTheFirstWait) {
  MenuRig rig;
  rig.clock.press(0.2, scan::kSpace);  // still held when the game starts
  rig.keys({{}, {scan::kEnter}});
  rig.run_menu();
  uint64_t polls = rig.clock.elapse_calls();
  wait_for_key(rig.game);
  EXPECT_EQ(rig.clock.elapse_calls(), polls);  // no pass waited
}

TEST(Menu, EscQuitsThroughTheShutdownOnce) {
  MenuRig rig;
  rig.keys({{scan::kDown}, {scan::kEsc}});
  rig.sound.calls.clear();
  try {
    rig.run_menu();
    FAIL() << "the menu came back";
  } catch (const QuitProgram& quit) {
    EXPECT_EQ(quit.status, 0);
  }
  std::vector<std::string> names;
  for (const auto& call : rig.sound.calls) names.push_back(call.name);
  const std::vector<std::string> shutdown = {"music_stop", "sound_output_stop", "music_module_free",
                                             "sound_driver_free"};
  EXPECT_EQ(names, shutdown);
  const Screen& screen = rig.game.screen();
  EXPECT_FALSE(rig.game.keys().installed());
  EXPECT_EQ(screen.mode(), 0);

  // Reached again (a second way out), it only ends the program.
  EXPECT_THROW(quit_game(rig.game, 0), QuitProgram);
  EXPECT_EQ(rig.sound.calls.size(), shutdown.size());
}

TEST(Menu, QuitAfterAFailedStartFreesNothing) {
  MenuRig rig;
  rig.game.counters.sound_kit_loaded = false;
  try {
    quit_game(rig.game, 3);
  } catch (const QuitProgram& quit) {
    EXPECT_EQ(quit.status, 3);
  }
  EXPECT_TRUE(rig.sound.calls.empty());
  EXPECT_EQ(rig.game.screen().mode(), 0);
}

TEST(WaitForKey, EndsOnlyOnItsFiveKeys) {
  for (int scan : {scan::kEnter, scan::kPgDn, scan::kTab, scan::kSpace, scan::kEnd}) {
    SCOPED_TRACE(scan);
    testing::Rig rig;
    rig.game.keys().keyboard_install();
    rig.clock.tap(1.0, scan::kW);
    rig.clock.tap(1.0, scan::kEsc);
    rig.clock.tap(2.0, scan);
    wait_for_key(rig.game);
    EXPECT_GE(rig.clock.now(), 2.0);
    EXPECT_LT(rig.clock.now(), 2.0 + 2 * pacing::kPollPass);
  }
}

TEST(WaitForKey, AsksAllFiveInEveryPass) {
  // Two keys in the same pass: neither keeps its press for a later wait.
  testing::Rig rig;
  rig.game.keys().keyboard_install();
  rig.clock.press(1.0, scan::kEnter);
  rig.clock.press(1.0, scan::kSpace);
  wait_for_key(rig.game);
  EXPECT_EQ(rig.game.keys().key_once(scan::kSpace), 0);
  EXPECT_EQ(rig.game.keys().key_once(scan::kEnter), 0);
}

}  // namespace
}  // namespace varko
