#include "backends/headless/headless_main.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "backends/headless/gif_writer.h"
#include "backends/headless/headless_host.h"
#include "backends/headless/headless_machine.h"
#include "backends/headless/online_headless.h"
#include "backends/headless/png_writer.h"
#include "backends/headless/script.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "shell/start_up.h"

namespace varko {

std::optional<Script> load_run_script(const std::string& path) {
  try {
    return load_script(path);
  } catch (const ScriptError& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    return std::nullopt;
  }
}

void schedule_script(HeadlessHost& timeline, Script& script, const Screen& screen, bool& shot_failed) {
  for (auto& event : script.events) timeline.add_event(std::move(event));
  timeline.set_end_time(script.end_time);
  timeline.set_shot_handler([&screen, &shot_failed](const std::string& path) {
    try {
      write_screen_png(path, screen);
    } catch (const std::exception& error) {
      // The run goes on; the exit status tells.
      std::fprintf(stderr, "varko: %s\n", error.what());
      shot_failed = true;
    }
  });
}

void use_script_scores(Game& game, const Script& script) {
  if (!script.scores) return;
  game.memory_files.active = true;
  game.memory_files.score_file = high_score_text(*script.scores);
}

int run_headless(const AppOptions& options) {
  std::optional<Script> script = load_run_script(options.script);
  if (!script) return 2;
  if (options.online != AppOptions::Online::kNone) return run_headless_online(options, std::move(*script));

  auto machine = std::make_unique<HeadlessMachine>();
  machine->platform.folders = options.folders;
  HeadlessHost& host = machine->host;
  if (options.seed) {
    host.set_seed(*options.seed);
  } else if (script->seed) {
    host.set_seed(*script->seed);
  }
  use_script_scores(machine->game, *script);
  bool shot_failed = false;
  schedule_script(host, *script, machine->platform.screen, shot_failed);
  GifClips clips(host, machine->platform.screen, shot_failed);
  if (!options.gif.empty()) clips.add(options.gif, options.gif_from, options.gif_to, options.gif_scale);
  install_quit_signals();

  // run_program turns every way out of the game into an exit status.
  const int status = run_program(machine->game);
  clips.finish(host.now());
  return shot_failed && status == 0 ? 1 : status;
}

}  // namespace varko
