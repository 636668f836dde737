// The real program in a real (virtual) display: it starts, shows frames,
// takes keys through its own replay, plays sound on SDL's dummy device and
// ends cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "backends/timeline/script_run.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool have_xvfb_run() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// xvfb-run for a command run in the test's folder. Each test process starts
// its search for a free display elsewhere, so that tests starting together do
// not race for the same one; the X authority is a file of the folder, since
// on a busy machine xvfb-run cannot always remove a temporary folder of its
// own for it, and then fails.
std::string xvfb_run() { return "xvfb-run -a -f xauth -n " + std::to_string(100 + ::getpid() % 800) + " "; }

struct Smoke : ::testing::Test {
  fs::path folder;

  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !have_xvfb_run()) GTEST_SKIP() << "no display and no xvfb-run";
    folder = fs::path(::testing::TempDir()) / ("window_smoke_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  void TearDown() override {
    // A failed run's folder stays for a look.
    if (!folder.empty() && !HasFailure()) fs::remove_all(folder);
  }

  // Runs the game in the folder; returns its exit status.
  int run(const std::string& arguments) {
    // A display of its own where it can: a window that loses the focus to
    // another test's window stops its clock, and the run would stall.
    const std::string wrap = have_xvfb_run() ? xvfb_run() : "";
    const std::string command = "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy VARKO_PRESENT_LOG=present.log " +
                                "timeout 120 " + wrap + "'" + VARKO_BINARY + "' " + arguments +
                                " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  long presented() const {
    const std::string log = read_text(folder / "present.log");
    long frames = -1;
    std::sscanf(log.c_str(), "presented %ld", &frames);
    return frames;
  }
};

TEST_F(Smoke, TitleMenuAndQuitWithSound) {
  fs::copy(VARKO_DATA_DIR, folder / "DATA");
  std::ofstream(folder / "keys.txt") << "seed 3600\n"
                                        "wait 1500\n"
                                        "tap enter\n"  // cuts the title short
                                        "wait 1000\n"
                                        "shot menu.png\n"
                                        "tap esc\n"
                                        "wait 1000\n";
  ASSERT_EQ(run("--scale 2 --replay keys.txt"), 0) << read_text(folder / "stderr.txt");
  // 2.5 s of title and menu at 70 frames a second, minus the frames that
  // showed nothing new.
  EXPECT_GT(presented(), 20) << read_text(folder / "present.log");
  // The viewer takes its pictures on F12, never where a replay says, and
  // leaves the player's files alone.
  EXPECT_FALSE(fs::exists(folder / "menu.png"));
  EXPECT_FALSE(fs::exists(folder / "VARKO.HI"));
  EXPECT_FALSE(fs::exists(folder / "VARKO.CFG"));
  const std::string errors = read_text(folder / "stderr.txt");
  EXPECT_NE(errors.find("the replay's 1 shot line is left out"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("no sound"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("no music"), std::string::npos) << errors;
}

TEST_F(Smoke, TheWindowsIconIsTheInstalledIcon) {
  // What the desktop reads off the window (_NET_WM_ICON) against the 64-pixel
  // icon the build installs.
  if (!have_xvfb_run() || std::system("command -v xdotool >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs xvfb-run, xdotool and xprop";
  std::ofstream(folder / "look.sh") << "\"$1\" --seed 100 & game=$!\n"
                                       "window=$(xdotool search --sync --name '^VARKO II' | head -n 1)\n"
                                       "xprop -id \"$window\" -notype -f _NET_WM_ICON 32c _NET_WM_ICON >icon.txt\n"
                                       "looked=$?\n"
                                       // The game may not yet have its signal handlers: how it ends is not
                                       // what this test looks at.
                                       "kill \"$game\"; wait \"$game\"\n"
                                       "exit $looked\n";
  const std::string look = "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy timeout 120 " + xvfb_run() +
                           "sh look.sh '" + VARKO_BINARY + "' >stdout.txt 2>stderr.txt";
  ASSERT_EQ(std::system(look.c_str()), 0) << read_text(folder / "stderr.txt");
  std::string said = read_text(folder / "icon.txt");
  ASSERT_NE(said.find('='), std::string::npos) << said;
  std::istringstream numbers(said.substr(said.find('=') + 1));
  std::vector<unsigned long> cardinals;
  for (std::string item; std::getline(numbers, item, ',');) cardinals.push_back(std::stoul(item));
  ASSERT_GE(cardinals.size(), 2u);
  ASSERT_EQ(cardinals[0], 64u);
  ASSERT_EQ(cardinals[1], 64u);
  ASSERT_EQ(cardinals.size(), 2u + 64 * 64);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string installed =
      (fs::path(VARKO_DATA_DIR).parent_path() / "icons/hicolor/64x64/apps/io.github.varko2.Varko.png").string();
  ASSERT_TRUE(png_image_begin_read_from_file(&image, installed.c_str())) << installed;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  int wrong = 0;
  for (std::size_t k = 0; k < 64 * 64; ++k) {
    const uint8_t* p = &rgba[k * 4];
    const unsigned long argb = cardinals[2 + k];
    const unsigned long alpha = argb >> 24;
    if (alpha != p[3]) ++wrong;
    // A clear pixel's colour is nobody's business.
    if (p[3] != 0 && (argb & 0xFFFFFFul) != (static_cast<unsigned long>(p[0]) << 16 | p[1] << 8 | p[2])) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Smoke, WithoutDataTheGamePlaysSilently) {
  std::ofstream(folder / "keys.txt") << "wait 800\ntap esc\nwait 400\ntap esc\nwait 400\n";
  ASSERT_EQ(run("--scale 1 --replay keys.txt"), 0) << read_text(folder / "stderr.txt");
  EXPECT_GT(presented(), 0);
  // Said once each, whoever says it.
  const std::string errors = read_text(folder / "stderr.txt");
  for (const char* file : {"RESOURCE.005", "RESOURCE.006"}) {
    const auto at = errors.find(file);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(file, at + 1), std::string::npos) << errors;
  }
  EXPECT_FALSE(fs::exists(folder / "DATA" / "RESOURCE.006")) << "the module file must not be made";
}

TEST_F(Smoke, NoDisplayIsSaidAndRunsNothing) {
  struct Case {
    const char* what;
    const char* environment;
    const char* said;
  };
  // No display at all: SDL would settle for a driver that shows nothing. A
  // display named that is not there (nothing listens on 127.0.0.1:77,
  // where X serves display 77 over TCP) is said so.
  for (const Case& c : {Case{"none", "", "varko: no display: set DISPLAY or use --headless"},
                        Case{"gone", "DISPLAY=127.0.0.1:77", "varko: cannot open the display 127.0.0.1:77"}}) {
    const std::string command =
        "cd '" + folder.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + c.environment +
        " XDG_RUNTIME_DIR='" + folder.string() + "' timeout 60 '" + VARKO_BINARY + "' >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
    const std::string errors = read_text(folder / "stderr.txt");
    EXPECT_NE(errors.find(c.said), std::string::npos) << c.what << ": " << errors;
    EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << c.what << ": the game did not start";
  }
}

TEST_F(Smoke, AWindowThatWaitsForTheOtherSideShowsItselfAndEscGivesUp) {
  // A port of our own that never answers: the join waits for its welcome.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  std::ofstream(folder / "wait.sh") << "HOME=\"$PWD\" XDG_DATA_HOME=\"$PWD/data\" XDG_CONFIG_HOME=\"$PWD/config\" "
                                    << "SDL_AUDIODRIVER=dummy '" << VARKO_BINARY
                                    << "' --scale 1 --join 127.0.0.1:" << port << " >stdout.txt 2>stderr.txt &\n"
                                    << "game=$!\n"
                                    << "window=$(timeout 60 xdotool search --sync --name '^VARKO II, online, joining' "
                                       "| head -n 1)\n"
                                    << "[ -n \"$window\" ] || { kill $game; echo no window >found.txt; exit 3; }\n"
                                    << "echo window >found.txt\n"
                                    << "xdotool windowfocus --sync \"$window\" key Escape\n"
                                    << "wait $game\n";
  const std::string wrap = have_xvfb_run() ? xvfb_run() : "";
  const int status = std::system(("cd '" + folder.string() + "' && timeout 120 " + wrap + "bash wait.sh").c_str());
  ::close(silent);
  EXPECT_EQ(read_text(folder / "found.txt"), "window\n") << "the window is open, titled, while it waits";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(folder / "stderr.txt");
}

TEST_F(Smoke, RecordedSessionReplaysHeadless) {
  // Recording a replayed session, with music and effects, gives a script the
  // headless program runs to the same screen as the keys it replayed.
  fs::copy(VARKO_DATA_DIR, folder / "DATA");
  std::ofstream(folder / "keys.txt") << "seed 500.5\n"
                                        "wait 1200\n"
                                        "tap enter\n"
                                        "wait 700\n"
                                        "tap down\n"
                                        "wait 300\n"
                                        "shot window.png\n"
                                        "wait 200\n"
                                        "tap esc\n"
                                        "wait 500\n";
  ASSERT_EQ(run("--replay keys.txt --record session.txt"), 0) << read_text(folder / "stderr.txt");
  const std::string session = read_text(folder / "session.txt");
  ASSERT_NE(session.find("seed 500.5"), std::string::npos) << session;
  // The program and data that made it, which the viewer finds its own.
  ASSERT_NE(session.find("\nversion " + recording_version((folder / "DATA").string()) + "\n"), std::string::npos)
      << session;
  ASSERT_NE(session.find("press 80"), std::string::npos) << session;
  // The same shot, at the same 2.2 s, put into the recorded script.
  std::istringstream lines(session);
  std::ostringstream with_shot;
  with_shot << std::fixed << std::setprecision(6);
  std::string line;
  double t = 0;
  bool shot = false;
  while (std::getline(lines, line)) {
    if (!shot && line.rfind("wait ", 0) == 0) {
      const double step = std::stod(line.substr(5));
      if (t + step >= 2200) {
        with_shot << "wait " << (2200 - t) << "\nshot headless.png\nwait " << (t + step - 2200) << "\n";
        shot = true;
        continue;
      }
      t += step;
    }
    with_shot << line << "\n";
  }
  ASSERT_TRUE(shot);
  std::ofstream(folder / "replay.txt") << with_shot.str();
  const std::string headless = "cd '" + folder.string() + "' && timeout 120 '" + VARKO_BINARY +
                               "' --headless --script replay.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(headless.c_str()), 0);
  const std::string keys =
      "cd '" + folder.string() + "' && timeout 120 '" + VARKO_BINARY + "' --headless --script keys.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  ASSERT_TRUE(fs::exists(folder / "window.png"));
  EXPECT_EQ(read_text(folder / "window.png"), read_text(folder / "headless.png"));
}

TEST_F(Smoke, APlayedSessionReplaysTheSameInBothBackends) {
  // A session played on the keyboard (xdotool types into the window),
  // recorded with music and effects, gives a script that the viewer replays
  // (recording it again) as the headless program does.
  if (!have_xvfb_run() || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs xvfb-run and xdotool";
  fs::copy(VARKO_DATA_DIR, folder / "DATA");
  std::ofstream(folder / "live.sh") << "\"$1\" --seed 500.5 --record session.txt & game=$!\n"
                                       "window=$(xdotool search --sync --name '^VARKO II' | head -n 1)\n"
                                       "xdotool windowfocus --sync \"$window\"\n"
                                       "sleep 1.2; xdotool key Return\n"
                                       "sleep 0.7; xdotool key Down\n"
                                       "sleep 0.5; xdotool key Escape\n"
                                       "wait \"$game\"\n";
  const std::string live = "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy timeout 120 " + xvfb_run() +
                           "sh live.sh '" + VARKO_BINARY + "' >stdout.txt 2>stderr.txt";
  const int status = std::system(live.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(folder / "stderr.txt");
  const std::string session = read_text(folder / "session.txt");
  ASSERT_NE(session.find("seed 500.5"), std::string::npos) << session;
  // The program and data that made it, which the viewer finds its own.
  ASSERT_NE(session.find("\nversion " + recording_version((folder / "DATA").string()) + "\n"), std::string::npos)
      << session;
  ASSERT_NE(session.find("press 80"), std::string::npos) << session;
  // A shot on the menu, just before Esc, put into the recorded script.
  auto with_shot = [&](const std::string& name) {
    const auto esc = session.find("press 1\n");
    EXPECT_NE(esc, std::string::npos) << session;
    std::string text = session;
    if (esc != std::string::npos) text.insert(esc, "shot " + name + "\n");
    return text;
  };
  std::ofstream(folder / "headless_replay.txt") << with_shot("headless.png");
  ASSERT_EQ(run("--replay session.txt --record again.txt"), 0) << read_text(folder / "stderr.txt");
  EXPECT_EQ(read_text(folder / "stderr.txt").find("may not replay"), std::string::npos);
  const std::string again = read_text(folder / "again.txt");
  const auto esc = again.find("press 1\n");
  ASSERT_NE(esc, std::string::npos) << again;
  std::ofstream(folder / "window_replay.txt") << again.substr(0, esc) + "shot window.png\n" + again.substr(esc);
  for (const char* script : {"headless_replay.txt", "window_replay.txt"}) {
    const std::string headless = "cd '" + folder.string() + "' && timeout 120 '" + VARKO_BINARY +
                                 "' --headless --script " + script + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(headless.c_str()), 0) << script;
  }
  ASSERT_TRUE(fs::exists(folder / "window.png"));
  EXPECT_EQ(read_text(folder / "window.png"), read_text(folder / "headless.png"));
}

// The script with "shot FILE" put in at each virtual time (milliseconds),
// between its waits.
std::string with_shots(const std::string& script, const std::vector<std::pair<double, std::string>>& shots) {
  std::istringstream lines(script);
  std::ostringstream out;
  out << std::fixed << std::setprecision(6);
  std::string line;
  double t = 0;
  std::size_t next = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("wait ", 0) == 0) {
      double step = std::stod(line.substr(5));
      while (next < shots.size() && t + step >= shots[next].first) {
        const double part = shots[next].first - t;
        out << "wait " << part << "\nshot " << shots[next].second << "\n";
        t += part;
        step -= part;
        ++next;
      }
      out << "wait " << step << "\n";
      t += step;
      continue;
    }
    if (line == "quit") break;
    out << line << "\n";
  }
  return out.str();
}

TEST_F(Smoke, AWindowHostWhoseOpponentVanishesGoesBackToItsTitleAndItsReplayShowsIt) {
  // A window hosts a duel with a headless opponent and a headless spectator;
  // the opponent is killed mid-battle. The window holds the battle for it a
  // moment (three seconds here), saying so in its title, goes back to its
  // title, says it waits for an opponent, and plays a game against the
  // computer;
  // closed, it has kept that game, whose replay (the whole session, the
  // return to the title included) shows what the spectator saw.
  if (!have_xvfb_run() || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs xvfb-run and xdotool";
  for (const char* side : {"", "first", "watcher", "replay"}) {
    fs::create_directories(folder / side);
    fs::copy(VARKO_DATA_DIR, folder / side / "DATA", fs::copy_options::recursive);
  }
  const std::vector<std::pair<double, std::string>> shots = {
      {3000, "menu.png"},   {7000, "battle.png"}, {8500, "fight.png"}, {11000, "later.png"},
      {13500, "title.png"}, {15500, "menu2.png"}, {17500, "cpu.png"}};
  std::string watching;
  double at = 0;
  for (const auto& [time, name] : shots) {
    watching += "wait " + std::to_string(time - at) + "\nshot " + name + "\n";
    at = time;
  }
  std::ofstream(folder / "watcher/c.txt") << watching << "wait 500\n";
  std::ofstream(folder / "first/b.txt") << "wait 6000\npress left\nwait 400\nrelease left\npress up\nwait 800\n"
                                           "release up\npress end\nwait 20000\n";
  std::ofstream(folder / "host.sh")
      << "export HOME=\"$PWD\" XDG_DATA_HOME=\"$PWD/data\" XDG_CONFIG_HOME=\"$PWD/config\" SDL_AUDIODRIVER=dummy "
         "VARKO_PEER_TIMEOUT=1 VARKO_REJOIN_WAIT=3\n"
      << "\"$1\" --scale 1 --seed 43200 --host 127.0.0.1:0 >stdout.txt 2>stderr.txt & host=$!\n"
      << "window=$(timeout 60 xdotool search --sync --name '^VARKO II, online' | head -n 1)\n"
      << "port=$(sed -n 's/.*hosting on port \\([0-9]*\\).*/\\1/p' stderr.txt)\n"
      << "[ -n \"$window\" ] && [ -n \"$port\" ] || { kill $host; echo no host >found.txt; exit 3; }\n"
      << "(cd watcher && exec \"$1\" --headless --watch 127.0.0.1:$port --script c.txt >run.log 2>&1) & watcher=$!\n"
      << "(cd first && exec \"$1\" --headless --join 127.0.0.1:$port --script b.txt >run.log 2>&1) & first=$!\n"
      << "xdotool windowfocus --sync \"$window\"\n"
      << "sleep 1.5; xdotool key Return; sleep 1; xdotool key Down; sleep 0.3; xdotool key Return\n"
      << "sleep 2.5; xdotool key Return\n"
      << "sleep 3.5; kill -KILL $first\n"
      << "timeout 30 xdotool search --sync --name 'pilot 2 lost: waiting' >/dev/null && echo held >found.txt\n"
      << "timeout 30 xdotool search --sync --name 'waiting for an opponent' >/dev/null && echo waiting >>found.txt\n"
      << "sleep 2.5; xdotool key Return; sleep 1; xdotool key Return; sleep 2; xdotool key Return\n"
      << "wait $watcher; echo $? >watcher.status\n"
      << "kill -TERM $host; wait $host; echo $? >host.status\n";
  const std::string wrap = xvfb_run();
  const int status = std::system(
      ("cd '" + folder.string() + "' && timeout 180 " + wrap + "bash host.sh '" + VARKO_BINARY + "' >script.out 2>&1")
          .c_str());
  ASSERT_TRUE(WIFEXITED(status)) << read_text(folder / "stderr.txt");
  // It held the battle for its pilot 2 a moment, saying so, then went back.
  EXPECT_EQ(read_text(folder / "found.txt"), "held\nwaiting\n") << read_text(folder / "stderr.txt");
  EXPECT_EQ(read_text(folder / "host.status"), "0\n") << read_text(folder / "stderr.txt");
  EXPECT_EQ(read_text(folder / "watcher.status"), "0\n") << read_text(folder / "watcher/run.log");
  EXPECT_NE(read_text(folder / "stderr.txt").find("back to the title, waiting for another opponent"), std::string::npos)
      << read_text(folder / "stderr.txt");
  // The newest kept game is the last one, against the computer.
  std::vector<fs::path> kept;
  if (fs::exists(folder / "replays"))
    for (const auto& entry : fs::directory_iterator(folder / "replays")) kept.push_back(entry.path());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u) << read_text(folder / "stderr.txt");
  EXPECT_NE(read_text(kept[0]).find(", broken off\n"), std::string::npos) << read_text(kept[0]).substr(0, 100);
  const std::string last = read_text(kept[1]);
  ASSERT_NE(last.find("\ntitle\n"), std::string::npos) << last.substr(0, 200);
  std::ofstream(folder / "replay/r.txt") << with_shots(last, shots);
  ASSERT_EQ(std::system(("cd '" + (folder / "replay").string() + "' && timeout 120 '" + VARKO_BINARY +
                         "' --headless --script r.txt >run.log 2>&1")
                            .c_str()),
            0)
      << read_text(folder / "replay/run.log");
  for (const auto& [time, name] : shots) {
    ASSERT_TRUE(fs::exists(folder / "watcher" / name)) << name << read_text(folder / "watcher/run.log");
    EXPECT_EQ(read_text(folder / "replay" / name), read_text(folder / "watcher" / name)) << name << " at " << time;
  }
  EXPECT_NE(read_text(folder / "watcher/title.png"), read_text(folder / "watcher/fight.png"));
}

}  // namespace
}  // namespace varko
