#pragma once
// The one handler of run-time errors. A step of the game runs inside
// trap_step: a failure while "VARKO.HI" is being read repairs the file, any
// other failure runs the step again, a few times at most.
#include <functional>
#include <string_view>

#include "core/game.h"

namespace varko {

constexpr int kMaxStepTries = 3;

// Runs step; on a RunError hands it to the trap and retries as the trap says.
// Before the main loop has armed the trap the error goes on to the caller.
// `what` names the step in the report when the trap gives up.
void trap_step(Game& game, const std::function<void()>& step, std::string_view what = "a step of the game");

}  // namespace varko
