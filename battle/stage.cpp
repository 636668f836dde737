/*
 * Drives a game from its first stage to its end, frame by frame. game_start or game_resume enters
 * an endless loop of run_frame, left by a throw such as BackToTitle; in the computer modes
 * run_frame calls stage_start once the opponents are gone. A frame does its counting, controls and
 * movement first, then hands over at its poll to frame_from_poll for drawing and shots. On a clock
 * that may rewind, a RewindRequested puts back a snapshot and play goes on from that poll. The
 * steps share game.battle, so their order matters.
 */
#include "battle/stage.h"

#include <algorithm>
#include <string>

#include "battle/flight.h"
#include "battle/pilots.h"
#include "battle/shots.h"
#include "battle/weapons.h"
#include "core/control.h"
#include "core/error_trap.h"
#include "core/plane_drawing.h"
#include "core/quit.h"
#include "core/waits.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "scores/plane_status.h"
#include "scores/player_status.h"

namespace varko {

namespace {

bool computer_mode(const Game& game) {
  return game.menu.mode() == GameMode::kHeadVsCpu || game.menu.mode() == GameMode::kHeadAndCpuVsHead;
}

float draw_whole(Game& game, float n) { return whole(game.rng().random_unit() * n); }

// The game is over: wait for a key, then back to the title and menu, once
// the keys of the battle are final.
[[noreturn]] void end_battle(Game& game) {
  wait_for_key(game);
  game.platform.clock.settle();
  throw BackToTitle{};
}

// Text of a number without its sign position.
std::string digits(float value) { return Screen::number_text(value).substr(1); }

// Draws x, y and heading in that order from the game's shared random source, so another order or
// an extra draw changes what comes after. The laser slots cleared here must exist already, which
// is why stage_start sizes that table first.
void place_opponent(Game& game, int i) {
  auto& b = game.battle;
  auto& plane = b.planes(i);
  plane.state = 0;
  plane.x = draw_whole(game, 300) + 10;
  plane.y = draw_whole(game, 180) + 10;
  plane.heading = to_int16(draw_whole(game, 350) + 10);
  plane.colour = to_int16(i + 32);
  plane.vx = 0;
  plane.vy = 0;
  plane.mark = 1;
  b.laser_count(i) = 0;
  const int guns = to_int16(game.menu.guns_setting);
  for (int k = 1; k <= guns; ++k) {
    auto& shot = b.laser_shots(i, k);
    shot.x = 0;
    shot.y = 0;
    shot.vx = 0;
    shot.vy = 0;
  }
}

// The status is redrawn before the hits are zeroed. A timer at 2 drops to 1 and nothing happens,
// then to 0 and the streak is cleared. An idle timer goes from 0 to -1 and back to 0, so the
// status is redrawn in idle frames too.
void opponent_countdown(Game& game, int i) {
  auto& b = game.battle;
  b.streak_timer(i) = b.streak_timer(i) - 1;
  if (b.streak_timer(i) <= 0) {
    trap_step(game, "an opponent's status", [&game, i] { plane_status(game, static_cast<float>(i)); });
    b.streak_hits(i) = 0;
    b.streak_timer(i) = 0;
  }
}

void player_countdown(Game& game) {
  auto& b = game.battle;
  b.player_streak_timer = b.player_streak_timer - 1;
  if (b.player_streak_timer <= 0) {
    trap_step(game, "the player's status", [&game] { player_status(game); });
    b.player_streak_hits = 0;
    b.player_streak_timer = 0;
    game.screen().locate(24, 1);
    game.screen().print_text(" ", false);
  }
}

void score_line(Game& game) {
  if (game.menu.mode() != GameMode::kHeadVsCpu) return;
  auto& screen = game.screen();
  const std::string text = digits(game.battle.score);
  screen.set_text_colour(10);
  screen.locate(23, 1);
  screen.print_text(std::string(text.size(), ' '), false);
  screen.locate(23, 1);
  screen.print_text(text, false);
}

}  // namespace

void count_opponents(Game& game) {
  auto& b = game.battle;
  const int stage = to_int16(b.stage);
  float total = 0, alive = 0, flying = 0;
  for (int i = 1; i <= stage; ++i) {
    const auto& plane = b.planes(i);
    total = total + plane.life;
    if (plane.life > 0) alive = alive + 1;
    if (plane.state == 0) flying = flying + 1;
  }
  b.life_total = total;
  b.flying_count = flying;
  // One opponent alive gives 1.5, and adding 0.5 makes a step of 2; three alive give 2.5 and a
  // step of 3. From four on, t stays at 3.
  float t = alive * 0.5f + 1;
  if (t > 3) t = 3;
  b.time_step = to_int16(t + 0.5f);
}

namespace {

void star_twinkle(Game& game) {
  const float r = draw_whole(game, 6) + 1;
  game.counters.decision = r;
  if (r == 1) add_star(game);
}

}  // namespace

void add_star(Game& game) {
  const float x = draw_whole(game, 320) + 1;
  const float y = draw_whole(game, 200) + 1;
  const float c = draw_whole(game, 15) + 16;
  game.screen().set_pixel(x, y, static_cast<int>(c));
}

// Music stops before the output does, and starting goes the other way round. With 4 music channels
// the output is started with 12.
void sound_toggle(Game& game) {
  auto& sound = game.sound;
  auto& kit = game.kit();
  if (sound.sound_on == 1) {
    kit.music_stop();
    kit.sound_output_stop();
    sound.sound_on = 0;
  } else {
    sound.output_channels = static_cast<int16_t>(sound.music_channels + 8);
    kit.sound_output_start(sound.output_channels, 0);
    kit.music_start();
    sound.sound_on = 1;
  }
}

// Reads the sums of count_opponents, so that must run first in the frame. Lives used up are not
// enough: a plane still in state 0 holds the stage open. Outside the computer modes the answer is
// false whatever the counts.
bool next_stage_due(Game& game) {
  const auto& b = game.battle;
  return computer_mode(game) && b.life_total <= 0 && b.flying_count == 0;
}

void stage_start(Game& game) {
  auto& b = game.battle;
  auto& menu = game.menu;
  auto& screen = game.screen();
  trap_step(game, "the keyboard", [&game] { game.keys().keyboard_install(); });
  game.platform.pilots.set_human_pilots(menu.mode() == GameMode::kHeadVsCpu ? 1 : 2);
  b.battle_over = 0;
  trap_step(game, "the gun table", [&b, &menu] {
    // The gun table always holds the firing limit, and starts empty with its
    // count, so no shot of an earlier game points past its end.
    int upper;
    if (menu.mode() == GameMode::kHeadVsCpu || menu.mode() == GameMode::kHeadAndCpuVsHead) {
      // The raises stay in the menu's settings and add up from stage to stage: a solo_life of 10
      // becomes 15, then 20. They come before the table is sized, so that it has room for the new
      // firing limit.
      menu.solo_life = menu.solo_life + 5;
      menu.player_guns = menu.player_guns + 2;
      upper = to_int16(menu.player_guns);
    } else {
      upper = std::max<int>(to_int16(menu.guns_setting), to_int16(menu.player_guns));
    }
    b.gun_shots.redim(upper);
    b.gun_count = 0;
  });
  trap_step(game, "the stage's screen", [&screen] {
    screen.clear_screen();
    screen.set_mode(12);
    screen.set_mode(13);
  });
  // The per-plane tables end at the last stage: a cleared last stage is
  // played again.
  b.stage = std::min<float>(b.stage + 1, kMaxStage);
  trap_step(game, "the laser table",
            [&b, &menu] { b.laser_shots.redim(to_int16(b.stage), to_int16(menu.guns_setting)); });
  trap_step(game, "the STAGE line", [&screen, &b] {
    screen.locate(13, 18);
    screen.print_text("STAGE" + Screen::number_text(b.stage), true);
  });
  trap_step(game, "the wait for a key", [&game] { wait_for_key(game); });
  b.explosion_count = 0;
  trap_step(game, "clearing the STAGE line", [&screen] {
    screen.locate(13, 18);
    // Eight spaces cover STAGE, the sign position and two digits.
    screen.print_text("        ", true);
  });
  // Stage 1 gives 6 and stage 10 gives -3, where it stays. frame_from_poll turns these into 6 * 50
  // + 150 = 450 and -3 * 50 + 150 = 0, so the floor keeps the busy loop's count from going below
  // zero.
  b.frame_delay = 7 - b.stage;
  if (b.frame_delay < -3) b.frame_delay = -3;
  b.player.x = 300;
  b.player.y = 180;
  b.player.heading = 0;
  b.player.colour = 15;
  const int stage = to_int16(b.stage);
  for (int i = 1; i <= stage; ++i) place_opponent(game, i);
  b.player.vx = 0;
  b.player.vy = 0;
  b.player.mark = 1;
  for (int i = 1; i <= stage; ++i)
    trap_step(game, "an opponent's plane", [&game, i] { draw_plane(game, static_cast<float>(i)); });
  trap_step(game, "the player's plane", [&game] { draw_player(game); });
  for (int n = 1; n <= 100; ++n) add_star(game);
  // In kHeadAndCpuVsHead solo_life has grown as well, but the player still starts with
  // life_setting.
  b.player.life = to_int16(menu.mode() == GameMode::kHeadVsCpu ? menu.solo_life : menu.life_setting);
  for (int i = 1; i <= stage; ++i) {
    b.planes(i).life = to_int16(menu.life_setting);
    trap_step(game, "an opponent's status", [&game, i] { plane_status(game, static_cast<float>(i)); });
  }
  trap_step(game, "the player's status", [&game] { player_status(game); });
}

void run_frame(Game& game) {
  auto& b = game.battle;
  trap_step(game, "the explosions", [&game] { update_explosions(game); });
  trap_step(game, "the score line", [&game] { score_line(game); });
  b.hit_unit = game.tuning.shape_scale * 3;
  const int stage = to_int16(b.stage);
  for (int i = 1; i <= stage; ++i) {
    opponent_countdown(game, i);
    if (b.battle_over == 1) end_battle(game);
    // Copied before controls and flight, so it keeps the plane as it was at the start of the
    // frame.
    b.planes_prev(i) = b.planes(i);
  }
  player_countdown(game);
  b.player_prev = b.player;
  if (b.battle_over == 1) end_battle(game);
  if (b.player.life <= 0) end_battle(game);
  if (game.keys().key_once(scan::kM)) trap_step(game, "the sound switch", [&game] { sound_toggle(game); });
  count_opponents(game);
  b.turn_step = 5;
  // stage_start builds a new scene, so the frame ends here, with no controls, movement or poll.
  if (next_stage_due(game)) {
    game.screen().clear_screen();
    stage_start(game);
    return;
  }
  trap_step(game, "the pilots", [&game] { opponent_control(game); });
  if (game.keys().key_once(scan::kEsc)) {
    game.platform.clock.settle();  // no rewind reaches past the end
    quit_game(game);
  }
  player_controls(game);
  trap_step(game, "the opponents' flight", [&game] { opponent_movement(game); });
  player_movement(game);
  // Saved after the movement, because a rewind goes on with frame_from_poll, which does not run
  // the flight steps again.
  if (game.snapshots && game.platform.clock.rewinds()) game.snapshots->save(game);
  if (game.events) game.events->battle_poll(game);
  frame_from_poll(game);
}

void frame_from_poll(Game& game) {
  auto& b = game.battle;
  // The busy wait: the earlier stages run slower.
  game.elapse(pacing::kBattleFrame + pacing::busy_loop(b.frame_delay * 50 + 150));
  trap_step(game, "the player's plane", [&game] {
    erase_player(game);
    draw_player(game);
  });
  // The gun comes before the shot pass, so a shot fired now is in the table when gun_shot_pass
  // runs. While End is held, successive frames fire until fire_gun meets its limit.
  if (game.keys().key_held(scan::kEnd)) trap_step(game, "the gun", [&game] { fire_gun(game); });
  if (b.gun_count > 0) trap_step(game, "the gun shots", [&game] { gun_shot_pass(game); });
  trap_step(game, "the laser shots", [&game] { laser_shot_pass(game); });
  trap_step(game, "the star twinkle", [&game] { star_twinkle(game); });
}

namespace {

// The clock's points belong to one game: none outlives it.
struct PointsOfOneGame {
  // Dropping here clears points left from before this game. The destructor drops its own, also
  // when BackToTitle unwinds the loop.
  explicit PointsOfOneGame(Clock& clock_) : clock(clock_) { clock.drop_points(); }
  ~PointsOfOneGame() { clock.drop_points(); }
  PointsOfOneGame(const PointsOfOneGame&) = delete;
  PointsOfOneGame& operator=(const PointsOfOneGame&) = delete;
  Clock& clock;
};

// The stage loop on a clock that may rewind: a rewind unwinds whatever the
// game was in (a frame, a flash, a blast's rings, a wait) to here, the
// snapshot goes back, and the frame goes on from its poll with the keys as
// they really were. Whatever was under way after it is built again by
// playing on.
[[noreturn]] void rewinding_stage_loop(Game& game, bool resume) {
  if (!game.snapshots) game.snapshots = std::make_unique<SnapshotRing>();
  PointsOfOneGame points(game.platform.clock);
  for (;;) {
    try {
      // The rest of the frame is played inside the try, so a rewind asked for during it is caught
      // as well.
      if (resume) {
        resume = false;
        frame_from_poll(game);
      }
      for (;;) run_frame(game);
    } catch (const RewindRequested& rewind) {
      game.snapshots->restore(game, rewind.slot);
      resume = true;
    }
  }
}

}  // namespace

void game_start(Game& game) {
  game.kit().expect_effects(true);  // until the next pass of the main loop
  game.screen().clear_screen();
  // The stage number is not set here: stage_start adds 1 to what it finds, so 0 opens with stage
  // 1.
  game.battle.score = 0;
  game.battle.end_sequence_done = false;
  game.battle.in_game = true;
  stage_start(game);
  if (game.platform.clock.rewinds()) rewinding_stage_loop(game, false);
  for (;;) run_frame(game);
}

// stage_start is not called, as it would raise the stage and place the planes anew. On both paths
// the frame under way is finished first, then whole frames follow.
void game_resume(Game& game) {
  // What game_start and stage_start told outside the game's state.
  game.kit().expect_effects(true);
  game.platform.pilots.set_human_pilots(game.menu.mode() == GameMode::kHeadVsCpu ? 1 : 2);
  if (game.platform.clock.rewinds()) rewinding_stage_loop(game, true);
  frame_from_poll(game);
  for (;;) run_frame(game);
}

}  // namespace varko
