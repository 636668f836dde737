// WebRTC through NATs beside ENet, in one run: for each case of the NAT
// test bed (tests/nat/bed: network namespaces, so run it as root), the
// candidate pair the link settles on, the time from the joining side's
// start to the first answer on the keys channel, and the round trip there;
// and ENet between the same two players where the host's NAT lets a
// joiner in (a cone NAT: only there can ENet be joined at all).
// Then the game itself: the scripted duel, both sides at the wall's pace, by
// code and over ENet (where it can be joined), and how much game each side
// had per second of the wall.
//   build/bench/varko_bench_nat [ROUNDS] [--links-only]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/nat_bed.h"
#include "tests/nat_duel.h"
#include "tests/online_rig.h"

namespace {

using varko::testing::NatBed;
using varko::testing::NatCase;
using varko::testing::read_all;
using varko::testing::ShellCommand;
using varko::testing::Side;
using varko::testing::SideFolder;

std::map<std::string, std::string> values_in(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

struct Figures {
  std::vector<double> firsts, trips;
  std::map<std::string, int> pairs;
  int failed = 0;
};

std::string spread(std::vector<double> v, const char* unit, int decimals) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f %s (%.*f-%.*f)", decimals, v[v.size() / 2], unit, decimals, v.front(),
                decimals, v.back());
  return text;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the two sides of one round, the answering or hosting one first, and
// the other once that one waits; returns what each printed.
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> round_of(
    const SideFolder& folder, const std::string& first_command, const std::string& second_command,
    const std::string& tag) {
  Side waiting(folder, ShellCommand{first_command + " >" + tag + "w.out 2>&1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Side joining(folder, ShellCommand{second_command + " >" + tag + "j.out 2>&1"});
  joining.wait(120);
  waiting.wait(120);
  return {values_in(read_all(folder / (tag + "w.out"))), values_in(read_all(folder / (tag + "j.out")))};
}

}  // namespace

// One duel's figures: "host game/wall, joiner game/wall, round trip", or why none.
std::string duel_figures(const varko::testing::Duel& duel, const SideFolder& host, const SideFolder& joiner) {
  if (!duel.problem.empty()) return "did not start: " + duel.problem.substr(0, duel.problem.find('\n', 40));
  if (duel.host_status != 0 || duel.joiner_status != 0) {
    return "exit " + std::to_string(duel.host_status) + "/" + std::to_string(duel.joiner_status);
  }
  const auto h = varko::testing::duel_stats(host.log()), j = varko::testing::duel_stats(joiner.log());
  char text[160];
  std::snprintf(text, sizeof text, "%.3f | %.3f | %.1f ms%s", h.pace(), j.pace(), j.round_trip,
                duel.differs.empty() ? "" : " (screens differ!)");
  return text;
}

void fly_duels() {
  std::printf(
      "\ncase | pair by code (host's view) | by code: host game/wall | joiner game/wall | round trip | "
      "ENet: host game/wall | joiner game/wall | round trip\n");
  for (const NatCase& c : varko::testing::kNatCases) {
    SideFolder host, joiner;
    NatBed bed(host.path(), {c.first, c.second}, c.loss, c.relay_only);
    if (!bed.ready()) {
      std::printf("%s: no bed: %s\n", c.name, bed.skipped().empty() ? bed.error().c_str() : bed.skipped().c_str());
      return;
    }
    const auto coded = varko::testing::fly_duel(bed, host, joiner, false);
    std::string line = std::string(c.name) + " | " + varko::testing::pair_in(host.log()) + " | " +
                       duel_figures(coded, host, joiner) + " | ";
    // ENet's host sits behind a cone NAT, the one kind it can be joined through.
    const bool enet_possible = !c.relay_only && (std::string(c.first) == "cone" || std::string(c.second) == "cone");
    if (enet_possible) {
      SideFolder enet_host, enet_joiner;
      const auto enet =
          varko::testing::fly_duel(bed, enet_host, enet_joiner, true, std::string(c.second) == "cone" ? 2 : 1);
      line += duel_figures(enet, enet_host, enet_joiner);
    } else {
      line += "cannot be joined | - | -";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool links_only = argc > 2 && std::string(argv[2]) == "--links-only";
  std::printf(
      "case (joiner/host NAT) | pair (host's view) | WebRTC: join to first answer | round trip | ENet: join to first "
      "answer | "
      "round trip\n");
  for (const NatCase& c : varko::testing::kNatCases) {
    SideFolder folder;
    NatBed bed(folder.path(), {c.first, c.second}, c.loss);
    if (!bed.skipped().empty()) {
      std::printf("no NAT test bed: %s\n", bed.skipped().c_str());
      return 0;
    }
    if (!bed.ready()) {
      std::printf("%s: the bed failed: %s\n", c.name, bed.error().c_str());
      return 1;
    }
    // The joiner offers, as a joiner by code does, from player1; the host
    // answers from player2.
    const std::string joiner = "exec ip netns exec " + bed.get("player1") + " " + VARKO_NAT_PROBE;
    const std::string host = "exec ip netns exec " + bed.get("player2") + " " + VARKO_NAT_PROBE;
    const std::string ice = " --ice " + quoted(bed.get("stun")) + " --ice " + quoted(bed.get("turn")) +
                            (c.relay_only ? " --relay-only" : "") + " --pings 100";
    // ENet is hosted behind a cone NAT, the one kind a joiner gets through.
    const bool enet_possible = std::string(c.first) == "cone" || std::string(c.second) == "cone";
    const int enet_host = std::string(c.second) == "cone" ? 2 : 1;
    const std::string enet_hosting =
        "exec ip netns exec " + bed.get("player" + std::to_string(enet_host)) + " " + VARKO_NAT_PROBE;
    const std::string enet_joining =
        "exec ip netns exec " + bed.get("player" + std::to_string(3 - enet_host)) + " " + VARKO_NAT_PROBE;
    const std::string enet_address = bed.get("router" + std::to_string(enet_host) + "_ip") + ":27740";
    Figures webrtc, enet;
    for (int r = 0; r < rounds; ++r) {
      const std::string tag = "r" + std::to_string(r);
      const auto [answered, offered] =
          round_of(folder, host + " --answer --out " + tag + "h.sig --in " + tag + "j.sig" + ice,
                   joiner + " --offer --out " + tag + "j.sig --in " + tag + "h.sig" + ice, tag);
      if (!offered.count("first_ms") || !answered.count("pair")) {
        ++webrtc.failed;
      } else {
        webrtc.firsts.push_back(std::atof(offered.at("first_ms").c_str()));
        webrtc.trips.push_back(std::atof(offered.at("rtt_ms").c_str()));
        // The answering side's view: the offering side's can name a wrong remote.
        ++webrtc.pairs[answered.at("pair")];
      }
      if (enet_possible) {
        const std::string etag = "e" + std::to_string(r);
        const auto [hosted, joined] = round_of(folder, enet_hosting + " --enet-host 27740 --limit 30",
                                               enet_joining + " --enet-join " + enet_address, etag);
        if (!joined.count("first_ms")) {
          ++enet.failed;
        } else {
          enet.firsts.push_back(std::atof(joined.at("first_ms").c_str()));
          enet.trips.push_back(std::atof(joined.at("rtt_ms").c_str()));
        }
      }
    }
    std::string pairs;
    for (const auto& [pair, count] : webrtc.pairs)
      pairs += (pairs.empty() ? "" : ", ") + pair + " x" + std::to_string(count);
    if (webrtc.failed) pairs += ", failed x" + std::to_string(webrtc.failed);
    std::printf("%s (%s/%s%s) | %s | %s | %s | %s | %s\n", c.name, c.first, c.second, c.loss > 0 ? ", 2.5 % loss" : "",
                pairs.c_str(), spread(webrtc.firsts, "ms", 0).c_str(), spread(webrtc.trips, "ms", 3).c_str(),
                enet_possible ? spread(enet.firsts, "ms", 0).c_str() : "cannot be joined",
                enet_possible ? spread(enet.trips, "ms", 3).c_str() : "-");
    std::fflush(stdout);
  }
  if (!links_only) fly_duels();
  return 0;
}
