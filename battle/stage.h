#pragma once
#include "core/game.h"

namespace varko {

// Runs a whole game: stages until the game is over (BackToTitle).
[[noreturn]] void game_start(Game& game);
// Sets up the next stage (stage + 1).
void stage_start(Game& game);
// One frame, its steps in order. Throws BackToTitle when the game is over.
// On a clock that may rewind it saves a snapshot just before its poll.
void run_frame(Game& game);
// The frame from its poll on: where play goes on after a rewind.
void frame_from_poll(Game& game);
// A game put back as a snapshot at a frame's poll goes on from there, as
// game_start's would have: stages until the game is over (BackToTitle).
[[noreturn]] void game_resume(Game& game);
// Returns true when the frame's next-stage test passed (a new stage follows).
bool next_stage_due(Game& game);
void sound_toggle(Game& game);
// Counts the opponents once a frame: life_total, flying_count and time_step.
void count_opponents(Game& game);
void start_explosion(Game& game, float x, float y, float size);
void update_explosions(Game& game);
// One star at a random place and grey.
void add_star(Game& game);

}  // namespace varko
