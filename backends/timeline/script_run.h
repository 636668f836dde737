#pragma once
// Putting a script to work on a run: its events on the clock, its
// screenshots written, its own score table in memory.
#include <optional>
#include <string>

#include "backends/timeline/script.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game.h"
#include "platform/screen.h"

namespace varko {

// A script for a run, or nothing after saying on stderr what is wrong with it.
std::optional<Script> load_run_script(const std::string& path);

// Puts a script's events and end on the timeline; its screenshots are PNGs of
// screen, and shot_failed is set when one cannot be written (the run goes on).
void schedule_script(VirtualClock& timeline, Script& script, const Screen& screen, bool& shot_failed);

// A script that brought its own score table runs on it in memory and writes
// no file; any other uses the folder's files.
void use_script_scores(Game& game, const Script& script);

}  // namespace varko
