// No side of an online duel plays faster than the wall while a player
// watches it: a side that keeps the wall's pace is not dragged along by a
// script played flat out, and a side held up (stalled, or its link cut)
// stays behind by what it lost rather than racing to make it up. Both
// sides keep the wall's pace through the test relay, as windows do; what
// is checked is how much game each side played against its wall, which a
// busy machine can only lower.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/online_rig.h"

namespace varko {
namespace {

using testing::RelayFaults;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;
using testing::UdpRelay;

constexpr int kEnd = 16000;  // milliseconds of play

// The virtual and wall seconds a side's VARKO_NET_STATS line gives.
struct Played {
  double game = 0, wall = 0;
  bool found = false;
};
Played played(const std::string& log) {
  static const std::regex line(R"(virtual ([0-9.]+) s, wall ([0-9.]+) s)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return {};
  return {std::stod(m[1]), std::stod(m[2]), true};
}

enum class Upset { kNone, kJoinerStalls, kLinkCut };

struct Case {
  const char* name;
  bool host_realtime, joiner_realtime;
  Upset upset;
};
// Named in ctest's list and in failures, not by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OnlinePace : public ::testing::TestWithParam<Case> {};

TEST_P(OnlinePace, NoSideRacesTheWall) {
  const Case& c = GetParam();
  SideFolder host_folder, joiner_folder;
  std::vector<std::pair<int, std::string>> host = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  std::vector<std::pair<int, std::string>> joiner = {{0, "seed 43200"}};
  for (int t = 6000; t < kEnd - 1000; t += 700) {
    host.push_back({t, (t / 700) % 2 ? "press left" : "release left"});
    joiner.push_back({t + 350, (t / 700) % 2 ? "press a" : "release a"});
  }
  host_folder.write("a.txt", timed_script(host, kEnd));
  joiner_folder.write("b.txt", timed_script(joiner, kEnd));
  const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
  std::vector<std::string> host_args = {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"};
  if (c.host_realtime) host_args.push_back("--realtime");
  Side host_side(host_folder, host_args, stats);
  const auto port = host_side.port();
  ASSERT_TRUE(port) << host_folder.log();
  UdpRelay relay(*port, RelayFaults{30, 15, 0, 0}, 5);
  std::vector<std::string> joiner_args = {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()),
                                          "--script", "b.txt"};
  if (c.joiner_realtime) joiner_args.push_back("--realtime");
  Side joiner_side(joiner_folder, joiner_args, stats);
  constexpr double kUpset = 3.0;  // wall seconds stalled or cut
  if (c.upset != Upset::kNone) {
    // Mid-battle, at about eight seconds of play.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    if (c.upset == Upset::kJoinerStalls) {
      joiner_side.signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::duration<double>(kUpset));
      joiner_side.signal(SIGCONT);
    } else {
      relay.cut(true);
      std::this_thread::sleep_for(std::chrono::duration<double>(kUpset));
      relay.cut(false);
    }
  }
  EXPECT_EQ(joiner_side.wait(), 0) << joiner_folder.log();
  EXPECT_EQ(host_side.wait(), 0) << host_folder.log();
  const Played host_played = played(host_folder.log()), joiner_played = played(joiner_folder.log());
  ASSERT_TRUE(host_played.found && joiner_played.found) << host_folder.log() << joiner_folder.log();

  // The host plays at once and never catches up with anyone: it plays no
  // more game than the wall gives it (a script played flat out against it
  // once dragged it to four times the wall).
  if (c.host_realtime) {
    EXPECT_LE(host_played.game, 1.03 * host_played.wall) << host_folder.log();
  }
  // A joiner of a host that waits for it from the start has nothing to
  // catch up with either.
  if (c.joiner_realtime && !c.host_realtime) {
    EXPECT_LE(joiner_played.game, 1.03 * joiner_played.wall) << joiner_folder.log();
  }
  if (c.upset == Upset::kNone) return;
  // Held up for three seconds, a side stays behind by what it lost: the
  // joiner caught up with the host's head start when it came, at most a
  // second of it, and the run-ahead (under half a second) is all either
  // side played on while the other was gone.
  EXPECT_GE(joiner_played.wall - joiner_played.game, kUpset - 1.5) << joiner_folder.log();
  EXPECT_GE(host_played.wall - host_played.game, kUpset - 1.0) << host_folder.log();
}

INSTANTIATE_TEST_SUITE_P(Sides, OnlinePace,
                         ::testing::Values(Case{"FlatOutJoiner", true, false, Upset::kNone},
                                           Case{"FlatOutHost", false, true, Upset::kNone},
                                           Case{"JoinerStalls", true, true, Upset::kJoinerStalls},
                                           Case{"LinkCut", true, true, Upset::kLinkCut}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varko
