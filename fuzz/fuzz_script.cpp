// Headless scripts from arbitrary text: a bad script is a ScriptError naming
// the file and the line, never anything else, and a good one is a timeline
// the virtual clock can play to its end, writing only under its folder.
#include <cmath>
#include <cstdint>
#include <string>

#include "backends/timeline/script.h"
#include "backends/timeline/script_outputs.h"
#include "backends/timeline/virtual_clock.h"
#include "core/control.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  varko::Script script;
  try {
    script = varko::parse_script_text(text, "fuzz.txt");
  } catch (const varko::ScriptError& error) {
    FUZZ_CHECK(std::string(error.what()).rfind("fuzz.txt:", 0) == 0);
    // However long the text, the message stays one short line.
    FUZZ_CHECK(std::string(error.what()).size() < 400);
    return 0;
  } catch (...) {
    varko::fuzz::fault("parse_script_text threw something other than ScriptError");
  }

  FUZZ_CHECK(std::isfinite(script.end_time) && script.end_time >= 0);
  double previous = 0;
  for (const varko::TimedEvent& event : script.events) {
    FUZZ_CHECK(std::isfinite(event.time) && event.time >= previous);
    previous = event.time;
    if (event.kind == varko::TimedEvent::Kind::kScreenshot) FUZZ_CHECK(!event.path.empty());
    // Whatever the text, a file it writes lies under the run's folder.
    if (event.kind == varko::TimedEvent::Kind::kScreenshot ||
        (event.kind == varko::TimedEvent::Kind::kGif && !event.path.empty()))
      FUZZ_CHECK(!varko::output_name_problem(event.path));
  }
  if (script.seed) FUZZ_CHECK(std::isfinite(*script.seed) && *script.seed >= 0 && *script.seed < 86400);

  // Played on the virtual clock: every key byte reaches the table, the run ends.
  varko::KeyboardState keys;
  keys.keyboard_install();
  varko::VirtualClock clock;
  clock.set_keys(keys);
  int shots = 0;
  clock.set_screenshot_handler([&](const std::string&) { ++shots; });
  for (const varko::TimedEvent& event : script.events) clock.add_event(event);
  clock.set_end_time(script.end_time);
  // A return to the title ends its poll; the game would go on from the title.
  const auto step = [&clock](double seconds) {
    try {
      clock.elapse(seconds);
    } catch (const varko::BrokenOff&) {}
  };
  try {
    // Polls a display frame apart, as the game's waits do, then one long step.
    for (int k = 0; k < 64; ++k) step(1.0 / 70.0);
    step(script.end_time + 1.0);
    step(1.0);
    step(1.0);
  } catch (const varko::QuitRequested&) {}
  return 0;
}
