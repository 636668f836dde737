// How an online side takes its leave: its goodbye waits for the other side
// a moment, but never for a side that has gone silent (its link cut just
// before the player closed the window), which would only keep the player
// waiting on a goodbye that cannot arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backends/net/online_session.h"
#include "tests/online_rig.h"

namespace varko::net {
namespace {

// A wall clock for the host that keeps the real one while the sides play,
// then, once `counting` is set, moves a millisecond each time it is read:
// how long the goodbye waits is then counted in reads, whatever the load.
struct CountingClock {
  std::atomic<bool> counting{false};
  std::atomic<double> counted{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double operator()() {
    if (!counting) {
      const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      counted = real;
      return real;
    }
    return counted = counted + 0.001;
  }
};

TEST(OnlineGoodbye, ASidesGoodbyeDoesNotWaitOnAnOpponentGoneSilent) {
  CountingClock clock;
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  host_config.peer_timeout = 1.0;
  host_config.rejoin_wait = 0;
  host_config.wall_clock = [&clock] { return clock(); };
  OnlineSession host(host_config);
  std::string problem;
  ASSERT_TRUE(host.open(problem)) << problem;
  testing::UdpRelay relay(host.port(), {});
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = static_cast<uint16_t>(relay.port());
  join_config.wall_clock = nullptr;
  OnlineSession opponent(join_config);
  ASSERT_TRUE(opponent.open(problem)) << problem;

  // Both play a second; then the link goes down and the host closes at
  // once, as a player closing the window just after the cut.
  const int64_t step = 20'000'000;
  double waited = -1;
  std::thread hosting([&] {
    if (!host.wait_for_opponent(nullptr)) return;
    for (int64_t now = 0; now < 1'000'000'000 && host.pass(now, now + step, nullptr); now += step) {}
    relay.cut(true);
    clock.counting = true;
    const double closed_at = clock.counted;
    host.finish();
    waited = clock.counted - closed_at;
  });
  if (opponent.wait_for_welcome(nullptr))
    for (int64_t now = 0; now < 10'000'000'000 && opponent.pass(now, now + step, nullptr); now += step) {}
  hosting.join();
  // The opponent counts as lost a second after it was last heard, and the
  // goodbye gives up on it then; one still there would have been given the
  // whole wait of four seconds.
  EXPECT_GE(waited, 0);
  EXPECT_LT(waited, 2.0) << "the goodbye waited " << waited << " s on an opponent gone silent";
}

}  // namespace
}  // namespace varko::net
