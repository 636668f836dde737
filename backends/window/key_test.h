#pragma once
// varko --keytest: both pilots' keys as boxes that light while held, and a
// guided check of the combinations a duel needs held together, telling for
// each which keys the keyboard failed to report.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "backends/app_options.h"
#include "backends/window/key_bindings.h"

namespace varko {

// The guided part, one combination after another. A step ends when keys of
// it were held and then all let go; the most of its keys seen down at once
// is what the keyboard could report.
class RolloverCheck {
 public:
  struct Step {
    std::string title;
    std::vector<std::size_t> actions;
  };
  RolloverCheck();

  // The actions down at this poll.
  void observe(const std::array<bool, kActionCount>& held);

  const std::vector<Step>& steps() const { return steps_; }
  std::size_t step() const { return results_.size(); }
  bool done() const { return results_.size() == steps_.size(); }
  // For each finished step, the actions the keyboard never showed with the
  // others.
  const std::vector<std::vector<std::size_t>>& missing() const { return results_; }

 private:
  std::vector<Step> steps_;
  std::vector<std::vector<std::size_t>> results_;
  std::vector<std::size_t> best_;
  bool started_ = false;
};

int run_key_test(const AppOptions& options);

}  // namespace varko
