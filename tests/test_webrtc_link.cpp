// Two WebRTC links in one process, over the loopback, with no STUN or TURN
// server: the session descriptions and candidates are handed across
// directly. Every wait is for a condition, bounded generously, so that a busy
// machine only makes the tests slower.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backends/net/webrtc_link.h"

namespace {

using varko::net::WebRtcChannel;
using varko::net::WebRtcConfig;
using varko::net::WebRtcEvent;
using varko::net::WebRtcLink;
using Clock = std::chrono::steady_clock;

// Far beyond what a connection or a burst takes on a loaded machine.
constexpr double kBound = 60.0;

int thread_count() {
  int count = 0;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
#else
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
#endif
  return count;
}

// The threads of a process that runs nothing of the library: the test's own
// on Linux; Windows (and wine) keeps threads of its own besides, and a page
// has the browser's, which it cannot count.
int threads_alone() {
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
  static const int alone = thread_count();
  return alone;
#else
  return 1;
#endif
}

// A message whose bytes say which it is, so that a mixed-up, cut or
// corrupted one shows.
std::vector<uint8_t> numbered(uint32_t number, size_t size) {
  std::vector<uint8_t> bytes(std::max<size_t>(size, 4));
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(number * 31 + i * 7);
  return bytes;
}
uint32_t number_of(const std::vector<uint8_t>& bytes) {
  uint32_t number = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) number |= uint32_t{bytes[i]} << (8 * i);
  return number;
}

// One side: its link and what its polls brought.
struct Side {
  explicit Side(bool offerer) : link(config(offerer)) {}
  static WebRtcConfig config(bool offerer) {
    WebRtcConfig config;
    config.offerer = offerer;
    config.bind_address = "127.0.0.1";
    return config;
  }
  WebRtcLink link;
  std::vector<std::vector<uint8_t>> received[2];  // keys, ordered
  int opened[2] = {0, 0};
  int closed[2] = {0, 0};
  bool connected = false;
  bool failed = false;
  std::vector<std::string> problems;

  std::vector<std::vector<uint8_t>>& on(WebRtcChannel channel) {
    return received[channel == WebRtcChannel::kKeys ? 0 : 1];
  }
};

// Polls both sides and hands each one's descriptions and candidates to the
// other, as a rendezvous would.
struct Pair {
  Side a{true};
  Side b{false};

  void hand_over(Side& from, Side& to) {
    for (auto& event : from.link.poll()) {
      const size_t channel = event.channel == WebRtcChannel::kKeys ? 0 : 1;
      std::string problem;
      switch (event.kind) {
        case WebRtcEvent::Kind::kDescription:
          if (!to.link.set_remote_description(event.type, event.text, problem)) to.problems.push_back(problem);
          break;
        case WebRtcEvent::Kind::kCandidate:
          if (!to.link.add_remote_candidate(event.text, event.type, problem)) to.problems.push_back(problem);
          break;
        case WebRtcEvent::Kind::kOpen: ++from.opened[channel]; break;
        case WebRtcEvent::Kind::kClosed: ++from.closed[channel]; break;
        case WebRtcEvent::Kind::kConnected: from.connected = true; break;
        case WebRtcEvent::Kind::kFailed: from.failed = true; break;
        case WebRtcEvent::Kind::kMessage: from.received[channel].push_back(std::move(event.bytes)); break;
      }
    }
  }
  void pump() {
    hand_over(a, b);
    hand_over(b, a);
  }
  // Pumps until `done` holds; false when the bound passed first.
  bool pump_until(const std::function<bool()>& done, double seconds = kBound) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    pump();
    while (!done()) {
      if (Clock::now() > deadline) return false;
      // Wakes on A's events; B's wait at most this long.
      a.link.wait(0.002);
      pump();
    }
    return true;
  }
  testing::AssertionResult connect() {
    const bool done = pump_until([&] {
      return a.failed || b.failed ||
             (a.link.open(WebRtcChannel::kKeys) && a.link.open(WebRtcChannel::kOrdered) &&
              b.link.open(WebRtcChannel::kKeys) && b.link.open(WebRtcChannel::kOrdered));
    });
    if (done && !a.failed && !b.failed) return testing::AssertionSuccess();
    auto say = [](const Side& side) {
      std::string text = side.failed ? "failed" : side.connected ? "connected" : "not connected";
      text += ", channels opened " + std::to_string(side.opened[0]) + "/" + std::to_string(side.opened[1]);
      text += ", closed " + std::to_string(side.closed[0]) + "/" + std::to_string(side.closed[1]);
      for (const auto& problem : side.problems) text += "; " + problem;
      return text;
    };
    return testing::AssertionFailure() << "offerer " << say(a) << "; answerer " << say(b);
  }
};

TEST(WebRtcLink, OpensBothChannelsOverTheLoopbackWithFewThreads) {
  const int before = thread_count();
  {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    EXPECT_TRUE(pair.a.problems.empty()) << pair.a.problems.front();
    EXPECT_TRUE(pair.b.problems.empty()) << pair.b.problems.front();
    ASSERT_TRUE(pair.pump_until([&] {
      return pair.a.connected && pair.b.connected && pair.a.opened[0] && pair.a.opened[1] && pair.b.opened[0] &&
             pair.b.opened[1];
    }));
    EXPECT_EQ(pair.a.opened[0], 1);
    EXPECT_EQ(pair.b.opened[1], 1);
    EXPECT_GE(pair.a.link.max_message_size(), 1200u);
    // Two workers of the library's pool, its SCTP timer and ICE poller, and
    // little else: never one per hardware thread.
    const int during = thread_count();
    std::printf("threads: %d before, %d with two links\n", before, during);
    EXPECT_LE(during - before, 8);
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

// Each side sends on both channels: short messages, one of 1200 bytes, and
// a burst on the ordered channel, which comes whole and in order.
TEST(WebRtcLink, CarriesBothChannelsBothWaysAndKeepsTheOrderedChannelInOrder) {
  {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    constexpr uint32_t kBurst = 500;
    for (Side* side : {&pair.a, &pair.b}) {
      const uint32_t base = side == &pair.a ? 0 : 100000;
      ASSERT_TRUE(side->link.send(WebRtcChannel::kOrdered, numbered(base + 0, 1200)));
      for (uint32_t i = 1; i <= kBurst; ++i) {
        // Sizes from 4 to 1200 bytes.
        ASSERT_TRUE(side->link.send(WebRtcChannel::kOrdered, numbered(base + i, 4 + (i * 37) % 1197)));
      }
    }
    ASSERT_TRUE(pair.pump_until([&] {
      return pair.a.on(WebRtcChannel::kOrdered).size() >= kBurst + 1 &&
             pair.b.on(WebRtcChannel::kOrdered).size() >= kBurst + 1;
    }));
    for (Side* side : {&pair.a, &pair.b}) {
      const uint32_t base = side == &pair.a ? 100000 : 0;  // what the other sent
      const auto& got = side->on(WebRtcChannel::kOrdered);
      ASSERT_EQ(got.size(), kBurst + 1);
      EXPECT_EQ(got[0], numbered(base, 1200));
      for (uint32_t i = 1; i <= kBurst; ++i) {
        ASSERT_EQ(got[i], numbered(base + i, 4 + (i * 37) % 1197)) << "message " << i << " of the burst";
      }
    }

    // The keys channel never resends: what the network loses stays lost, so
    // a side sends again until its message is there (the loopback loses
    // nothing unless its buffers overflow), and what comes is whole.
    for (const size_t size : {size_t{12}, size_t{1200}}) {
      const uint32_t from_a = 7000 + static_cast<uint32_t>(size), from_b = 9000 + static_cast<uint32_t>(size);
      auto has = [](const Side& side, const std::vector<uint8_t>& bytes) {
        const auto& got = side.received[0];
        return std::find(got.begin(), got.end(), bytes) != got.end();
      };
      const auto deadline = Clock::now() + std::chrono::duration<double>(kBound);
      while (!(has(pair.b, numbered(from_a, size)) && has(pair.a, numbered(from_b, size)))) {
        ASSERT_LT(Clock::now(), deadline);
        ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kKeys, numbered(from_a, size)));
        ASSERT_TRUE(pair.b.link.send(WebRtcChannel::kKeys, numbered(from_b, size)));
        pair.pump_until([&] { return has(pair.b, numbered(from_a, size)) && has(pair.a, numbered(from_b, size)); },
                        0.5);
      }
    }
    for (const Side* side : {&pair.a, &pair.b}) {
      for (const auto& bytes : side->received[0]) {
        const uint32_t number = number_of(bytes);
        EXPECT_EQ(bytes, numbered(number, bytes.size())) << "a key message came changed";
      }
    }
    EXPECT_FALSE(pair.a.failed || pair.b.failed);
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

// A burst on the keys channel: whatever of it comes is whole and was sent,
// none twice (the channel never resends).
TEST(WebRtcLink, KeysChannelDeliversBurstsWholeOrNotAtAllAndNeverTwice) {
  {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    constexpr uint32_t kBurst = 200;
    for (uint32_t i = 0; i < kBurst; ++i) ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kKeys, numbered(i, 40 + i)));
    // A marker on the ordered channel, sent after the burst; the burst has had
    // its chance once the marker and a little more has come.
    ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kOrdered, numbered(1, 4)));
    ASSERT_TRUE(pair.pump_until([&] { return !pair.b.on(WebRtcChannel::kOrdered).empty(); }));
    pair.pump_until([&] { return pair.b.on(WebRtcChannel::kKeys).size() >= kBurst; }, 2.0);
    std::vector<bool> seen(kBurst, false);
    for (const auto& bytes : pair.b.on(WebRtcChannel::kKeys)) {
      const uint32_t number = number_of(bytes);
      ASSERT_LT(number, kBurst);
      EXPECT_EQ(bytes, numbered(number, 40 + number));
      EXPECT_FALSE(seen[number]) << "key message " << number << " came twice";
      seen[number] = true;
    }
    std::printf("keys burst: %zu of %u came\n", pair.b.on(WebRtcChannel::kKeys).size(), kBurst);
    EXPECT_FALSE(pair.b.on(WebRtcChannel::kKeys).empty());
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

// The round trip of a short message on the keys channel, echoed at once:
// printed for the record, not judged (a busy machine stretches it).
TEST(WebRtcLink, RoundTripOnTheKeysChannel) {
  {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    std::vector<double> trips;
    uint32_t sequence = 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(kBound);
    while (trips.size() < 50) {
      ASSERT_LT(Clock::now(), deadline);
      const uint32_t ping = ++sequence;
      const auto sent = Clock::now();
      ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kKeys, numbered(ping, 16)));
      // B echoes what it gets; a lost ping or echo is sent again.
      auto await = [&](Side& side, const std::function<bool(const WebRtcEvent&)>& wanted) {
        while (Clock::now() - sent < std::chrono::seconds(2)) {
          if (!side.link.wait(0.1)) continue;
          for (auto& event : side.link.poll()) {
            if (event.kind == WebRtcEvent::Kind::kMessage && wanted(event)) return true;
          }
        }
        return false;
      };
      bool echoed = false;
      if (await(pair.b, [&](const WebRtcEvent& event) {
            pair.b.link.send(WebRtcChannel::kKeys, event.bytes);
            return number_of(event.bytes) == ping;
          })) {
        echoed = await(pair.a, [&](const WebRtcEvent& event) { return number_of(event.bytes) == ping; });
      }
      if (echoed) trips.push_back(std::chrono::duration<double>(Clock::now() - sent).count() * 1000.0);
    }
    std::sort(trips.begin(), trips.end());
    std::printf("round trip on the loopback: median %.3f ms, best %.3f ms, worst %.3f ms (%zu pings, %u sent)\n",
                trips[trips.size() / 2], trips.front(), trips.back(), trips.size(), sequence);
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

// Closing after a flush: everything sent before it comes, then the other
// side sees both channels close; nothing more can be sent.
TEST(WebRtcLink, CloseAfterFlushDeliversWhatWasBufferedThenCloses) {
  {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    constexpr uint32_t kBurst = 300;
    for (uint32_t i = 0; i < kBurst; ++i) ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kOrdered, numbered(i, 1200)));
    pair.a.link.close_after_flush();
    EXPECT_FALSE(pair.a.link.send(WebRtcChannel::kOrdered, numbered(kBurst, 4)));
    ASSERT_TRUE(pair.pump_until([&] { return pair.a.link.closed() && pair.b.link.closed(); }));
    ASSERT_TRUE(pair.pump_until([&] { return pair.b.closed[0] == 1 && pair.b.closed[1] == 1; }));
    const auto& got = pair.b.on(WebRtcChannel::kOrdered);
    ASSERT_EQ(got.size(), kBurst);
    for (uint32_t i = 0; i < kBurst; ++i) ASSERT_EQ(got[i], numbered(i, 1200)) << "message " << i;
    EXPECT_FALSE(pair.b.link.open(WebRtcChannel::kKeys));
    EXPECT_FALSE(pair.b.link.send(WebRtcChannel::kOrdered, numbered(0, 4)));
    EXPECT_EQ(pair.a.link.buffered(WebRtcChannel::kOrdered), 0u);
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

TEST(WebRtcLink, RefusesToSendBeforeOpenAndSaysWhatIsWrongWithABadDescription) {
  {
    Side side(true);
    EXPECT_FALSE(side.link.send(WebRtcChannel::kKeys, numbered(1, 4)));
    EXPECT_FALSE(side.link.send(WebRtcChannel::kOrdered, numbered(1, 4)));
    EXPECT_EQ(side.link.buffered(WebRtcChannel::kOrdered), 0u);
#ifndef __EMSCRIPTEN__
    // The browser reads a description or a candidate later, and tells no
    // caller of this API what it found wrong: in a page a bad one shows only
    // as a connection that never opens.
    std::string problem;
    EXPECT_FALSE(side.link.set_remote_description("answer", "not a session description", problem));
    EXPECT_FALSE(problem.empty());
    problem.clear();
    EXPECT_FALSE(side.link.add_remote_candidate("candidate:garbage", "0", problem));
    EXPECT_FALSE(problem.empty());
#endif
  }
  ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
}

// Once every link is gone and the library shut down, none of its threads is
// left, and a link made afterwards works as the first did.
TEST(WebRtcLink, LeavesNoThreadRunningAndStartsAgainAfterShutDown) {
  const int alone = threads_alone();
  for (int round = 0; round < 2; ++round) {
    {
      Pair pair;
      ASSERT_TRUE(pair.connect()) << "round " << round;
      ASSERT_TRUE(pair.a.link.send(WebRtcChannel::kOrdered, numbered(5, 100)));
      ASSERT_TRUE(pair.pump_until([&] { return !pair.b.on(WebRtcChannel::kOrdered).empty(); }));
      EXPECT_EQ(pair.b.on(WebRtcChannel::kOrdered)[0], numbered(5, 100));
      pair.a.link.close_after_flush();
      ASSERT_TRUE(pair.pump_until([&] { return pair.a.link.closed() && pair.b.link.closed(); }));
    }
    ASSERT_TRUE(varko::net::webrtc_shut_down(kBound));
    // The test's own thread alone; one that has just ended may linger a
    // moment in the process's list.
    const auto deadline = Clock::now() + std::chrono::duration<double>(kBound);
    while (thread_count() > alone && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread_count(), alone) << "round " << round;
  }
}

}  // namespace
