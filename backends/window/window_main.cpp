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

// The window as the command line and varko.ini ask, where it was left.
WindowOptions window_to_open(const AppOptions& options, const KeyLayout& layout, const std::string& place_file) {
  WindowOptions shown = options.window;
  shown.calm = shown.calm || layout.calm;
  if (!place_file.empty()) shown.kept = read_window_place(place_file);
  return shown;
}

bool open_window(WindowClock& window, const WindowOptions& shown) {
  std::string problem;
  if (window.open(shown, problem)) return true;
  std::fprintf(stderr, "varko: %s\n", problem.c_str());
  return false;
}

// The wall the window keeps pace with: the machine's, or slowed for --speed.
struct PacedWall {
  explicit PacedWall(int speed) {
    if (speed < kFullSpeed) slowed.emplace(steady, speed);
  }
  PacedWall(const PacedWall&) = delete;
  PacedWall& operator=(const PacedWall&) = delete;
  WallClock* clock() { return slowed ? &*slowed : nullptr; }
  // A time of the window's wall as the machine's (a slowed wall's seconds
  // are longer).
  double machine_time(double wall) const { return slowed ? slowed->wall_time(wall) : wall; }

  SteadyWallClock steady;
  std::optional<SlowedWallClock> slowed;
};

// The session's recordings: --record's file and the kept games.
class SessionRecordings {
 public:
  SessionRecordings(Game& game, VirtualClock& timeline, bool keep_games)
      : version_(recording_version(game.platform.folders.data)),
        games_(game.platform.folders.user, timeline),
        keep_games_(keep_games) {
    script_.set_version(version_);
    games_.set_version(version_);
  }

  // --record's file, if asked for: false after saying why it cannot be.
  bool open(const std::string& path, float seed, const HighScoreTable& scores) {
    std::string problem;
    if (path.empty() || script_.open(path, seed, scores, problem)) return true;
    std::fprintf(stderr, "varko: cannot record: %s\n", problem.c_str());
    return false;
  }

  // Both hear every key and every return to the title from here on.
  void start(Game& game, VirtualClock& timeline, float seed, const HighScoreTable& scores) {
    if (keep_games_) {
      games_.start(seed, scores);
      game.events = &games_;
    }
    timeline.set_key_observer([this](double previous, double now, uint8_t byte) {
      script_.key(previous, now, byte);
      if (keep_games_) games_.key(previous, now, byte);
    });
    timeline.set_title_observer([this](double previous, double now) {
      script_.title(previous, now);
      if (keep_games_) games_.title(previous, now);
    });
  }

  // They end where the session did: at the poll the window was closed in,
  // else at the last one played.
  void end(WindowClock& window, const Game& game, bool broken_off) {
    if (const auto quit = window.quit_poll()) {
      script_.finish(quit->first, quit->second, true);
      if (keep_games_) games_.session_ended(game, quit->first, quit->second, GameRecorder::Ending::kClosed);
    } else {
      script_.finish(window.now(), window.now(), false);
      if (keep_games_)
        games_.session_ended(game, window.now(), window.now(),
                             broken_off ? GameRecorder::Ending::kBrokenOff : GameRecorder::Ending::kEsc);
    }
  }

 private:
  std::string version_;
  ScriptRecorder script_;
  GameRecorder games_;
  bool keep_games_;
};

#ifdef VARKO_HAVE_ONLINE
// Online, the host's seed and table are everyone's. The window is open
// while the other side is awaited: it says so, and closing it (or Esc)
// gives up. Nothing, or the exit status when there is no game.
std::optional<int> start_online_play(const AppOptions& options, const WindowOptions& shown, Machine& machine,
                                     std::unique_ptr<OnlinePlay>& online) {
  if (!open_window(machine.clock, shown)) return 1;
  online = std::make_unique<OnlinePlay>(options, machine.game, machine.clock.timeline().clock());
  return start_online(machine.clock, *online);
}

// The socket closes with the session: nothing watches it from here on.
int finish_online_play(WindowClock& window, OnlinePlay& online, int status) {
  window.set_network(nullptr, -1);
  if (const char* stats = std::getenv("VARKO_NET_STATS"); stats && *stats == '1')
    std::fprintf(stderr, "varko: window stats: snap-backs seen %llu, frames presented %llu\n",
                 static_cast<unsigned long long>(window.snap_backs()),
                 static_cast<unsigned long long>(window.frames_presented()));
  return online.finish(status, window.quit_poll().has_value());
}
#endif

int run(const AppOptions& options) {
  KeyLayout layout;
  if (!load_layout(options.config, layout)) return 2;
  // Where the window was left, kept in the user folder.
  const std::string place_file = options.folders.user_ready ? window_place_file(options.folders.user) : "";
  const WindowOptions shown = window_to_open(options, layout, place_file);
  PacedWall wall(window_speed(options, layout));
  auto machine = std::make_unique<Machine>(wall.clock());
  machine->platform.folders = options.folders;
  if (wall.slowed) machine->sound.set_pace(wall.slowed->share());
  WindowClock& window = machine->clock;
  VirtualClock& timeline = window.timeline().clock();
  Game& game = machine->game;

#ifdef VARKO_HAVE_ONLINE
  std::unique_ptr<OnlinePlay> online;
  if (options.online != AppOptions::Online::kNone)
    if (const auto status = start_online_play(options, shown, *machine, online)) return *status;
  // A recording replays only if every seeding reads one time of day.
  const float seed = online ? online->seed() : options.seed ? *options.seed : timeline.time_of_day();
#else
  const float seed = options.seed ? *options.seed : timeline.time_of_day();
#endif
  timeline.set_seed(seed);
  if (options.forced_every > 0) timeline.set_forced_rewinds(options.forced_back, options.forced_every);
  const HighScoreTable scores = peek_high_scores(game);

  // A file that cannot be recorded to is told before any window opens.
  SessionRecordings recordings(game, timeline, options.record_games);
  if (!recordings.open(options.record, seed, scores)) return 1;
  if (!window.window() && !open_window(window, shown)) return 1;

  const WindowPlaceKeeper place(window.window());
  const PaceLog pace_log(window, [&wall](double when) { return wall.machine_time(when); });
  window.set_layout(layout);
  const std::string folder = config_folder();
  window.start_pads(folder.empty() ? std::string() : path_in(folder, "gamecontrollerdb.txt"), options.rumble);
  recordings.start(game, timeline, seed, scores);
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
  recordings.end(window, game, online && online->broken_off());
#else
  recordings.end(window, game, false);
#endif
  window.present_now();
  write_present_log(window.frames_presented());
  if (!place_file.empty()) write_window_place(place_file, place.place());
#ifdef VARKO_HAVE_ONLINE
  if (online) return finish_online_play(window, *online, status);
#endif
  return status;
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
