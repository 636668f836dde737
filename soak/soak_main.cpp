// The long run: the whole program, headless, played for hours of virtual time
// in each of the three modes by a seeded random pilot, who picks the mode on
// the menu, flies, fires, types names and answers every wait. It checks as it
// goes that no run-time error is raised, that the battle tables keep their
// bounds, that "VARKO.HI" is whole after every save and that memory stays
// flat, and reports what the play reached.
//
//   varko_soak [--minutes M | --hours H] [--seed N] [--mode on|off|mixed] [--growth-mb MB] [--verbose]
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "backends/timeline/game_machine.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/run_error.h"
#include "platform/sound_kit.h"
#include "shell/start_up.h"

namespace varko::soak {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Every run-time error raised anywhere, seen as it is thrown: one the trap
// repairs or retries would otherwise go unnoticed.

struct RaisedError {
  int code;
  std::string text;
  double time;
  std::string where;
};

Game* watched_game = nullptr;
const Clock* watched_clock = nullptr;
std::vector<RaisedError> raised_errors;
int expected_repairs = 0;

void note_run_error(const RunError& error) {
  if (watched_game == nullptr) return;
  // The score file read is the one place the game expects a failure: a
  // missing or bad "VARKO.HI" is repaired by the trap.
  if (watched_game->counters.file_marker == "OPENVARKO") {
    ++expected_repairs;
    return;
  }
  if (raised_errors.size() >= 20) return;
  const BattleState& b = watched_game->battle;
  raised_errors.push_back({error.code(), error.what(), watched_clock ? watched_clock->now() : 0.0,
                           "mode " + watched_game->menu.game_mode + ", stage " + std::to_string(int(b.stage))});
}

}  // namespace
}  // namespace varko::soak

// The C++ runtime's throw, looked through: every exception passes here.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* thrown, std::type_info* type, void (*destructor)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (type != nullptr && *type == typeid(varko::RunError))
    varko::soak::note_run_error(*static_cast<const varko::RunError*>(thrown));
  if (real == nullptr) std::abort();
  real(thrown, type, destructor);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1

namespace varko::soak {
namespace {

// ---------------------------------------------------------------------------
// A sound kit that only counts: a recording one would grow for hours.

class CountingSoundKit : public SoundKit {
 public:
  long calls = 0;
  long samples = 0;

  int sound_driver_load(const std::string&, int32_t, int16_t, int16_t, int16_t, int16_t, int16_t) override {
    ++calls;
    return 0;
  }
  int sound_ems_present() override { return ++calls, 0; }
  void music_module_load(int, int32_t, int16_t& flag, ModuleHeader& header) override {
    ++calls;
    // Four music channels, as a small module has.
    header.bytes.fill(0);
    for (int k = 0; k < ModuleHeader::kChannelMapSize; ++k)
      header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)] = k < 4 ? uint8_t(k) : 255;
    flag = 0;
  }
  int32_t sound_output_start(int16_t, int16_t) override { return ++calls, 0; }
  void music_start() override { ++calls; }
  uint8_t music_control(int16_t) override { return ++calls, 0; }
  void sample_play(int16_t, int16_t, int32_t, int16_t, int16_t) override { ++calls, ++samples; }
  void music_stop() override { ++calls; }
  void sound_output_stop() override { ++calls; }
  void music_module_free() override { ++calls; }
  void sound_driver_free() override { ++calls; }
};

// ---------------------------------------------------------------------------
// What the screen shows, read from the pixels: a cell holds a character when
// its lit pixels are exactly the glyph's.

bool cell_is(const Screen& screen, int row, int column, char ch) {
  const auto& glyph = font_glyph(static_cast<uint8_t>(ch));
  const int x0 = 8 * (column - 1), y0 = 8 * (row - 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
      if (set != (screen.pixel(x0 + x, y0 + y) != 0)) return false;
    }
  }
  return true;
}

bool shows(const Screen& screen, int row, int column, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k)
    if (!cell_is(screen, row, column + static_cast<int>(k), text[k])) return false;
  return true;
}

// The screens worth counting, by where their text stands.
struct Sight {
  const char* name;
  int row, column;
  const char* text;
};
constexpr Sight kSights[] = {
    {"stage clears", 10, 15, "Start Clear!"},   {"players broken", 10, 10, "USER BROKEN!"},
    {"duels won by pilot 2", 10, 10, "2 WIN!"}, {"planes hurt by the player's blast", 11, 5, "BUT PLANE IS HURT!"},
    {"score tables", 1, 13, "Varko TOP 10"},    {"new high scores", 16, 1, "HIGH SCORE!!!"},
    {"try agains", 15, 1, "Try Again!!"},
};
constexpr std::size_t kSightCount = std::size(kSights);

// ---------------------------------------------------------------------------

struct ModePlan {
  const char* label;
  GameMode mode;
  int menu_row;
};
constexpr ModePlan kModes[] = {
    {"Head vs CPU", GameMode::kHeadVsCpu, 1},
    {"Head vs Head", GameMode::kHeadVsHead, 2},
    {"Head & CPU vs Head", GameMode::kHeadAndCpuVsHead, 3},
};

struct Report {
  const ModePlan* mode = nullptr;
  double virtual_seconds = 0;
  double wall_seconds = 0;
  long frames = 0;
  int games = 0;
  int max_stage = 0;
  std::map<int, int> stages;  // stage -> times started
  std::array<int, kSightCount> sights{};
  int saves_checked = 0;
  int names_typed = 0;
  int repairs = 0;
  long samples_played = 0;
  long rss_warm_kb = 0, rss_peak_kb = 0;
  int status = -1;
  std::string said;  // the game's stderr
  std::vector<std::string> faults;
};

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The clock of the run: the headless clock and key timeline, plus the pilot
// who adds key events as the game goes, and the checks after every step.
class SoakClock : public VirtualClock {
 public:
  SoakClock(const ModePlan& mode, uint32_t seed, double duration, double warm_up, Report& report)
      : mode_(mode), random_(seed), duration_(duration), warm_up_(warm_up), report_(report) {}

  void attach(Game& game, CountingSoundKit& kit) {
    game_ = &game;
    kit_ = &kit;
  }

  void elapse(double seconds) override {
    VirtualClock::elapse(seconds);
    ++report_.frames;
    observe();
    if (now() >= duration_) throw QuitRequested();  // the end of the run, as a closed window
    if (now() >= next_decision_) decide();
  }

 private:
  // --- checks -------------------------------------------------------------

  void fault(const std::string& what) {
    if (report_.faults.size() < 20) report_.faults.push_back("at " + std::to_string(now()) + " s: " + what);
  }

  // stage_line: the "STAGE n" line is up. The stage start makes the new laser
  // table before that wait and sets the counts after it; in between the counts
  // are the last stage's, and nothing reads them.
  void check_invariants(bool stage_line) {
    const BattleState& b = game_->battle;
    if (!(b.gun_count >= 0 && b.gun_count <= b.gun_shots.upper()))
      fault("gun_count " + std::to_string(b.gun_count) + " outside 0.." + std::to_string(b.gun_shots.upper()));
    if (!(b.explosion_count >= 0 && b.explosion_count <= kMaxExplosions))
      fault("explosion_count " + std::to_string(b.explosion_count));
    if (!(b.stage >= 0 && b.stage <= kMaxStage)) fault("stage " + std::to_string(b.stage));
    if (stage_line) return;
    const int planes = std::min(static_cast<int>(b.stage), b.laser_shots.upper1());
    // The menu of Head vs Head draws new GUNS at every pass; the laser
    // tables follow at the next stage start.
    const bool settled = b.laser_shots.upper2() == static_cast<int>(game_->menu.guns_setting);
    for (int i = 1; i <= planes; ++i) {
      const float count = b.laser_count(i);
      if (count < 0 || count > b.laser_shots.upper2() || (settled && count > game_->menu.guns_setting))
        fault("laser_count(" + std::to_string(i) + ") " + std::to_string(count));
    }
  }

  // After each save: 50 lines ended by CR LF that read back as the table in
  // memory. A save renames a new file over the old, so a new inode tells it.
  void check_score_file() {
    struct stat info {};
    if (::stat("VARKO.HI", &info) != 0) {
      if (seen_score_file_) fault("VARKO.HI has gone");
      return;
    }
    const auto stamp = std::make_pair(info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000L);
    if (seen_score_file_ && stamp == score_file_stamp_) return;
    seen_score_file_ = true;
    score_file_stamp_ = stamp;
    ++report_.saves_checked;
    const std::string text = file_bytes("VARKO.HI");
    int lines = 0;
    bool crlf = !text.empty() && text.back() == '\n';
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') {
        ++lines;
        if (at == 0 || text[at - 1] != '\r') crlf = false;
      }
    }
    if (lines != 50 || !crlf) fault("VARKO.HI is not 50 lines ended by CR LF (" + std::to_string(lines) + ")");
    try {
      if (!(parse_high_scores(text) == game_->high_scores)) fault("VARKO.HI does not hold the table in memory");
    } catch (const RunError& error) {
      fault(std::string("VARKO.HI does not read back: ") + error.what());
    }
  }

  void observe() {
    const Screen& screen = game_->screen();
    check_invariants(screen.mode() == 13 && shows(screen, 13, 18, "STAGE"));
    follow_stage();
    if (screen.mode() == 13) {
      for (std::size_t k = 0; k < kSightCount; ++k) {
        const bool now_shown = shows(screen, kSights[k].row, kSights[k].column, kSights[k].text);
        if (now_shown && !shown_[k]) on_sight(k);
        shown_[k] = now_shown;
      }
    }
    // The marker is drawn by the menu loop itself: before it, the fade-in runs
    // and the row is not yet set.
    const bool menu_text = screen.mode() == 13 && shows(screen, 2, 1, "Head vs CPU") &&
                           shows(screen, 3, 1, "Head vs Head") && shows(screen, 4, 1, "Head & CPU vs Head");
    const bool marker = menu_text && shows(screen, static_cast<int>(game_->menu.menu_row) + 1, 20, "<--");
    if (menu_text) {
      clear_latched_keys();
    } else {
      menu_key_ = 0;
    }
    in_menu_ = marker;
    const bool prompt = screen.mode() == 13 && shows(screen, 17, 1, "type your great NAME:");
    if (prompt && !prompt_) start_name();
    prompt_ = prompt;
    check_score_file();

    if (now() >= next_sample_) {
      next_sample_ = now() + 60;
      const long kb = resident_kb();
      if (now() < warm_up_) {
        report_.rss_warm_kb = std::max(report_.rss_warm_kb, kb);
      }
      report_.rss_peak_kb = std::max(report_.rss_peak_kb, kb);
    }
  }

  void on_sight(std::size_t k) { ++report_.sights[k]; }

  // A stage starts when the stage number goes up by one: 0 to 1 is a new
  // game (start-up's 50 and the menu's 0 are not stages).
  void follow_stage() {
    const int stage = static_cast<int>(game_->battle.stage);
    if (stage == last_stage_) return;
    if (stage == last_stage_ + 1 && stage >= 1) {
      ++report_.stages[stage];
      report_.max_stage = std::max(report_.max_stage, stage);
      if (stage == 1) ++report_.games;
      if (game_->menu.mode() != mode_.mode) fault("playing mode \"" + game_->menu.game_mode + "\", not " + mode_.label);
      aiming_ = chance(0.75);
    }
    last_stage_ = stage;
  }

  // --- the pilot ------------------------------------------------------------

  double at(double delay) {
    last_event_ = std::max(now() + delay, last_event_);
    return last_event_;
  }
  void tap_key(int scan, double delay = 0) {
    if (held_.count(scan) != 0) return;  // its release would end the hold
    const double t = at(delay);
    press(t, scan);
    release(at(0.05 + chance_between(0, 0.05)), scan);
  }
  void hold(int scan, bool down) {
    if (held_.count(scan) == (down ? 1u : 0u)) return;
    if (down) {
      press(at(0), scan);
      held_.insert(scan);
    } else {
      release(at(0), scan);
      held_.erase(scan);
    }
  }
  void release_all() {
    for (int scan : std::vector<int>(held_.begin(), held_.end())) hold(scan, false);
  }
  double chance_between(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
  bool chance(double p) { return chance_between(0, 1) < p; }
  template <typename T>
  T pick(std::initializer_list<T> items) {
    auto it = items.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random_));
    return *it;
  }

  // A wait key tapped just before the menu came up would still be waiting
  // for its report, and would start a game in the first row at once. While
  // the menu is up, every key that has come down is let up again, here at the
  // poll, after the keys due have reached the table, except the one the menu
  // driver sent.
  void clear_latched_keys() {
    KeyboardState& keys = game_->keys();
    for (int code = 1; code < 128; ++code) {
      if (keys.entry(code) == 0 || code == menu_key_) continue;
      keys.feed_scan_byte(static_cast<uint8_t>(code | 0x80));
      held_.erase(code);
    }
  }

  void start_name() {
    name_left_ = std::uniform_int_distribution<int>(0, 10)(random_);
    naming_ = true;
    release_all();
  }

  void decide() {
    next_decision_ = now() + chance_between(0.04, 0.25);
    if (in_menu_) return choose_mode();
    if (naming_) return type_name();
    fly();
  }

  // The menu: move the marker to the mode's row, then confirm.
  void choose_mode() {
    if (!held_.empty()) {
      release_all();  // a held End would confirm the menu at once
      return;
    }
    if (now() < menu_quiet_until_) return;
    const int row = static_cast<int>(game_->menu.menu_row);
    if (row < mode_.menu_row) {
      menu_key_ = pick({scan::kDown, scan::kX});
    } else if (row > mode_.menu_row) {
      menu_key_ = pick({scan::kUp, scan::kW});
    } else {
      menu_key_ = pick({scan::kEnter, scan::kTab, scan::kEnd});
    }
    tap_key(menu_key_);
    // The fades after a confirming key run with the text still up.
    menu_quiet_until_ = now() + (row == mode_.menu_row ? 2.0 : 0.3);
  }

  void type_name() {
    static constexpr int kLetters[] = {scan::kA, scan::kB, scan::kC, scan::kD, scan::kE, scan::kF, scan::kG,
                                       scan::kH, scan::kI, scan::kJ, scan::kK, scan::kL, scan::kM, scan::kN,
                                       scan::kO, scan::kP, scan::kQ, scan::kR, scan::kS, scan::kT, scan::kU,
                                       scan::kV, scan::kW, scan::kX, scan::kY, scan::kZ};
    if (name_left_ > 0) {
      --name_left_;
      tap_key(kLetters[std::uniform_int_distribution<std::size_t>(0, std::size(kLetters) - 1)(random_)]);
      return;
    }
    tap_key(scan::kEnter);
    naming_ = false;
    ++report_.names_typed;
  }

  // Title, waits and battle: fly, fire, and now and then answer a wait.
  void fly() {
    if (chance(0.06)) tap_key(pick({scan::kEnter, scan::kTab, scan::kEnd, scan::kSpace, scan::kPgDn}));
    if (chance(0.0005)) tap_key(scan::kM);  // sound off and on again, now and then

    const BattleState& b = game_->battle;
    if (aiming_ && b.stage >= 1) {
      aim(b);
    } else {
      for (int scan : {scan::kUp, scan::kDown, scan::kLeft, scan::kRight, scan::kEnd}) {
        if (chance(0.15)) hold(scan, !held_.count(scan));
      }
    }
    if (chance(0.05)) tap_key(scan::kPgDn);

    // The second human pilot's keys, where there is one.
    if (mode_.menu_row != 1) {
      for (int scan : {scan::kW, scan::kX, scan::kA, scan::kD, scan::kTab}) {
        if (chance(0.12)) hold(scan, !held_.count(scan));
      }
      if (chance(0.04)) tap_key(scan::kS);
    }
  }

  // Turns toward the nearest opponent still flying and fires when the nose
  // points at it.
  void aim(const BattleState& b) {
    const PlaneRecord& me = b.player;
    float best = 1e9f;
    std::optional<float> bearing;
    const int planes = std::min(static_cast<int>(b.stage), b.planes.upper());
    for (int i = 1; i <= planes; ++i) {
      const PlaneRecord& p = b.planes(i);
      if (p.state != 0 || p.life <= 0) continue;
      const float dx = p.x - me.x, dy = p.y - me.y;
      const float d = dx * dx + dy * dy;
      if (d < best) {
        best = d;
        bearing = std::atan2(dx, -dy) * 180.0f / 3.14159265f;
      }
    }
    if (!bearing) return;
    float diff = std::fmod(*bearing - static_cast<float>(me.heading) + 720.0f, 360.0f);
    if (diff > 180) diff -= 360;
    hold(scan::kRight, diff > 6);
    hold(scan::kLeft, diff < -6);
    hold(scan::kEnd, std::fabs(diff) < 30 || chance(0.2));
    const bool far = best > 120.0f * 120.0f;
    hold(scan::kUp, far ? chance(0.6) : chance(0.15));
    hold(scan::kDown, !far && chance(0.1));
  }

  const ModePlan& mode_;
  std::mt19937 random_;
  double duration_, warm_up_;
  Report& report_;
  Game* game_ = nullptr;
  CountingSoundKit* kit_ = nullptr;

  double next_decision_ = 0;
  double last_event_ = 0;
  double next_sample_ = 0;
  double menu_quiet_until_ = 0;
  std::set<int> held_;
  std::array<bool, kSightCount> shown_{};
  bool in_menu_ = false;
  bool prompt_ = false;
  bool naming_ = false;
  int name_left_ = 0;
  int last_stage_ = -1;
  int menu_key_ = 0;  // the key the menu driver sent last
  bool aiming_ = true;
  bool seen_score_file_ = false;
  std::pair<ino_t, long> score_file_stamp_{};
};

// Runs the program in a fresh folder with stderr caught in a file.
Report soak_mode(const ModePlan& mode, uint32_t seed, double seconds) {
  Report report;
  report.mode = &mode;
  char folder_name[] = "/tmp/varko-soak-XXXXXX";
  if (::mkdtemp(folder_name) == nullptr) {
    report.faults.push_back("cannot make a folder to run in");
    return report;
  }
  const fs::path folder = folder_name;
  const fs::path old = fs::current_path();
  fs::current_path(folder);
  fs::create_directory("DATA");
  std::ofstream("DATA/RESOURCE.005").put('\n');
  std::ofstream("DATA/RESOURCE.006").put('\n');

  std::fflush(stderr);
  const int saved_stderr = ::dup(2);
  const int said_fd = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(said_fd, 2);

  const auto wall_start = std::chrono::steady_clock::now();
  {
    auto machine = std::make_unique<GameMachine<CountingSoundKit, SoakClock>>(mode, seed, seconds,
                                                                              std::min(300.0, seconds / 3), report);
    CountingSoundKit& kit = machine->sound;
    SoakClock& clock = machine->clock;
    Game& game = machine->game;
    clock.set_seed(43200.0f + static_cast<float>(seed % 1000));
    clock.attach(game, kit);
    if (std::getenv("VARKO_SOAK_TRACE") != nullptr) {
      clock.set_key_observer([&game, saved_stderr](double, double now, uint8_t byte) {
        ::dprintf(saved_stderr, "%9.3f key %3d %s  row %g mode %s stage %g\n", now, byte & 0x7F,
                  (byte & 0x80) ? "up  " : "down", game.menu.menu_row, game.menu.game_mode.c_str(), game.battle.stage);
      });
    }
    watched_game = &game;
    watched_clock = &clock;
    raised_errors.clear();
    expected_repairs = 0;
    try {
      report.status = run_program(game);
    } catch (const std::exception& error) {
      report.faults.push_back(std::string("the program let out: ") + error.what());
    }
    watched_game = nullptr;
    watched_clock = nullptr;
    report.virtual_seconds = clock.now();
    report.samples_played = kit.samples;
    for (const RaisedError& e : raised_errors) {
      report.faults.push_back("run-time error " + std::to_string(e.code) + " (" + e.text + ") at " +
                              std::to_string(e.time) + " s, " + e.where);
    }
    // The first pass finds no "VARKO.HI" and the trap makes one: that
    // repair is also the proof that the watch on run-time errors works.
    report.repairs = expected_repairs;
    if (expected_repairs != 1)
      report.faults.push_back(std::to_string(expected_repairs) +
                              " repairs of VARKO.HI (exactly one, the first, is expected)");
  }
  report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(said_fd);
  report.said = file_bytes("stderr.txt");
  if (report.status != 0) report.faults.push_back("exit status " + std::to_string(report.status));
  if (!report.said.empty()) report.faults.push_back("the game said: " + report.said.substr(0, 400));

  fs::current_path(old);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return report;
}

void print_report(const Report& r, double growth_limit_mb) {
  std::printf("soak: %s: %.1f virtual minutes, %.1f s wall, %ld steps, %d games, highest stage %d\n", r.mode->label,
              r.virtual_seconds / 60, r.wall_seconds, r.frames, r.games, r.max_stage);
  std::printf("      stages:");
  for (const auto& [stage, times] : r.stages) std::printf(" %d:%d", stage, times);
  std::printf("\n      ");
  for (std::size_t k = 0; k < kSightCount; ++k) {
    if (r.sights[k] > 0 && k != 0) std::printf("%s %d, ", kSights[k].name, r.sights[k]);
  }
  std::printf("names typed %d, saves checked %d, score file repairs %d, effects %ld\n", r.names_typed, r.saves_checked,
              r.repairs, r.samples_played);
  const double growth = static_cast<double>(r.rss_peak_kb - r.rss_warm_kb) / 1024.0;
  std::printf("      memory: %.1f MB after warm-up, %.1f MB peak (+%.2f MB, limit %.1f)\n", r.rss_warm_kb / 1024.0,
              r.rss_peak_kb / 1024.0, growth, growth_limit_mb);
  for (const std::string& f : r.faults) std::printf("      FAULT: %s\n", f.c_str());
}

int usage() {
  std::fprintf(stderr,
               "usage: varko_soak [--minutes M | --hours H] [--seed N] [--mode on|off|mixed] [--growth-mb MB]\n");
  return 2;
}

}  // namespace
}  // namespace varko::soak

int main(int argc, char** argv) {
  using namespace varko::soak;
  double seconds = 180;
  uint32_t seed = 1;
  double growth_limit_mb = 4;
  std::vector<const ModePlan*> modes = {&kModes[0], &kModes[1], &kModes[2]};
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const bool has_value = k + 1 < argc;
    if (arg == "--minutes" && has_value) {
      seconds = std::atof(argv[++k]) * 60;
    } else if (arg == "--hours" && has_value) {
      seconds = std::atof(argv[++k]) * 3600;
    } else if (arg == "--seed" && has_value) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++k], nullptr, 10));
    } else if (arg == "--growth-mb" && has_value) {
      growth_limit_mb = std::atof(argv[++k]);
    } else if (arg == "--mode" && has_value) {
      const std::string name = argv[++k];
      modes.clear();
      if (name == "on") modes.push_back(&kModes[0]);
      if (name == "off") modes.push_back(&kModes[1]);
      if (name == "mixed") modes.push_back(&kModes[2]);
      if (modes.empty()) return usage();
    } else {
      return usage();
    }
  }
  if (!(seconds > 0)) return usage();

  const auto wall_start = std::chrono::steady_clock::now();
  bool passed = true;
  double virtual_total = 0;
  long peak_kb = 0;
  for (const ModePlan* mode : modes) {
    const Report report = soak_mode(*mode, seed, seconds);
    print_report(report, growth_limit_mb);
    std::fflush(stdout);
    virtual_total += report.virtual_seconds;
    peak_kb = std::max(peak_kb, report.rss_peak_kb);
    bool ok = report.faults.empty() && report.virtual_seconds >= seconds;
    if (report.rss_warm_kb > 0 && (report.rss_peak_kb - report.rss_warm_kb) / 1024.0 > growth_limit_mb) {
      std::printf("      FAULT: memory grew by more than %.1f MB after warm-up\n", growth_limit_mb);
      ok = false;
    }
    if (report.games == 0) {
      std::printf("      FAULT: no game was played\n");
      ok = false;
    }
    passed = passed && ok;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("soak: %s: %.2f virtual hours in %.1f s wall, peak memory %.1f MB\n", passed ? "PASSED" : "FAILED",
              virtual_total / 3600, wall, peak_kb / 1024.0);
  return passed ? 0 : 1;
}
