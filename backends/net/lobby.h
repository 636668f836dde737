#pragma once
// The lobby on the local network: a host says now and then, by UDP
// broadcast on its own networks, that its game is there (a small versioned
// message), and `--list` or a `--join` without an address listens for a
// moment to find the games. The address of a game is the one its
// announcement came from, never one it names; its text is shown as printed
// characters only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varko::net {

constexpr uint16_t kLobbyPort = 27741;
// Raised whenever the announcement changes shape or meaning.
constexpr uint8_t kLobbyVersion = 1;
constexpr std::size_t kMaxLobbyName = 32;
constexpr std::size_t kMaxAnnouncementBytes = 128;

enum class LobbyMode : uint8_t { kWaiting = 0, kPlaying = 1 };

struct Announcement {
  uint16_t protocol = 0;  // the online protocol the host speaks
  std::string version;    // the host's program
  std::string name;       // the host machine's name
  uint16_t port = 0;      // where to join
  LobbyMode mode = LobbyMode::kWaiting;
  uint8_t pilot_seats = 0;      // 1 while the opponent's seat is free
  uint8_t spectator_seats = 0;  // places left for spectators
};

std::vector<uint8_t> encode_announcement(const Announcement& announcement);
// The announcement in the bytes, or nothing for anything else.
std::optional<Announcement> decode_announcement(const uint8_t* data, std::size_t size);

// Sends a host's announcements: on every network of this machine that has
// a broadcast address, or only on the one of `address` when the host
// listens there alone (none at all for the loopback).
class LobbyAnnouncer {
 public:
  explicit LobbyAnnouncer(const std::string& address, uint16_t lobby_port = kLobbyPort);
  ~LobbyAnnouncer();
  LobbyAnnouncer(const LobbyAnnouncer&) = delete;
  LobbyAnnouncer& operator=(const LobbyAnnouncer&) = delete;
  // Where it broadcasts; empty when nowhere.
  const std::vector<uint32_t>& targets() const { return targets_; }
  void announce(const Announcement& announcement);

 private:
  intptr_t socket_ = -1;
  uint16_t lobby_port_;
  std::vector<uint32_t> targets_;  // broadcast addresses, in network order
};

struct LobbyGame {
  std::string address;  // the sender's, as text
  Announcement announcement;
};

// Listens for `seconds` of the wall; each game heard once (by address and
// port), the latest word of it kept, at most 64. False with the reason when
// it cannot listen.
bool find_lobby_games(double seconds, std::vector<LobbyGame>& games, std::string& problem,
                      uint16_t lobby_port = kLobbyPort);

// One line for a listing: "NAME  ADDRESS:PORT  waiting for a pilot, 16 spectator places".
std::string lobby_line(const LobbyGame& game);

// This machine's name for its announcements: printable, at most
// kMaxLobbyName bytes.
std::string lobby_name();

}  // namespace varko::net
