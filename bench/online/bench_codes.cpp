// Meeting by game code against meeting at an address, side by side in one
// run on the loopback: join to first message (the joiner starts; the host
// sends as the link opens) and the round trip of a small message on the
// channel the keys take (WebRTC: "keys", unordered, never resent; ENet: an
// unsequenced packet). The code's join includes the rendezvous
// (scripts/meet, started here), ICE, DTLS and SCTP.
//   build/bench/varko_bench_codes [ROUNDS]
#include <enet/enet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/net/rendezvous_client.h"

namespace {

namespace fs = std::filesystem;
using namespace varko::net;
using Clock = std::chrono::steady_clock;

// Pings go out one at a time, each given up to a second for its echo, so a round adds at most 200
// entries to trips and a lost ping adds none.
constexpr int kPings = 200;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Both lists are in seconds and pool all rounds: a join for each round whose first message came, a
// trip for each ping answered in time.
struct Figures {
  std::vector<double> joins, trips;
};

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: of 10, the sixth smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// The index is cut down to a whole number: 0.95 of 10 values gives 9, the largest. The min keeps a
// share of 1 inside the vector.
double at_share(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * v.size()))];
}

// ---- ENet

bool enet_round(Figures& out) {
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 4, 2, 0, 0);
  ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
  if (!host || !client) return false;
  // Port 0 let the system choose a free port, so the one to connect to is read back from the host.
  address.port = host->address.port;
  const auto start = Clock::now();
  ENetPeer* to_host = enet_host_connect(client, &address, 2, 0);
  ENetPeer* to_client = nullptr;
  bool first = false;
  ENetEvent event;
  // One thread drives both ends, so each pass must service both for the handshake to advance. The
  // client's 1 ms wait keeps the loop from spinning.
  while (!first && since(start) < 10) {
    while (enet_host_service(host, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        to_client = event.peer;
        const uint8_t hello[8] = {1};
        enet_peer_send(to_client, 1, enet_packet_create(hello, sizeof hello, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
      }
      // A received packet belongs to the application, which has to destroy it.
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
    while (enet_host_service(client, &event, 1) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        first = true;
        enet_packet_destroy(event.packet);
      }
    }
  }
  if (!first) return false;
  out.joins.push_back(since(start));
  for (int i = 0; i < kPings; ++i) {
    const uint8_t ping[16] = {2};
    const auto sent = Clock::now();
    enet_peer_send(to_host, 0, enet_packet_create(ping, sizeof ping, ENET_PACKET_FLAG_UNSEQUENCED));
    enet_host_flush(client);
    bool back = false;
    // Both ends are serviced without a timeout here, so that no wait is added to the trip being
    // measured.
    while (!back && since(sent) < 1) {
      while (enet_host_service(host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          enet_peer_send(to_client, 0, enet_packet_create(ping, sizeof ping, ENET_PACKET_FLAG_UNSEQUENCED));
          enet_host_flush(host);
          enet_packet_destroy(event.packet);
        }
      }
      while (enet_host_service(client, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          back = true;
          enet_packet_destroy(event.packet);
        }
      }
    }
    if (back) out.trips.push_back(since(sent));
  }
  enet_host_destroy(client);
  enet_host_destroy(host);
  return true;
}

// ---- By code

// A link polled here alone, as the session's transport would: its
// descriptions and candidates to its signal; true when a message came.
bool pump(RendezvousLink& held) {
  bool message = false;
  // Lets code_round pump both ends from the start, before either has its link.
  if (!held.link) return false;
  for (const WebRtcEvent& e : held.link->poll()) {
    if (e.kind == WebRtcEvent::Kind::kDescription || e.kind == WebRtcEvent::Kind::kCandidate) held.signal(e);
    // Gathers the result instead of returning at the first message, so that descriptions and
    // candidates later in the same batch still reach the signal.
    message |= e.kind == WebRtcEvent::Kind::kMessage;
  }
  return message;
}

// The greeting needs the ordered channel and the pings the keys channel, so the greeting is held
// back until both are open.
bool open_both(const RendezvousLink& held) {
  return held.link && held.link->open(WebRtcChannel::kKeys) && held.link->open(WebRtcChannel::kOrdered);
}

// The caller's host stays registered across rounds, and each round makes a new join with its code.
// Returns false when the join fails or no message comes within 20 s.
bool code_round(const std::string& url, RendezvousHost& host, Figures& out) {
  RendezvousConfig config;
  config.url = url;
  config.version = "bench";
  config.bind_address = "127.0.0.1";
  // Taken before the join is constructed, so that whatever its constructor does counts as part of
  // the join time.
  const auto start = Clock::now();
  RendezvousJoin join(config, host.code(), false);
  RendezvousLink mine, theirs;
  bool first = false, said = false;
  while (!first && since(start) < 20) {
    host.poll();
    for (RendezvousLink& made : host.take_links()) theirs = std::move(made);
    pump(theirs);
    // A send that reports failure leaves said false, and the next pass tries again.
    if (!said && open_both(theirs)) said = theirs.link->send(WebRtcChannel::kOrdered, std::vector<uint8_t>(8, 1));
    join.poll();
    if (join.state() == RendezvousJoin::State::kFailed) {
      std::fprintf(stderr, "by code: %s\n", join.problem().c_str());
      return false;
    }
    if (!mine.link) mine = join.take_link();
    first = pump(mine);
    // Rests the processor between passes, at the price of some 0.2 ms of grain in the join time;
    // the ping loop below does not sleep.
    if (!first) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!first || !theirs.link) return false;
  out.joins.push_back(since(start));
  for (int i = 0; i < kPings; ++i) {
    const std::vector<uint8_t> ping(16, 2);
    const auto sent = Clock::now();
    mine.link->send(WebRtcChannel::kKeys, ping);
    bool back = false;
    while (!back && since(sent) < 1) {
      if (pump(theirs)) theirs.link->send(WebRtcChannel::kKeys, ping);
      back = pump(mine);
    }
    if (back) out.trips.push_back(since(sent));
  }
  return true;
}

// A file that cannot be opened reads as empty, which lets Meet look for its log before the child
// has made it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Turns seconds into milliseconds. The checks for empty joins matter because min_element and
// max_element would then return end(), which must not be dereferenced.
void print(const char* name, const Figures& f) {
  std::printf(
      "%-10s join to first message: min %.1f ms, median %.1f ms, max %.1f ms (%zu rounds); round trip: "
      "median %.3f ms, p95 %.3f ms (%zu)\n",
      name, f.joins.empty() ? 0 : *std::min_element(f.joins.begin(), f.joins.end()) * 1e3, median(f.joins) * 1e3,
      f.joins.empty() ? 0 : *std::max_element(f.joins.begin(), f.joins.end()) * 1e3, f.joins.size(),
      median(f.trips) * 1e3, at_share(f.trips, 0.95) * 1e3, f.trips.size());
}

// The service lets one address ask for ten joins at once, then one every
// 6 s: each ten rounds have a fresh one. Its URL, or "" when it did not start.
struct Meet {
  Meet() {
    std::string pattern = (fs::temp_directory_path() / "varko-bench-codes-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    folder = ::mkdtemp(pattern.data());
    pid = ::fork();
    if (pid == 0) {
      // The folder is entered first so that meet.log lands in it, where the parent looks. The
      // child leaves by _exit, which skips the exit handlers and stdio buffers copied from the
      // parent.
      if (::chdir(folder.c_str()) != 0 || !std::freopen("meet.log", "w", stderr)) ::_exit(120);
      ::execl(VARKO_SOURCE_DIR "/scripts/meet", "meet", "--port", "0", static_cast<char*>(nullptr));
      ::_exit(122);
    }
    const auto start = Clock::now();
    while (url.empty() && since(start) < 30) {
      const std::string log = read_all(folder / "meet.log");
      const std::string said = "listening on ";
      if (const auto at = log.find(said); at != std::string::npos) {
        const auto end = log.find_first_of(" \n", at + said.size());
        // The address is taken only once a space or newline follows it, since the log may be read
        // half written. After 30 s without one, url stays empty and main reports it.
        if (end != std::string::npos) url = log.substr(at + said.size(), end - at - said.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Meet() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The overload with an error code reports a failed removal without throwing a filesystem error
    // out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  pid_t pid = -1;
  std::string url;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (enet_initialize() != 0) return 1;
  int status = 0;
  Figures enet, code;
  // Only the inner loop advances done: 25 rounds take three services, for 10, 10 and 5. A failed
  // round sets status, but the rest of its ten still run before this loop ends.
  for (int done = 0; done < rounds && status == 0;) {
    Meet meet;
    if (meet.url.empty()) {
      std::fprintf(stderr, "the rendezvous did not start\n");
      status = 1;
      break;
    }
    RendezvousConfig config;
    config.url = meet.url;
    config.version = "bench";
    config.bind_address = "127.0.0.1";
    // Declared after meet, so it is destroyed first, while the service is still running.
    RendezvousHost host(config);
    while (host.state() == RendezvousHost::State::kRegistering) {
      host.poll();
      host.wait(0.01);
    }
    if (host.state() != RendezvousHost::State::kHosted) {
      std::fprintf(stderr, "by code: %s\n", host.problem().c_str());
      status = 1;
      break;
    }
    for (int r = 0; r < 10 && done < rounds; ++r, ++done) {
      if (!enet_round(enet) || !code_round(meet.url, host, code)) status = 1;
    }
  }
  // Printed after a failure too, with the figures gathered until then.
  print("ENet", enet);
  print("by code", code);
  enet_deinitialize();
  return status;
}
