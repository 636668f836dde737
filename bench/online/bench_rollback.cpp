// Key to effect online, rollback against --lockstep: two headless sides
// keeping the wall's pace over 0, 60, 150 and 300 ms each way, each logging
// on the machine's steady clock when its keys were pressed and when every
// key first acted in its game. Prints, per link and mode, how long a key
// takes to act on its own side and on the other, the rollbacks and frames
// played again per second, and the CPU a side spends. Tests nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/online_rig.h"

using namespace varko::testing;

namespace {

// Head vs Head; pilot 1 turns back and forth, pilot 2 fires in bursts.
std::string host_script(int seconds) {
  std::vector<std::pair<int, std::string>> c = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  for (int t = 6000; t < seconds * 1000; t += 350) c.push_back({t, (t / 350) % 2 ? "press right" : "release right"});
  return timed_script(c, seconds * 1000);
}

std::string opponent_script(int seconds) {
  std::vector<std::pair<int, std::string>> c;
  for (int t = 5500; t < seconds * 1000; t += 400) c.push_back({t, (t / 400) % 2 ? "press tab" : "release tab"});
  for (int t = 5650; t < seconds * 1000; t += 450) c.push_back({t, (t / 450) % 2 ? "press a" : "release a"});
  std::sort(c.begin(), c.end());
  return timed_script(c, seconds * 1000);
}

struct KeyTimes {
  std::map<long long, double> pressed, acted;
};

KeyTimes key_times(const std::string& log) {
  KeyTimes k;
  static const std::regex line(R"(varko: key (-?[0-9]+) (pressed|acts) ([0-9.]+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    (m[2] == "pressed" ? k.pressed : k.acted)[std::stoll(m[1])] = std::stod(m[3]);
  }
  return k;
}

double figure(const std::string& log, const std::string& words) {
  const auto at = log.find(words + " ");
  return at == std::string::npos ? -1 : std::stod(log.substr(at + words.size() + 1));
}

// Mean milliseconds from a press on `from` to the key acting on `on`, for
// the keys of the battle (the menu's go in lockstep either way).
double mean_ms(const KeyTimes& from, const KeyTimes& on) {
  constexpr long long kBattle = 6'000'000'000;
  double sum = 0;
  int n = 0;
  for (const auto& [stamp, pressed] : from.pressed) {
    if (stamp < kBattle) continue;
    if (auto it = on.acted.find(stamp); it != on.acted.end()) {
      sum += it->second - pressed;
      ++n;
    }
  }
  return n ? 1000 * sum / n : -1;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::map<std::string, std::string> env = {{"VARKO_NET_STATS", "1"}, {"VARKO_KEY_TIMES", "1"}};
  std::printf(
      "one way | mode     | own key, host | own key, opp. | host's key at opp. | opp.'s key at host |"
      " rollbacks/s | frames re-run/s | CPU per side\n");
  for (int one_way : {0, 60, 150, 300}) {
    for (const bool lockstep : {false, true}) {
      SideFolder host_folder, opponent_folder;
      host_folder.write("a.txt", host_script(seconds));
      opponent_folder.write("b.txt", opponent_script(seconds));
      std::vector<std::string> host_args = {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"};
      if (lockstep) host_args.push_back("--lockstep");
      const double cpu_before = cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      Side host(host_folder, host_args, env);
      const auto port = host.port();
      if (!port) return 1;
      UdpRelay relay(*port, RelayFaults{one_way, one_way / 10, 0, 0}, 5);
      std::vector<std::string> opponent_args = {
          "--headless", "--realtime", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"};
      if (lockstep) opponent_args.push_back("--lockstep");
      Side opponent(opponent_folder, opponent_args, env);
      const int a = opponent.wait(600), b = host.wait(600);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = cpu_seconds() - cpu_before;
      const std::string hl = host_folder.log(), ol = opponent_folder.log();
      const KeyTimes h = key_times(hl), o = key_times(ol);
      const double virtual_seconds = figure(hl, "virtual");
      const double rollbacks = figure(hl, "rollbacks") + figure(ol, "rollbacks");
      const double rerun = figure(hl, "frames re-run") + figure(ol, "frames re-run");
      std::printf("%4d ms | %-8s | %8.1f ms | %8.1f ms | %10.1f ms | %10.1f ms | %8.2f | %8.2f | %5.1f %%%s\n", one_way,
                  lockstep ? "lockstep" : "rollback", mean_ms(h, h), mean_ms(o, o), mean_ms(h, o), mean_ms(o, h),
                  rollbacks / 2 / virtual_seconds, rerun / 2 / virtual_seconds, 100 * cpu / wall / 2,
                  a == 0 && b == 0 ? "" : "  (FAILED)");
      if (a != 0 || b != 0) std::printf("host:\n%s\nopponent:\n%s\n", hl.c_str(), ol.c_str());
    }
  }
  return 0;
}
