#pragma once
// What the parts of OnlineSession share, and nothing outside them: its pace
// and windows, the state it keeps of each peer and of its transport, and the
// small helpers of its lines and tokens. The session's routines are kept by
// concern: the connection and what comes in (online_session.cpp), the seat
// and the handshake (online_session_seat.cpp), the keys both ways
// (online_session_keys.cpp), the spectators' feed
// (online_session_watchers.cpp) and how a side keeps pace with the other
// (online_session_pacing.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "backends/net/lobby.h"
#include "backends/net/online_game.h"
#include "backends/net/online_session.h"
#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko::net {

namespace session_parts {

// What the host keeps of everything said so far, for those who join late.
inline constexpr std::size_t kMaxLogKeys = std::size_t{1} << 20;
// Beyond the opponent and the spectators, room for connections that have
// not said hello yet; the oldest of them goes whenever fewer than
// kFreeSlots are left, so that a real opponent always finds one.
inline constexpr std::size_t kSpareSlots = 48;
inline constexpr std::size_t kFreeSlots = 4;
// Reliably and in order go the handshake, hashes, goodbyes and the
// spectators' feed; the pilots' words, which repeat, on the keys channel.
// Sending: keys at once, a confirmation at most this often while the clock
// is free to run, and something at least this often so that silence means
// a lost peer.
inline constexpr double kConfirmInterval = 0.020;
// While a side waits, or has keys the other has not acknowledged, its word
// again this often, in case the last one was lost.
inline constexpr double kResendInterval = 0.025;
inline constexpr double kKeepAlive = 0.25;
inline constexpr double kServiceInterval = 0.002;
// Spectators are fed at most this often, each with what its link takes:
// a host running flat out sends them a few messages a poll, not thousands.
inline constexpr double kFeedInterval = 0.020;
// Bytes on their way to one spectator: some 64 full messages.
inline constexpr std::size_t kWatcherWindow = 64 * kMaxMessageBytes;
// An opponent that joins late is handed the host's keys so far in order
// and reliably, this many bytes on their way at a time (some 64 full
// messages; ENet's own window holds some 70 a round trip), not a word's
// worth a round trip.
inline constexpr std::size_t kHistoryWindow = 64 * kMaxMessageBytes;
// A host tells the local network about its game this often.
inline constexpr double kAnnounceInterval = 1.0;
// A side that has no welcome yet says hello again this often.
inline constexpr double kHelloInterval = 0.25;
// A pilot knocking to get back in makes a new connection this often.
inline constexpr double kKnockInterval = 1.0;
// A side gives up on getting in after this long without a connection.
inline constexpr double kConnectWait = 10.0;
// The goodbye carries the last confirmations, which the other side needs to
// reach its own end: on a lossy link they may take a few retransmissions, so
// wait for them nearly as long as the other side waits for us. The wait ends
// as soon as the link has sent every goodbye (ENet: seen it acknowledged).
inline constexpr double kByeWait = 4.0;
inline constexpr double kByeCopiesAfter = 1.0, kByeRepeat = 0.1;
// The host looks at the link's round trip for its delay at least this
// often (wall seconds), besides at each second of the game.
inline constexpr double kAdaptInterval = 1.0;
// Hashes kept for comparison, by virtual second.
inline constexpr std::size_t kMaxHashes = 64;

enum class PeerKind { kNew, kOpponent, kWatcher, kHost, kClosing };

// `role`: of the side that was refused.
inline std::string refusal_line(Refusal reason, Role role, const std::string& theirs, const std::string& mine) {
  switch (reason) {
    case Refusal::kProtocol: return "the other side speaks another online protocol; both need the same VARKO II";
    case Refusal::kVersion: return "the other side runs VARKO II " + theirs + "; this is " + mine;
    case Refusal::kData: return "the other side's data files differ from these; both need the same VARKO II";
    case Refusal::kFull:
      return role == Role::kOpponent ? "the game has its opponent already; --watch to see it"
                                     : "the game is full: it has all its spectators";
    case Refusal::kBusy: return "the host is busy letting another pilot in; try again in a moment";
    case Refusal::kStarted:
      return "the host has begun a battle of two pilots without one; join when it is back at the title";
    case Refusal::kHistory:
      return "the host has played too long to hand its game over to a new opponent; join when it starts anew";
    case Refusal::kNotHeld: return "the host no longer holds the game for this side; it has gone on without it";
  }
  return "refused";
}

// A pilot's proof that it is the one who left: never 0, which means none.
inline uint64_t new_rejoin_token() {
  std::random_device random;
  uint64_t token = 0;
  while (token == 0) token = (uint64_t{random()} << 32) ^ random();
  return token;
}

inline int whole_seconds(double seconds) { return static_cast<int>(std::ceil(std::max(0.0, seconds) - 1e-9)); }

}  // namespace session_parts

struct OnlineSession::PeerState {
  session_parts::PeerKind kind = session_parts::PeerKind::kNew;
  double joined = 0;  // wall seconds
  double heard = 0;
  uint64_t last_life = 0;
  // The peer's newest send stamp and the wall when it came, for the echo.
  int64_t stamp = kUnknown;
  double stamp_heard = 0;
  // Spectators: how many keys of each pilot they have been sent, and the
  // confirmation that went with them.
  int64_t sent[2] = {0, 0};
  int64_t sent_confirmed[2] = {-1, -1};
  double fed = -1e9;  // wall seconds of the last message
  bool bye = false;
  Welcome welcome;  // as it was sent
};

struct OnlineSession::Impl {
  std::unique_ptr<Transport> transport;
  bool opened = false;
  Link* game_peer = nullptr;  // the opponent (host) or the host (others)
  std::vector<Link*> watchers;
  // What this side keeps of each link it has heard connect (or made).
  std::unordered_map<Link*, PeerState> peers;
  // Host: both pilots' keys so far, for the spectators.
  std::vector<StampedKey> log[2];
  bool log_full = false;
  // Host: when each link was first seen without a hello.
  std::unordered_map<Link*, double> slot_seen;
  std::unique_ptr<LobbyAnnouncer> announcer;
  double last_announce = -1e9;
  double connect_start = 0;
  double last_hello = -1e9;
  // Told the host is busy: when to knock again.
  double knock_again = -1e9;
  // When the connection now being made was begun.
  double connect_start_peer = 0;
  bool ever_connected = false;
  uint64_t dropped_silent = 0;
};

namespace session_parts {

// A fresh record of a link (any earlier one of it is gone).
inline OnlineSession::PeerState& new_peer_state(OnlineSession::Impl& impl, Link* link, PeerKind kind, double joined,
                                                double heard) {
  OnlineSession::PeerState& state = impl.peers[link] = OnlineSession::PeerState{};
  state.kind = kind;
  state.joined = joined;
  state.heard = heard;
  return state;
}

}  // namespace session_parts

}  // namespace varko::net
