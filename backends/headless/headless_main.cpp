/*
 * Plays one scripted game on the virtual clock and turns the outcome into an exit status. The
 * script is loaded and its outputs checked first; an online run then branches off, while an
 * offline one builds its machine, hooks seed, scores, recording, script and clips to the clock,
 * and runs the game. Afterwards the recording is closed before the clips.
 */
#include "backends/headless/headless_main.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "backends/headless/gif_clips.h"
#include "backends/headless/headless_machine.h"
#include "backends/headless/headless_recording.h"
#ifdef VARKO_HAVE_ONLINE
#include "backends/headless/online_headless.h"
#endif
#include "backends/pictures/png_writer.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_run.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "shell/start_up.h"

namespace varko {

int run_headless(const AppOptions& options) {
  std::optional<Script> script = load_run_script(options.script, options.folders.data);
  if (!script || !script_outputs_allowed(*script, options.script)) return 2;
#ifdef VARKO_HAVE_ONLINE
  // Leaves before a machine exists here, since the online run makes its own and takes over the
  // script.
  if (options.online != AppOptions::Online::kNone) return run_headless_online(options, std::move(*script));
#endif

  auto machine = std::make_unique<HeadlessMachine>();
  machine->platform.folders = options.folders;
  VirtualClock& timeline = machine->clock;
  // --seed wins over the script's own seed.
  std::optional<float> seed = options.seed ? options.seed : script->seed;
  // A recording replays only if every seeding reads one time of day.
  if (!seed && !options.record.empty()) seed = timeline.time_of_day();
  if (seed) timeline.set_seed(*seed);
  use_script_scores(machine->game, *script);
  HeadlessRecording recording;
  // Opened after the script's scores are in place, because the recording stores the table the game
  // starts on.
  if (!recording.open(options.record, machine->game, timeline, seed.value_or(0))) return 1;
  const double end_time = script->end_time;
  if (options.forced_every > 0) timeline.set_forced_rewinds(options.forced_back, options.forced_every);
  bool screenshot_failed = false;
  schedule_script(timeline, *script, machine->platform.screen, screenshot_failed);
  // Clips share the screenshots' flag, so either kind of failure reaches the exit status.
  GifClips clips(timeline, machine->platform.screen, screenshot_failed);
  if (!options.gif.empty()) clips.add(options.gif, options.gif_from, options.gif_to, options.gif_scale);
  install_quit_signals();

  // run_program turns every way out of the game into an exit status.
  const int status = run_program(machine->game);
  timeline.report_forced_rewinds();
  // Reaching the script's end counts as being ended from outside, just as a signal does.
  recording.finish(quit_signalled() || timeline.now() >= end_time);
  clips.finish(timeline.now());
  // A failed picture turns status 0 into 1; a nonzero status, say 3, stays 3.
  return screenshot_failed && status == 0 ? 1 : status;
}

}  // namespace varko
