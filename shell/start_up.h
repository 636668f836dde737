#pragma once
#include "core/error_trap.h"
#include "core/game.h"

namespace varko {

// Start-up: tables, tuning values, "VARKO.CFG", the sound kit. run_program
// calls it and then enters the main loop.
void start_up(Game& game);

// The plane shapes, hit boxes and tuning values of start-up (all but the
// game mode, which start-up clears).
void store_tuning(Tuning& tuning);

// Reads "VARKO.CFG" into sound_irq and sound_dma, creating it empty when it
// is missing. One that cannot be opened, created or read (a folder, a link
// that leads nowhere, a FIFO, a device) raises a run-time error naming it and
// why: the trap is not armed yet, so the program ends with that report.
void read_sound_config(Game& game);

// start_up, then main_loop; returns the exit status once quit_game has run.
int run_program(Game& game);
// As run_program, but after start-up `put_back` sets the game as it stood at
// a battle frame's poll (a snapshot of it), and the main loop goes on from
// there.
int resume_program(Game& game, StepRef put_back);

}  // namespace varko
