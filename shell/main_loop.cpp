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

// A fresh screen, keyboard and music, the trap armed, the seed, the high
// scores and the title.
void prepare_pass(Game& game) {
  Screen& screen = game.screen();
  trap_step(game, "the start of the main loop", [&] {
    game.battle.battle_over = 0;  // no battle runs on the title and the menu
    game.battle.in_game = false;
    screen.clear_screen();
    screen.set_mode(13);
    game.keys().keyboard_remove();  // the handler afresh, with no key left held
    game.keys().keyboard_install();
    game.kit().music_start();
    game.kit().music_control(40);
    game.sound.effect_slot = 3;  // the first effect channel the battle uses
  });

  // From here on a failed step is retried instead of ending the program.
  game.counters.trap_armed = true;

  trap_step(game, "seeding", [&] { game.rng().seed_random(game.platform.clock.time_of_day()); });

  // The marker tells the trap that a failure now means a missing or spoilt
  // file, to be repaired rather than retried.
  trap_step(game, "reading VARKO.HI", [&] {
    game.counters.file_marker = "OPENVARKO";
    load_high_scores(game);
    game.counters.file_marker.clear();
  });

  trap_step(game, "the title", [&] { title_animation(game); });
}

// The fades between the menu and the game.
void hand_over(Game& game) {
  Screen& screen = game.screen();
  trap_step(game, "the fade-out", [&] {
    for (int v = 63; v >= 3; v -= 6) {
      for (int entry = 1; entry <= 5; ++entry) screen.set_palette_entry(entry, grey(v));
      screen.set_palette_entry(15, grey(v));
      game.elapse(pacing::kShellStep);
    }
  });

  trap_step(game, "clearing the menu", [&] {
    for (int row = 1; row <= 6; ++row) {
      screen.locate(row, 1);
      screen.print_text(std::string(50, ' '), true);
    }
    screen.set_palette_entry(15, grey(63));
  });

  // A new game: no stage played, no shot fired.
  game.battle.stage = 0;
  game.battle.shots_hit = 0;
  game.battle.shots_fired = 0;

  trap_step(game, "the flash", [&] {
    for (int v = 0; v <= 63; ++v) {
      screen.set_palette_entry(0, grey(v));
      game.elapse(pacing::kShellStep);
    }
  });

  trap_step(game, "the fade to black", [&] {
    screen.clear_screen();
    for (int v = 63; v >= 0; v -= 7) {
      screen.set_palette_entry(0, grey(v));
      game.elapse(pacing::kShellStep);
    }
  });
}

void main_loop_pass(Game& game) {
  game.kit().expect_effects(false);  // no effect sounds before the game starts
  prepare_pass(game);

  trap_step(game, "the menu", [&] { show_menu(game); });
  bool chosen = false;
  while (!chosen) {  // a pass of the menu's keys at a time
    trap_step(game, "the menu", [&] { chosen = menu_pass(game); });
  }

  if (game.events) game.events->game_started(game);
  hand_over(game);

  trap_step(game, "the game", [&] { game_start(game); });
}

}  // namespace

void main_loop(Game& game, bool resume) {
  for (;;) {
    try {
      if (resume) {
        resume = false;
        trap_step(game, "the game", [&] { game_resume(game); });
      }
      main_loop_pass(game);
    } catch (const BrokenOff&) {
      if (game.events) game.events->game_broken_off(game);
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
