#include "backends/timeline/script_run.h"

#include <cstdio>
#include <exception>

#include "backends/pictures/png_writer.h"
#include "core/high_score_file.h"

namespace varko {

std::optional<Script> load_run_script(const std::string& path) {
  try {
    return load_script(path);
  } catch (const ScriptError& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    return std::nullopt;
  }
}

void schedule_script(VirtualClock& timeline, Script& script, const Screen& screen, bool& shot_failed) {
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

}  // namespace varko
