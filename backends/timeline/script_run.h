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
// A recording made by another version of the program, or on other data files
// than those in data_folder, is said once on stderr, and played all the same.
std::optional<Script> load_run_script(const std::string& path, const std::string& data_folder);

// What a recording's "version" line says of the program that makes it: its
// version and the hash of the data files in data_folder that online play
// compares, as "2.0.0 data 0123456789abcdef". Either one changed may change
// the play.
std::string recording_version(const std::string& data_folder);

// Whether every file the script's shot and gif lines name may be written as
// things stand (see script_outputs.h); the first that may not is said on
// stderr, naming the script's line.
bool script_outputs_allowed(const Script& script, const std::string& path);

// Puts a script's events and end on the timeline; its screenshots are PNGs of
// screen, and screenshot_failed is set when one cannot be written (the run goes on).
void schedule_script(VirtualClock& timeline, Script& script, const Screen& screen, bool& screenshot_failed);

// A script that brought its own score table runs on it in memory and writes
// no file; any other uses the folder's files.
void use_script_scores(Game& game, const Script& script);

}  // namespace varko
