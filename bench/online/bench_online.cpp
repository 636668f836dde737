// Figures of online play between real processes on the loopback: the pace
// of the game against the wall and the delays both sides fly with over bad
// links, the round trip and the delay chosen against added latency, the CPU a side spends
// waiting, the bytes a busy duel costs, and how long a spectator needs to
// catch up with ten minutes of play. Prints a table; tests nothing.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/online_rig.h"

using namespace varko::testing;

namespace {

// A long duel: the host picks Head vs Head; the opponent turns and fires in
// bursts all along, so that keys flow.
std::string host_script(int seconds) {
  std::vector<std::pair<int, std::string>> c = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  for (int t = 6000; t < seconds * 1000; t += 700) c.push_back({t, t % 1400 ? "press right" : "release right"});
  // (The spectator's catch-up compares the screens at ten minutes.)
  if (seconds > 600) c.push_back({600'000, "shot at600.png"});
  return timed_script(c, seconds * 1000);
}

std::string opponent_script(int seconds) {
  std::vector<std::pair<int, std::string>> c;
  for (int t = 5500; t < seconds * 1000; t += 500) c.push_back({t, (t / 500) % 2 ? "press tab" : "release tab"});
  for (int t = 5700; t < seconds * 1000; t += 900) c.push_back({t, (t / 900) % 2 ? "press a" : "release a"});
  std::sort(c.begin(), c.end());
  return timed_script(c, seconds * 1000);
}

struct Stats {
  double round_trip = 0, delay = 0, sent = 0, received = 0, virtual_seconds = 0, wall_seconds = 0, peer_delay = 0;
  // When the side was first level with the other: virtual and wall seconds.
  double level_virtual = 0, level_wall = 0;
  // Game over wall from then on: a side that came in late replays what it
  // missed at full speed first, which is no measure of its pace.
  double pace() const {
    return wall_seconds > level_wall ? (virtual_seconds - level_virtual) / (wall_seconds - level_wall) : 0;
  }
};

Stats stats_of(const std::string& log) {
  Stats s;
  std::smatch m;
  static const std::regex line(
      R"(round trip ([0-9.]+) ms, delay ([0-9.]+) ms, sent ([0-9]+) bytes, received ([0-9]+) bytes, virtual ([0-9.]+) s, wall ([0-9.]+) s, opponent's delay ([0-9.]+) ms)");
  if (std::regex_search(log, m, line)) {
    s.round_trip = std::stod(m[1]);
    s.delay = std::stod(m[2]);
    s.sent = std::stod(m[3]);
    s.received = std::stod(m[4]);
    s.virtual_seconds = std::stod(m[5]);
    s.wall_seconds = std::stod(m[6]);
    s.peer_delay = std::stod(m[7]);
  }
  static const std::regex level(R"(level with the other side at virtual ([0-9.]+) s, wall ([0-9.]+) s)");
  if (std::regex_search(log, m, level)) {
    s.level_virtual = std::stod(m[1]);
    s.level_wall = std::stod(m[2]);
  }
  return s;
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const std::map<std::string, std::string> kStats = {{"VARKO_NET_STATS", "1"}};

}  // namespace

// Both sides keep the wall's pace, as windows do, over a bad link: how
// much game each gets per second of the wall, and the delays they fly with.
// The host either waits at virtual 0 for its opponent, or plays at once
// (title and menu, as a window does) and its opponent joins a second later
// and replays what it missed; the opponent's pace counts from when it is
// level with the host.
void pace_table(const std::string& only_case, bool rollback) {
  struct Case {
    const char* name;
    RelayFaults faults;
  } cases[] = {{"loopback", {0, 0, 0, 0}},
               {"60 ms, jitter 20", {60, 20, 0, 0}},
               {"150 ms, 10 % loss", {150, 10, 0.10, 0.02}},
               {"0 ms, 30 % loss", {0, 5, 0.30, 0}},
               {"300 ms, jitter 40", {300, 40, 0, 0.05}},
               {"300 ms, 30 % loss", {300, 20, 0.30, 0.05}}};
  std::printf(
      "%s: host | link (one way) | host game/wall | opponent game/wall | opponent level after (wall) | host "
      "delay | opponent delay | host sees opponent's | round trip\n",
      rollback ? "rollback" : "lockstep");
  for (const Case& c : cases) {
    if (std::string(c.name).find(only_case) == std::string::npos) continue;
    for (const bool host_waits : {true, false}) {
      SideFolder host_folder, opponent_folder;
      host_folder.write("a.txt", host_script(40));
      opponent_folder.write("b.txt", opponent_script(40));
      std::vector<std::string> host_args = {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"};
      if (!rollback) host_args.push_back("--lockstep");
      auto host_env = kStats;
      if (host_waits) host_env["VARKO_HOST_WAITS"] = "1";
      Side host(host_folder, host_args, host_env);
      const auto port = host.port();
      if (!port) return;
      UdpRelay relay(*port, c.faults, 7);
      if (!host_waits) std::this_thread::sleep_for(std::chrono::seconds(1));
      std::vector<std::string> opponent_args = {
          "--headless", "--realtime", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"};
      if (!rollback) opponent_args.push_back("--lockstep");
      Side opponent(opponent_folder, opponent_args, kStats);
      const int opponent_status = opponent.wait(300), host_status = host.wait(300);
      const Stats h = stats_of(host_folder.log()), o = stats_of(opponent_folder.log());
      if (const char* keep = std::getenv("BENCH_KEEP_LOGS")) {
        std::ofstream(std::string(keep) + "/host.log") << host_folder.log();
        std::ofstream(std::string(keep) + "/opp.log") << opponent_folder.log();
      }
      // The opponent's delay is the host's latest, and the host knows it
      // has been taken; a change the host makes as the opponent ends
      // reaches it no more (told apart, since it never was in force).
      const bool agreed = h.delay == o.delay && h.peer_delay == o.delay;
      const bool late_change = !agreed && h.peer_delay == o.delay;
      std::printf(
          "%-9s | %-18s | %5.3f | %5.3f | %5.2f s (%5.2f s of game) | %6.1f ms | %6.1f ms | %6.1f ms | %6.1f ms%s%s\n",
          host_waits ? "waits" : "plays", c.name, h.pace(), o.pace(), o.level_wall, o.level_virtual, h.delay, o.delay,
          h.peer_delay, h.round_trip,
          agreed        ? ""
          : late_change ? "  (host's last change after the opponent's end)"
                        : "  (DELAYS DIFFER)",
          opponent_status == 0 && host_status == 0 ? "" : "  (FAILED)");
      if (opponent_status != 0 || host_status != 0)
        std::printf("host:\n%sopponent:\n%s", host_folder.log().c_str(), opponent_folder.log().c_str());
    }
  }
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "catchup" measures only the spectator, "pace [CASE]" only the table of
  // links (or the one named), in lockstep; "pace-rollback [CASE]" the same
  // with battles played ahead.
  const std::string only = argc < 2 ? "" : argv[1];
  if (only.empty() || only == "pace") pace_table(argc > 2 ? argv[2] : "", false);
  if (only == "pace-rollback") pace_table(argc > 2 ? argv[2] : "", true);
  const bool all = only.empty();
  if (all) {
    std::printf("added one-way delay | round trip (ENet) | input delay chosen | host B/s | opponent B/s | wall s\n");
    for (int added : {0, 20, 60, 150}) {
      SideFolder host_folder, opponent_folder;
      host_folder.write("a.txt", host_script(40));
      opponent_folder.write("b.txt", opponent_script(40));
      const auto start = std::chrono::steady_clock::now();
      Side host(host_folder, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"}, kStats);
      const auto port = host.port();
      if (!port) return 1;
      UdpRelay relay(*port, RelayFaults{added, 0, 0, 0});
      Side opponent(opponent_folder,
                    {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"}, kStats);
      opponent.wait(300);
      host.wait(300);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const Stats h = stats_of(host_folder.log()), o = stats_of(opponent_folder.log());
      // Per second of play: with latency added the duel runs near the pace
      // of the wall clock, as it does in the window.
      std::printf("%4d ms | %6.1f ms | %6.1f ms | %7.0f | %7.0f | %5.1f\n", added, h.round_trip, h.delay,
                  h.sent / h.virtual_seconds, o.sent / o.virtual_seconds, wall);
    }

    {
      // CPU while a host waits for its opponent, and while a side waits for
      // a slow peer (150 ms each way) in the game.
      SideFolder host_folder;
      host_folder.write("a.txt", host_script(30));
      Side host(host_folder, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"});
      host.port();
      rusage before{}, after{};
      getrusage(RUSAGE_CHILDREN, &before);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      host.signal(SIGTERM);
      host.wait();
      getrusage(RUSAGE_CHILDREN, &after);
      std::printf("CPU of a host waiting for its opponent: %.1f %% of one core\n",
                  100 * (cpu_seconds(after) - cpu_seconds(before)) / 3.0);
    }
    {
      SideFolder host_folder, opponent_folder;
      host_folder.write("a.txt", host_script(20));
      opponent_folder.write("b.txt", opponent_script(20));
      rusage before{}, after{};
      getrusage(RUSAGE_CHILDREN, &before);
      const auto start = std::chrono::steady_clock::now();
      Side host(host_folder, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"});
      const auto port = host.port();
      UdpRelay relay(*port, RelayFaults{150, 0, 0, 0});
      Side opponent(opponent_folder,
                    {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"});
      opponent.wait(300);
      host.wait(300);
      getrusage(RUSAGE_CHILDREN, &after);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf(
          "CPU of both sides of a duel waiting on 150 ms each way: %.1f %% of one core per side (%.1f s wall)\n",
          100 * (cpu_seconds(after) - cpu_seconds(before)) / wall / 2, wall);
    }
  }
  if (all || only == "catchup") {
    // A spectator joins once the duel has passed ten minutes of play.
    SideFolder host_folder, opponent_folder, watcher_folder;
    host_folder.write("a.txt", host_script(1500));
    opponent_folder.write("b.txt", opponent_script(1500));
    watcher_folder.write("c.txt", timed_script({{600'000, "shot at600.png"}}, 601'000));
    Side host(host_folder, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"});
    const auto port = host.port();
    // A millisecond each way holds the duel to some tens of times the pace
    // of the wall clock, so that the spectator comes in while it runs.
    UdpRelay relay(*port, RelayFaults{1, 0, 0, 0});
    Side opponent(opponent_folder,
                  {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!fs::exists(host_folder / "at600.png") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = std::chrono::steady_clock::now();
    Side watcher(watcher_folder, {"--headless", "--watch", "127.0.0.1:" + std::to_string(*port), "--script", "c.txt"});
    while (!fs::exists(watcher_folder / "at600.png") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watcher.wait(60);
    if (!fs::exists(watcher_folder / "at600.png")) {
      std::printf("spectator catch-up with 10 minutes of play: FAILED, it never reached 600 s:\n%s",
                  watcher_folder.log().c_str());
    } else {
      std::printf("spectator catch-up with 10 minutes of play: %.2f s (same screen at 600 s: %s)\n", took,
                  read_all(host_folder / "at600.png") == read_all(watcher_folder / "at600.png") ? "yes" : "NO");
    }
    host.signal(SIGTERM);
    opponent.signal(SIGTERM);
  }
  return 0;
}
