#pragma once
// The one handler of run-time errors. A step of the game runs inside
// trap_step: a failure while "VARKO.HI" is being read repairs the file, any
// other failure runs the step again, a few times at most.
#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/game.h"

namespace varko {

constexpr int kMaxStepTries = 3;

// A step to run, borrowed for one call: the frame hands the trap a dozen
// steps each time round, and a borrowed call builds nothing.
class StepRef {
 public:
  template <typename F>
  requires std::invocable<F&> &&(!std::same_as<std::remove_cvref_t<F>, StepRef>)
      StepRef(F&& step)  // NOLINT: converts from any step, as std::function would
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(step)))),
        call_([](void* object) { (*static_cast<std::remove_reference_t<F>*>(object))(); }) {}

  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

// Runs step; on a RunError hands it to the trap and retries as the trap says.
// Before the main loop has armed the trap the error goes on to the caller.
// `what` names the step in the report when the trap gives up.
void trap_step(Game& game, std::string_view what, StepRef step);

}  // namespace varko
