#pragma once
#include "backends/app_options.h"

namespace varko {

// Runs the game on the virtual clock with no window and no sound, driven by
// options.script; returns the exit status: the game's own, 1 when the run
// failed or a screenshot could not be written, 2 when the script is bad
// (then nothing runs).
int run_headless(const AppOptions& options);

}  // namespace varko
