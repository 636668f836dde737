// The window online with rollback, against a headless side through a slow
// relay: it shows frames played ahead of the other side's keys, yet F12 in
// them writes the screen as the keys turn out to have been, the screen the
// window's own recording replays to at that moment; and however the run
// ends, the recording holds every key its last moments were played on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/online_rig.h"

namespace varko {
namespace {

namespace fs = testing::fs;
using testing::read_all;
using testing::RelayFaults;
using testing::ShellCommand;
using testing::Side;
using testing::SideFolder;
using testing::UdpRelay;
using testing::fs::path;

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// A screenshot the window took, as its log tells of it.
struct HeldScreenshot {
  std::string file;
  double time;  // the virtual seconds of play it shows
};

// "varko: screenshot FILE (the screen at T s of play)" lines of the log.
std::vector<HeldScreenshot> held_screenshots(const std::string& log) {
  std::vector<HeldScreenshot> shots;
  const std::regex line(R"(varko: screenshot (\S+\.png) \(the screen at ([0-9.]+) s of play\))");
  for (auto at = std::sregex_iterator(log.begin(), log.end(), line); at != std::sregex_iterator(); ++at)
    shots.push_back({(*at)[1].str(), std::stod((*at)[2].str())});
  return shots;
}

// The other side turns and climbs by turns, a key every 70 ms from `from`
// on, so that nearly every frame the window plays ahead of its keys is put
// right later. As the host it first picks Head vs Head.
std::string busy_side(bool hosts) {
  std::string text = "seed 43200\n";
  if (hosts) text += "wait 1500\ntap enter\nwait 1000\ntap down\nwait 300\ntap enter\nwait 2500\ntap enter\nwait 500\n";
  for (int k = 0; k < 600; ++k)
    text += k % 2 ? "release left\npress up\nwait 70\n" : "release up\npress left\nwait 70\n";
  return text;
}

// How the window's run ends: Esc (one lockstep wait first), the window
// closed (SIGTERM, which the game takes as the window closing), or the other
// side lost (the relay stopped): a hosting window goes back to the title
// and waits for another opponent (and is closed then), a joining one ends.
enum class Ending { kEsc, kClosed, kLost };

struct Case {
  const char* name;
  bool window_hosts;
  Ending ending;
  const char* kept;  // how the window's kept replay says its game ended
};
// Named in ctest's list and in failures.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What drives the window: its keys, its six shots, and how it ends.
std::string drive_script(const Case& c) {
  // Closed: the link is cut first (the file "cut") so that nothing after it
  // is confirmed however long the game takes to see its last keys, and the
  // window is closed well before it would call the other side lost.
  const std::string end = c.ending == Ending::kEsc      ? "xdotool key Escape\n"
                          : c.ending == Ending::kClosed ? "sleep 0.3; kill -TERM $game\n"
                                                        : "touch cut\n";
  const std::string cut_first = c.ending == Ending::kClosed ? "touch cut\n" : "";
  // A hosting window picks Head vs Head once the opponent is in (the file
  // "go"); a joining one waits for the host's battle. Six shots in the
  // battle, and the end.
  const std::string opening = c.window_hosts
                                  ? "n=0; while [ ! -e go ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
                                    "xdotool key Return; sleep 1.5\n"  // the title cut short
                                    "xdotool key Down; sleep 0.5\n"    // Head vs Head
                                    "xdotool key Return; sleep 3.5\n"  // the fades
                                    "xdotool key Return; sleep 1.5\n"  // STAGE 1
                                  : "sleep 8\n";
  // A host back at the title after its opponent's loss is closed then.
  const std::string back_at_title =
      c.ending == Ending::kLost && c.window_hosts
          ? "n=0; while kill -0 $game 2>/dev/null && [ $n -lt 40 ]; do sleep 0.1; n=$((n+1)); done\n"
            "kill -TERM $game 2>/dev/null\n"
          : "";
  // Under the sanitizers the window's run is held to everything but leaks:
  // SDL keeps 154 bytes in three blocks of its own from a battle in the
  // window (offline too) to the end, which this test does not look at.
  return "[ -n \"${ASAN_OPTIONS:-}\" ] && export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"\n"
         "HOME=\"$PWD\" XDG_DATA_HOME=\"$PWD/data\" XDG_CONFIG_HOME=\"$PWD/config\" SDL_AUDIODRIVER=dummy "
         "VARKO_NET_STATS=1 VARKO_PEER_TIMEOUT=1 VARKO_REJOIN_WAIT=1 \"$1\" --data DATA --scale 1 --seed 43200 $2 "
         "--record rec.txt >stdout.txt 2>run.log &\n"
         "game=$!\n"
         "window=$(timeout 60 xdotool search --sync --pid $game --name '^VARKO II' | head -n 1)\n"
         "[ -n \"$window\" ] || { kill $game; exit 3; }\n"
         "xdotool windowfocus --sync \"$window\"\n" +
         opening + "for k in 1 2 3 4 5; do xdotool key F12; sleep 0.6; done\n" +
         // A turn of its own, unconfirmed when the run ends.
         cut_first + "xdotool keydown Right; sleep 0.06; xdotool key F12; sleep 0.03\n" + end + back_at_title +
         // A game closing (its goodbye, its files) is given its time, however
         // slow the build or the machine: a second signal would kill it.
         "n=0; while kill -0 $game 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done\n"
         "kill -TERM $game 2>/dev/null; wait $game\n";
}

// The port a host's log says it hosts on.
std::optional<int> port_of(const SideFolder& folder) {
  std::optional<int> port;
  for (int k = 0; k < 3000 && !port; ++k) {
    const std::string log = read_all(folder / "run.log");
    if (const auto at = log.find("hosting on port "); at != std::string::npos) port = std::atoi(log.c_str() + at + 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port;
}

class WindowRollback : public ::testing::TestWithParam<Case> {
 protected:
  // The window under an X server of its own, and the headless side through
  // a relay of 60 ms each way.
  void start_the_sides() {
    const Case& c = GetParam();
    window_folder_.write("drive.sh", drive_script(c));
    // The X authority in the side's folder: xvfb-run's own temporary folder
    // for it sometimes cannot be removed on a busy machine, and it fails.
    const std::string xvfb = "timeout 180 xvfb-run -a -f xauth -n " + std::to_string(100 + ::getpid() % 800) +
                             " -s '-screen 0 800x600x24' sh drive.sh '" VARKO_BINARY "' ";
    other_folder_.write("b.txt", busy_side(!c.window_hosts));
    // A side lost is waited for only a moment: it never comes back.
    const std::map<std::string, std::string> quick = {{"VARKO_PEER_TIMEOUT", "1"}, {"VARKO_REJOIN_WAIT", "1"}};
    if (c.window_hosts) {
      window_ = std::make_unique<Side>(window_folder_, ShellCommand{xvfb + "'--host 127.0.0.1:0'"});
      const auto port = port_of(window_folder_);
      ASSERT_TRUE(port) << read_all(window_folder_ / "run.log");
      relay_ = std::make_unique<UdpRelay>(*port, RelayFaults{60, 15, 0, 0}, 7);
      other_ = std::make_unique<Side>(
          other_folder_,
          std::vector<std::string>{"--headless", "--realtime", "--join", "127.0.0.1:" + std::to_string(relay_->port()),
                                   "--script", "b.txt"},
          quick);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      window_folder_.write("go", "");
    } else {
      other_ = std::make_unique<Side>(
          other_folder_,
          std::vector<std::string>{"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "b.txt"}, quick);
      const auto port = port_of(other_folder_);
      ASSERT_TRUE(port) << other_folder_.log();
      relay_ = std::make_unique<UdpRelay>(*port, RelayFaults{60, 15, 0, 0}, 7);
      window_ = std::make_unique<Side>(
          window_folder_, ShellCommand{xvfb + "'--join 127.0.0.1:" + std::to_string(relay_->port()) + "'"});
    }
  }

  // The run ends as the case says; the window's log then.
  std::string wait_for_the_end() {
    const Case& c = GetParam();
    if (c.ending == Ending::kLost || c.ending == Ending::kClosed) {
      for (int k = 0; k < 6000 && !fs::exists(window_folder_ / "cut"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      relay_->stop();
    }
    // A joiner that lost its host fails; a host goes on alone.
    const bool fails = c.ending == Ending::kLost && !c.window_hosts;
    EXPECT_EQ(window_->wait(), fails ? 1 : 0) << read_all(window_folder_ / "run.log");
    other_->signal(SIGTERM);  // a host alone would wait on for another opponent
    other_->wait(120);
    return read_all(window_folder_ / "run.log");
  }

  // It rewound, and the round trip it measured is the link's.
  void check_the_figures(const std::string& log) {
    const auto rollbacks = log.find("rollbacks ");
    ASSERT_NE(rollbacks, std::string::npos) << log;
    EXPECT_GT(std::atol(log.c_str() + rollbacks + 10), 0) << log;
    // The window reads and answers the other side's words as they come, so
    // the round trip it measures is the link's (twice 60 ms, and the
    // jitter), not the link's and the time between its polls or naps. (A
    // host that lost its opponent has no link left to tell of.)
    const auto trip = log.find("round trip ");
    ASSERT_NE(trip, std::string::npos) << log;
    if (!(GetParam().window_hosts && GetParam().ending == Ending::kLost)) {
      EXPECT_LT(std::atof(log.c_str() + trip + 11), 1.5 * (2 * 60 + 15)) << log;
    }
  }

  // The game kept in replays/ says how it ended.
  void check_the_kept_replay(const std::string& log) {
    std::vector<path> kept;
    if (fs::is_directory(window_folder_ / "replays"))
      for (const auto& entry : fs::directory_iterator(window_folder_ / "replays")) kept.push_back(entry.path());
    std::sort(kept.begin(), kept.end());
    ASSERT_FALSE(kept.empty()) << log;
    const std::string text = read_all(kept.back());
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string("# game: Head vs Head, ") + GetParam().kept);
  }

  // The recording replayed, headless, with the shots in it: each shows the
  // screen the window's shot did.
  void replay_the_recording_with_the_screenshots(const std::vector<HeldScreenshot>& shots) {
    SideFolder replay_folder;
    // Each shot just inside the poll it was taken at.
    std::vector<std::pair<int64_t, std::string>> marks;
    for (std::size_t k = 0; k < shots.size(); ++k)
      marks.emplace_back(std::llround(shots[k].time * 1e9) + 1000, "replayed-" + std::to_string(k) + ".png");
    replay_folder.write("replay.txt", testing::recording_with_shots(read_all(window_folder_ / "rec.txt"), marks));
    Side replay(replay_folder, {"--headless", "--script", "replay.txt"});
    ASSERT_EQ(replay.wait(120), 0) << replay_folder.log();
    for (std::size_t k = 0; k < shots.size(); ++k) {
      SCOPED_TRACE(shots[k].file);
      const path file = shots[k].file;
      const std::string held = read_all(file.is_absolute() ? file : window_folder_ / shots[k].file);
      ASSERT_FALSE(held.empty());
      EXPECT_TRUE(held == read_all(replay_folder / ("replayed-" + std::to_string(k) + ".png")))
          << "the shot at " << shots[k].time << " s is not the recording's screen there";
    }
  }

  SideFolder window_folder_, other_folder_;
  std::unique_ptr<Side> window_;
  std::unique_ptr<Side> other_;
  std::unique_ptr<UdpRelay> relay_;
};

// The window's recording, and F12 pressed in frames it played ahead, the
// last just after a key of its own and just before the run ends: each shot
// and the recording replay to the same screen, the last moments too; and
// its kept replay says how the game ended.
TEST_P(WindowRollback, ScreenshotsAndTheRecordingShowTheGameAsItWas) {
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "needs xvfb-run and xdotool";
  ASSERT_NO_FATAL_FAILURE(start_the_sides());
  const std::string log = wait_for_the_end();
  const auto shots = held_screenshots(log);
  ASSERT_EQ(shots.size(), 6u) << log;
  ASSERT_NO_FATAL_FAILURE(check_the_figures(log));
  ASSERT_NO_FATAL_FAILURE(check_the_kept_replay(log));
  replay_the_recording_with_the_screenshots(shots);
}

// Two windows, each under its own display, fly a duel through a slow link:
// each reads and answers the other's words as they come, not only at its
// next poll, so the round trip each measures is the link's.
TEST(WindowOnline, TwoWindowsMeasureTheLinksRoundTrip) {
  if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "needs xvfb-run and xdotool";
  SideFolder host_folder, joiner_folder;
  const auto drive = [](const std::string& role, const std::string& keys) {
    return "[ -n \"${ASAN_OPTIONS:-}\" ] && export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"\n"
           "HOME=\"$PWD\" XDG_DATA_HOME=\"$PWD/data\" XDG_CONFIG_HOME=\"$PWD/config\" SDL_AUDIODRIVER=dummy "
           "VARKO_NET_STATS=1 \"$1\" --data DATA --scale 1 --seed 43200 " +
           role +
           " >stdout.txt 2>run.log &\n"
           "game=$!\n"
           "window=$(timeout 60 xdotool search --sync --pid $game --name '^VARKO II' | head -n 1)\n"
           "[ -n \"$window\" ] || { kill $game; exit 3; }\n"
           "xdotool windowfocus --sync \"$window\"\n"
           "n=0; while [ ! -e go ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
           keys +
           "n=0; while [ ! -e stop ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
           "kill -TERM $game; wait $game\n";
  };
  // The host picks Head vs Head and weaves; pilot 2 turns now and then.
  std::string weave;
  for (int k = 0; k < 12; ++k) weave += "xdotool keydown Left; sleep 0.3; xdotool keyup Left; sleep 0.4\n";
  host_folder.write("drive.sh", drive("--host 127.0.0.1:0",
                                      "xdotool key Return; sleep 1.5\nxdotool key Down; sleep 0.5\n"
                                      "xdotool key Return; sleep 3.5\nxdotool key Return; sleep 1.5\n" +
                                          weave + "touch played\n"));
  const std::string turns = "while [ ! -e stop ]; do xdotool key a; sleep 0.6; done &\n";
  const auto xvfb = [](int display) {
    return "timeout 180 xvfb-run -a -f xauth -n " + std::to_string(display) +
           " -s '-screen 0 800x600x24' sh drive.sh '" + VARKO_BINARY + "' ";
  };
  Side host(host_folder, ShellCommand{xvfb(100 + ::getpid() % 800)});
  std::optional<int> port;
  for (int k = 0; k < 3000 && !port; ++k) {
    const std::string log = read_all(host_folder / "run.log");
    if (const auto at = log.find("hosting on port "); at != std::string::npos) port = std::atoi(log.c_str() + at + 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(port) << read_all(host_folder / "run.log");
  UdpRelay relay(*port, RelayFaults{60, 15, 0, 0}, 9);
  joiner_folder.write("drive.sh", drive("--join 127.0.0.1:" + std::to_string(relay.port()), turns));
  Side joiner(joiner_folder, ShellCommand{xvfb(100 + (::getpid() + 400) % 800)});
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the handshake
  host_folder.write("go", "");
  joiner_folder.write("go", "");
  for (int k = 0; k < 6000 && !fs::exists(host_folder / "played"); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Both at once: each tells its round trip before the other's goodbye.
  host_folder.write("stop", "");
  joiner_folder.write("stop", "");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(joiner.wait(), 0);
  for (const SideFolder* folder : {&host_folder, &joiner_folder}) {
    const std::string log = read_all(*folder / "run.log");
    const auto trip = log.find("round trip ");
    ASSERT_NE(trip, std::string::npos) << log;
    EXPECT_LT(std::atof(log.c_str() + trip + 11), 1.5 * (2 * 60 + 15)) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowRollback,
                         ::testing::Values(Case{"HostEsc", true, Ending::kEsc, "left by Esc"},
                                           Case{"HostClosed", true, Ending::kClosed, "the window was closed"},
                                           Case{"HostLosesItsOpponent", true, Ending::kLost, "broken off"},
                                           Case{"JoinerLosesItsHost", false, Ending::kLost, "broken off"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varko
