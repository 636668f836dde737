// WebRTC through NATs: two players, each behind a NAT router of a given kind,
// with the bed's coturn as their STUN and TURN server (tests/nat/bed). Each
// case connects a probe in one player's namespace to a probe in the other's
// and checks the candidate pair they settled on: straight between the two
// NATs where a mapping lets the other side in, through the relay where none
// does, or where only relayed candidates are allowed.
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

namespace varko {
namespace {

using testing::NatBed;
using testing::NatCase;
using testing::read_all;
using testing::ShellCommand;
using testing::Side;
using testing::SideFolder;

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

INSTANTIATE_TEST_SUITE_P(Nats, NatTraversal, ::testing::ValuesIn(testing::kNatCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varko
