#pragma once
// The scripted duel flown through the NAT test bed: a host in one player's
// namespace (player2's unless said), a joiner in the other's, both at the
// wall's pace as windows are, both taking the same screenshots. By game code through the bed's rendezvous, or over ENet
// at the host's router where its NAT lets a joiner in.
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/nat_bed.h"
#include "tests/online_rig.h"
#include "tests/png_file.h"

namespace varko::testing {

// The duel of the loopback's online tests: the host picks "Head vs Head"
// and sits still; pilot 2 turns, closes in and fires, and wins.
inline const std::vector<std::pair<int, std::string>> kDuelShots = {{3000, "shot menu.png"}, {6500, "shot start.png"},
                                                                    {9000, "shot turn.png"}, {12000, "shot fight.png"},
                                                                    {19000, "shot end.png"}, {23000, "shot title.png"}};
constexpr int kDuelEnd = 23500;

inline std::string duel_script(std::vector<std::pair<int, std::string>> commands) {
  commands.insert(commands.end(), kDuelShots.begin(), kDuelShots.end());
  return timed_script(commands, kDuelEnd);
}
inline std::string duel_host_script() {
  return duel_script({{0, "seed 43200"},
                      {1500, "tap enter"},
                      {2500, "tap down"},
                      {2800, "tap enter"},
                      {5300, "tap enter"},
                      {19500, "tap space"},
                      {20500, "tap space"}});
}
inline std::string duel_joiner_script() {
  return duel_script({{2000, "tap down"},
                      {2000, "tap enter"},
                      {6000, "press left"},
                      {6486, "release left"},
                      {6486, "press up"},
                      {7386, "release up"},
                      {7586, "press end"},
                      {19000, "release end"}});
}

// What a side last said of the candidate pair it used ("candidate pair
// host/srflx").
inline std::string pair_in(const std::string& log) {
  const auto at = log.rfind("candidate pair ");
  if (at == std::string::npos) return "";
  const auto end = log.find_first_of(" \n", at + 15);
  return log.substr(at + 15, end == std::string::npos ? std::string::npos : end - at - 15);
}

// A side's VARKO_NET_STATS figures: how much game it had per second of the
// wall once level with the other side, and its round trip.
struct DuelStats {
  double round_trip = 0, virtual_seconds = 0, wall_seconds = 0, level_virtual = 0, level_wall = 0;
  double pace() const {
    return wall_seconds > level_wall ? (virtual_seconds - level_virtual) / (wall_seconds - level_wall) : 0;
  }
};
inline DuelStats duel_stats(const std::string& log) {
  DuelStats s;
  std::smatch m;
  static const std::regex line(R"(round trip ([0-9.]+) ms,.* virtual ([0-9.]+) s, wall ([0-9.]+) s, opponent)");
  if (std::regex_search(log, m, line)) {
    s.round_trip = std::stod(m[1]);
    s.virtual_seconds = std::stod(m[2]);
    s.wall_seconds = std::stod(m[3]);
  }
  static const std::regex level(R"(level with the other side at virtual ([0-9.]+) s, wall ([0-9.]+) s)");
  if (std::regex_search(log, m, level)) {
    s.level_virtual = std::stod(m[1]);
    s.level_wall = std::stod(m[2]);
  }
  return s;
}

struct Duel {
  int host_status = -3, joiner_status = -3;  // -3: never started
  std::string problem;                       // why it could not start
  // The first screenshot that differs, or that either side lacks.
  std::string differs;
};

// The code a host by code prints once the rendezvous gave it one.
inline std::string code_in(const SideFolder& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = folder.log();
    const auto at = log.find("game code ");
    if (at != std::string::npos && log.size() >= at + 16) return log.substr(at + 10, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Flies the duel through `bed` by game code, or over ENet when `enet`; the
// host is player `host_player` (1 or 2), the joiner the other one.
inline Duel fly_duel(const NatBed& bed, const SideFolder& host_folder, const SideFolder& joiner_folder, bool enet,
                     int host_player = 2) {
  const std::string host_at = std::to_string(host_player), joiner_at = std::to_string(3 - host_player);
  Duel duel;
  host_folder.write("a.txt", duel_host_script());
  joiner_folder.write("b.txt", duel_joiner_script());
  const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
  // The relay's address and credentials come from the rendezvous.
  const std::vector<std::string> meet = {"--rendezvous", bed.get("rendezvous"), "--stun", bed.get("stun")};
  std::vector<std::string> hosting = {"--headless", "--realtime", "--script", "a.txt", "--host"};
  std::vector<std::string> joining = {"--headless", "--realtime", "--script", "b.txt", "--join"};
  if (enet) {
    hosting.push_back("0.0.0.0:27740");
  } else {
    hosting.push_back("--code");
    hosting.insert(hosting.end(), meet.begin(), meet.end());
  }
  Side host(host_folder, hosting, stats, bed.get("player" + host_at));
  if (enet) {
    if (!host.port()) {
      duel.problem = "the host did not listen: " + host_folder.log();
      return duel;
    }
    joining.push_back(bed.get("router" + host_at + "_ip") + ":27740");
  } else {
    const std::string code = code_in(host_folder);
    if (code.size() != 6) {
      duel.problem = "no game code: " + host_folder.log();
      return duel;
    }
    joining.push_back(code);
    joining.insert(joining.end(), meet.begin(), meet.end());
  }
  Side joiner(joiner_folder, joining, stats, bed.get("player" + joiner_at));
  duel.joiner_status = joiner.wait();
  duel.host_status = host.wait();
  for (const auto& [time, command] : kDuelShots) {
    const std::string name = command.substr(5);
    const auto mine = png_indices(host_folder / name);
    if (mine.size() != 320u * 200u || mine != png_indices(joiner_folder / name)) {
      duel.differs = name;
      break;
    }
  }
  return duel;
}

}  // namespace varko::testing
