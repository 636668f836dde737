#include "backends/window/window_main.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/game_recorder.h"
#ifdef VARKO_HAVE_ONLINE
#include "backends/timeline/online_play.h"
#endif
#include "backends/timeline/script.h"
#include "backends/timeline/script_recorder.h"
#include "backends/timeline/script_run.h"
#include "backends/window/game_speed.h"
#include "backends/window/key_bindings.h"
#include "backends/window/key_test.h"
#ifdef VARKO_HAVE_ONLINE
#include "backends/window/online_window.h"
#endif
#include "backends/window/replay_viewer.h"
#include "backends/window/screenshot_key.h"
#include "backends/window/wall_clock.h"
#include "backends/window/window_clock.h"
#include "backends/window/window_place.h"
#include "backends/window/window_setup.h"
#include "backends/window/xmp_sound_kit.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/held_back_kit.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "platform/shown_text.h"
#include "platform/system.h"
#include "shell/start_up.h"

namespace varko {

namespace {

struct Machine : GameMachine<XmpSoundKit, WindowClock, SoundPath::kHeldBack> {
  explicit Machine(WallClock* wall) : GameMachine(wall) {
    clock.attach(platform.screen, platform.keys);
    clock.set_pilots(platform.pilots);
    clock.set_sound(&sound);
    platform.notice = [this](const std::string& text) { clock.notice(text); };
  }
};

}  // namespace

// With VARKO_PRESENT_LOG set, the count of presented frames goes to that file
// at the end: the smoke test reads it.
void write_present_log(uint64_t frames) {
  const char* path = std::getenv("VARKO_PRESENT_LOG");
  if (!path || !*path) return;
  int problem = 0;
  write_file_atomically(path, "presented " + std::to_string(frames) + "\n", WriteOptions{}, problem);
}

namespace {

// With VARKO_PACE_LOG set, every present's wall and game time and the light
// of its picture go to that file, a line each: bench/window/pace reads the pace the player saw. It
// goes through the one writer, so it stands whole once the program ends.
class PaceLog {
 public:
  // `wall` turns the window's wall time into the machine's (a slowed
  // wall's seconds are longer).
  PaceLog(WindowClock& window, std::function<double(double)> wall) : window_(window) {
    const char* path = std::getenv("VARKO_PACE_LOG");
    if (!path || !*path) return;
    int problem = 0;
    if (!file_.begin(path, WriteOptions{}, problem)) {
      std::fprintf(stderr, "varko: cannot write the pace log %s (%s)\n", shown_text(path).c_str(),
                   std::strerror(problem));
      return;
    }
    window.set_present_observer([this, wall = std::move(wall)](double when, double game) {
      // The picture's light too: how bright what was shown is, flashes and
      // all (flash_limiter.h).
      char line[80];
      const int size = std::snprintf(line, sizeof line, "present %.6f %.6f %.4f\n", wall(when), game,
                                     picture_light(window_.presented_pixels(), window_.presented_palette()));
      file_.write(line, static_cast<std::size_t>(size));
    });
  }
  ~PaceLog() {
    if (!file_.is_open()) return;
    window_.set_present_observer(nullptr);
    int problem = 0;
    if (!file_.finish(problem))
      std::fprintf(stderr, "varko: cannot write the pace log %s (%s)\n", shown_text(file_.path()).c_str(),
                   std::strerror(problem));
  }
  PaceLog(const PaceLog&) = delete;
  PaceLog& operator=(const PaceLog&) = delete;

 private:
  WindowClock& window_;
  AtomicFile file_;
};

// The pace the window plays at: --speed, else varko.ini's, which online play
// leaves alone (the command line refuses --speed there).
int window_speed(const AppOptions& options, const KeyLayout& layout) {
  if (options.speed != 0) return options.speed;
  if (layout.speed >= kFullSpeed) return kFullSpeed;
  if (options.online != AppOptions::Online::kNone) {
    std::fprintf(stderr, "varko: speed = %d of varko.ini is for offline play; online the game keeps its pace\n",
                 layout.speed);
    return kFullSpeed;
  }
  return layout.speed;
}

int run(const AppOptions& options) {
  KeyLayout layout;
  if (!load_layout(options.config, layout)) return 2;
  const int speed = window_speed(options, layout);
  WindowOptions shown = options.window;
  shown.calm = shown.calm || layout.calm;
  // Where the window was left, kept in the user folder.
  const std::string place_file = options.folders.user_ready ? window_place_file(options.folders.user) : "";
  if (!place_file.empty()) shown.kept = read_window_place(place_file);
  SteadyWallClock steady;
  std::optional<SlowedWallClock> slowed;
  if (speed < kFullSpeed) slowed.emplace(steady, speed);
  auto machine = std::make_unique<Machine>(slowed ? &*slowed : nullptr);
  machine->platform.folders = options.folders;
  if (slowed) machine->sound.set_pace(slowed->share());
  WindowClock& window = machine->clock;
  VirtualClock& timeline = window.timeline().clock();
  Game& game = machine->game;
  std::string problem;

#ifdef VARKO_HAVE_ONLINE
  // Online, the host's seed and table are everyone's. The window is open
  // while the other side is awaited: it says so, and closing it (or Esc)
  // gives up.
  std::unique_ptr<OnlinePlay> online;
  if (options.online != AppOptions::Online::kNone) {
    if (!window.open(shown, problem)) {
      std::fprintf(stderr, "varko: %s\n", problem.c_str());
      return 1;
    }
    online = std::make_unique<OnlinePlay>(options, game, timeline);
    if (const auto status = start_online(window, *online)) return *status;
  }
  // A recording replays only if every seeding reads one time of day.
  const float seed = online ? online->seed() : options.seed ? *options.seed : timeline.time_of_day();
#else
  const float seed = options.seed ? *options.seed : timeline.time_of_day();
#endif
  timeline.set_seed(seed);
  if (options.forced_every > 0) timeline.set_forced_rewinds(options.forced_back, options.forced_every);
  const HighScoreTable scores = peek_high_scores(game);

  // A file that cannot be recorded to is told before any window opens.
  const std::string version = recording_version(game.platform.folders.data);
  ScriptRecorder recorder;
  recorder.set_version(version);
  if (!options.record.empty() && !recorder.open(options.record, seed, scores, problem)) {
    std::fprintf(stderr, "varko: cannot record: %s\n", problem.c_str());
    return 1;
  }
  if (!window.window() && !window.open(shown, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }

  const WindowPlaceKeeper place(window.window());
  const PaceLog pace_log(window, [&slowed](double wall) { return slowed ? slowed->wall_time(wall) : wall; });
  window.set_layout(layout);
  const std::string folder = config_folder();
  window.start_pads(folder.empty() ? std::string() : path_in(folder, "gamecontrollerdb.txt"), options.rumble);

  GameRecorder games(game.platform.folders.user, timeline);
  if (options.record_games) {
    games.set_version(version);
    games.start(seed, scores);
    game.events = &games;
  }
  timeline.set_key_observer([&](double previous, double now, uint8_t byte) {
    recorder.key(previous, now, byte);
    if (options.record_games) games.key(previous, now, byte);
  });
  timeline.set_title_observer([&](double previous, double now) {
    recorder.title(previous, now);
    if (options.record_games) games.title(previous, now);
  });

  // F12 belongs to the window: a screenshot, never a key of the game.
  ScreenshotKey screenshot_key(window, game.screen(), game.platform.folders.user, options.shot_aspect);

  install_quit_signals();
  const QuitSignalWakeup wakeup;
  // run_program turns every way out of the game into an exit status.
  const int status = run_program(game);
  timeline.report_forced_rewinds();
  // Closed, or the other side lost: the last moments played ahead of its
  // keys stand, in the recordings as on the screen.
  timeline.end_as_played();
  screenshot_key.finish();
#ifdef VARKO_HAVE_ONLINE
  const bool broken_off = online && online->broken_off();
#else
  const bool broken_off = false;
#endif
  if (const auto quit = window.quit_poll()) {
    recorder.finish(quit->first, quit->second, true);
    if (options.record_games) games.session_ended(game, quit->first, quit->second, GameRecorder::Ending::kClosed);
  } else {
    recorder.finish(window.now(), window.now(), false);
    if (options.record_games)
      games.session_ended(game, window.now(), window.now(),
                          broken_off ? GameRecorder::Ending::kBrokenOff : GameRecorder::Ending::kEsc);
  }
  window.present_now();
  write_present_log(window.frames_presented());
  if (!place_file.empty()) write_window_place(place_file, place.place());
#ifdef VARKO_HAVE_ONLINE
  // The socket closes with the session: nothing watches it from here on.
  window.set_network(nullptr, -1);
  if (const char* stats = std::getenv("VARKO_NET_STATS"); online && stats && *stats == '1')
    std::fprintf(stderr, "varko: window stats: snap-backs seen %llu, frames presented %llu\n",
                 static_cast<unsigned long long>(window.snap_backs()),
                 static_cast<unsigned long long>(window.frames_presented()));
  return online ? online->finish(status, window.quit_poll().has_value()) : status;
#else
  return status;
#endif
}

}  // namespace

int print_keys(const AppOptions& options) {
  KeyLayout layout;
  if (!load_layout(options.config, layout)) return 2;
  std::fputs(layout_text(layout).c_str(), stdout);
  return 0;
}

int run_window(const AppOptions& options) {
  // Sharp pixels; SIGINT and SIGTERM are the game's own; the game takes
  // Alt+F4 like every other key only where it grabs the keyboard.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (options.window.fullscreen || options.window.grab) SDL_SetHint(SDL_HINT_WINDOWS_NO_CLOSE_ON_ALT_F4, "1");
#ifdef VARKO_APP_ID
  // The desktop finds the menu entry and icon of the window by this class.
  set_environment_default("SDL_VIDEO_X11_WMCLASS", VARKO_APP_ID);
  set_environment_default("SDL_VIDEO_WAYLAND_WMCLASS", VARKO_APP_ID);
#endif
  if (!open_display()) return 1;
  int status = 1;
  try {
    status = options.key_test         ? run_key_test(options)
             : options.replay.empty() ? run(options)
                                      : run_replay_viewer(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    status = 1;
  }
  SDL_Quit();
  return status;
}

}  // namespace varko
