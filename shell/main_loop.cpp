#include "shell/main_loop.h"

#include "core/quit.h"

#include "battle/stage.h"
#include "core/control.h"
#include "core/error_trap.h"
#include "core/high_score_file.h"
#include "platform/pacing.h"
#include "shell/menu.h"
#include "shell/title.h"

namespace varko {

namespace {

// Formatting is kept by hand below: clang-format 14 breaks a call with a lambda
// between other arguments after its opening parenthesis.
// clang-format off

// Steps 1 to 9: a fresh screen, keyboard and music, the trap, the seed, the
// high scores and the title.
void prepare_pass(Game& game) {
  Screen& screen = game.screen();
  trap_step(game, [&] {
    game.battle.battle_over = 0;  // 1
    game.battle.in_game = false;
    screen.clear_screen();        // 2
    screen.set_mode(13);
    game.keys().keyboard_remove();  // 3
    game.keys().keyboard_install();
    game.kit().music_start();  // 4
    game.kit().music_control(40);
    game.sound.effect_slot = 3;  // 5
  }, "the start of the main loop");

  game.counters.trap_armed = true;  // 6

  trap_step(game, [&] { game.rng().seed_random(game.platform.clock.time_of_day()); }, "seeding");  // 7

  trap_step(game, [&] {  // 8
    game.counters.file_marker = "OPENVARKO";
    load_high_scores(game);
    game.counters.file_marker.clear();
  }, "reading VARKO.HI");

  trap_step(game, [&] { title_animation(game); }, "the title");  // 9
}

// Steps 22 to 28: the fades between the menu and the game.
void hand_over(Game& game) {
  Screen& screen = game.screen();
  trap_step(game, [&] {  // 22
    for (int v = 63; v >= 3; v -= 6) {
      for (int entry = 1; entry <= 5; ++entry) screen.set_palette_entry(entry, grey(v));
      screen.set_palette_entry(15, grey(v));
      game.elapse(pacing::kShellStep);
    }
  }, "the fade-out");

  trap_step(game, [&] {  // 23, 24
    for (int row = 1; row <= 6; ++row) {
      screen.locate(row, 1);
      screen.print_text(std::string(50, ' '), true);
    }
    screen.set_palette_entry(15, grey(63));
  }, "clearing the menu");

  game.battle.stage = 0;  // 25
  game.battle.shots_hit = 0;
  game.battle.shots_fired = 0;

  trap_step(game, [&] {  // 26
    for (int v = 0; v <= 63; ++v) {
      screen.set_palette_entry(0, grey(v));
      game.elapse(pacing::kShellStep);
    }
  }, "the flash");

  trap_step(game, [&] {  // 27, 28
    screen.clear_screen();
    for (int v = 63; v >= 0; v -= 7) {
      screen.set_palette_entry(0, grey(v));
      game.elapse(pacing::kShellStep);
    }
  }, "the fade to black");
}

void main_loop_pass(Game& game) {
  game.kit().expect_effects(false);  // no effect sounds before the game starts
  prepare_pass(game);

  trap_step(game, [&] { show_menu(game); }, "the menu");  // 10-13
  bool chosen = false;
  while (!chosen) {  // 14-21
    trap_step(game, [&] { chosen = menu_pass(game); }, "the menu");
  }

  if (game.events) game.events->game_started(game);
  hand_over(game);

  trap_step(game, [&] { game_start(game); }, "the game");  // 29
}

// clang-format on

}  // namespace

void main_loop(Game& game) {
  for (;;) {
    try {
      main_loop_pass(game);
    } catch (const BackToTitle&) {
      // The game is over: the next pass shows the title again.
      if (game.events) game.events->game_over(game);
    } catch (const QuitRequested&) {
      // The window was closed, the script ran out or a signal came.
      quit_game(game, 0);
    }
  }
}

}  // namespace varko
