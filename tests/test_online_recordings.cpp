// Every side's recording of an online duel replays to what that side saw:
// two pilots at the wall's pace, as two windows are, through a slow, jittery
// and lossy link, both pressing keys for every length from a tap to a long
// hold, one of them stalled or the link cut for seconds mid-battle; a
// spectator watches the host. Each side's --record file, run headless,
// shows the spectator's screen at every one of its screenshots.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/online_rig.h"

namespace varko {
namespace {

using testing::read_all;
using testing::RelayFaults;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;
using testing::UdpRelay;

constexpr int kEnd = 24000;  // milliseconds of play
// Screenshots every quarter of a second from the menu to the end.
std::vector<int> shot_times() {
  std::vector<int> times;
  for (int t = 3000; t < kEnd - 250; t += 250) times.push_back(t);
  return times;
}
std::string shot_name(int t) { return "at" + std::to_string(t) + ".png"; }

// A pilot's flying from `from` to the end: one of its keys at a time, held
// from less than a frame to over half a second, with gaps as varied, from
// a random source of its own.
std::vector<std::pair<int, std::string>> flying(unsigned seed, int from) {
  std::mt19937 random(seed);
  const char* keys[] = {"left", "right", "up", "end"};
  const int holds[] = {15, 30, 45, 90, 200, 650};
  const int gaps[] = {0, 10, 35, 120, 400};
  std::vector<std::pair<int, std::string>> commands;
  for (int t = from; t < kEnd - 800;) {
    const std::string key = keys[random() % 4];
    const int hold = holds[random() % 6];
    commands.push_back({t, "press " + key});
    commands.push_back({t + hold, "release " + key});
    t += hold + gaps[random() % 5];
  }
  return commands;
}

std::string with_shots(std::vector<std::pair<int, std::string>> commands) {
  for (int t : shot_times()) commands.push_back({t, "shot " + shot_name(t)});
  std::stable_sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(commands, kEnd);
}

// What befalls the duel mid-battle, at about ten seconds of play.
enum class Upset { kJoinerStalls, kHostStalls, kLinkCut };

struct Case {
  const char* name;
  bool lockstep;
  Upset upset;
};
// Named in ctest's list and in failures.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OnlineRecordings : public ::testing::TestWithParam<Case> {};

TEST_P(OnlineRecordings, EverySidesRecordingReplaysToTheSpectatorsScreens) {
  const Case& c = GetParam();
  SideFolder host_folder, joiner_folder, watcher_folder;
  // The host picks Head vs Head, then flies pilot 1; the joiner flies pilot 2.
  std::vector<std::pair<int, std::string>> host = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  const auto host_flying = flying(11, 5800);
  host.insert(host.end(), host_flying.begin(), host_flying.end());
  host_folder.write("a.txt", with_shots(host));
  joiner_folder.write("b.txt", with_shots(flying(29, 5500)));
  watcher_folder.write("c.txt", with_shots({}));

  const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
  std::vector<std::string> pilot = {"--headless", "--realtime", "--record", "rec.txt"};
  if (c.lockstep) pilot.push_back("--lockstep");
  auto arguments = [&pilot](std::vector<std::string> more) {
    more.insert(more.begin(), pilot.begin(), pilot.end());
    return more;
  };
  Side host_side(host_folder, arguments({"--host", "127.0.0.1:0", "--script", "a.txt"}), stats);
  const auto port = host_side.port();
  ASSERT_TRUE(port) << host_folder.log();
  const std::string address = "127.0.0.1:" + std::to_string(*port);
  UdpRelay relay(*port, RelayFaults{30, 15, 0.05, 0}, 3);
  Side watcher(watcher_folder, {"--headless", "--watch", address, "--script", "c.txt", "--record", "rec.txt"});
  Side joiner(joiner_folder, arguments({"--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"}),
              stats);

  // Mid-battle, once the joiner has passed ten seconds of play.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!testing::fs::exists(joiner_folder / shot_name(10000)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(testing::fs::exists(joiner_folder / shot_name(10000))) << joiner_folder.log() << host_folder.log();
  switch (c.upset) {
    case Upset::kJoinerStalls:
    case Upset::kHostStalls: {
      Side& stalled = c.upset == Upset::kJoinerStalls ? joiner : host_side;
      stalled.signal(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      stalled.signal(SIGCONT);
      break;
    }
    case Upset::kLinkCut:
      relay.cut(true);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      relay.cut(false);
      break;
  }
  EXPECT_EQ(joiner.wait(), 0) << joiner_folder.log();
  EXPECT_EQ(host_side.wait(), 0) << host_folder.log();
  EXPECT_EQ(watcher.wait(), 0) << watcher_folder.log();
  if (!c.lockstep) {
    // The duel was played ahead and put right: there is something to hold
    // the recordings to.
    const std::string log = host_folder.log();
    const auto rollbacks = log.find("rollbacks ");
    ASSERT_NE(rollbacks, std::string::npos) << log;
    EXPECT_GT(std::atol(log.c_str() + rollbacks + 10), 0) << log;
  }

  std::vector<std::pair<int64_t, std::string>> marks;
  for (int t : shot_times()) marks.emplace_back(int64_t{t} * 1'000'000, "again-" + shot_name(t));
  const struct {
    const char* who;
    const SideFolder& folder;
  } sides[] = {{"host", host_folder}, {"joiner", joiner_folder}, {"spectator", watcher_folder}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side.who);
    const std::string recording = read_all(side.folder / "rec.txt");
    ASSERT_NE(recording.find("\nseed 43200\n"), std::string::npos) << recording.substr(0, 400);
    SideFolder replay_folder;
    replay_folder.write("again.txt", testing::recording_with_shots(recording, marks));
    Side replay(replay_folder, {"--headless", "--script", "again.txt"});
    ASSERT_EQ(replay.wait(120), 0) << replay_folder.log();
    int differing = 0;
    std::string first;
    for (int t : shot_times()) {
      const std::string seen = read_all(watcher_folder / shot_name(t));
      ASSERT_FALSE(seen.empty()) << shot_name(t) << "\n" << watcher_folder.log();
      const bool live_same = read_all(side.folder / shot_name(t)) == seen;
      const bool replay_same = read_all(replay_folder / ("again-" + shot_name(t))) == seen;
      EXPECT_TRUE(live_same) << "the " << side.who << " saw another screen at " << t << " ms";
      if (!replay_same && differing++ == 0) first = std::to_string(t);
    }
    EXPECT_EQ(differing, 0) << "the " << side.who << "'s recording differs from the spectator's screens at "
                            << differing << " of " << shot_times().size() << " shots, from " << first << " ms on";
  }
}

INSTANTIATE_TEST_SUITE_P(Duels, OnlineRecordings,
                         ::testing::Values(Case{"JoinerStalls", false, Upset::kJoinerStalls},
                                           Case{"HostStalls", false, Upset::kHostStalls},
                                           Case{"LinkCut", false, Upset::kLinkCut},
                                           Case{"LockstepJoinerStalls", true, Upset::kJoinerStalls},
                                           Case{"LockstepLinkCut", true, Upset::kLinkCut}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varko
