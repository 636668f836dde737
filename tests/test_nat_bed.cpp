// WebRTC through NATs: two players, each behind a NAT router of a given kind,
// with the bed's coturn as their STUN and TURN server (tests/nat/bed). Each
// case connects a probe in one player's namespace to a probe in the other's
// and checks the candidate pair they settled on: straight between the two
// NATs where a mapping lets the other side in, through the relay where none
// does, or where only relayed candidates are allowed. Then the game itself
// plays a duel in each case, met by code through the bed's rendezvous.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/nat_bed.h"
#include "tests/online_rig.h"
#include "tests/png_file.h"

namespace varko {
namespace {

using testing::NatBed;
using testing::read_all;
using testing::ShellCommand;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;

struct NatCase {
  const char* name;
  const char* first;  // the offering player's NAT
  const char* second;
  double loss;
  // Relay forced: the probes allow only relayed candidates; the game is
  // given a bed whose routers cannot reach each other.
  bool relay_only;
  bool relayed;  // through the TURN server, either side's candidate
};

std::ostream& operator<<(std::ostream& out, const NatCase& c) { return out << c.name; }

const NatCase kCases[] = {
    {"ConeCone", "cone", "cone", 0, false, false},
    {"PortRestrictedBoth", "prc", "prc", 0, false, true},
    {"ConeSymmetric", "cone", "sym", 0, false, false},
    {"SymmetricBoth", "sym", "sym", 0, false, true},
    {"RelayForced", "cone", "cone", 0, true, true},
    {"ConeConeLossy", "cone", "cone", 0.025, false, false},
    {"SymmetricBothLossy", "sym", "sym", 0.025, false, true},
};

std::map<std::string, std::string> values_in(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// "candidate:F C UDP PRIORITY ADDRESS PORT typ KIND ...": the address.
std::string address_of(const std::string& candidate) {
  std::istringstream in(candidate);
  std::string word;
  for (int i = 0; i < 5; ++i) in >> word;
  return word;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class NatTraversal : public ::testing::TestWithParam<NatCase> {};

TEST_P(NatTraversal, ConnectsThroughTheExpectedPair) {
  const NatCase& c = GetParam();
  SideFolder folder;
  NatBed bed(folder.path(), {c.first, c.second}, c.loss);
  if (!bed.skipped().empty()) GTEST_SKIP() << "no NAT test bed: " << bed.skipped();
  ASSERT_TRUE(bed.ready()) << bed.error() << "\n" << read_all(folder / "bed.log") << read_all(folder / "bed.err");

  const auto probe = [&](int player, bool offer) {
    const std::string me = offer ? "a" : "b", other = offer ? "b" : "a";
    std::string command = "exec ip netns exec " + bed.get("player" + std::to_string(player)) + " " + VARKO_NAT_PROBE +
                          (offer ? " --offer" : " --answer") + " --out " + me + ".sig --in " + other + ".sig --ice " +
                          quoted(bed.get("stun")) + " --ice " + quoted(bed.get("turn"));
    if (c.relay_only) command += " --relay-only";
    return ShellCommand{command + " >" + me + ".out 2>" + me + ".err"};
  };
  Side offering(folder, probe(1, true));
  Side answering(folder, probe(2, false));
  const int offered = offering.wait(120), answered = answering.wait(120);
  const std::string a_out = read_all(folder / "a.out"), b_out = read_all(folder / "b.out");
  const std::string both =
      "offerer:\n" + a_out + read_all(folder / "a.err") + "answerer:\n" + b_out + read_all(folder / "b.err");
  ASSERT_EQ(offered, 0) << both;
  ASSERT_EQ(answered, 0) << both;

  const auto a = values_in(a_out), b = values_in(b_out);
  std::cout << c.name << ": pair " << a.at("pair") << " (the other side: " << b.at("pair") << "), connected in "
            << a.at("connect_ms") << " ms, round trip " << a.at("rtt_ms") << " ms, pings back " << a.at("pings")
            << "\n";
  // The answering side's view is the one to check: libjuice (1.7.2) forgets
  // a peer-reflexive candidate that the offering side learns from a check
  // arriving before the answer does, since the answer's candidate list then
  // replaces the one the pair points into; that side's pair then names the
  // answer's first candidate, one of the other side's host addresses, though
  // its packets still go where the check came from.
  const auto kinds = [](const std::string& pair) {
    const size_t slash = pair.find('/');
    return std::make_pair(pair.substr(0, slash), pair.substr(slash + 1));
  };
  const auto [local, remote] = kinds(b.at("pair"));
  EXPECT_EQ(local == "relay" || remote == "relay", c.relayed) << both;
  if (c.relay_only) {
    EXPECT_EQ(local, "relay") << both;
    EXPECT_EQ(remote, "relay") << both;
    EXPECT_EQ(a.at("pair"), "relay/relay") << both;
  }
  // An address inside a NAT is never reached from outside it: the other side
  // is reached at its router's address, or at the relay's.
  const std::string reached = address_of(b.at("remote"));
  EXPECT_TRUE(reached == bed.get("router1_ip") || reached == bed.get("public_ip")) << both;
}

INSTANTIATE_TEST_SUITE_P(Nats, NatTraversal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The duel of the loopback's online tests: the host picks "Head vs Head"
// and sits still; pilot 2 turns, closes in and fires. Both sides keep the
// wall's pace, as windows do, and take the same shots.
const std::vector<std::pair<int, std::string>> kShots = {{3000, "shot menu.png"}, {6500, "shot start.png"},
                                                         {9000, "shot turn.png"}, {12000, "shot fight.png"},
                                                         {19000, "shot end.png"}, {23000, "shot title.png"}};
constexpr int kEnd = 23500;

std::string duel_script(std::vector<std::pair<int, std::string>> commands) {
  commands.insert(commands.end(), kShots.begin(), kShots.end());
  return timed_script(commands, kEnd);
}

// What a side says of the candidate pair it used ("candidate pair host/srflx").
std::string pair_in(const std::string& log) {
  const auto at = log.find("candidate pair ");
  if (at == std::string::npos) return "";
  const auto end = log.find_first_of(" \n", at + 15);
  return log.substr(at + 15, end == std::string::npos ? std::string::npos : end - at - 15);
}

// The code a host by code prints once the rendezvous gave it one.
std::string code_in(const SideFolder& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = folder.log();
    const auto at = log.find("game code ");
    if (at != std::string::npos && log.size() >= at + 16) return log.substr(at + 10, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

class NatDuel : public ::testing::TestWithParam<NatCase> {};

TEST_P(NatDuel, BothSidesSeeTheSameDuelMetByCode) {
  const NatCase& c = GetParam();
  SideFolder host_folder, opponent_folder;
  NatBed bed(host_folder.path(), {c.first, c.second}, c.loss, c.relay_only);
  if (!bed.skipped().empty()) GTEST_SKIP() << "no NAT test bed: " << bed.skipped();
  ASSERT_TRUE(bed.ready()) << bed.error() << "\n" << read_all(host_folder / "bed.log");
  host_folder.write("a.txt", duel_script({{0, "seed 43200"},
                                          {1500, "tap enter"},
                                          {2500, "tap down"},
                                          {2800, "tap enter"},
                                          {5300, "tap enter"},
                                          {19500, "tap space"},
                                          {20500, "tap space"}}));
  opponent_folder.write("b.txt", duel_script({{2000, "tap down"},
                                              {2000, "tap enter"},
                                              {6000, "press left"},
                                              {6486, "release left"},
                                              {6486, "press up"},
                                              {7386, "release up"},
                                              {7586, "press end"},
                                              {19000, "release end"}}));
  // The relay's address and credentials come from the rendezvous.
  const std::vector<std::string> meet = {"--rendezvous", bed.get("rendezvous"), "--stun", bed.get("stun")};
  const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
  std::vector<std::string> hosting_line = {"--headless", "--realtime", "--host", "--code", "--script", "a.txt"};
  hosting_line.insert(hosting_line.end(), meet.begin(), meet.end());
  Side host(host_folder, hosting_line, stats, bed.get("player1"));
  const std::string code = code_in(host_folder);
  ASSERT_EQ(code.size(), 6u) << host_folder.log();
  std::vector<std::string> joining_line = {"--headless", "--realtime", "--join", code, "--script", "b.txt"};
  joining_line.insert(joining_line.end(), meet.begin(), meet.end());
  Side opponent(opponent_folder, joining_line, stats, bed.get("player2"));
  EXPECT_EQ(opponent.wait(), 0) << opponent_folder.log();
  EXPECT_EQ(host.wait(), 0) << host_folder.log();

  for (const auto& [time, command] : kShots) {
    const std::string name = command.substr(5);
    const auto mine = testing::png_indices(host_folder / name);
    ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
    EXPECT_TRUE(mine == testing::png_indices(opponent_folder / name)) << name << " differs at " << time << " ms";
  }
  // The host answers the joiner's offer: its view of the pair is the one
  // to trust (see above).
  const std::string pair = pair_in(host_folder.log()), theirs = pair_in(opponent_folder.log());
  std::cout << c.name << ": the duel went by " << pair << " (the joiner says " << theirs << ")\n";
  ASSERT_FALSE(pair.empty()) << host_folder.log();
  EXPECT_EQ(pair.find("relay") != std::string::npos, c.relayed) << host_folder.log();
}

INSTANTIATE_TEST_SUITE_P(Nats, NatDuel, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varko
