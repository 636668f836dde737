/*
 * Ties a script recorder to a headless run's clock: open() writes the start state and attaches it,
 * finish() settles the clock and closes the file.
 */
#include "backends/headless/headless_recording.h"

#include <cstdio>

#include "backends/timeline/script_run.h"
#include "core/high_score_file.h"

namespace varko {

bool HeadlessRecording::open(const std::string& path, const Game& game, VirtualClock& timeline, float seed) {
  if (path.empty()) return true;
  std::string problem;
  recorder_.set_version(recording_version(game.platform.folders.data));
  if (!recorder_.open(path, seed, peek_high_scores(game), problem)) {
    std::fprintf(stderr, "varko: cannot record: %s\n", problem.c_str());
    return false;
  }
  recorder_.attach(timeline);
  // Set only on success, so finish() does nothing when no recording was opened.
  timeline_ = &timeline;
  return true;
}

void HeadlessRecording::finish(bool quit) {
  if (!timeline_) return;
  // What was played ahead of keys that never came stands, as on a screen.
  timeline_->end_as_played();
  // Read after end_as_played(), so that the closing time is that of the settled timeline.
  const double now = timeline_->now();
  recorder_.finish(quit ? timeline_->previous_poll() : now, now, quit);
  timeline_ = nullptr;
}

}  // namespace varko
