// --speed P: the window's wall runs at P per cent, the music at that tempo,
// and the game's own time is as at full pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/window/game_speed.h"
#include "backends/window/key_bindings.h"
#include "backends/window/window_clock.h"
#include "backends/window/xmp_sound_kit.h"
#include "tests/fake_wall_clock.h"

namespace varko {
namespace {

// The pace of a run as the present log gives it: the slope of the game's
// time over the wall's, fitted over every present.
double pace_of(const std::vector<std::pair<double, double>>& presents) {
  double sw = 0, sg = 0;
  for (const auto& [wall, game] : presents) {
    sw += wall;
    sg += game;
  }
  const double n = static_cast<double>(presents.size());
  double sxy = 0, sxx = 0;
  for (const auto& [wall, game] : presents) {
    sxy += (wall - sw / n) * (game - sg / n);
    sxx += (wall - sw / n) * (wall - sw / n);
  }
  return sxx > 0 ? sxy / sxx : 0;
}

struct SpeedFixture : ::testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(SpeedFixture, ThePresentLogShowsTheGameAtItsShareOfTheWall) {
  for (const int percent : {25, 50, 75, 100}) {
    SCOPED_TRACE(percent);
    FakeClock wall;
    wall.t = 1000;  // the slowed wall counts from its own start
    SlowedWallClock slowed(wall, percent);
    Screen screen;
    KeyboardState keys;
    WindowClock window_clock(&slowed);
    std::string problem;
    ASSERT_TRUE(window_clock.open(WindowOptions{false, 1}, problem)) << problem;
    screen.set_mode(13);
    window_clock.attach(screen, keys);
    std::vector<std::pair<double, double>> presents;
    // The machine's wall, as the pace log keeps it.
    window_clock.set_present_observer([&](double when, double game) {
      EXPECT_NEAR(slowed.wall_time(when), wall.t, 1e-9);
      presents.emplace_back(wall.t, game);
    });
    // Six seconds of game time, a frame drawn at every poll, as a battle.
    for (int k = 0; window_clock.now() < 6.0; ++k) {
      screen.set_pixel(static_cast<float>(k % 300), 5, 1 + (screen.pixel(k % 300, 5) % 200));
      window_clock.elapse(1.0 / 70);
    }
    ASSERT_GT(presents.size(), 100u);
    EXPECT_NEAR(pace_of(presents), percent / 100.0, percent / 100.0 * 0.01);
    // Every frame the game drew is shown: a slowed game is not a jerky one.
    EXPECT_GE(presents.size(), 6u * 70u * 9u / 10u);
    EXPECT_NEAR(wall.t - 1000, 6.0 * 100 / percent, 0.1);
  }
}

// Mixes `seconds` of the module at `share` of its tempo and says where the
// tune then stands.
std::pair<int, int> music_after(double seconds, double share) {
  XmpSoundKit kit{XmpSoundKit::Output::kManual};
  kit.set_reporter([](const std::string&) {});
  kit.sound_driver_load(std::string(VARKO_DATA_DIR) + "/RESOURCE.005", 0, 16, 4096, 544, 7, 1);
  const int fd = ::open((std::string(VARKO_DATA_DIR) + "/RESOURCE.006").c_str(), O_RDONLY);
  int16_t flag = 0;
  ModuleHeader header;
  kit.music_module_load(fd, 0, flag, header);
  if (fd >= 0) ::close(fd);
  kit.set_pace(share);
  EXPECT_EQ(kit.sound_output_start(16, 0), 0);
  kit.music_start();
  std::vector<int16_t> block(512);
  for (long frames = static_cast<long>(seconds * kit.mix_rate()); frames > 0; frames -= 256) kit.mix(block.data(), 256);
  return kit.music_place();
}

TEST(MusicPace, TheTuneGoesAtTheGamesShareOfItsTempo) {
  // Eight seconds at half the tempo are four at full; the tune is then well
  // past its first rows, so a tempo left alone shows.
  const auto full = music_after(4.0, 1.0);
  EXPECT_GT(full.first * 64 + full.second, 8);
  const auto half = music_after(8.0, 0.5);
  EXPECT_EQ(half.first, full.first);
  EXPECT_NEAR(half.second, full.second, 1);
  EXPECT_EQ(music_after(8.0, 1.0 / 4).first, music_after(2.0, 1.0).first);
}

}  // namespace
}  // namespace varko

namespace varko {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SlowedWindow, ASessionPlayedAtHalfPaceReplaysAtFullPaceToTheSameScreen) {
  // Played on the keyboard at --speed 50 (xdotool types into the window),
  // with F12 on the menu; the recording, replayed headless, shows the same
  // screen at that moment, and its game time is half the wall's.
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Xvfb and xdotool";
  const fs::path folder = fs::path(::testing::TempDir()) / ("window_speed_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy(VARKO_DATA_DIR, folder / "DATA");
  // A real window, whatever driver the tests before asked SDL for, on a
  // display of its own, whose number Xvfb picks itself: two displays
  // picked alike by two tests at once would let each type into the other's
  // window. Each step is noted in steps.txt, for a run that went wrong.
  std::ofstream(folder / "live.sh")
      << "unset SDL_VIDEODRIVER\n"
         "Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>display.txt "
         "2>/dev/null & x=$!\n"
         "for i in $(seq 200); do [ -s display.txt ] && break; sleep 0.05; done\n"
         "export DISPLAY=:$(cat display.txt)\n"
         "start=$(date +%s.%N)\n"
         "\"$1\" --seed 500.5 --speed 50 --record session.txt & game=$!\n"
         "window=$(xdotool search --sync --pid $game --name '^VARKO II' | head -n 1)\n"
         "echo \"display $DISPLAY, window $window\" >steps.txt\n"
         "xdotool windowfocus --sync \"$window\"; echo \"focused $?\" >>steps.txt\n"
         "sleep 2.4; xdotool key Return\n"
         "sleep 1.4; xdotool key Down\n"
         "sleep 0.6; xdotool key F12\n"
         "sleep 0.6; xdotool key Escape; echo \"keys sent $?\" >>steps.txt\n"
         "wait \"$game\"; status=$?\n"
         "awk -v a=\"$start\" -v b=\"$(date +%s.%N)\" 'BEGIN { print b - a }' > wall.txt\n"
         "kill $x; wait $x\n"
         "exit $status\n";
  const std::string live = "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy timeout 120 sh live.sh '" +
                           VARKO_BINARY + "' >stdout.txt 2>stderr.txt";
  const int status = std::system(live.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << read_text(folder / "stderr.txt") << read_text(folder / "steps.txt");
  const std::string session = read_text(folder / "session.txt");
  ASSERT_NE(session.find("press 80"), std::string::npos) << session;
  // The game's clock never runs ahead of the slowed wall: up to Esc the
  // session's game time is at most half the wall's. (How near half it comes
  // depends on how long a busy machine takes to open the window, so the pace
  // itself is held by the fake clock's test above.)
  const auto esc = session.find("press 1\n");
  ASSERT_NE(esc, std::string::npos) << session;
  double game = 0;
  std::istringstream played(session.substr(0, esc));
  for (std::string line; std::getline(played, line);)
    if (line.rfind("wait ", 0) == 0) game += std::stod(line.substr(5)) / 1000;
  const double wall = std::stod(read_text(folder / "wall.txt"));
  EXPECT_LT(game, wall * 0.5 + 0.05) << "game " << game << " s, wall " << wall << " s";
  std::vector<fs::path> shots;
  if (fs::exists(folder / "screenshots"))
    for (const auto& entry : fs::directory_iterator(folder / "screenshots")) shots.push_back(entry.path());
  ASSERT_EQ(shots.size(), 1u);
  // The menu's figures move on while it waits: the replay takes a shot at
  // every refresh from Down to Esc, and one of them is F12's.
  std::istringstream lines(session);
  std::ostringstream replay;
  replay << std::fixed << std::setprecision(6);
  bool shooting = false;
  int taken = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "press 1") shooting = false;
    if (shooting && line.rfind("wait ", 0) == 0) {
      for (double left = std::stod(line.substr(5)); left > 0; left -= 1000.0 / 70) {
        replay << "wait " << std::min(left, 1000.0 / 70) << "\nshot shot" << taken++ << ".png\n";
      }
      continue;
    }
    replay << line << "\n";
    if (line == "press 80") shooting = true;
  }
  ASSERT_GT(taken, 40);
  std::ofstream(folder / "replay.txt") << replay.str();
  const std::string headless = "cd '" + folder.string() + "' && timeout 120 '" + VARKO_BINARY +
                               "' --headless --script replay.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(headless.c_str()), 0);
  const std::string window_shot = read_text(shots[0]);
  int same = -1;
  for (int k = 0; k < taken && same < 0; ++k)
    if (read_text(folder / ("shot" + std::to_string(k) + ".png")) == window_shot) same = k;
  EXPECT_GE(same, 0) << "F12's screen is none of the replay's";
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace varko

namespace varko {
namespace {

TEST(WindowSection, SpeedOfVarkoIni) {
  struct Case {
    const char* text;
    int speed;
    const char* problem;  // the start of the one problem, or nullptr
  };
  const Case cases[] = {
      {"[window]\nspeed = 50\n", 50, nullptr},
      {"[window]\nspeed = 75%\n", 75, nullptr},
      {"[window]\nflashes = none\n", 100, "t:2: flashes takes full or reduced, not 'none'"},
      {"[window]\nspeed = 20\n", 100, "t:2: speed takes per cent from 25 to 100, not '20'"},
      {"[window]\nspeed = fast\n", 100, "t:2: speed takes per cent"},
      {"[window]\nfilter = crt\n", 100, "t:2: no setting 'filter' in [window]"},
      {"[windows]\nspeed = 50\n", 100, "t:1: no section [windows]; the sections are"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LayoutReading reading = read_layout_text(c.text, "t");
    EXPECT_EQ(reading.layout.speed, c.speed);
    ASSERT_EQ(reading.problems.size(), c.problem ? 1u : 0u) << (reading.problems.empty() ? "" : reading.problems[0]);
    if (c.problem) {
      EXPECT_EQ(reading.problems[0].rfind(c.problem, 0), 0u) << reading.problems[0];
    }
  }
  // --keys prints them with the keys, and what it prints reads back.
  const LayoutReading mine = read_layout_text("[window]\nspeed = 60\n", "t");
  const std::string text = layout_text(mine.layout);
  EXPECT_NE(text.find("\n[window]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nspeed = 60\n"), std::string::npos) << text;
  const LayoutReading again = read_layout_text(text, "printed");
  EXPECT_TRUE(again.problems.empty()) << again.problems[0];
  EXPECT_EQ(again.layout.speed, 60);
}

}  // namespace
}  // namespace varko
