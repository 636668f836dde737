/*
 * Broadcasts a host's announcement over UDP and collects the announcements of others into a list
 * of games. LobbyAnnouncer picks its broadcast addresses and opens a socket once, then sends the
 * encoded bytes to each address on every announce(). find_lobby_games() receives datagrams until
 * its time is up, passes them through decode_announcement() and files the results by sender
 * address and port. The encoder and decoder must agree byte for byte, so a change to one needs the
 * same change in the other and a new kLobbyVersion.
 */
#include "backends/net/lobby.h"

#include <enet/enet.h>

#if __has_include(<ifaddrs.h>)
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#define VARKO_HAVE_IFADDRS 1
#endif

#include <algorithm>
#include <chrono>

#include "backends/net/net_message.h"
#include "backends/net/online_session.h"

namespace varko::net {

namespace {

// "V2LB": not an ENet packet, not anyone else's.
constexpr uint8_t kMagic[4] = {'V', '2', 'L', 'B'};

// Writes one length byte and then the text, cut to `most` bytes; `most` must stay below 256 for
// the length to fit.
void put_text(std::vector<uint8_t>& out, const std::string& text, std::size_t most) {
  const std::size_t n = std::min(text.size(), most);
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// The comparison is on unsigned bytes, because a plain char above 0x7F may be negative.
bool printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ENet is initialised once for each user, as the session does.
struct EnetUser {
  EnetUser() { enet_initialize(); }
  ~EnetUser() { enet_deinitialize(); }
};

}  // namespace

std::vector<uint8_t> encode_announcement(const Announcement& a) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kLobbyVersion);
  // Numbers go low byte first, whatever the machine's own order: port 27740 (0x6C5C) is sent as 5C
  // 6C.
  out.push_back(static_cast<uint8_t>(a.protocol & 0xFF));
  out.push_back(static_cast<uint8_t>(a.protocol >> 8));
  put_text(out, a.version, kMaxVersionText);
  put_text(out, a.name, kMaxLobbyName);
  out.push_back(static_cast<uint8_t>(a.port & 0xFF));
  out.push_back(static_cast<uint8_t>(a.port >> 8));
  out.push_back(static_cast<uint8_t>(a.mode));
  out.push_back(a.pilot_seats);
  out.push_back(a.spectator_seats);
  return out;
}

// Reads the fields in the order encode_announcement() wrote them, with `at` as the position of the
// next unread byte. Nothing is returned unless the whole message fits the format.
std::optional<Announcement> decode_announcement(const uint8_t* data, std::size_t size) {
  // The magic, the lobby version and the protocol take 7 bytes, so the reads up to the first text
  // need no further check.
  if (!data || size < 4 + 1 + 2 || size > kMaxAnnouncementBytes || !std::equal(kMagic, kMagic + 4, data))
    return std::nullopt;
  std::size_t at = 4;
  if (data[at++] != kLobbyVersion) return std::nullopt;
  Announcement a;
  a.protocol = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  at += 2;
  const auto text = [&](std::size_t most, std::string& into) {
    if (at >= size) return false;
    const std::size_t n = data[at++];
    // Comparing with the bytes left, rather than adding n to `at`, keeps the read inside the
    // datagram: a length of 20 with 10 bytes left is refused.
    if (n > most || size - at < n) return false;
    into.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return printable(into);
  };
  if (!text(kMaxVersionText, a.version) || !text(kMaxLobbyName, a.name)) return std::nullopt;
  // Port (2), mode (1) and the two seat counts (1 each) must be exactly what remains; trailing
  // bytes are refused as well.
  if (size - at != 5) return std::nullopt;
  a.port = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  const uint8_t mode = data[at + 2];
  // The mode is checked as a number before the cast, so that a.mode can only hold a named value.
  if (mode > static_cast<uint8_t>(LobbyMode::kPlaying) || a.port == 0 || data[at + 3] > 1) return std::nullopt;
  a.mode = static_cast<LobbyMode>(mode);
  a.pilot_seats = data[at + 3];
  a.spectator_seats = data[at + 4];
  return a;
}

LobbyAnnouncer::LobbyAnnouncer(const std::string& address, uint16_t lobby_port) : lobby_port_(lobby_port) {
#ifdef VARKO_HAVE_IFADDRS
  in_addr only{};
  // An address that is not dotted IPv4 leaves targets_ empty and socket_ at -1, which makes
  // announce() do nothing.
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &only) != 1) return;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
        !(i->ifa_flags & IFF_BROADCAST) || (i->ifa_flags & IFF_LOOPBACK) || !i->ifa_broadaddr)
      continue;
    const auto* own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!address.empty() && own->sin_addr.s_addr != only.s_addr) continue;
    const uint32_t target = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
    // Two addresses of this machine on one network share a broadcast address; without this check
    // each announcement would go there twice.
    if (std::find(targets_.begin(), targets_.end(), target) == targets_.end()) targets_.push_back(target);
  }
  freeifaddrs(list);
#else
  // Without a list of networks: the broadcast of the one the system picks,
  // unless the host listens on one address alone.
  if (address.empty()) targets_.push_back(ENET_HOST_BROADCAST);
#endif
  if (targets_.empty()) return;
  // This start of ENet is paired with the destructor's stop, but only once socket_ is set; the
  // failure path below therefore stops ENet itself.
  enet_initialize();
  const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (s == ENET_SOCKET_NULL) {
    targets_.clear();
    enet_deinitialize();
    return;
  }
  enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
  enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
  socket_ = static_cast<intptr_t>(s);
}

LobbyAnnouncer::~LobbyAnnouncer() {
  if (socket_ != -1) {
    enet_socket_destroy(static_cast<ENetSocket>(socket_));
    enet_deinitialize();
  }
}

void LobbyAnnouncer::announce(const Announcement& announcement) {
  if (socket_ == -1) return;
  const std::vector<uint8_t> bytes = encode_announcement(announcement);
  ENetBuffer buffer;
  buffer.data = const_cast<uint8_t*>(bytes.data());
  buffer.dataLength = bytes.size();
  for (const uint32_t target : targets_) {
    ENetAddress to{};
    // ENet takes the host in network order, as targets_ holds it, but the port in the machine's
    // own order.
    to.host = target;
    to.port = lobby_port_;
    // The result is not looked at: a lost announcement is made up for by the next one.
    enet_socket_send(static_cast<ENetSocket>(socket_), &to, &buffer, 1);
  }
}

// `games` is not cleared first: entries already in it are updated and count towards the limit.
bool find_lobby_games(double seconds, std::vector<LobbyGame>& games, std::string& problem, uint16_t lobby_port) {
  // Stops ENet on every return; the socket is destroyed before each of them, while ENet is still
  // running.
  EnetUser enet;
  const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (s == ENET_SOCKET_NULL) {
    problem = "cannot open a network socket";
    return false;
  }
  // Others on this machine may listen too.
  enet_socket_set_option(s, ENET_SOCKOPT_REUSEADDR, 1);
  enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
  enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
  ENetAddress here{};
  here.host = ENET_HOST_ANY;
  here.port = lobby_port;
  if (enet_socket_bind(s, &here) != 0) {
    enet_socket_destroy(s);
    problem = "cannot listen for games on port " + std::to_string(lobby_port);
    return false;
  }
  constexpr std::size_t kMostGames = 64;
  // A flood of datagrams cannot keep it listening longer or busier.
  int budget = 100'000;
  const double until = seconds_now() + seconds;
  // The spare byte lets a datagram of 129 bytes arrive whole and be refused for its size, rather
  // than be cut to an acceptable 128.
  uint8_t bytes[kMaxAnnouncementBytes + 1];
  while (budget > 0) {
    const double left = until - seconds_now();
    if (left <= 0) break;
    enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
    // The added millisecond keeps the last stretch from becoming a zero wait: 0.4 ms left would
    // otherwise be cut to 0 and the loop would spin.
    if (enet_socket_wait(s, &wait, static_cast<enet_uint32>(left * 1000) + 1) != 0) break;
    if (!(wait & ENET_SOCKET_WAIT_RECEIVE)) continue;
    // One wake-up may stand for several datagrams, so the socket is read until it has no more to
    // give.
    for (; budget > 0; --budget) {
      ENetAddress from{};
      ENetBuffer buffer{};
      buffer.data = bytes;
      buffer.dataLength = sizeof bytes;
      const int n = enet_socket_receive(s, &from, &buffer, 1);
      if (n <= 0) break;
      const auto announcement = decode_announcement(bytes, static_cast<std::size_t>(n));
      if (!announcement) continue;
      char text[64] = {};
      if (enet_address_get_host_ip(&from, text, sizeof text) != 0) continue;
      const auto same = std::find_if(games.begin(), games.end(), [&](const LobbyGame& g) {
        return g.address == text && g.announcement.port == announcement->port;
      });
      // A known game is refreshed even when the list is full; only new ones are turned away.
      if (same != games.end()) {
        same->announcement = *announcement;
      } else if (games.size() < kMostGames) {
        games.push_back({text, *announcement});
      }
    }
  }
  enet_socket_destroy(s);
  return true;
}

std::string lobby_line(const LobbyGame& game) {
  const Announcement& a = game.announcement;
  std::string line = (a.name.empty() ? std::string("?") : a.name) + "  " + game.address + ":" + std::to_string(a.port);
  // The wording follows the free pilot seat, not a.mode.
  line += a.pilot_seats > 0 ? "  waiting for a pilot" : "  playing";
  line += ", " + std::to_string(a.spectator_seats) + " spectator place" + (a.spectator_seats == 1 ? "" : "s");
  // A different protocol is named ahead of a different version, so a game that differs in both
  // shows only the protocol note.
  if (a.protocol != kProtocolVersion) {
    line += "  (another online protocol)";
  } else if (a.version != program_version()) {
    line += "  (VARKO II " + a.version + ")";
  }
  return line;
}

std::string lobby_name() {
  std::string name;
#ifdef VARKO_HAVE_IFADDRS
  char text[256] = {};
  // The last byte stays zero, since a host name cut to fit may come without its terminator.
  if (gethostname(text, sizeof text - 1) == 0) name = text;
#endif
  name = name.substr(0, kMaxLobbyName);
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) c = '?';
  }
  return name.empty() ? "VARKO II" : name;
}

}  // namespace varko::net
