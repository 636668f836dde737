/*
 * Takes a script from its file to a run: it is loaded, the files it names are checked, its events
 * and end go to the clock and its scores to the game. A script that cannot be read gives no run,
 * while a different version, a newer format or skipped lines are only reported on stderr.
 */
#include "backends/timeline/script_run.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "backends/net/game_version.h"
#include "backends/pictures/png_writer.h"
#include "backends/timeline/script_outputs.h"
#include "core/high_score_file.h"
#include "platform/shown_text.h"

namespace varko {

std::string recording_version(const std::string& data_folder) {
  // Sixteen hex digits and the terminator; the zero padding keeps the width fixed, so 0xABC gives
  // "0000000000000abc".
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(net::data_files_hash(data_folder)));
  return net::program_version() + " data " + hash + " format " + std::to_string(kRecordingFormat);
}

std::optional<Script> load_run_script(const std::string& path, const std::string& data_folder) {
  try {
    Script script = load_script(path);
    if (script.version) {
      const std::string here = recording_version(data_folder);
      // The whole text is compared, so a change of program, data or format number alone brings the
      // notice. A script without a version line gets neither this nor the format check.
      if (*script.version != here)
        std::fprintf(stderr, "varko: %s was recorded by version %s, this is %s; it may not replay the same\n",
                     shown_text(path).c_str(), shown_text(*script.version).c_str(), here.c_str());
      if (script.format > kRecordingFormat)
        std::fprintf(stderr,
                     "varko: %s is a recording of format %d, newer than this version's %d: what it does not know "
                     "is skipped, and the screens may differ from those played\n",
                     shown_text(path).c_str(), script.format, kRecordingFormat);
    }
    if (script.skipped > 0)
      std::fprintf(stderr,
                   "varko: %sskips %s, a line this version does not know%s; the screens may differ from those "
                   "played\n",
                   script_place(path, script.skipped_line).c_str(), quoted_text(script.skipped_text).c_str(),
                   script.skipped > 1 ? (", and " + std::to_string(script.skipped - 1) + " more").c_str() : "");
    return script;
  } catch (const ScriptError& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    return std::nullopt;
  }
}

// Stops at the first name that may not be written. The screenshot handler asks the same question
// again just before it writes.
bool script_outputs_allowed(const Script& script, const std::string& path) {
  for (const Script::Output& output : script.outputs) {
    if (const auto problem = output_target_problem(output.path)) {
      std::fprintf(stderr, "varko: %s%s %s %s\n", script_place(path, output.line).c_str(), output.command.c_str(),
                   quoted_text(output.path).c_str(), problem->c_str());
      return false;
    }
  }
  return true;
}

void schedule_script(VirtualClock& timeline, Script& script, const Screen& screen, bool& screenshot_failed) {
  // The events are moved out, so a script can be scheduled only once. The end time stops the clock
  // only when no event is pending, so an event after it is still delivered.
  for (auto& event : script.events) timeline.add_event(std::move(event));
  timeline.set_end_time(script.end_time);
  // The handler keeps references to screen and screenshot_failed, so both must live as long as the
  // timeline may call it.
  timeline.set_screenshot_handler([&screen, &screenshot_failed](const std::string& path) {
    try {
      // The run itself may have put something under the name meanwhile.
      if (const auto problem = output_target_problem(path))
        throw std::runtime_error(shown_text(path) + ": cannot write the screenshot: it " + *problem);
      write_screen_png(path, screen);
    } catch (const std::exception& error) {
      // The run goes on; the exit status tells.
      std::fprintf(stderr, "varko: %s\n", error.what());
      // Set here but not cleared, so the caller starts it as false. Let out of the handler, the
      // exception would pass through the clock's elapse() into the game.
      screenshot_failed = true;
    }
  });
}

void use_script_scores(Game& game, const Script& script) {
  if (!script.scores) return;
  game.memory_files.active = true;
  game.memory_files.score_file = high_score_text(*script.scores);
}

}  // namespace varko
