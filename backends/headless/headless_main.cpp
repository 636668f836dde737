#include "backends/headless/headless_main.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "backends/headless/headless_host.h"
#include "backends/headless/png_writer.h"
#include "backends/headless/script.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "platform/run_error.h"
#include "shell/control.h"
#include "shell/game.h"
#include "shell/start_up.h"

namespace varko {

namespace {

// The recording kit, but one whose record of effects stays bounded: a long
// run plays millions of them and nobody reads them back.
class HeadlessSoundKit : public RecordingSoundKit {
 public:
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    RecordingSoundKit::sample_play(channel, sample, rate, level, pan);
    if (calls.size() > kKeep * 2) calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(kKeep));
  }

 private:
  static constexpr std::size_t kKeep = 4096;
};

struct Machine {
  Machine() : platform(host, sound), game(platform) { host.set_keys(platform.keys); }
  HeadlessSoundKit sound;
  HeadlessHost host;
  Platform platform;
  Game game;
};

}  // namespace

int run_headless(const AppOptions& options) {
  Script script;
  try {
    script = load_script(options.script);
  } catch (const ScriptError& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    return 2;
  }

  auto machine = std::make_unique<Machine>();
  HeadlessHost& host = machine->host;
  for (auto& event : script.events) host.add_event(std::move(event));
  host.set_end_time(script.end_time);
  if (options.seed) {
    host.set_seed(*options.seed);
  } else if (script.seed) {
    host.set_seed(*script.seed);
  }
  bool shot_failed = false;
  const Screen& screen = machine->platform.screen;
  host.set_shot_handler([&screen, &shot_failed](const std::string& path) {
    try {
      write_screen_png(path, screen);
    } catch (const std::exception& error) {
      // The run goes on; the exit status tells.
      std::fprintf(stderr, "varko: %s\n", error.what());
      shot_failed = true;
    }
  });
  install_quit_signals();

  int status = 0;
  try {
    status = run_program(machine->game);
  } catch (const QuitProgram& quit) {
    status = quit.status;
  } catch (const QuitRequested&) {
    status = 0;
  } catch (const RunError& error) {
    std::fprintf(stderr, "varko: run-time error: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    return 1;
  }
  return shot_failed && status == 0 ? 1 : status;
}

}  // namespace varko
