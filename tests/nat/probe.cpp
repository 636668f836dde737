// One side of a WebRTC connection, for the NAT test bed: run inside a
// player's network namespace, it connects to the other side through the
// bed's STUN and TURN servers and says how. The session descriptions and
// candidates travel through two files that both namespaces see (each side
// appends to its own and reads the other's), so no rendezvous is needed.
//
//   nat_probe --offer|--answer --out FILE --in FILE [--ice URL]...
//             [--relay-only] [--pings N] [--limit SECONDS]
//
// Prints "name=value" lines: connect_ms (from its start to both channels
// open), pair (the kinds of the local and remote candidates in use), local
// and remote (the candidates), and on the offering side rtt_ms (the median
// round trip of N pings on the keys channel), first_ms (from its start to
// the first ping's echo) and pings ("back/sent"). With --enet-host or
// --enet-join, the same over ENet between two addresses, for a floor. Ends
// with 0 once the ordered channel has carried a goodbye both ways; with 1
// and an "error=" line otherwise.
#include <enet/enet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backends/net/webrtc_link.h"

namespace {

using varko::net::WebRtcChannel;
using varko::net::WebRtcConfig;
using varko::net::WebRtcEvent;
using varko::net::WebRtcLink;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A description spans lines: a signal line holds it escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// "d TYPE TEXT" for a description, "c MID TEXT" for a candidate, one write
// each: the other side reads only whole lines.
bool signal(int fd, char what, const std::string& type, const std::string& text) {
  const std::string line = std::string(1, what) + " " + type + " " + escaped(text) + "\n";
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The other side's file, read on as it grows.
class SignalReader {
 public:
  explicit SignalReader(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> new_lines() {
    std::vector<std::string> lines;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = more.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(more.substr(start, end - start));
    }
    offset_ += start;
    return lines;
  }

 private:
  std::string path_;
  size_t offset_ = 0;
};

struct Options {
  bool offerer = true;
  // ENet instead: host on this port, or join this ADDR:PORT.
  int enet_port = 0;
  std::string enet_join;
  std::string out, in;
  std::vector<std::string> ice;
  bool relay_only = false;
  int pings = 50;
  double limit = 60;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "nat_probe: %s\nusage: nat_probe --offer|--answer --out FILE --in FILE [--ice URL]... "
               "[--relay-only] [--pings N] [--limit SECONDS]\n"
               "       nat_probe --enet-host PORT | --enet-join ADDR:PORT [--pings N] [--limit SECONDS]\n",
               why);
  return 2;
}

std::vector<uint8_t> ping(uint8_t kind, uint32_t number, int64_t stamp) {
  std::vector<uint8_t> bytes(13);
  bytes[0] = kind;
  std::memcpy(&bytes[1], &number, 4);
  std::memcpy(&bytes[5], &stamp, 8);
  return bytes;
}

int fail(const std::string& why) {
  std::printf("error=%s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

// Connects, pings, says goodbye; what it found goes to stdout.
int converse(const Options& options, Clock::time_point start, int out) {
  SignalReader reader(options.in);

  WebRtcConfig config;
  config.offerer = options.offerer;
  config.ice_servers = options.ice;
  config.relay_only = options.relay_only;
  WebRtcLink link(config);

  int open_channels = 0;
  std::optional<double> connect_ms, first_ms;
  bool said_goodbye = false, heard_goodbye = false;
  // Taken while the connection is up: once the other side has gone, there
  // is no pair to ask for.
  std::optional<varko::net::WebRtcCandidatePair> pair;
  int sent = 0;
  std::vector<double> round_trips;
  Clock::time_point next_ping{};
  Clock::time_point pings_done{};
  std::string problem;
  bool have_description = false;
  std::vector<std::pair<std::string, std::string>> early_candidates;

  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  };
  const auto goodbye = [&] {
    const std::string bye = "goodbye";
    said_goodbye = link.send(WebRtcChannel::kOrdered, reinterpret_cast<const uint8_t*>(bye.data()), bye.size());
  };

  while (ms_since(start) < options.limit * 1000) {
    link.wait(0.005);
    for (const std::string& line : reader.new_lines()) {
      if (line.size() < 4 || line[1] != ' ') continue;
      const size_t gap = line.find(' ', 2);
      if (gap == std::string::npos) continue;
      const std::string type = line.substr(2, gap - 2);
      const std::string text = unescaped(line.substr(gap + 1));
      if (line[0] == 'd') {
        if (!link.set_remote_description(type, text, problem)) return fail("description refused: " + problem);
        have_description = true;
        // A candidate can come before the description it belongs to.
        for (const auto& [candidate, mid] : early_candidates) link.add_remote_candidate(candidate, mid, problem);
        early_candidates.clear();
      } else if (line[0] == 'c') {
        if (!have_description) {
          early_candidates.emplace_back(text, type);
        } else if (!link.add_remote_candidate(text, type, problem)) {
          std::fprintf(stderr, "candidate refused: %s (%s)\n", problem.c_str(), text.c_str());
        }
      }
    }
    for (WebRtcEvent& event : link.poll()) {
      switch (event.kind) {
        case WebRtcEvent::Kind::kDescription:
          if (!signal(out, 'd', event.type, event.text)) return fail("cannot write " + options.out);
          break;
        case WebRtcEvent::Kind::kCandidate:
          if (!signal(out, 'c', event.type, event.text)) return fail("cannot write " + options.out);
          break;
        case WebRtcEvent::Kind::kOpen:
          if (++open_channels == 2) {
            connect_ms = ms_since(start);
            next_ping = Clock::now();
          }
          break;
        case WebRtcEvent::Kind::kFailed:
          return fail("the connection failed after " + std::to_string(static_cast<int>(ms_since(start))) + " ms");
        case WebRtcEvent::Kind::kMessage:
          if (auto now = link.selected_pair()) pair = std::move(now);
          if (event.channel == WebRtcChannel::kKeys && event.bytes.size() == 13) {
            if (event.bytes[0] == 'p') {
              event.bytes[0] = 'q';
              link.send(WebRtcChannel::kKeys, event.bytes);
            } else if (event.bytes[0] == 'q') {
              int64_t stamp = 0;
              std::memcpy(&stamp, &event.bytes[5], 8);
              round_trips.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
              if (!first_ms) first_ms = ms_since(start);
            }
          } else if (event.channel == WebRtcChannel::kOrdered) {
            heard_goodbye = std::string(event.bytes.begin(), event.bytes.end()) == "goodbye";
            if (heard_goodbye && !options.offerer) goodbye();
          }
          break;
        default: break;
      }
    }
    if (options.offerer && connect_ms) {
      if (sent < options.pings && Clock::now() >= next_ping) {
        link.send(WebRtcChannel::kKeys, ping('p', static_cast<uint32_t>(sent), now_ns()));
        if (++sent == options.pings) pings_done = Clock::now();
        next_ping += std::chrono::milliseconds(20);
      }
      // What is still on its way after half a second is lost.
      if (sent == options.pings && !said_goodbye && Clock::now() - pings_done > std::chrono::milliseconds(500)) {
        goodbye();
      }
    }
    if (said_goodbye && heard_goodbye) break;
  }
  if (!connect_ms) return fail("not connected within " + std::to_string(options.limit) + " s");
  if (!(said_goodbye && heard_goodbye)) return fail("no goodbye both ways on the ordered channel");

  std::printf("connect_ms=%.0f\n", *connect_ms);
  if (pair) {
    std::printf("pair=%s/%s\nlocal=%s\nremote=%s\n", pair->local_type.c_str(), pair->remote_type.c_str(),
                pair->local.c_str(), pair->remote.c_str());
  } else {
    std::printf("pair=none\n");
  }
  if (options.offerer) {
    std::sort(round_trips.begin(), round_trips.end());
    if (!round_trips.empty()) std::printf("rtt_ms=%.3f\n", round_trips[round_trips.size() / 2]);
    if (first_ms) std::printf("first_ms=%.0f\n", *first_ms);
    std::printf("pings=%zu/%d\n", round_trips.size(), sent);
  }
  std::fflush(stdout);
  // The answerer's goodbye goes out before the link is closed.
  link.close_after_flush();
  for (const auto until = Clock::now() + std::chrono::seconds(2); !link.closed() && Clock::now() < until;) {
    link.poll();
    link.wait(0.01);
  }
  return 0;
}

// The same over ENet, for a figure beside it: the joiner pings with
// unsequenced packets (as the keys go), the host echoes them.
int enet_converse(const Options& options) {
  const auto start = Clock::now();
  if (enet_initialize() != 0) return fail("enet_initialize failed");
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = static_cast<enet_uint16>(options.enet_port);
  const bool hosting = options.enet_join.empty();
  if (!hosting) {
    const size_t colon = options.enet_join.rfind(':');
    if (colon == std::string::npos) return fail("--enet-join wants ADDR:PORT");
    enet_address_set_host_ip(&address, options.enet_join.substr(0, colon).c_str());
    address.port = static_cast<enet_uint16>(std::atoi(options.enet_join.c_str() + colon + 1));
  }
  ENetHost* self = enet_host_create(hosting ? &address : nullptr, 1, 2, 0, 0);
  if (!self) return fail("cannot make an ENet host");
  ENetPeer* peer = hosting ? nullptr : enet_host_connect(self, &address, 2, 0);
  std::optional<double> connect_ms, first_ms;
  std::vector<double> round_trips;
  int sent = 0;
  bool done = false;
  auto next_ping = Clock::now();
  Clock::time_point pings_done{};
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  };
  while (!done && ms_since(start) < options.limit * 1000) {
    ENetEvent event;
    while (enet_host_service(self, &event, 1) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        peer = event.peer;
        connect_ms = ms_since(start);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        done = true;
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        std::vector<uint8_t> bytes(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        if (bytes.size() == 13 && bytes[0] == 'p') {
          bytes[0] = 'q';
          enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED));
        } else if (bytes.size() == 13 && bytes[0] == 'q') {
          int64_t stamp = 0;
          std::memcpy(&stamp, &bytes[5], 8);
          round_trips.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
          if (!first_ms) first_ms = ms_since(start);
        }
      }
    }
    if (!hosting && connect_ms) {
      if (sent < options.pings && Clock::now() >= next_ping) {
        const auto bytes = ping('p', static_cast<uint32_t>(sent), now_ns());
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED));
        if (++sent == options.pings) pings_done = Clock::now();
        next_ping += std::chrono::milliseconds(20);
      }
      if (sent == options.pings && Clock::now() - pings_done > std::chrono::milliseconds(500)) {
        enet_peer_disconnect(peer, 0);
        done = true;
      }
    }
  }
  enet_host_flush(self);
  enet_host_destroy(self);
  enet_deinitialize();
  if (!connect_ms) return fail("no ENet connection within the limit");
  std::printf("connect_ms=%.0f\n", *connect_ms);
  if (!hosting) {
    std::sort(round_trips.begin(), round_trips.end());
    if (!round_trips.empty()) std::printf("rtt_ms=%.3f\n", round_trips[round_trips.size() / 2]);
    if (first_ms) std::printf("first_ms=%.0f\n", *first_ms);
    std::printf("pings=%zu/%d\n", round_trips.size(), sent);
  }
  std::fflush(stdout);
  return 0;
}

int run(const Options& options) {
  const auto start = Clock::now();
  const int out = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return fail("cannot write " + options.out);
  int result = 1;
  try {
    result = converse(options, start, out);
  } catch (const std::exception& error) {
    result = fail(std::string("the link did not start: ") + error.what());
  }
  ::close(out);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool role = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (name == "--offer" || name == "--answer") {
      options.offerer = name == "--offer";
      role = true;
    } else if (name == "--relay-only") {
      options.relay_only = true;
    } else if (name == "--out" || name == "--in" || name == "--ice" || name == "--pings" || name == "--limit" ||
               name == "--enet-host" || name == "--enet-join") {
      const auto text = value();
      if (!text) return usage((name + " needs a value").c_str());
      if (name == "--enet-host") options.enet_port = std::atoi(text->c_str());
      if (name == "--enet-join") options.enet_join = *text;
      role = role || name == "--enet-host" || name == "--enet-join";
      if (name == "--out") options.out = *text;
      if (name == "--in") options.in = *text;
      if (name == "--ice") options.ice.push_back(*text);
      if (name == "--pings") options.pings = std::max(1, std::atoi(text->c_str()));
      if (name == "--limit") options.limit = std::atof(text->c_str());
    } else {
      return usage(("unknown argument " + name).c_str());
    }
  }
  const bool enet = options.enet_port != 0 || !options.enet_join.empty();
  if (!role || (!enet && (options.out.empty() || options.in.empty()))) {
    return usage("--offer or --answer, --out and --in; or --enet-host or --enet-join");
  }
  if (enet) return enet_converse(options);

  const int result = run(options);
  // The library's threads end before the process does.
  varko::net::webrtc_shut_down(10);
  return result;
}
