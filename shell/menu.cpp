#include "shell/menu.h"

#include <string>

#include "core/quit.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "shell/main_loop.h"

namespace varko {

const char* const kTitleLine = "VARKO II   by Varko Works";

namespace {

// "LIFE:", one asterisk for every 5, the value in parentheses.
std::string setting_row(const char* label, float value) {
  int whole_value = to_int16(value);
  return std::string(label) + std::string(static_cast<std::size_t>(whole_value / 5), '*') + "(" +
         std::to_string(whole_value) + ")" + std::string(21, ' ');
}

}  // namespace

void show_menu(Game& game) {
  Screen& screen = game.screen();
  // The text is printed invisible and faded in.
  screen.set_text_colour(15);
  screen.set_palette_entry(15, grey(0));
  screen.locate(1, 1);
  screen.print_text(kTitleLine, true);
  screen.locate(2, 1);
  screen.print_text("Head vs CPU", true);
  screen.locate(3, 1);
  screen.print_text("Head vs Head", true);
  screen.locate(4, 1);
  screen.print_text("Head & CPU vs Head", true);
  for (int v = 0; v <= 63; v += 7) {
    screen.set_palette_entry(15, grey(v));
    game.elapse(pacing::kShellStep);
  }
  game.menu.menu_row = 1;
  game.menu.set_mode(GameMode::kHeadVsCpu);
}

bool menu_pass(Game& game) {
  Screen& screen = game.screen();
  KeyboardState& keys = game.keys();
  MenuSettings& menu = game.menu;

  // The marker, beside the chosen row only.
  for (int row = 2; row <= 4; ++row) {
    screen.locate(row, 20);
    screen.print_text("   ", true);
  }
  screen.locate(to_int16(menu.menu_row + 1), 20);
  screen.print_text("<--", true);

  // The settings of the mode chosen: fixed against the computer.
  if (menu.mode() == GameMode::kHeadVsCpu || menu.mode() == GameMode::kHeadAndCpuVsHead) {
    menu.guns_setting = 20;
    menu.life_setting = 40;
    menu.solo_life = 25;
    menu.player_guns = 12;
    screen.locate(5, 1);
    screen.print_text("LIFE:********(40)" + std::string(25, ' '), true);
    screen.locate(6, 1);
    screen.print_text("GUNS:****(20)" + std::string(29, ' '), true);
  }
  if (menu.mode() == GameMode::kHeadVsHead) {
    // A duel's settings are drawn anew in every pass, life first.
    menu.life_setting = whole(game.rng().random_unit() * 20) + 25;
    screen.locate(5, 1);
    screen.print_text(setting_row("LIFE:", menu.life_setting), true);
    menu.guns_setting = whole(game.rng().random_unit() * 10) + 10;
    screen.locate(6, 1);
    screen.print_text(setting_row("GUNS:", menu.guns_setting), true);
  }

  // The pass's time goes here, between its drawing and its reads: what it
  // drew is shown while it waits, and a key that comes meanwhile is read at
  // once and drawn by the very next pass.
  game.elapse(pacing::kPollPass);

  // Up and down: both keys of a pair are asked in every pass, so neither keeps a
  // stale press for later.
  int up = keys.key_once(scan::kUp);
  int w = keys.key_once(scan::kW);
  if (up || w) {
    menu.menu_row -= 1;
    if (menu.menu_row == 0) menu.menu_row = 1;
  }
  int down = keys.key_once(scan::kDown);
  int x = keys.key_once(scan::kX);
  if (down || x) {
    menu.menu_row += 1;
    if (menu.menu_row == 4) menu.menu_row = 3;
  }

  if (menu.menu_row == 1) menu.set_mode(GameMode::kHeadVsCpu);
  if (menu.menu_row == 2) menu.set_mode(GameMode::kHeadVsHead);
  if (menu.menu_row == 3) menu.set_mode(GameMode::kHeadAndCpuVsHead);

  // Esc quits; Enter, Tab or End starts the game.
  if (keys.key_once(scan::kEsc)) quit_game(game, 0);
  int enter = keys.key_once(scan::kEnter);
  int tab = keys.key_once(scan::kTab);
  int end = keys.key_once(scan::kEnd);
  return enter || tab || end;
}

}  // namespace varko
