// The online session over each transport, side by side in one run on the
// loopback: a host and its opponent in this process, each on a thread of
// its own, play a battle ahead of each other's keys at the wall's pace
// (35 polls a second, a key now and then), as a window does; each reports
// the session's round trip (its echoed stamps) and how much game it played
// for the wall that passed. ENet is the floor the WebRTC link is held to.
//   build/bench/varko_bench_transports [SECONDS] [ROUNDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backends/net/online_session.h"
#include "backends/net/webrtc_transport.h"
#include "tests/webrtc_meeting.h"

namespace {

using namespace varko::net;
using Clock = std::chrono::steady_clock;

struct SideFigures {
  double round_trip = 0;  // seconds
  double game_per_wall = 0;
};

struct RoundFigures {
  bool played = false;
  double join = 0;  // wall seconds from the joiner's open to the welcome
  SideFigures host, opponent;
};

// Plays `seconds` of game at the wall's pace, pressing a key now and then.
SideFigures play(OnlineSession& side, double seconds, bool host) {
  constexpr int64_t kPoll = 1'000'000'000 / 35;
  const auto start = Clock::now();
  int64_t now = 0;
  for (int64_t poll = 0; now < static_cast<int64_t>(seconds * 1e9); ++poll, now += kPoll) {
    // The clock never runs ahead of the wall; meanwhile the side reads and
    // answers what comes, as the window's does.
    const double early = std::chrono::duration<double>(start + std::chrono::nanoseconds(now) - Clock::now()).count();
    if (early > 0) side.idle(early);
    if (poll % 11 == 5) side.local_key(static_cast<uint8_t>((host ? 0x1E : 0x48) | (poll % 22 == 5 ? 0 : 0x80)));
    side.set_run_ahead(kRunAhead, true, kRunAhead);
    if (!side.pass(now, now + kPoll, nullptr)) break;
  }
  // The last poll's game has its wall too.
  const double early = std::chrono::duration<double>(start + std::chrono::nanoseconds(now) - Clock::now()).count();
  if (early > 0) side.idle(early);
  SideFigures figures;
  figures.round_trip = side.round_trip();
  figures.game_per_wall = static_cast<double>(now) / 1e9 / std::chrono::duration<double>(Clock::now() - start).count();
  side.finish();
  return figures;
}

RoundFigures play_round(bool webrtc, double seconds) {
  RoundFigures round;
  varko::testing::WebRtcMeeting meeting;
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "bench";
  auto host = webrtc ? std::make_unique<OnlineSession>(host_config, meeting.host())
                     : std::make_unique<OnlineSession>(host_config);
  std::string problem;
  if (!host->open(problem)) {
    std::fprintf(stderr, "host: %s\n", problem.c_str());
    return round;
  }
  host->set_welcome(Welcome{});
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host->port();
  auto opponent = webrtc ? std::make_unique<OnlineSession>(join_config, meeting.joiner())
                         : std::make_unique<OnlineSession>(join_config);
  std::thread hosting([&] {
    if (host->wait_for_opponent(nullptr)) round.host = play(*host, seconds, true);
  });
  const auto asked = Clock::now();
  if (opponent->open(problem) && opponent->wait_for_welcome(nullptr)) {
    round.join = std::chrono::duration<double>(Clock::now() - asked).count();
    round.opponent = play(*opponent, seconds, false);
    round.played = true;
  } else {
    std::fprintf(stderr, "opponent: %s%s\n", problem.c_str(), opponent->message().c_str());
  }
  hosting.join();
  return round;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::fprintf(stdout, "%d rounds of %.0f s of game each at the wall's pace, played ahead, on the loopback\n", rounds,
               seconds);
  std::fprintf(stdout, "%-8s %12s %14s %14s %12s %12s\n", "link", "join (ms)", "host rt (ms)", "opp. rt (ms)",
               "host g/w", "opp. g/w");
  std::vector<double> figures[2][5];
  // Taken in turns, so that the machine's load falls alike on both.
  for (int k = 0; k < rounds; ++k) {
    for (const bool webrtc : {false, true}) {
      const RoundFigures round = play_round(webrtc, seconds);
      if (!round.played) continue;
      auto& f = figures[webrtc ? 1 : 0];
      f[0].push_back(round.join * 1e3);
      f[1].push_back(round.host.round_trip * 1e3);
      f[2].push_back(round.opponent.round_trip * 1e3);
      f[3].push_back(round.host.game_per_wall);
      f[4].push_back(round.opponent.game_per_wall);
    }
  }
  for (const bool webrtc : {false, true}) {
    auto& f = figures[webrtc ? 1 : 0];
    std::fprintf(stdout, "%-8s %12.2f %14.3f %14.3f %12.4f %12.4f   (medians of %zu)\n", webrtc ? "WebRTC" : "ENet",
                 median(f[0]), median(f[1]), median(f[2]), median(f[3]), median(f[4]), f[0].size());
  }
  webrtc_shut_down(10);
  return 0;
}
