// Every game kept in replays/: the files replay to the same screens, the
// folder keeps the newest 50, a folder that cannot be written costs one
// line and never the game; F12 is the window's, never the game's.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/timeline/game_recorder.h"
#include "backends/timeline/script_run.h"
#include "backends/window/screenshot_key.h"
#include "backends/window/window_clock.h"
#include "core/high_score_file.h"
#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "tests/fake_wall_clock.h"
#include "tests/hostile_files.h"
#include "tests/png_file.h"
#include "tests/replay_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using namespace replay_test;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempFolder {
  TempFolder() {
    std::string name = (fs::temp_directory_path() / "varko-records-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~TempFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
  fs::path path;
};

// Two games of Head vs CPU lost by doing nothing, Enter now and then for
// the waits between screens, and the title after each.
std::string two_games() {
  std::string text = game_script();
  for (int k = 0; k < 240; ++k) text += "wait 1000\ntap enter\n";
  text += "wait 3000\ntap enter\nwait 1000\ntap enter\nwait 2000\ntap enter\n";
  for (int k = 0; k < 240; ++k) text += "wait 1000\ntap enter\n";
  return text;
}

// Runs the script with a recorder keeping its games in `user`, and takes the
// screen at `times`.
std::map<double, Picture> recorded_run(const std::string& text, const fs::path& user, const std::vector<double>& times,
                                       int* games = nullptr) {
  Script script = parse_script_text(text, "games");
  auto machine = std::make_unique<Machine>();
  GameRecorder recorder(user.string(), machine->clock);
  use_script_scores(machine->game, script);
  recorder.set_version("9.9.9 data 0123456789abcdef");
  recorder.start(*script.seed, *script.scores);
  machine->game.events = &recorder;
  struct Counter : GameEvents {
    GameRecorder* inner;
    int* count;
    void game_started(const Game& g) override { inner->game_started(g); }
    void game_over(const Game& g) override {
      inner->game_over(g);
      if (count) ++*count;
    }
    void game_broken_off(const Game& g) override { inner->game_broken_off(g); }
  } counter;
  counter.inner = &recorder;
  counter.count = games;
  machine->game.events = &counter;
  machine->clock.set_key_observer(
      [&](double previous, double now, uint8_t byte) { recorder.key(previous, now, byte); });
  machine->clock.set_title_observer([&](double previous, double now) { recorder.title(previous, now); });
  std::map<double, Picture> seen;
  for (double t : times) machine->clock.add_event({t, TimedEvent::Kind::kScreenshot, 0, std::to_string(t)});
  for (auto& event : script.events) machine->clock.add_event(std::move(event));
  machine->clock.set_end_time(script.end_time);
  machine->clock.set_seed(*script.seed);
  machine->clock.set_screenshot_handler(
      [&](const std::string& name) { seen[std::stod(name)] = picture_of(machine->platform.screen); });
  run_program(machine->game);
  recorder.session_ended(machine->game, machine->clock.now(), machine->clock.now(), GameRecorder::Ending::kEsc);
  return seen;
}

TEST(GameRecords, EveryGameReplaysToTheSameScreens) {
  TempFolder user;
  int games = 0;
  std::vector<double> times;
  for (double t = 5; t < 600; t += 7.5) times.push_back(t);
  const auto live = recorded_run(two_games(), user.path, times, &games);
  ASSERT_GE(games, 2) << "both games must be lost within the script";
  const std::vector<std::string> names = replay_names((user.path / "replays").string());
  ASSERT_GE(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_NE(name.find("-cpu.txt"), std::string::npos) << name;
    const std::string text = read_text(user.path / "replays" / name);
    EXPECT_EQ(text.rfind("# game: Head vs CPU, stage ", 0), 0u) << text.substr(0, 80);
    const Script kept = parse_script_text(text, name);
    ASSERT_TRUE(kept.scores);
    EXPECT_EQ(kept.version, "9.9.9 data 0123456789abcdef");
    EXPECT_GT(kept.start_time, 2.0);
    std::vector<double> inside;
    for (double t : times)
      if (t < kept.end_time) inside.push_back(t);
    ASSERT_FALSE(inside.empty());
    const auto replayed = straight_run(kept, inside);
    for (double t : inside) EXPECT_TRUE(replayed.at(t) == live.at(t)) << name << " at " << t << " s";
  }
}

TEST(GameRecords, AGameBrokenOffForTheTitleReplaysToTheSameScreens) {
  // As an online host whose opponent is gone: the title comes mid-battle;
  // the next game is played and kept too. Each file replays what was seen,
  // the return to the title at the same poll.
  std::string text = game_script();
  text.insert(text.find("release up"), "title\n");
  text += "wait 2000\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\npress up\nwait 3000\nrelease up\n";
  TempFolder user;
  std::vector<double> times;
  for (double t = 1; t < 26; t += 0.5) times.push_back(t);
  const auto live = recorded_run(text, user.path, times);
  const std::vector<std::string> names = replay_names((user.path / "replays").string());
  ASSERT_EQ(names.size(), 2u);
  const std::string first = read_text(user.path / "replays" / names[0]);
  EXPECT_EQ(first.rfind("# game: Head vs CPU, stage 1, score ", 0), 0u) << first.substr(0, 80);
  EXPECT_NE(first.substr(0, first.find('\n') + 1).find(", broken off\n"), std::string::npos) << first.substr(0, 80);
  for (const std::string& name : names) {
    const std::string kept_text = read_text(user.path / "replays" / name);
    EXPECT_NE(kept_text.find("\ntitle\n"), std::string::npos) << name;
    const Script kept = parse_script_text(kept_text, name);
    std::vector<double> inside;
    for (double t : times)
      if (t < kept.end_time) inside.push_back(t);
    const auto replayed = straight_run(kept, inside);
    for (double t : inside) EXPECT_TRUE(replayed.at(t) == live.at(t)) << name << " at " << t << " s";
  }
  // The title came: the screen after it is not the battle's.
  EXPECT_FALSE(live.at(12) == live.at(9)) << "no return to the title seen";
}

// Only the game's own replays go, the oldest by when they were written:
// names can say any date, and a folder may hold others' files.
TEST(GameRecords, TheFolderKeepsTheNewestFiftyOfItsOwnReplays) {
  TempFolder user;
  const fs::path folder = user.path / "replays";
  fs::create_directories(folder);
  std::vector<std::string> ours;
  const char* modes[] = {"cpu", "duel", "team"};
  const auto written = [](const fs::path& path, int minutes_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
  };
  for (int k = 0; k < 57; ++k) {
    // Named in the future, from the newest to the oldest: the name is no age.
    char name[64];
    std::snprintf(name, sizeof name, "2099%02d%02d-1200%02d-%s.txt", 1 + k / 28, 1 + k % 28, k % 60, modes[k % 3]);
    ours.push_back(name);
    std::ofstream(folder / name) << "# game: Head vs CPU, stage 1, score 0\nwait 1\n";
    written(folder / name, 100 + k);
  }
  // The game's names without the game's first line: someone else's.
  const std::vector<std::string> foreign = {
      "notes.txt", "20260101-120000-cpu.txt.bak", "20260101-120000-xyz.txt", "2026011-120000-cpu.txt",
      "README",    "20000101-000000-cpu.txt"};
  for (const auto& name : foreign) {
    std::ofstream(folder / name) << "mine\n";
    written(folder / name, 1000);
  }
  fs::create_directory(folder / "20250101-000000-cpu.txt");  // a folder by the same pattern stays
  // A link to a replay elsewhere is not the game's to remove.
  fs::create_directory(user.path / "elsewhere");
  std::ofstream(user.path / "elsewhere" / "kept.txt") << "# game: Head vs Head\n";
  fs::create_symlink(user.path / "elsewhere" / "kept.txt", folder / "20000102-000000-cpu.txt");
  // The one just written is the oldest by its time, and stays all the same.
  const std::string just = "20000103-000000-team.txt";
  std::ofstream(folder / just) << "# game: Head & CPU vs Head\n";
  written(folder / just, 5000);

  int problem = 0;
  ASSERT_TRUE(prune_replays(user.path.string(), kReplaysKept, just, problem)) << problem;

  // ours[k] was written k minutes before ours[k-1]: the first 49 are the newest.
  for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(fs::exists(folder / ours[k]), k < 49) << ours[k];
  EXPECT_TRUE(fs::exists(folder / just));
  for (const auto& name : foreign) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder / "20250101-000000-cpu.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "20000102-000000-cpu.txt"));
  EXPECT_TRUE(fs::exists(user.path / "elsewhere" / "kept.txt"));
}

// How many times `what` stands in `text`.
std::size_t lines_with(const std::string& text, const std::string& what) {
  std::size_t lines = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++lines;
  return lines;
}

TEST(GameRecords, AFolderThatCannotBeWrittenCostsOneLineAndNotTheGame) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& user);
  };
  const Case cases[] = {
      {"replays is a file", [](const fs::path& user) { std::ofstream(user / "replays") << "not a folder\n"; }},
      {"replays leads to a device", [](const fs::path& user) { fs::create_symlink("/dev/full", user / "replays"); }},
  };
  for (const Case& c : cases) {
    TempFolder user;
    c.make(user.path);
    int games = 0;
    ::testing::internal::CaptureStderr();
    const auto seen = recorded_run(two_games(), user.path, {590}, &games);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(games, 2) << c.what;
    EXPECT_EQ(seen.size(), 1u) << c.what << ": the game played on to the end";
    EXPECT_EQ(lines_with(errors, (user.path / "replays").string()), 1u) << c.what << ": " << errors;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user.path / "replays")) ||
                fs::is_symlink(fs::symlink_status(user.path / "replays")))
        << c.what << ": left as it was";
  }
}

// A folder outside the user folder full of someone else's files that look
// like the game's own replays: their names and their first line, and more
// of them than the game keeps.
struct ForeignFolder {
  explicit ForeignFolder(const fs::path& where) : path(where) {
    fs::create_directories(path);
    for (int k = 0; k < kReplaysKept + 10; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "200101%02d-1200%02d-cpu.txt", 1 + k % 28, k);
      std::ofstream(path / name) << "# game: Head vs CPU, stage 1, score " << k << "\n";
      fs::last_write_time(path / name, fs::file_time_type::clock::now() - std::chrono::hours(100 + k));
    }
    std::ofstream(path / ".varko-part-a1B2c3.x") << "a stale-looking temporary of someone else's\n";
    fs::last_write_time(path / ".varko-part-a1B2c3.x", fs::file_time_type::clock::now() - std::chrono::hours(1));
    before = contents();
  }
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(path)) all[entry.path().filename().string()] = read_text(entry);
    return all;
  }
  fs::path path;
  std::map<std::string, std::string> before;
};

// What the window does with replays/ and screenshots/ in one session: two
// games kept, an F12, and the next start's sweep of stale temporaries.
void window_session(const fs::path& user, int& games) {
  recorded_run(two_games(), user, {590}, &games);
  Screen screen;
  screen.set_mode(13);
  take_screenshot(screen, user.string());
  GameFolders folders;
  folders.user = user.string();
  remove_stale_temporaries(folders);
}

// replays/ and screenshots/ that lead out of the user folder are not the
// game's: nothing is written there and nothing there goes, not even files of
// the game's names and first line. Said once each; the game plays on.
TEST(GameRecords, NothingIsWrittenOrRemovedThroughAFolderThatLeadsOut) {
  TempFolder root;
  const fs::path user = root.path / "user";
  fs::create_directories(user);
  ForeignFolder foreign(root.path / "elsewhere");
  fs::create_directory_symlink(foreign.path, user / "replays");
  fs::create_directory_symlink(foreign.path, user / "screenshots");
  int games = 0;
  ::testing::internal::CaptureStderr();
  window_session(user, games);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(games, 2) << "the game played on";
  EXPECT_EQ(foreign.contents(), foreign.before) << said;
  EXPECT_EQ(lines_with(said, "keeps no replays in " + (user / "replays").string() + " (a link"), 1u) << said;
  EXPECT_EQ(lines_with(said, "no screenshot written in " + (user / "screenshots").string() + " (a link"), 1u) << said;
  EXPECT_TRUE(fs::is_symlink(user / "replays"));
  EXPECT_TRUE(fs::is_symlink(user / "screenshots"));
}

// A bind mount puts a folder from elsewhere under the name: a real folder,
// on the same disk, yet not the user folder's. Only a mount namespace of a
// child's own can make one; where none can be had, the test says so.
TEST(GameRecords, NothingIsWrittenOrRemovedInABindMountedFolder) {
  TempFolder root;
  const fs::path user = root.path / "user";
  fs::create_directories(user / "replays");
  fs::create_directories(user / "screenshots");
  ForeignFolder foreign(root.path / "elsewhere");
  const auto run =
      testing::run_with_bind_mounts({{foreign.path, user / "replays"}, {foreign.path, user / "screenshots"}}, [&] {
        int games = 0;
        window_session(user, games);
        return games >= 2 ? 0 : 1;
      });
  if (!run.made) GTEST_SKIP() << "no mount namespace to be had here";
  EXPECT_EQ(run.status, 0) << "the game played on: " << run.said;
  EXPECT_EQ(foreign.contents(), foreign.before) << run.said;
  EXPECT_EQ(lines_with(run.said, "keeps no replays in " + (user / "replays").string() + " (on another"), 1u)
      << run.said;
  EXPECT_EQ(lines_with(run.said, "no screenshot written in " + (user / "screenshots").string() + " (on another"), 1u)
      << run.said;
  EXPECT_TRUE(fs::is_empty(user / "replays")) << "the mount went with the child";
}

// The folder looked through is the folder removed from: replaced by a link
// to elsewhere in the middle of the pruning, it still loses only its own
// oldest replays, and elsewhere loses nothing.
fs::path g_swapped_user;
int swap_at_the_first_removal(const char* call) {
  if (std::strcmp(call, "unlink") == 0 && !g_swapped_user.empty()) {
    fs::rename(g_swapped_user / "replays", g_swapped_user / "moved");
    fs::create_directory_symlink(g_swapped_user.parent_path() / "elsewhere", g_swapped_user / "replays");
    g_swapped_user.clear();
  }
  return 0;
}

TEST(GameRecords, PruningRemovesFromTheFolderItChecked) {
  TempFolder root;
  const fs::path user = root.path / "user";
  ForeignFolder own(user / "replays");
  ForeignFolder foreign(root.path / "elsewhere");
  g_swapped_user = user;
  set_file_fault_hook(&swap_at_the_first_removal);
  int problem = 0;
  const bool pruned = prune_replays(user.string(), kReplaysKept, "", problem);
  set_file_fault_hook(nullptr);
  ASSERT_TRUE(pruned) << problem;
  ASSERT_TRUE(fs::is_symlink(user / "replays")) << "swapped";
  EXPECT_EQ(foreign.contents(), foreign.before);
  EXPECT_EQ(std::distance(fs::directory_iterator(user / "moved"), fs::directory_iterator()), kReplaysKept + 1)
      << "the ten oldest of its own replays went, and the temporary stayed";
}

// A window on SDL's offscreen driver with a screen and keys, on a fake wall
// clock, and the player's keys pushed into SDL's queue.
class ScreenshotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window_clock = std::make_unique<WindowClock>(&wall);
    std::string problem;
    ASSERT_TRUE(window_clock->open(WindowOptions{false, 1}, problem)) << problem;
    screen.set_mode(13);
  }
  void TearDown() override {
    window_clock.reset();
    SDL_Quit();
  }
  static void push(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
  }

  TempFolder user;
  Screen screen;
  KeyboardState keys;
  FakeClock wall;
  std::unique_ptr<WindowClock> window_clock;
};

TEST_F(ScreenshotKeyTest, F12WritesAShotAndNeverReachesTheKeyTable) {
  WindowClock& window_clock = *this->window_clock;
  keys.keyboard_install();
  window_clock.attach(screen, keys);
  const ScreenshotKey key(window_clock, screen, user.path.string(), true);
  window_clock.elapse(1.0 / 70);
  ::testing::internal::CaptureStderr();
  push(SDL_SCANCODE_F12, true);
  poll_with_the_wall(window_clock);
  poll_with_the_wall(window_clock);
  EXPECT_EQ(keys.entry(0x58), 0) << "F12 stays the window's";
  push(SDL_SCANCODE_F12, false);
  push(SDL_SCANCODE_SPACE, true);
  poll_with_the_wall(window_clock);
  poll_with_the_wall(window_clock);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(keys.entry(0x58), 0);
  EXPECT_EQ(keys.key_held(scan::kSpace), 1) << "other keys still reach the game";
  int shots = 0, copies = 0;
  for (const auto& entry : fs::directory_iterator(user.path / "screenshots")) {
    const std::string name = entry.path().filename().string();
    (name.find("-4x3") != std::string::npos ? copies : shots) += 1;
  }
  EXPECT_EQ(shots, 1);
  EXPECT_EQ(copies, 1);
  EXPECT_NE(said.find("screenshot"), std::string::npos) << said;
}

// Online with rollback the window shows frames played ahead of the other
// side's keys: F12 in one writes nothing until its time is final, and a
// rewind to before it takes that time's screen again, as the keys turned
// out to have been; F12 seen while the polls are played again is of the
// furthest screen the player had.
TEST_F(ScreenshotKeyTest, AheadOfTheKeysTheScreenshotWaitsForFinalTime) {
  WindowClock& window_clock = *this->window_clock;
  window_clock.attach(screen, keys);
  VirtualClock& timeline = window_clock.timeline().clock();
  timeline.set_rollback(true);
  timeline.set_confirmed(0);
  const auto f12 = [](bool down) { push(SDL_SCANCODE_F12, down); };
  const auto shots = [this] {
    std::vector<fs::path> found;
    if (fs::exists(user.path / "screenshots"))
      for (const auto& entry : fs::directory_iterator(user.path / "screenshots")) found.push_back(entry.path());
    // In the order written: STAMP.png, then STAMP-2.png.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
      return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    return found;
  };
  ::testing::internal::CaptureStderr();
  ScreenshotKey key(window_clock, screen, user.path.string(), false);
  const double frame = 1.0 / 35;
  window_clock.elapse(frame);
  window_clock.save_point(0);  // the last point the keys are sure of
  window_clock.elapse(frame);
  screen.set_pixel(0, 0, 1);  // as the game played it ahead
  f12(true);
  window_clock.elapse(frame);  // the press, at the start of this poll
  f12(false);
  const double pressed = window_clock.now() - frame;
  screen.set_pixel(0, 0, 4);
  window_clock.elapse(frame);
  EXPECT_TRUE(shots().empty()) << "nothing is final yet";

  // A late key: back to the point, and played again as it really was.
  window_clock.restore_point(0);
  screen.set_pixel(0, 0, 0);
  window_clock.elapse(frame);
  screen.set_pixel(0, 0, 2);
  window_clock.elapse(frame);  // the press's poll again: its screen is taken anew
  screen.set_pixel(0, 0, 3);
  f12(true);  // a press while playing again: of the furthest poll, this one
  window_clock.elapse(frame);
  f12(false);
  screen.set_pixel(0, 0, 5);
  window_clock.elapse(frame);
  EXPECT_TRUE(shots().empty());
  timeline.set_confirmed(pressed);
  window_clock.elapse(frame);
  ASSERT_EQ(shots().size(), 1u) << "the first is final, the second not yet";
  timeline.set_confirmed(1e9);
  window_clock.elapse(frame);
  const auto written = shots();
  ASSERT_EQ(written.size(), 2u);
  const auto first = testing::read_png(written[0]), second = testing::read_png(written[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->at(0, 0), 2) << "the screen as the keys turned out, not as played ahead";
  EXPECT_EQ(second->at(0, 0), 3);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("(the screen at "), std::string::npos) << said;
}

}  // namespace
}  // namespace varko
