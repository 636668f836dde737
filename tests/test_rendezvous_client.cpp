// The rendezvous client against the real service (scripts/meet), started by
// each test in a folder of its own on a port the system picks, over the
// loopback. Waits are for conditions, bounded generously; what depends on
// time (a service that never answers) runs on a clock of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/net/rendezvous_client.h"
#include "tests/rendezvous_service.h"

namespace {

using varko::net::RendezvousConfig;
using varko::net::RendezvousHost;
using varko::net::RendezvousJoin;
using varko::net::RendezvousLink;
using varko::net::WebRtcChannel;
using varko::net::WebRtcEvent;
using varko::testing::Service;
using Clock = std::chrono::steady_clock;

// Far beyond what pairing takes on a loaded machine.
constexpr double kBound = 60.0;
constexpr char kSymbols[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

RendezvousConfig config_for(const std::string& url, const std::string& version = "7") {
  RendezvousConfig config;
  config.url = url;
  config.version = version;
  config.bind_address = "127.0.0.1";
  return config;
}

// Polls all it is given until `done` says so; false after kBound seconds.
bool pump_until(const std::vector<std::function<void()>>& polls, const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::duration<double>(kBound);
  while (Clock::now() < until) {
    for (const auto& poll : polls) poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A host registered with the service, as the tests need it first.
std::unique_ptr<RendezvousHost> hosted(const RendezvousConfig& config) {
  auto host = std::make_unique<RendezvousHost>(config);
  pump_until({[&] { host->poll(); }}, [&] { return host->state() != RendezvousHost::State::kRegistering; });
  return host;
}

// A link as the online session's transport holds it: polled here alone,
// its descriptions and candidates handed to its signal, the rest kept.
struct Held {
  RendezvousLink made;
  std::vector<WebRtcEvent> events;
  int descriptions = 0;  // handed to signal
  void poll() {
    if (!made.link) return;
    for (WebRtcEvent& event : made.link->poll()) {
      if (event.kind == WebRtcEvent::Kind::kDescription || event.kind == WebRtcEvent::Kind::kCandidate) {
        descriptions += event.kind == WebRtcEvent::Kind::kDescription;
        made.signal(event);
      } else {
        events.push_back(std::move(event));
      }
    }
  }
  bool open() const {
    return made.link && made.link->open(WebRtcChannel::kKeys) && made.link->open(WebRtcChannel::kOrdered);
  }
};

// A host and the links it hands over, polled together.
struct HostSide {
  explicit HostSide(std::unique_ptr<RendezvousHost> made) : host(std::move(made)) {}
  std::unique_ptr<RendezvousHost> host;
  std::vector<std::unique_ptr<Held>> links;
  void poll() {
    host->poll();
    for (RendezvousLink& made : host->take_links()) links.push_back(std::make_unique<Held>(Held{std::move(made), {}}));
    for (auto& held : links) held->poll();
  }
};

// A joiner and its link once paired.
struct JoinSide {
  JoinSide(const RendezvousConfig& config, const std::string& code, bool watch) : join(config, code, watch) {}
  RendezvousJoin join;
  Held held;
  void poll() {
    join.poll();
    if (!held.made.link) held.made = join.take_link();
    held.poll();
  }
  bool done() const {
    return join.state() == RendezvousJoin::State::kOpen || join.state() == RendezvousJoin::State::kFailed;
  }
};

// A joiner's attempt, polled (with the host) until it ends either way.
RendezvousJoin::State attempt(HostSide* host, JoinSide& side) {
  pump_until({[&] { side.poll(); },
              [&] {
                if (host) host->poll();
              }},
             [&] { return side.done(); });
  return side.join.state();
}

// Both channels carry a message each way between the two links.
void exchange_messages(Held& a, Held& b) {
  for (const WebRtcChannel channel : {WebRtcChannel::kOrdered, WebRtcChannel::kKeys}) {
    const std::vector<uint8_t> from_a = {1, 2, static_cast<uint8_t>(channel)}, from_b = {9, 8, 7};
    std::vector<uint8_t> got_a, got_b;
    // The keys channel loses what the network loses: it is sent until it comes.
    pump_until({[&] {
                 if (got_b.empty()) a.made.link->send(channel, from_a);
                 if (got_a.empty()) b.made.link->send(channel, from_b);
                 a.poll();
                 b.poll();
                 for (const WebRtcEvent& e : std::exchange(a.events, {}))
                   if (e.kind == WebRtcEvent::Kind::kMessage && e.channel == channel) got_a = e.bytes;
                 for (const WebRtcEvent& e : std::exchange(b.events, {}))
                   if (e.kind == WebRtcEvent::Kind::kMessage && e.channel == channel) got_b = e.bytes;
               }},
               [&] { return !got_a.empty() && !got_b.empty(); });
    EXPECT_EQ(got_b, from_a);
    EXPECT_EQ(got_a, from_b);
  }
}

TEST(RendezvousClient, AHostGetsACodeAndPairsWithAnOpponentAndASpectator) {
  Service service;
  const std::string url = service.url();
  ASSERT_FALSE(url.empty());
  auto host = hosted(config_for(url));
  ASSERT_EQ(host->state(), RendezvousHost::State::kHosted) << host->problem();
  const std::string code = host->code();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of(kSymbols), std::string::npos) << code;

  HostSide side(std::move(host));
  JoinSide opponent(config_for(url), code, false);
  JoinSide watcher(config_for(url), code, true);
  ASSERT_TRUE(pump_until({[&] { opponent.poll(); }, [&] { watcher.poll(); }, [&] { side.poll(); }},
                         [&] {
                           return opponent.done() && watcher.done() && side.links.size() == 2 &&
                                  side.links[0]->open() && side.links[1]->open();
                         }))
      << opponent.join.problem() << " / " << watcher.join.problem();
  ASSERT_EQ(opponent.join.state(), RendezvousJoin::State::kOpen) << opponent.join.problem();
  ASSERT_EQ(watcher.join.state(), RendezvousJoin::State::kOpen) << watcher.join.problem();
  EXPECT_FALSE(opponent.join.take_link().link) << "the link is handed over once";
  EXPECT_FALSE(opponent.held.made.watcher);
  EXPECT_TRUE(watcher.held.made.watcher);
  // Once open, the service holds the sessions no more.
  pump_until({[&] { side.poll(); }}, [&] { return side.host->connecting() == 0; });
  EXPECT_EQ(side.host->connecting(), 0u);
  // Each of the host's links knows who it is: the sessions match.
  for (auto& held : side.links) {
    JoinSide& other = held->made.watcher ? watcher : opponent;
    EXPECT_EQ(held->made.session, other.held.made.session);
    exchange_messages(*held, other.held);
  }
  EXPECT_EQ(side.host->state(), RendezvousHost::State::kHosted);
}

TEST(RendezvousClient, AJoinerLeavingTheServiceAsItsLinkOpensLeavesTheHostsLinkAlone) {
  // The joiner leaves the service once its side of the link is open; the
  // host may hear that before its next look at its own side.
  Service service;
  const std::string url = service.url();
  ASSERT_FALSE(url.empty());
  HostSide side(hosted(config_for(url)));
  ASSERT_EQ(side.host->state(), RendezvousHost::State::kHosted) << side.host->problem();
  JoinSide joiner(config_for(url), side.host->code(), false);
  // Until the host has answered, everything; then the links alone, with
  // the host's rendezvous unread, until the joiner has left it.
  ASSERT_TRUE(pump_until({[&] { joiner.poll(); }, [&] { side.poll(); }},
                         [&] { return side.links.size() == 1 && side.links[0]->descriptions > 0; }));
  ASSERT_TRUE(pump_until({[&] { joiner.poll(); }, [&] { side.links[0]->poll(); }}, [&] {
    return joiner.done() && side.links[0]->open();
  })) << joiner.join.problem();
  ASSERT_EQ(joiner.join.state(), RendezvousJoin::State::kOpen) << joiner.join.problem();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  side.poll();
  exchange_messages(*side.links[0], joiner.held);
  EXPECT_TRUE(side.links[0]->open());
}

TEST(RendezvousClient, TurnCredentialsGoIntoTheTurnUrlsAndStunStaysAsItIs) {
  RendezvousConfig config;
  config.stun = {"stun:stun.example.org:3478"};
  config.turn = {"turn:own.example.org:3478"};
  struct Case {
    std::vector<std::string> service_urls;
    std::string username, credential;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      // The service's servers win, with its credentials (the username's
      // colon escaped, and the base64 password's + / =).
      {{"turn:turn.example.org:3478?transport=udp"},
       "1767240000:K7Q2XM",
       "Xk3+a/b=",
       {"stun:stun.example.org:3478", "turn:1767240000%3AK7Q2XM:Xk3%2Ba%2Fb%3D@turn.example.org:3478?transport=udp"}},
      // Naming none, the service's credentials go to our own server.
      {{}, "1:C", "p", {"stun:stun.example.org:3478", "turn:1%3AC:p@own.example.org:3478"}},
      // No credentials at all: a TURN server without any is no use.
      {{}, "", "", {"stun:stun.example.org:3478"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(varko::net::rendezvous_ice_servers(config, c.service_urls, c.username, c.credential), c.servers)
        << c.username;
  // Credentials written into the configuration's own URL are used as they are.
  config.turn = {"turn:me:secret@own.example.org"};
  EXPECT_EQ(varko::net::rendezvous_ice_servers(config, {}, "", ""),
            (std::vector<std::string>{"stun:stun.example.org:3478", "turn:me:secret@own.example.org"}));
}

TEST(RendezvousClient, EachRefusalSaysWhyInOneLine) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& code)> ask;  // the code to ask for
    const char* joiner_version;
    bool seat_open;
    bool watch;
    int attempts;  // tried until one says so, at most this many
    std::string said;
  };
  const Case cases[] = {
      {"a wrong code", [](const std::string& code) { return std::string(code == "ABCDEF" ? "ABCDEG" : "ABCDEF"); }, "7",
       true, false, 1, "no game with code ABCDE"},
      {"another version", [](const std::string& code) { return code; }, "8", true, false, 1,
       "plays version 7; both sides need the same"},
      {"a taken seat", [](const std::string& code) { return code; }, "7", false, false, 1, "is full"},
      // Ten at once, then one every 6 s: the eleventh, unless the machine
      // took seconds over the ten.
      {"too many joins", [](const std::string&) { return std::string("ZZZZZZ"); }, "7", true, false, 40,
       "too many attempts: wait "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    const std::string url = service.url();
    ASSERT_FALSE(url.empty());
    HostSide host(hosted(config_for(url)));
    ASSERT_EQ(host.host->state(), RendezvousHost::State::kHosted) << host.host->problem();
    host.host->set_seat_open([&c] { return c.seat_open; });
    std::string problem;
    for (int i = 0; i < c.attempts && problem.find(c.said) == std::string::npos; ++i) {
      JoinSide join(config_for(url, c.joiner_version), c.ask(host.host->code()), c.watch);
      ASSERT_EQ(attempt(&host, join), RendezvousJoin::State::kFailed);
      problem = join.join.problem();
      if (c.attempts > 1 && i < 10) {
        EXPECT_NE(problem.find("no game with code ZZZZZZ"), std::string::npos) << problem;
      }
    }
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    // The host is none the worse for it.
    EXPECT_EQ(host.host->state(), RendezvousHost::State::kHosted);
  }
}

TEST(RendezvousClient, ASpectatorIsLetInWhenTheSeatIsTaken) {
  Service service;
  const std::string url = service.url();
  HostSide host(hosted(config_for(url)));
  ASSERT_EQ(host.host->state(), RendezvousHost::State::kHosted) << host.host->problem();
  host.host->set_seat_open([] { return false; });
  JoinSide watcher(config_for(url), host.host->code(), true);
  EXPECT_EQ(attempt(&host, watcher), RendezvousJoin::State::kOpen) << watcher.join.problem();
}

// A TCP port on the loopback that takes connections and never says a word
// (listening), or refuses them (bound only).
struct QuietPort {
  explicit QuietPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) ::listen(fd, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  ~QuietPort() { ::close(fd); }
  int fd = -1;
  std::string url;
};

TEST(RendezvousClient, AServiceThatIsNotThereOrNeverAnswersIsSaidSo) {
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "a service that never answers" : "nothing listening");
    QuietPort port(listening);
    double now = 100;
    RendezvousConfig config = config_for(port.url);
    config.wall_clock = [&now] { return now; };
    RendezvousHost host(config);
    RendezvousJoin join(config, "K7Q2XM", false);
    // Nothing listening is told at once; a silent one at the first poll
    // past its time.
    if (listening) {
      host.poll();
      join.poll();
      EXPECT_EQ(host.state(), RendezvousHost::State::kRegistering);
      EXPECT_EQ(join.state(), RendezvousJoin::State::kAsking);
      now += config.answer_timeout + 0.01;
      host.poll();
      join.poll();
    } else {
      pump_until({[&] { host.poll(); }, [&] { join.poll(); }}, [&] {
        return host.state() == RendezvousHost::State::kFailed && join.state() == RendezvousJoin::State::kFailed;
      });
    }
    EXPECT_EQ(host.state(), RendezvousHost::State::kFailed);
    EXPECT_EQ(join.state(), RendezvousJoin::State::kFailed);
    EXPECT_NE(host.problem().find("cannot reach the rendezvous at " + port.url), std::string::npos) << host.problem();
    EXPECT_NE(join.problem().find("cannot reach the rendezvous at " + port.url), std::string::npos) << join.problem();
  }
  RendezvousHost bad(config_for("http://127.0.0.1:1/"));
  EXPECT_EQ(bad.state(), RendezvousHost::State::kFailed);
  EXPECT_NE(bad.problem().find("not a rendezvous address"), std::string::npos) << bad.problem();
}

TEST(RendezvousClient, TheServiceOrTheHostGoingAwayIsSaidSo) {
  // The service goes while a host holds a code and a joiner waits for the
  // host's answer (the host has not looked yet).
  {
    Service service;
    const std::string url = service.url();
    auto host = hosted(config_for(url));
    ASSERT_EQ(host->state(), RendezvousHost::State::kHosted) << host->problem();
    RendezvousJoin join(config_for(url), host->code(), false);
    pump_until({[&] { join.poll(); }}, [&] { return join.state() != RendezvousJoin::State::kAsking; });
    ASSERT_EQ(join.state(), RendezvousJoin::State::kPaired) << join.problem();
    service.stop();
    pump_until({[&] { join.poll(); }}, [&] { return join.state() == RendezvousJoin::State::kFailed; });
    EXPECT_NE(join.problem().find("lost the rendezvous at " + url), std::string::npos) << join.problem();
    pump_until({[&] { host->poll(); }}, [&] { return host->state() == RendezvousHost::State::kLost; });
    EXPECT_NE(host->problem().find("lost the rendezvous at " + url), std::string::npos) << host->problem();
    EXPECT_NE(host->problem().find(host->code()), std::string::npos) << host->problem();
  }
  // The host goes while its joiner is paired but not yet answered.
  {
    Service service;
    const std::string url = service.url();
    auto host = hosted(config_for(url));
    ASSERT_EQ(host->state(), RendezvousHost::State::kHosted) << host->problem();
    const std::string code = host->code();
    RendezvousJoin join(config_for(url), code, false);
    pump_until({[&] { join.poll(); }}, [&] { return join.state() != RendezvousJoin::State::kAsking; });
    host.reset();
    pump_until({[&] { join.poll(); }}, [&] { return join.state() == RendezvousJoin::State::kFailed; });
    EXPECT_NE(join.problem().find("the host of " + code + " has gone"), std::string::npos) << join.problem();
    // And its code is forgotten.
    JoinSide late(config_for(url), code, false);
    EXPECT_EQ(attempt(nullptr, late), RendezvousJoin::State::kFailed);
    EXPECT_NE(late.join.problem().find("no game with code " + code), std::string::npos) << late.join.problem();
  }
}

}  // namespace
