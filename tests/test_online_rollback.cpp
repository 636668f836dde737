// Rollback online: the two pilots play ahead of each other's keys and go
// back when they come. Through a slow, jittery, lossy link both sides must
// still take the same screenshots; and a key of this side is stamped to act
// at the very next poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/net/lockstep.h"
#include "backends/timeline/online_play.h"
#include "tests/online_rig.h"
#include "tests/png_file.h"

namespace varko {
namespace {

using testing::RelayFaults;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;
using testing::UdpRelay;

const std::vector<std::pair<int, std::string>> kShots = {
    {3000, "shot menu.png"}, {6000, "shot start.png"},  {6400, "shot turn.png"}, {7200, "shot climb.png"},
    {9500, "shot fire.png"}, {13000, "shot fight.png"}, {19000, "shot end.png"}, {22500, "shot title.png"}};
constexpr int kEnd = 23000;

// The host picks "Head vs Head" (or, with `team`, "Head & CPU vs Head")
// and weaves about; pilot 2 turns, climbs and fires.
std::string host_script(bool team) {
  std::vector<std::pair<int, std::string>> c = {
      {0, "seed 43200"},      {1500, "tap enter"},     {2500, "tap down"},  {2800, "tap enter"},  {5300, "tap enter"},
      {6100, "press right"},  {6350, "release right"}, {7000, "press up"},  {7600, "release up"}, {8000, "press left"},
      {8300, "release left"}, {19500, "tap space"},    {20500, "tap space"}};
  if (team) c.push_back({2650, "tap down"});
  // Keys all along, so that some cross the link while both run ahead.
  for (int t = 9000; t < 18000; t += 350) c.push_back({t, (t / 350) % 2 ? "press right" : "release right"});
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, kEnd);
}

std::string opponent_script() {
  std::vector<std::pair<int, std::string>> c = {{5500, "press left"}, {5986, "release left"}, {5986, "press up"},
                                                {6886, "release up"}, {7086, "press end"},    {9000, "tap right"},
                                                {11000, "tap left"},  {19000, "release end"}};
  for (int t = 12000; t < 18000; t += 450) c.push_back({t, (t / 450) % 2 ? "press a" : "release a"});
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, kEnd);
}

std::vector<uint8_t> pixels_of(const testing::fs::path& path) { return testing::png_indices(path); }

// A figure of the VARKO_NET_STATS line, by the words before it.
long stat(const std::string& log, const std::string& words) {
  const auto at = log.find(words + " ");
  return at == std::string::npos ? -1 : std::stol(log.substr(at + words.size() + 1));
}

struct Link {
  const char* name;
  RelayFaults faults;
  bool team = false;
  bool lockstep = false;
  bool realtime = false;  // both keep the wall's pace, as windows do
};
// Named in ctest's list and in failures.
void PrintTo(const Link& c, std::ostream* out) { *out << c.name; }

class OnlineRollback : public ::testing::TestWithParam<Link> {};

TEST_P(OnlineRollback, BothSidesSeeTheSameGame) {
  const Link& link = GetParam();
  SideFolder host_folder, opponent_folder;
  host_folder.write("a.txt", host_script(link.team));
  opponent_folder.write("b.txt", opponent_script());
  const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
  std::vector<std::string> host_args = {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"};
  if (link.lockstep) host_args.push_back("--lockstep");
  if (link.realtime) host_args.push_back("--realtime");
  Side host(host_folder, host_args, stats);
  const auto port = host.port();
  ASSERT_TRUE(port) << host_folder.log();
  UdpRelay relay(*port, link.faults, 24);
  std::vector<std::string> opponent_args = {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()),
                                            "--script", "b.txt"};
  if (link.lockstep) opponent_args.push_back("--lockstep");
  if (link.realtime) opponent_args.push_back("--realtime");
  Side opponent(opponent_folder, opponent_args, stats);
  EXPECT_EQ(opponent.wait(), 0) << opponent_folder.log();
  EXPECT_EQ(host.wait(), 0) << host_folder.log();

  for (const auto& [time, command] : kShots) {
    const std::string name = command.substr(5);
    const auto mine = pixels_of(host_folder / name), theirs = pixels_of(opponent_folder / name);
    ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
    EXPECT_TRUE(mine == theirs) << name << " differs at " << time << " ms";
  }
  // The game was played: pilot 2 moved between the pictures.
  EXPECT_FALSE(pixels_of(host_folder / "start.png") == pixels_of(host_folder / "fight.png"));

  const long rollbacks = stat(host_folder.log(), "rollbacks") + stat(opponent_folder.log(), "rollbacks");
  ASSERT_GE(stat(host_folder.log(), "rollbacks"), 0) << host_folder.log();
  if (link.lockstep) {
    EXPECT_EQ(rollbacks, 0);
    EXPECT_NE(host_folder.log().find(", lockstep,"), std::string::npos) << host_folder.log();
  } else if (link.faults.delay_ms > 0) {
    // Keys crossed a slow link while both ran ahead: some came late.
    EXPECT_GT(rollbacks, 0) << host_folder.log() << opponent_folder.log();
  }
  EXPECT_EQ(stat(host_folder.log(), "late keys"), 0) << host_folder.log();
  EXPECT_EQ(stat(opponent_folder.log(), "late keys"), 0) << opponent_folder.log();
}

INSTANTIATE_TEST_SUITE_P(Links, OnlineRollback,
                         ::testing::Values(Link{"near", {0, 10, 0.1, 0}}, Link{"duel60", {60, 15, 0.1, 0}},
                                           Link{"team60", {60, 15, 0.1, 0}, true}, Link{"duel150", {150, 30, 0.1, 0}},
                                           Link{"lockstep60", {60, 15, 0.1, 0}, false, true},
                                           Link{"realtime60", {60, 15, 0.1, 0}, false, false, true}),
                         [](const ::testing::TestParamInfo<Link>& info) { return std::string(info.param.name); });

// The other side's promise up to a stamp covers every poll whose time rounds
// to that stamp, those within a hair of the half nanosecond too (a host
// once waited at such a poll for a screenshot that then never counted as
// final), and no poll past it.
TEST(ConfirmedTime, CoversEveryPollThatRoundsToTheStamp) {
  const double polls[] = {19.0134920634923, 19.01349206349, 6.0142857142857, 0.0, 3.5e-9, 600.0000000004999};
  for (const double poll : polls) {
    const int64_t stamp = std::llround(poll * 1e9);
    EXPECT_GE(seconds_through(stamp), poll) << stamp;
    EXPECT_LT(seconds_through(stamp - 1), poll) << stamp;
    EXPECT_EQ(std::llround(seconds_through(stamp) * 1e9), stamp);
  }
}

// This side's key, pressed while a poll runs, is stamped to act at the end
// of the next poll in a battle; under lockstep only after the delay.
TEST(ImmediateKeys, ActAtTheNextPoll) {
  constexpr int64_t kFrame = net::kBattleFrameNanos;
  for (const bool immediate : {true, false}) {
    net::Lockstep side(net::Origin::kOpponent, 6 * kFrame);
    side.set_immediate(immediate);
    side.confirm(0, kFrame);                               // the poll from 0 to one frame
    const net::StampedKey key = side.stamp(kFrame, 0x11);  // pressed during it, stamped at the next pass
    if (immediate) {
      EXPECT_GT(key.stamp, kFrame);
      EXPECT_LE(key.stamp, 2 * kFrame);  // the next poll delivers it
    } else {
      EXPECT_GE(key.stamp, 7 * kFrame);
    }
    EXPECT_EQ(key.stamp & 1, 1);  // still of its side's parity
  }
}

}  // namespace
}  // namespace varko
