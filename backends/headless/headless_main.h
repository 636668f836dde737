#pragma once
#include <optional>
#include <string>

#include "backends/headless/headless_host.h"
#include "backends/headless/script.h"
#include "backends/run_options.h"
#include "core/game.h"
#include "platform/screen.h"

namespace varko {

// Runs the game on the virtual clock with no window and no sound, driven by
// options.script; returns the exit status: the game's own, 1 when the run
// failed or a screenshot could not be written, 2 when the script is bad
// (then nothing runs).
int run_headless(const AppOptions& options);

// A script for a run, or nothing after saying on stderr what is wrong with it.
std::optional<Script> load_run_script(const std::string& path);

// Puts a script's events and end on the timeline; its screenshots are PNGs of
// screen, and shot_failed is set when one cannot be written (the run goes on).
void schedule_script(HeadlessHost& timeline, Script& script, const Screen& screen, bool& shot_failed);

// A script that brought its own score table runs on it in memory and writes
// no file; any other uses the folder's files.
void use_script_scores(Game& game, const Script& script);

}  // namespace varko
