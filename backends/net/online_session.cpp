#include "backends/net/online_session.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <utility>

#include "backends/net/lobby.h"
#include "backends/net/online_game.h"
#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko::net {

namespace {

// What the host keeps of everything said so far, for those who join late.
constexpr std::size_t kMaxLogKeys = std::size_t{1} << 20;
// Beyond the opponent and the spectators, room for connections that have
// not said hello yet; the oldest of them goes whenever fewer than
// kFreeSlots are left, so that a real opponent always finds one.
constexpr std::size_t kSpareSlots = 48;
constexpr std::size_t kFreeSlots = 4;
// Channels: 0 carries what must arrive in order (handshake, hashes,
// goodbyes, the spectators' feed), 1 the pilots' words, which repeat.
constexpr enet_uint8 kOrdered = 0, kWords = 1;
// Sending: keys at once, a confirmation at most this often while the clock
// is free to run, and something at least this often so that silence means
// a lost peer.
constexpr double kConfirmInterval = 0.020;
// While a side waits, or has keys the other has not acknowledged, its word
// again this often, in case the last one was lost.
constexpr double kResendInterval = 0.025;
constexpr double kKeepAlive = 0.25;
constexpr double kServiceInterval = 0.002;
// Spectators are fed at most this often, each with what its link takes:
// a host running flat out sends them a few messages a poll, not thousands.
constexpr double kFeedInterval = 0.020;
constexpr std::size_t kWatcherWindow = 64;  // messages on their way to one spectator
// An opponent that joins late is handed the host's keys so far in order
// and reliably, this many messages on their way at a time (ENet's own
// window holds some 70 full ones a round trip), not a word's worth a
// round trip.
constexpr std::size_t kHistoryWindow = 64;
// A host tells the local network about its game this often.
constexpr double kAnnounceInterval = 1.0;
// A side that has no welcome yet says hello again this often.
constexpr double kHelloInterval = 0.25;
// A pilot knocking to get back in makes a new connection this often.
constexpr double kKnockInterval = 1.0;
// A side gives up on getting in after this long without a connection.
constexpr double kConnectWait = 10.0;
// The goodbye carries the last confirmations, which the other side needs to
// reach its own end: on a lossy link they may take a few retransmissions, so
// wait for them nearly as long as the other side waits for us. The wait ends
// as soon as ENet has seen every goodbye acknowledged.
constexpr double kByeWait = 4.0;
constexpr double kByeCopiesAfter = 1.0, kByeRepeat = 0.1;
// The host looks at the link's round trip for its delay at least this
// often (wall seconds), besides at each second of the game.
constexpr double kAdaptInterval = 1.0;
// Hashes kept for comparison, by virtual second.
constexpr std::size_t kMaxHashes = 64;

enum class PeerKind { kNew, kOpponent, kWatcher, kHost, kClosing };

int enet_users = 0;

// `role`: of the side that was refused.
std::string refusal_line(Refusal reason, Role role, const std::string& theirs, const std::string& mine) {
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
uint64_t new_rejoin_token() {
  std::random_device random;
  uint64_t token = 0;
  while (token == 0) token = (uint64_t{random()} << 32) ^ random();
  return token;
}

int whole_seconds(double seconds) { return static_cast<int>(std::ceil(std::max(0.0, seconds) - 1e-9)); }

std::size_t in_flight(ENetPeer* peer) {
  return enet_list_size(&peer->outgoingCommands) + enet_list_size(&peer->sentReliableCommands);
}

}  // namespace

struct OnlineSession::PeerState {
  PeerKind kind = PeerKind::kNew;
  double joined = 0;  // wall seconds
  double heard = 0;
  enet_uint32 last_receive = 0;
  // Spectators: how many keys of each pilot they have been sent, and the
  // confirmation that went with them.
  int64_t sent[2] = {0, 0};
  int64_t sent_confirmed[2] = {-1, -1};
  double fed = -1e9;  // wall seconds of the last message
  bool bye = false;
  Welcome welcome;  // as it was sent
};

namespace {

OnlineSession::PeerState* new_peer_state(PeerKind kind, double joined, double heard) {
  auto* state = new OnlineSession::PeerState;
  state->kind = kind;
  state->joined = joined;
  state->heard = heard;
  return state;
}

}  // namespace

struct OnlineSession::Impl {
  ENetHost* host = nullptr;
  ENetPeer* game_peer = nullptr;  // the opponent (host) or the host (others)
  std::vector<ENetPeer*> watchers;
  // Host: both pilots' keys so far, for the spectators.
  std::vector<StampedKey> log[2];
  bool log_full = false;
  // Host: when each slot was first seen taken without a hello.
  std::vector<double> slot_seen;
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

namespace {

// ENet gives up on a silent peer on its own terms; ours (config.peer_timeout)
// decides, so ENet's is set well beyond it. Its throttle would drop the
// pilots' unreliable words on a lossy link, where they matter most: off.
void keep_enet_patient(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, 60000, 120000);
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

}  // namespace

OnlineSession::OnlineSession(SessionConfig config)
    : config_(std::move(config)),
      impl_(std::make_unique<Impl>()),
      lockstep_(config_.role == SessionRole::kOpponent ? Origin::kOpponent : Origin::kHost, kMinDelay) {
  lockstep_.set_pace(config_.pace);
  if (!config_.wall_clock) {
    const auto start = std::chrono::steady_clock::now();
    config_.wall_clock = [start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  if (enet_users++ == 0) enet_initialize();
}

OnlineSession::~OnlineSession() {
  if (impl_->host) {
    for (std::size_t k = 0; k < impl_->host->peerCount; ++k) {
      ENetPeer& peer = impl_->host->peers[k];
      delete static_cast<PeerState*>(peer.data);
      peer.data = nullptr;
      if (peer.state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(&peer);
    }
    enet_host_destroy(impl_->host);
  }
  if (--enet_users == 0) enet_deinitialize();
}

double OnlineSession::wall() const { return config_.wall_clock(); }

bool OnlineSession::open(std::string& problem) {
  ENetAddress address{};
  address.port = config_.port;
  if (config_.role == SessionRole::kHost) {
    address.host = ENET_HOST_ANY;
    if (!config_.address.empty() && enet_address_set_host_ip(&address, config_.address.c_str()) != 0) {
      problem = "cannot host on " + quoted_text(config_.address);
      return false;
    }
    impl_->host = enet_host_create(&address, 1 + static_cast<std::size_t>(config_.max_watchers) + kSpareSlots, 2, 0, 0);
    if (!impl_->host) {
      problem = "cannot listen on port " + std::to_string(config_.port) + " (is it in use?)";
      return false;
    }
    impl_->slot_seen.assign(impl_->host->peerCount, -1);
    if (config_.announce) impl_->announcer = std::make_unique<LobbyAnnouncer>(config_.address);
  } else {
    if (enet_address_set_host(&address, config_.address.c_str()) != 0) {
      problem = "cannot find the host " + quoted_text(config_.address);
      return false;
    }
    impl_->host = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!impl_->host) {
      problem = "cannot open a network socket";
      return false;
    }
    impl_->game_peer = enet_host_connect(impl_->host, &address, 2, 0);
    if (!impl_->game_peer) {
      problem = "cannot connect to " + shown_text(config_.address);
      return false;
    }
    // Our own deadline decides how long connecting may take.
    enet_peer_timeout(impl_->game_peer, 0, 60000, 120000);
    impl_->game_peer->data = new_peer_state(PeerKind::kHost, wall(), wall());
    impl_->connect_start = wall();
  }
  // Nothing longer than a message, and not much of it waiting per peer.
  impl_->host->maximumPacketSize = kMaxMessageBytes;
  impl_->host->maximumWaitingData = 64 * 1024;
  last_heard_ = wall();
  return true;
}

bool OnlineSession::announced() const { return impl_->announcer && !impl_->announcer->targets().empty(); }

uint16_t OnlineSession::port() const {
  ENetAddress address{};
  if (impl_->host && enet_socket_get_address(impl_->host->socket, &address) == 0) return address.port;
  return config_.port;
}

void OnlineSession::send_to(ENetPeer* peer, const Message& message, bool reliable) {
  const std::vector<uint8_t> bytes = encode_message(message);
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(),
                                          reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
  if (packet && enet_peer_send(peer, reliable ? kOrdered : kWords, packet) != 0) enet_packet_destroy(packet);
}

void OnlineSession::end(Ending ending, std::string message) {
  if (ending_ != Ending::kNone) return;
  ending_ = ending;
  message_ = std::move(message);
}

void OnlineSession::service(int wait_ms) {
  ENetEvent event;
  int budget = 256;  // a flood of packets cannot hold the game up for ever
  while (budget-- > 0 && enet_host_service(impl_->host, &event, static_cast<enet_uint32>(wait_ms)) > 0) {
    wait_ms = 0;
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: on_connect(event.peer); break;
      case ENET_EVENT_TYPE_RECEIVE:
        on_packet(event.peer, event.packet->data, event.packet->dataLength);
        enet_packet_destroy(event.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT: on_disconnect(event.peer); break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
  look_after_peers();
  if (impl_->announcer && wall() - impl_->last_announce >= kAnnounceInterval) {
    Announcement a;
    a.protocol = kProtocolVersion;
    a.version = config_.version;
    a.name = lobby_name();
    a.port = port();
    a.mode = arrived_ ? LobbyMode::kPlaying : LobbyMode::kWaiting;
    a.pilot_seats = impl_->game_peer || impl_->log_full ? 0 : 1;
    a.spectator_seats = static_cast<uint8_t>(std::clamp<std::size_t>(
        impl_->log_full ? 0 : static_cast<std::size_t>(config_.max_watchers) - impl_->watchers.size(), 0, 255));
    impl_->announcer->announce(a);
    impl_->last_announce = wall();
  }
  if (config_.role == SessionRole::kHost && wall() - last_feed_ >= kFeedInterval) {
    feed_history();
    feed_watchers();
    last_feed_ = wall();
  }
  last_service_ = wall();
}

void OnlineSession::look_after_peers() {
  const double now = wall();
  ENetHost* host = impl_->host;
  std::size_t free_slots = 0;
  // Connections yet to say hello: still connecting first, oldest first.
  std::vector<std::tuple<bool, double, ENetPeer*>> waiting;
  for (std::size_t k = 0; k < host->peerCount; ++k) {
    ENetPeer* peer = &host->peers[k];
    auto* state = static_cast<PeerState*>(peer->data);
    // Any sign of life counts, acknowledgements and ENet's own pings too: on
    // a lossy link the next message in order may be long in coming while the
    // peer is well.
    if (state && peer->lastReceiveTime != state->last_receive) {
      state->last_receive = peer->lastReceiveTime;
      state->heard = now;
    }
    if (config_.role != SessionRole::kHost) continue;
    if (peer->state == ENET_PEER_STATE_DISCONNECTED) {
      impl_->slot_seen[k] = -1;
      ++free_slots;
      continue;
    }
    // A connection that has not said hello (still connecting, or silent),
    // or one refused that does not go.
    if (state && state->kind != PeerKind::kNew && state->kind != PeerKind::kClosing) continue;
    double& seen = impl_->slot_seen[k];
    if (seen < 0) seen = state ? state->joined : now;
    // One that has connected has its hello on the way, a round trip at
    // most behind; one still connecting may be on a slow link, or forged.
    const bool connected = state != nullptr;
    const double limit = config_.hello_timeout + (connected ? peer->roundTripTime / 1000.0 : config_.hello_timeout);
    if (now - seen > limit) {
      drop_peer(peer);
      ++impl_->dropped_silent;
      ++free_slots;
    } else {
      waiting.emplace_back(connected, seen, peer);
    }
  }
  if (config_.role == SessionRole::kHost) {
    if (free_slots < kFreeSlots) {
      std::sort(waiting.begin(), waiting.end());
      for (std::size_t k = 0; k < waiting.size() && k < kFreeSlots - free_slots; ++k) {
        drop_peer(std::get<2>(waiting[k]));
        ++impl_->dropped_silent;
      }
    }
    // A spectator that has gone quiet is gone: it holds no one up, but what
    // is queued for it would only grow.
    for (std::size_t k = 0; k < impl_->watchers.size();) {
      ENetPeer* watcher = impl_->watchers[k];
      const auto* state = static_cast<PeerState*>(watcher->data);
      if (state && now - state->heard > config_.peer_timeout) {
        std::fprintf(stderr, "varko: a spectator went silent; it is no longer fed\n");
        drop_peer(watcher);
      } else {
        ++k;
      }
    }
  }
  if (ENetPeer* peer = impl_->game_peer) {
    if (const auto* state = static_cast<PeerState*>(peer->data); state && state->heard > last_heard_)
      last_heard_ = state->heard;
    // Kept for the figures at the end, which may come after the peer has
    // gone; not ENet's guess before anything has crossed.
    if (playing() && !away_) last_round_trip_ = peer->roundTripTime / 1000.0;
  }
}

void OnlineSession::drop_peer(ENetPeer* peer) {
  auto& watchers = impl_->watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), peer), watchers.end());
  delete static_cast<PeerState*>(peer->data);
  peer->data = nullptr;
  if (peer == impl_->game_peer) impl_->game_peer = nullptr;
  // Told once, without waiting for an answer: the slot is free at once.
  enet_peer_disconnect_now(peer, 0);
  const auto slot = static_cast<std::size_t>(peer - impl_->host->peers);
  if (slot < impl_->slot_seen.size()) impl_->slot_seen[slot] = -1;
}

void OnlineSession::close_later(ENetPeer* peer) {
  if (auto* state = static_cast<PeerState*>(peer->data)) {
    state->kind = PeerKind::kClosing;
    state->joined = wall();
  }
  const auto slot = static_cast<std::size_t>(peer - impl_->host->peers);
  if (slot < impl_->slot_seen.size()) impl_->slot_seen[slot] = -1;
  enet_peer_disconnect_later(peer, 0);
}

void OnlineSession::on_connect(ENetPeer* peer) {
  keep_enet_patient(peer);
  if (config_.role == SessionRole::kHost) {
    delete static_cast<PeerState*>(peer->data);
    const auto slot = static_cast<std::size_t>(peer - impl_->host->peers);
    const double seen = slot < impl_->slot_seen.size() && impl_->slot_seen[slot] >= 0 ? impl_->slot_seen[slot] : wall();
    peer->data = new_peer_state(PeerKind::kNew, seen, wall());
    return;
  }
  impl_->ever_connected = true;
  say_hello();
  last_heard_ = wall();
}

void OnlineSession::say_hello() {
  Hello hello;
  hello.role = config_.role == SessionRole::kWatcher ? Role::kWatcher : Role::kOpponent;
  hello.version = config_.version;
  hello.data_hash = config_.data_hash;
  hello.rejoin = away_ ? my_token_ : config_.rejoin;
  hello.resume = away_ && my_token_ != 0;
  // The first goes in order; those after it go alone, for a link that
  // loses the first.
  send_to(impl_->game_peer, hello, impl_->last_hello < 0);
  impl_->last_hello = wall();
}

void OnlineSession::on_disconnect(ENetPeer* peer) {
  auto* state = static_cast<PeerState*>(peer->data);
  const PeerKind kind = state ? state->kind : PeerKind::kNew;
  delete state;
  peer->data = nullptr;
  auto& watchers = impl_->watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), peer), watchers.end());
  if (peer != impl_->game_peer) return;
  impl_->game_peer = nullptr;
  if (config_.role == SessionRole::kHost && kind == PeerKind::kOpponent && !arrived_) {
    // It never began: the seat is free again.
    std::fprintf(stderr, "varko: the opponent left before the game began; waiting for another\n");
    seat_freed();
    return;
  }
  if (kind != PeerKind::kOpponent && kind != PeerKind::kHost) return;
  if (config_.role == SessionRole::kHost) {
    // Its keys so far stand; the game learns that it is gone where it
    // would wait for more (pass).
    if (!peer_left_) {
      bye_reason_ = ByeReason::kBroken;
      gone_why_ = "the opponent's connection closed";
    }
    peer_left_ = true;
    return;
  }
  // A pilot knocking to get back in knocks on; one not let in yet knocks
  // again in a moment, never in a tight loop with a host that keeps
  // dropping half-made connections.
  if (!welcomed_) impl_->knock_again = std::max(impl_->knock_again, wall() + kHelloInterval);
  if (away_) return;
  if (!peer_left_ && may_go_away()) {
    go_away("the host closed the connection");
    return;
  }
  // Gone without a goodbye, or never let in.
  if (!peer_left_ && (welcomed_ || config_.role == SessionRole::kHost)) end(Ending::kLost, "connection lost");
  if (welcomed_ || config_.role == SessionRole::kHost) peer_left_ = true;
}

void OnlineSession::on_packet(ENetPeer* peer, const uint8_t* data, std::size_t size) {
  auto* state = static_cast<PeerState*>(peer->data);
  const std::optional<Message> message = decode_message(data, size);
  if (!message || !state) {
    ++malformed_;
    // Our own opponent never sends what we cannot read: one that does is
    // not the program it claimed to be, and gives the seat back at once
    // rather than hold the game up.
    if (config_.role == SessionRole::kHost && state && peer == impl_->game_peer) {
      if (arrived_) {
        opponent_gone("the opponent sent what is no message of the game");
      } else {
        unseat_opponent("the opponent sent what is no message of the game");
      }
    }
    return;
  }
  // A peer sent away says its last; nothing of it counts any more.
  if (state->kind == PeerKind::kClosing) return;
  if (peer == impl_->game_peer) last_heard_ = wall();
  if (const auto* hello = std::get_if<Hello>(&*message)) {
    if (config_.role != SessionRole::kHost) {
      ++malformed_;
    } else if (state->kind == PeerKind::kNew) {
      handle_hello(peer, *hello);
    } else if (state->kind == PeerKind::kOpponent || state->kind == PeerKind::kWatcher) {
      // Our welcome was lost on the way: once more, alone, as it was.
      send_to(peer, state->welcome, false);
    }
    return;
  }
  if (const auto* bye = std::get_if<Bye>(&*message)) {
    if (peer == impl_->game_peer) {
      peer_left_ = true;
      bye_reason_ = bye->reason;
    }
    return;
  }
  // Everything else only from the one who plays against us; a spectator
  // has nothing to say that the game would listen to.
  if (peer != impl_->game_peer) {
    ++malformed_;
    return;
  }
  if (const auto* welcome = std::get_if<Welcome>(&*message)) {
    if (config_.role == SessionRole::kHost) {
      ++malformed_;
    } else if (!welcomed_) {
      welcome_ = *welcome;
      welcomed_ = true;
      my_token_ = welcome->rejoin;
      welcomed_at_ = wall();
      if (config_.role == SessionRole::kOpponent) lockstep_.confirm_at_least(welcome->start);
    } else if (away_) {
      came_back();
    }
  } else if (const auto* refuse = std::get_if<Refuse>(&*message)) {
    if (away_) {
      end(Ending::kLost,
          "connection lost, and " + refusal_line(refuse->reason, my_role(), refuse->version, config_.version));
      return;
    }
    if (config_.role == SessionRole::kHost || welcomed_) {
      ++malformed_;
      return;
    }
    if (refuse->reason == Refusal::kBusy && config_.role == SessionRole::kOpponent) {
      // Another pilot is being let in, and may never come: the host closes
      // this connection, and this side knocks again within its time.
      told_busy_ = true;
      impl_->knock_again = wall() + kHelloInterval;
      return;
    }
    end(Ending::kRefused, refusal_line(refuse->reason, my_role(), refuse->version, config_.version));
  } else if (const auto* input = std::get_if<Input>(&*message)) {
    handle_input(peer, *input);
  } else if (const auto* hash = std::get_if<StateHash>(&*message)) {
    if (config_.role == SessionRole::kWatcher) {
      ++malformed_;
    } else {
      handle_hash(*hash);
    }
  } else if (const auto* hold = std::get_if<Hold>(&*message)) {
    if (config_.role != SessionRole::kWatcher) {
      ++malformed_;
    } else {
      watched_hold_ = hold->seconds;
      watched_hold_from_ = wall();
      if (hold->seconds > 0) {
        std::fprintf(stderr, "varko: pilot 2 lost: waiting %d s for them to come back\n", hold->seconds);
      } else {
        std::fprintf(stderr, "varko: the game goes on\n");
      }
      std::fflush(stderr);
    }
  }
}

void OnlineSession::handle_hello(ENetPeer* peer, const Hello& hello) {
  auto* state = static_cast<PeerState*>(peer->data);
  std::optional<Refusal> refusal;
  bool rejoining = false;
  if (hello.protocol != kProtocolVersion) {
    refusal = Refusal::kProtocol;
  } else if (hello.version != config_.version) {
    refusal = Refusal::kVersion;
  } else if (hello.data_hash != config_.data_hash) {
    refusal = Refusal::kData;
  } else if (hello.role == Role::kOpponent && hello.rejoin != 0 && hello.rejoin == opponent_token_ &&
             (holding_ || (arrived_ && impl_->game_peer))) {
    // The pilot who left, on a new connection: the token is the one of the
    // pilot seated last, so all it has is what this side has of it.
    if (hello.resume) {
      take_back(peer);
      return;
    } else {
      // Anew, it is handed the game so far as a late opponent is.
      rejoining = start_anew();
      if (impl_->log_full) refusal = Refusal::kHistory;
    }
  } else if (hello.role == Role::kOpponent && hello.resume) {
    refusal = Refusal::kNotHeld;
  } else if (hello.role == Role::kOpponent && impl_->game_peer) {
    refusal = arrived_ ? Refusal::kFull : Refusal::kBusy;
  } else if (hello.role == Role::kOpponent && !rejoining && seat_open_ && !seat_open_()) {
    refusal = Refusal::kStarted;
  } else if (hello.role == Role::kOpponent && impl_->log_full) {
    // What it would replay is no longer all kept.
    refusal = Refusal::kHistory;
  } else if (hello.role == Role::kWatcher &&
             (impl_->watchers.size() >= static_cast<std::size_t>(config_.max_watchers) || impl_->log_full)) {
    refusal = Refusal::kFull;
  }
  if (refusal) {
    // One that is told "busy" knocks again and again: once a second is
    // enough to say so.
    if (*refusal != Refusal::kBusy || wall() - last_busy_said_ >= 1.0) {
      std::fprintf(stderr, "varko: refused a %s: %s\n", hello.role == Role::kWatcher ? "spectator" : "player",
                   refusal_line(*refusal, hello.role, hello.version, config_.version).c_str());
      if (*refusal == Refusal::kBusy) last_busy_said_ = wall();
    }
    send_to(peer, Refuse{*refusal, config_.version, config_.data_hash});
    close_later(peer);
    enet_peer_disconnect_later(peer, 0);
    return;
  }
  // The opponent starts where this side's promises end: everything before
  // is the host's alone, and the opponent replays it.
  welcome_.start = std::max<int64_t>(0, lockstep_.confirmed());
  // The keys earlier opponents flew with follow, for an opponent's replay.
  welcome_.history = hello.role == Role::kOpponent ? static_cast<int64_t>(impl_->log[1].size()) : 0;
  welcome_.rejoin = hello.role == Role::kOpponent ? new_rejoin_token() : 0;
  state->welcome = welcome_;
  send_to(peer, welcome_);
  if (hello.role == Role::kOpponent) {
    state->kind = PeerKind::kOpponent;
    impl_->game_peer = peer;
    opponent_token_ = welcome_.rejoin;
    opponent_welcome_ = welcome_;
    last_heard_ = wall();
    seated_at_ = wall();
    return;
  }
  // A spectator is fed everything so far, then follows live; one that comes
  // while the game is held is told so too.
  state->kind = PeerKind::kWatcher;
  impl_->watchers.push_back(peer);
  if (holding_) send_to(peer, Hold{static_cast<uint16_t>(std::max(1, whole_seconds(hold_until_ - wall())))});
}

void OnlineSession::handle_input(ENetPeer* peer, const Input& input) {
  (void)peer;
  fresh_.clear();
  if (config_.role == SessionRole::kOpponent && input.origin == Origin::kOpponent) {
    // The keys of the opponents before this one, which the host's game
    // flew with: they are replayed here as they were there.
    const int64_t wanted = welcome_.history;
    if (input.first + static_cast<int64_t>(input.keys.size()) > wanted ||
        history_.take(input, fresh_) != Take::kTaken) {
      ++malformed_;
      return;
    }
    for (const StampedKey& key : fresh_) sink(Origin::kOpponent, key);
    return;
  }
  if (config_.role == SessionRole::kWatcher) {
    // Both pilots' keys, passed on by the host, each in its own order.
    host_pace_ = input.pace;
    const Take taken = watched_[static_cast<int>(input.origin)].take(input, fresh_);
    if (taken != Take::kTaken) ++malformed_;
    for (const StampedKey& key : fresh_) sink(input.origin, key);
    return;
  }
  // The opponent flies pilot 2 and nothing else.
  if (config_.role == SessionRole::kHost) {
    for (const StampedKey& key : input.keys) {
      if (!pilot_two_key(key.byte & 0x7F)) {
        ++malformed_;
        return;
      }
    }
  }
  const Take taken = lockstep_.take_input(input, fresh_);
  if (taken == Take::kBad) {
    ++malformed_;
    return;
  }
  if (config_.role == SessionRole::kHost && !arrived_ && impl_->game_peer) {
    arrived_ = true;
    if (holding_) end_hold("pilot 2 is back, anew: the game goes on");
    // Its keys are the opponent's from here on, as the first one's were.
    hold_settled_ = false;
    // A host that played alone chose its delay for no link at all: the
    // opponent's is chosen at once, not at the next second of the game,
    // which a lockstep too tight for the link would be long in reaching.
    adapt_delay();
  }
  // An opponent that joined a host already playing replays what it missed
  // and cannot press keys for that past: it promises none there, so that
  // the host need not wait while it catches up.
  constexpr int64_t kCatchingUp = 500'000'000;
  // (Not in a battle played ahead: there the host's word runs ahead of
  // this side by design, and keys act at once.)
  if (config_.role == SessionRole::kOpponent && !lockstep_.immediate() &&
      lockstep_.peer_confirmed() - last_now_ > kCatchingUp)
    lockstep_.confirm_at_least(lockstep_.peer_confirmed());
  for (const StampedKey& key : fresh_) take_key(input.origin, key);
}

void OnlineSession::set_key_sink(std::function<void(Origin, int64_t, uint8_t)> sink) {
  sink_ = std::move(sink);
  for (const auto& [origin, key] : early_keys_) sink_(origin, key.stamp, key.byte);
  early_keys_.clear();
}

void OnlineSession::sink(Origin origin, const StampedKey& key) {
  if (sink_) {
    sink_(origin, key.stamp, key.byte);
  } else {
    early_keys_.emplace_back(origin, key);
  }
}

void OnlineSession::take_key(Origin origin, const StampedKey& key) {
  sink(origin, key);
  if (config_.role != SessionRole::kHost || impl_->log_full) return;
  impl_->log[static_cast<int>(origin)].push_back(key);
  if (impl_->log[0].size() + impl_->log[1].size() >= kMaxLogKeys) {
    // Past this the spectators cannot be served: they are told the game is
    // over for them, and no more come in.
    impl_->log_full = true;
    for (ENetPeer* watcher : impl_->watchers) {
      send_to(watcher, Bye{});
      close_later(watcher);
    }
    impl_->watchers.clear();
  }
}

void OnlineSession::feed_history() {
  ENetPeer* peer = impl_->game_peer;
  auto* state = peer ? static_cast<PeerState*>(peer->data) : nullptr;
  if (!state || state->kind != PeerKind::kOpponent) return;
  const std::vector<StampedKey>& log = impl_->log[static_cast<int>(Origin::kOpponent)];
  const auto total = std::min(static_cast<std::size_t>(state->welcome.history), log.size());
  while (static_cast<std::size_t>(state->sent[1]) < total && in_flight(peer) < kWatcherWindow) {
    const auto from = static_cast<std::size_t>(state->sent[1]);
    const std::size_t n = std::min(kMaxKeysPerMessage, total - from);
    Input chunk;
    chunk.origin = Origin::kOpponent;
    chunk.first = state->sent[1];
    chunk.keys.assign(log.begin() + static_cast<std::ptrdiff_t>(from),
                      log.begin() + static_cast<std::ptrdiff_t>(from + n));
    chunk.delay = lockstep_.latest_delay();
    send_to(peer, chunk);
    state->sent[1] += static_cast<int64_t>(n);
  }
}

bool OnlineSession::feed_watchers() {
  bool all_fed = true;
  // With no opponent in the seat the host's own promise stands for it.
  const int64_t confirmed[2] = {lockstep_.confirmed(), peer_confirmed()};
  // A pilot's keys from its key numbered `first` on, with what it has
  // confirmed so far (`said`).
  const auto chunk_of = [this](int side, int64_t first, int64_t said) {
    Input chunk;
    chunk.origin = static_cast<Origin>(side);
    chunk.confirmed = said;
    chunk.first = first;
    chunk.delay = lockstep_.latest_delay();
    chunk.pace = config_.pace;
    return chunk;
  };
  for (ENetPeer* watcher : impl_->watchers) {
    auto* state = static_cast<PeerState*>(watcher->data);
    if (!state) continue;
    for (const int side : {0, 1}) {
      const std::vector<StampedKey>& log = impl_->log[side];
      for (;;) {
        const auto from = static_cast<std::size_t>(state->sent[side]);
        const std::size_t n = std::min(kMaxKeysPerMessage, log.size() - from);
        int64_t said = confirmed[side];
        if (from + n < log.size()) said = std::min(said, log[from + n].stamp - 1);
        if (n == 0 && said <= state->sent_confirmed[side]) break;
        if (said < 0 || in_flight(watcher) >= kWatcherWindow) {
          all_fed = false;
          break;
        }
        Input chunk = chunk_of(side, state->sent[side], said);
        chunk.keys.assign(log.begin() + static_cast<std::ptrdiff_t>(from),
                          log.begin() + static_cast<std::ptrdiff_t>(from + n));
        send_to(watcher, chunk);
        state->sent[side] += static_cast<int64_t>(n);
        state->sent_confirmed[side] = said;
        state->fed = wall();
      }
    }
    // While the game stands still (the host waits for an opponent that has
    // gone quiet) a spectator hears from it as often as a pilot does, or it
    // would take the host for lost as soon as the host its opponent.
    if (!state->bye && wall() - state->fed >= kKeepAlive && state->sent_confirmed[0] >= 0 &&
        in_flight(watcher) < kWatcherWindow) {
      send_to(watcher, chunk_of(0, state->sent[0], state->sent_confirmed[0]));
      state->fed = wall();
    }
  }
  return all_fed;
}

void OnlineSession::handle_hash(const StateHash& hash) {
  if (!peer_hashes_.empty() && hash.second <= peer_hashes_.back().second) {
    ++malformed_;
    return;
  }
  peer_hashes_.push_back(hash);
  if (peer_hashes_.size() > kMaxHashes) peer_hashes_.pop_front();
  check_hashes();
}

void OnlineSession::check_hashes() {
  while (!my_hashes_.empty() && !peer_hashes_.empty()) {
    const StateHash mine = my_hashes_.front(), theirs = peer_hashes_.front();
    if (mine.second < theirs.second) {
      my_hashes_.pop_front();
    } else if (theirs.second < mine.second) {
      peer_hashes_.pop_front();
    } else {
      my_hashes_.pop_front();
      peer_hashes_.pop_front();
      if (mine.hash != theirs.hash) {
        const std::string when = "the two games went apart at " + std::to_string(mine.second) + " s (desync)";
        if (config_.role == SessionRole::kHost) {
          opponent_gone(when + "; the opponent is sent away", true);
        } else {
          end(Ending::kDesync, when + "; this side stops, the host plays on without it");
        }
      }
    }
  }
}

void OnlineSession::unseat_opponent(const char* why) {
  if (ENetPeer* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  std::fprintf(stderr, "varko: %s; waiting for another opponent\n", why);
  seat_freed();
}

void OnlineSession::seat_freed() {
  lockstep_.reset_peer(impl_->log[static_cast<int>(Origin::kHost)]);
  history_sent_ = 0;
  sent_keys_ = 0;
  sent_confirmed_ = -2;
  sent_acked_ = 0;
}

void OnlineSession::opponent_gone(const std::string& why, bool desync) {
  if (holding_) {
    holding_ = false;
    tell_watchers(Hold{0});
  }
  if (ENetPeer* peer = impl_->game_peer) {
    if (desync) {
      // It is told why, in order, before it goes.
      send_to(peer, Bye{ByeReason::kDesync});
      close_later(peer);
    } else {
      drop_peer(peer);
    }
  }
  impl_->game_peer = nullptr;
  // One that never played leaves nothing behind (unless it came back anew
  // to a held battle, whose first pilot 2 played it).
  const bool played = arrived_ || hold_settled_;
  const bool in_battle = played && seat_open_ && !seat_open_();
  if (played && !hold_settled_) {
    // Every key it sent is final, and so is all it promised; after that it
    // pressed nothing new, which is what this side guessed: what it played
    // ahead stands. The next opponent starts past all of it, and so does
    // the return to the title, from a poll still to be played, on every
    // machine at that stamp.
    settle_opponent();
  }
  if (played) {
    if (in_battle) take_key(lockstep_.me(), lockstep_.stamp(last_now_, kBackToTitle));
    alone_through_ = std::max(alone_through_, lockstep_.confirmed());
  }
  hold_settled_ = false;
  opponent_token_ = 0;
  arrived_ = false;
  peer_left_ = false;
  bye_reason_ = ByeReason::kOver;
  gone_why_.clear();
  peer_hashes_.clear();
  seat_freed();
  std::fprintf(stderr, "varko: %s; %swaiting for another opponent\n", why.c_str(),
               in_battle ? "back to the title, " : "");
  std::fflush(stderr);
}

void OnlineSession::settle_opponent() {
  lockstep_.confirm_at_least(std::max(lockstep_.peer_confirmed(), lockstep_.peer_last_stamp()));
  alone_through_ = std::max(alone_through_, lockstep_.confirmed());
}

void OnlineSession::tell_watchers(const Hold& hold) {
  for (ENetPeer* watcher : impl_->watchers) send_to(watcher, hold);
}

void OnlineSession::opponent_lost(const std::string& why) {
  const bool in_battle = arrived_ && seat_open_ && !seat_open_();
  if (!in_battle || holding_ || config_.rejoin_wait <= 0) {
    opponent_gone(why);
    return;
  }
  // In a battle of two pilots the game holds where it stands until the
  // pilot comes back or its time is up. What it played ahead of the pilot's
  // last word stays a guess meanwhile: a pilot that comes back with its
  // game may bring keys it pressed there (and the game goes back for them),
  // one that comes back anew takes it as final, as the game does at the end.
  if (ENetPeer* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  holding_ = true;
  hold_until_ = wall() + config_.rejoin_wait;
  peer_left_ = false;
  bye_reason_ = ByeReason::kOver;
  gone_why_.clear();
  const int seconds = whole_seconds(config_.rejoin_wait);
  tell_watchers(Hold{static_cast<uint16_t>(std::clamp<int>(seconds, 1, kMostHoldSeconds))});
  std::fprintf(stderr, "varko: %s; pilot 2 lost: waiting %d s for them to come back\n", why.c_str(), seconds);
  std::fflush(stderr);
}

void OnlineSession::end_hold(const char* why) {
  holding_ = false;
  tell_watchers(Hold{0});
  std::fprintf(stderr, "varko: %s\n", why);
  std::fflush(stderr);
}

void OnlineSession::take_back(ENetPeer* peer) {
  // Its game and everything said stand: only the connection is new. What
  // each side lacks of the other's goes again with the next words.
  if (ENetPeer* old = impl_->game_peer; old && old != peer) drop_peer(old);
  auto* state = static_cast<PeerState*>(peer->data);
  state->kind = PeerKind::kOpponent;
  state->welcome = opponent_welcome_;
  send_to(peer, state->welcome);
  impl_->game_peer = peer;
  last_heard_ = wall();
  seated_at_ = wall();
  new_connection();
  if (holding_) {
    end_hold("pilot 2 is back: the game goes on");
  } else {
    std::fprintf(stderr, "varko: pilot 2 came back on a new connection\n");
  }
}

bool OnlineSession::start_anew() {
  // Its old connection, not yet seen gone, is gone now: outside a battle
  // the seat is simply free again.
  if (!holding_) opponent_lost("pilot 2 starts anew");
  if (!holding_) return false;
  if (ENetPeer* old = impl_->game_peer) drop_peer(old);
  impl_->game_peer = nullptr;
  // What the pilot flew with before is final; the new game of it replays
  // that and goes on from where the host holds.
  if (!hold_settled_) settle_opponent();
  hold_settled_ = true;
  arrived_ = false;
  peer_hashes_.clear();
  seat_freed();
  return true;
}

void OnlineSession::new_connection() {
  // The same link as before, most likely: ENet starts from what it last
  // measured rather than from its guess for a link it knows nothing of,
  // which would choose a delay ten times too long.
  if (ENetPeer* peer = impl_->game_peer; peer && last_round_trip_ > 0) {
    peer->roundTripTime = peer->lowestRoundTripTime = static_cast<enet_uint32>(last_round_trip_ * 1000);
    peer->roundTripTimeVariance = peer->highestRoundTripTimeVariance = 0;
  }
  sent_keys_ = -1;
  sent_confirmed_ = -2;
  sent_acked_ = -1;
  last_send_ = -1e9;
  history_sent_ = lockstep_.first_unacknowledged();
}

bool OnlineSession::may_go_away() const {
  return config_.role == SessionRole::kOpponent && welcomed_ && !away_ && config_.rejoin_wait > 0 && in_battle_ &&
         in_battle_();
}

void OnlineSession::go_away(const std::string& why) {
  if (ENetPeer* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  away_ = true;
  away_until_ = wall() + config_.rejoin_wait;
  impl_->knock_again = wall();
  std::fprintf(stderr, "varko: %s; the host is lost: trying to get back in for %d s\n", why.c_str(),
               whole_seconds(config_.rejoin_wait));
  std::fflush(stderr);
}

void OnlineSession::came_back() {
  away_ = false;
  last_heard_ = wall();
  new_connection();
  std::fprintf(stderr, "varko: back in the game\n");
  std::fflush(stderr);
}

bool OnlineSession::connect_to_host() {
  ENetAddress address{};
  address.port = config_.port;
  if (enet_address_set_host(&address, config_.address.c_str()) != 0 ||
      !(impl_->game_peer = enet_host_connect(impl_->host, &address, 2, 0)))
    return false;
  enet_peer_timeout(impl_->game_peer, 0, 60000, 120000);
  impl_->game_peer->data = new_peer_state(PeerKind::kHost, wall(), wall());
  impl_->last_hello = -1e9;
  impl_->connect_start_peer = wall();
  return true;
}

void OnlineSession::knock() {
  ENetPeer* peer = impl_->game_peer;
  // A connection that did not come about within a moment (the link was
  // still cut: ENet's own tries grow far apart) is made anew.
  if (peer && peer->state != ENET_PEER_STATE_CONNECTED && wall() - impl_->connect_start_peer > kKnockInterval) {
    drop_peer(peer);
    peer = nullptr;
    impl_->knock_again = wall();
  }
  if (!peer && wall() >= impl_->knock_again) {
    impl_->knock_again = wall() + kKnockInterval;
    connect_to_host();
  } else if (peer && peer->state == ENET_PEER_STATE_CONNECTED && wall() - impl_->last_hello >= kHelloInterval) {
    say_hello();
  }
}

std::optional<std::string> OnlineSession::hold_text() const {
  if (holding_)
    return "pilot 2 lost: waiting " + std::to_string(whole_seconds(hold_until_ - wall())) + " s for them to come back";
  if (away_)
    return "the host is lost: trying to get back in for " + std::to_string(whole_seconds(away_until_ - wall())) + " s";
  if (config_.role == SessionRole::kWatcher && watched_hold_ > 0) {
    const double left = watched_hold_ - (wall() - watched_hold_from_);
    if (left > 0) return "pilot 2 lost: waiting " + std::to_string(whole_seconds(left)) + " s for them to come back";
  }
  return std::nullopt;
}

bool OnlineSession::first_word_overdue() const {
  // Counted from its seating, not from its last sign of life: a peer that
  // answers ENet's pings but never plays cannot keep the seat either.
  return config_.role == SessionRole::kHost && impl_->game_peer && !arrived_ &&
         wall() - seated_at_ > config_.peer_timeout;
}

Role OnlineSession::my_role() const { return config_.role == SessionRole::kWatcher ? Role::kWatcher : Role::kOpponent; }

bool OnlineSession::alone() const { return config_.role == SessionRole::kHost && !arrived_; }

bool OnlineSession::wait_for_opponent(const std::function<bool()>& give_up) {
  while (!arrived_) {
    if (give_up && give_up()) return false;
    // Seated, but its first word never came: the seat goes to the next.
    if (first_word_overdue()) unseat_opponent("the opponent never arrived");
    service(impl_->game_peer ? 2 : 20);
  }
  last_heard_ = wall();
  return true;
}

bool OnlineSession::wait_for_welcome(const std::function<bool()>& give_up) {
  const std::string& where = config_.address;
  while (!welcomed_ && ending_ == Ending::kNone) {
    if (give_up && give_up()) {
      end(Ending::kQuit, "");
      return false;
    }
    const double waited = wall() - impl_->connect_start;
    ENetPeer* peer = impl_->game_peer;
    const bool connected = peer && peer->state == ENET_PEER_STATE_CONNECTED;
    if (waited > config_.join_timeout || (!impl_->ever_connected && waited > kConnectWait)) {
      // A host that answered but never let us in is busy (its door held by
      // others, or its answers lost); one that never answered is not there.
      if (told_busy_) {
        end(Ending::kRefused, refusal_line(Refusal::kBusy, my_role(), "", config_.version));
      } else {
        end(Ending::kLost, impl_->ever_connected
                               ? "the host at " + where + " is busy: it answered but did not let us in"
                               : "no answer from " + where);
      }
      break;
    }
    if (!peer && wall() >= impl_->knock_again) {
      // The host dropped the connection before letting us in: knock again.
      if (!connect_to_host()) {
        end(Ending::kLost, "cannot connect to " + where);
        break;
      }
    } else if (connected && wall() - impl_->last_hello >= kHelloInterval) {
      say_hello();
    }
    service(10);
  }
  last_heard_ = wall();
  if (!welcomed_ || ending_ != Ending::kNone) return false;
  // The host starts its clock at our first word.
  if (config_.role == SessionRole::kOpponent) send_word(true);
  return true;
}

bool OnlineSession::local_key(uint8_t byte) {
  // No key has code 0; among the host's keys it means the return to the title.
  if (config_.role == SessionRole::kWatcher || (byte & 0x7F) == 0) return false;
  if (config_.role == SessionRole::kOpponent) {
    // The rest of the keyboard stays on this machine.
    const uint8_t code = pilot_two_code(byte & 0x7F);
    if (code == 0) return false;
    byte = static_cast<uint8_t>(code | (byte & 0x80));
  }
  if (pending_keys_.size() >= 4096) return false;
  pending_keys_.push_back(byte);
  return true;
}

void OnlineSession::send_history() {
  ENetPeer* peer = impl_->game_peer;
  // Only a long way behind: the words themselves carry a message's worth.
  if (lockstep_.unacknowledged() <= kMaxKeysPerMessage || !peer || peer->state != ENET_PEER_STATE_CONNECTED) return;
  history_sent_ = std::max(history_sent_, lockstep_.first_unacknowledged());
  while (history_sent_ < lockstep_.keys_stamped() && in_flight(peer) < kHistoryWindow) {
    const Input piece = lockstep_.word_from(history_sent_);
    if (piece.keys.empty()) break;
    send_to(peer, piece);
    history_sent_ = piece.first + static_cast<int64_t>(piece.keys.size());
  }
}

void OnlineSession::send_word(bool waiting) {
  // (Not on a connection still knocking to get back in.)
  if (!impl_->game_peer || config_.role == SessionRole::kWatcher || away_) return;
  send_history();
  const Input word = lockstep_.word();
  const double now = wall();
  const double since = now - last_send_;
  const bool fresh_keys = lockstep_.keys_stamped() > sent_keys_;
  const bool news = word.confirmed != sent_confirmed_ || word.acked != sent_acked_;
  // Keys at once; news at most every so often while the clock is free, at
  // once when it waits; the same again now and then while it waits or the
  // other side lacks keys; and something now and then for a sign of life.
  const bool due = fresh_keys || (news && (waiting || since >= kConfirmInterval)) ||
                   ((waiting || !word.keys.empty()) && since >= kResendInterval) || since >= kKeepAlive;
  if (!due) return;
  send_to(impl_->game_peer, word, false);
  sent_keys_ = lockstep_.keys_stamped();
  sent_confirmed_ = word.confirmed;
  sent_acked_ = word.acked;
  last_send_ = now;
}

void OnlineSession::adapt_delay() {
  // An opponent that has said goodbye takes no more changes.
  if (config_.role != SessionRole::kHost || !impl_->game_peer || peer_left_) return;
  last_adapt_ = wall();
  const double round_trip = impl_->game_peer->roundTripTime / 1000.0;
  const double variation = impl_->game_peer->roundTripTimeVariance / 1000.0;
  // The opponent takes the change from whichever word of ours comes first.
  lockstep_.change_delay(delay_for_round_trip(round_trip, variation));
}

void OnlineSession::idle(double seconds) {
  const double until = wall() + seconds;
  while (ending_ == Ending::kNone) {
    const double left = until - wall();
    if (left <= 0) break;
    send_word(false);
    service(static_cast<int>(std::clamp(left * 1000, 0.0, 2.0)));
  }
}

void OnlineSession::look_after() {
  // Once the game is over there is no one left to answer.
  if (ending_ != Ending::kNone || !impl_->host) return;
  send_word(false);
  service(0);
}

int OnlineSession::socket() const {
#ifdef _WIN32
  return -1;
#else
  return impl_->host ? static_cast<int>(impl_->host->socket) : -1;
#endif
}

bool OnlineSession::pass(int64_t now, int64_t target, const std::function<bool()>& give_up, int64_t poll_before) {
  if (ending_ != Ending::kNone) return false;
  last_now_ = now;
  const auto hashed = [this](const StateHash& mine) {
    hashed_second_ = mine.second;
    my_hashes_.push_back(mine);
    if (my_hashes_.size() > kMaxHashes) my_hashes_.pop_front();
    if (impl_->game_peer && !away_) send_to(impl_->game_peer, mine);
    check_hashes();
    adapt_delay();
  };
  if (config_.role != SessionRole::kWatcher && state_hash_) {
    const int64_t second = now / 1'000'000'000;
    if (poll_before < 0) {
      // The first poll of each virtual second: hashes to compare.
      if (second > hashed_second_) hashed({second, state_hash_()});
    } else {
      // A game that may still go back hashes the first poll of each second
      // as it plays it, again when it plays it again, and sends the hash
      // once that poll is final. A poll before the hash's own is one played
      // again: the hash will be taken anew.
      if (unsure_hash_ && now < unsure_at_) unsure_hash_.reset();
      if (second > poll_before / 1'000'000'000 && second > hashed_second_) {
        unsure_hash_ = StateHash{second, state_hash_()};
        unsure_at_ = now;
      }
      if (unsure_hash_ && unsure_at_ <= lockstep_.peer_confirmed()) {
        hashed(*unsure_hash_);
        unsure_hash_.reset();
      }
    }
  }
  // Also by the wall: a game held up by a delay too short for its link
  // reaches its next second late.
  if (arrived_ && wall() - last_adapt_ >= kAdaptInterval) adapt_delay();
  if (config_.role != SessionRole::kWatcher) {
    for (uint8_t byte : pending_keys_) take_key(lockstep_.me(), lockstep_.stamp(now, byte));
    pending_keys_.clear();
    lockstep_.confirm(now, target);
    if (config_.role == SessionRole::kHost && !impl_->game_peer && !peer_left_ && !holding_)
      alone_through_ = lockstep_.confirmed();
    if (lockstep_.immediate() && impl_->game_peer) most_battle_margin_ = std::max(most_battle_margin_, margin_now());
  }
  const auto may_pass = [&] {
    if (config_.role == SessionRole::kWatcher)
      return std::min(watched_[0].confirmed(), watched_[1].confirmed()) >= target;
    // A host alone (its opponent not there yet) waits for no one; one that
    // holds its game for pilot 2 waits for it.
    if (config_.role == SessionRole::kHost && !impl_->game_peer && !peer_left_) return !holding_;
    // An opponent that came late replays the earlier opponents' keys too.
    if (config_.role == SessionRole::kOpponent && history_.keys() < welcome_.history) return false;
    return lockstep_.may_pass(target - run_ahead_);
  };
  send_word(false);
  if (wall() - last_service_ >= kServiceInterval) service(0);
  bool waited = false;
  while (ending_ == Ending::kNone && !may_pass()) {
    waited = true;
    send_word(true);
    if (holding_ && wall() > hold_until_) {
      opponent_gone("pilot 2 did not come back within " + std::to_string(whole_seconds(config_.rejoin_wait)) + " s");
      continue;
    }
    if (away_) {
      if (wall() > away_until_) {
        end(Ending::kLost, "connection lost: the host did not let this side back in within " +
                               std::to_string(whole_seconds(config_.rejoin_wait)) + " s");
        break;
      }
      knock();
    }
    if (peer_left_) {
      if (config_.role == SessionRole::kHost) {
        // One that left in order is gone; one whose game broke off may
        // come back.
        if (bye_reason_ == ByeReason::kOver && gone_why_.empty()) {
          opponent_gone("the opponent has left the game");
        } else {
          opponent_lost(!gone_why_.empty() ? gone_why_ : "the opponent's game broke off");
        }
        continue;
      }
      if (config_.role == SessionRole::kWatcher && bye_reason_ == ByeReason::kBroken) {
        end(Ending::kLost, "the game broke off between the pilots");
      } else if (config_.role == SessionRole::kOpponent && bye_reason_ == ByeReason::kDesync) {
        end(Ending::kDesync, "the two games went apart (desync); this side stops, the host plays on without it");
      } else {
        end(Ending::kLeft, config_.role == SessionRole::kOpponent  ? "the host has left the game"
                           : config_.role == SessionRole::kWatcher ? "the game is over"
                                                                   : "the opponent has left the game");
      }
      break;
    }
    if (first_word_overdue()) {
      unseat_opponent("the opponent never arrived");
      continue;
    }
    if (!away_ && !holding_ && wall() - last_heard_ > config_.peer_timeout) {
      if (config_.role == SessionRole::kHost) {
        if (arrived_) {
          opponent_lost("the opponent's connection was lost");
        } else {
          opponent_gone("the opponent never arrived");
        }
        continue;
      }
      if (may_go_away()) {
        go_away("connection lost");
        continue;
      }
      end(Ending::kLost, "connection lost");
      break;
    }
    if (give_up && give_up()) {
      end(Ending::kQuit, "");
      break;
    }
    enet_host_flush(impl_->host);
    service(2);
  }
  // A side that came in late and now waits at the edge of what the other
  // side has promised is as near its game as it can be: the run-ahead and
  // the link's delay short of it, or a spectator's feed.
  constexpr double kNearly = 1e9;
  if (waited && !level_ && welcomed_ && history_.keys() >= welcome_.history &&
      host_now() - static_cast<double>(now) < kNearly)
    level_ = true;
  if (run_ahead_ > 0 && impl_->game_peer && lockstep_.peer_confirmed() >= 0)
    most_run_ahead_ = std::max(most_run_ahead_, target - lockstep_.peer_confirmed());
  if (ending_ == Ending::kNone && (first_word_overdue() || wall() - last_heard_ > config_.peer_timeout) &&
      impl_->game_peer) {
    if (config_.role == SessionRole::kHost && !arrived_) {
      unseat_opponent("the opponent never arrived");
    } else if (config_.role == SessionRole::kHost) {
      opponent_lost("the opponent's connection was lost");
    } else if (may_go_away()) {
      go_away("connection lost");
    } else {
      end(Ending::kLost, "connection lost");
    }
  }
  return ending_ == Ending::kNone;
}

void OnlineSession::finish() {
  if (!impl_->host) return;
  const bool broken = ending_ == Ending::kLost || ending_ == Ending::kDesync;
  const Bye bye{broken ? ByeReason::kBroken : ByeReason::kOver};
  if (ENetPeer* peer = impl_->game_peer) {
    if (ending_ == Ending::kLost || away_) {
      // Nothing more will cross to a lost peer (nor to one still knocked
      // at): waiting for it would only hold this side up.
      drop_peer(peer);
    } else {
      // The last word goes in order, ahead of the goodbye; a watcher has
      // nothing more to say.
      if (config_.role != SessionRole::kWatcher) send_to(peer, lockstep_.word());
      send_to(peer, bye);
      if (config_.role == SessionRole::kWatcher) enet_peer_disconnect_later(peer, 0);
    }
  }
  // A pilot's goodbye may take a few retransmissions on a lossy link, while
  // the other side still needs its last confirmation: that goes unreliably
  // and often meanwhile, as in the game, and the connection closes once the
  // goodbye is in.
  bool closing = config_.role == SessionRole::kWatcher || !impl_->game_peer;
  // A moment for the goodbyes to arrive; the others do not wait on it. Each
  // spectator is fed to the end before its own.
  const double start = wall();
  double last_bye = start;
  while (wall() - start < kByeWait) {
    if (config_.role == SessionRole::kHost) {
      // A spectator that has gone silent is not waited for either.
      look_after_peers();
      feed_watchers();
      for (ENetPeer* watcher : impl_->watchers) {
        auto* state = static_cast<PeerState*>(watcher->data);
        const bool fed = state && state->sent[0] == static_cast<int64_t>(impl_->log[0].size()) &&
                         state->sent[1] == static_cast<int64_t>(impl_->log[1].size());
        if (state && fed && !state->bye) {
          send_to(watcher, bye);
          enet_peer_disconnect_later(watcher, 0);
          state->bye = true;
        }
      }
    }
    if (ENetPeer* peer = impl_->game_peer; peer && !closing) {
      send_word(true);
      // The goodbye in order may take longer than this wait on a lossy,
      // slow link (each retransmission waits twice as long as the one
      // before); copies of it go alone too, so that the other side ends
      // with "left", not with a lost connection. Not at once: first the
      // words with the last promises, which the other side needs to reach
      // its own end, have gone dozens of times.
      if (wall() - start >= kByeCopiesAfter && wall() - last_bye >= kByeRepeat) {
        send_to(peer, bye, false);
        last_bye = wall();
      }
      if (enet_list_empty(&peer->sentReliableCommands) && enet_list_empty(&peer->outgoingCommands)) {
        enet_peer_disconnect_later(peer, 0);
        closing = true;
      }
    }
    bool anyone = false;
    for (std::size_t k = 0; k < impl_->host->peerCount; ++k)
      anyone = anyone || impl_->host->peers[k].state != ENET_PEER_STATE_DISCONNECTED;
    if (!anyone) break;
    ENetEvent event;
    if (enet_host_service(impl_->host, &event, 10) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        if (event.peer == impl_->game_peer) impl_->game_peer = nullptr;
        auto& watchers = impl_->watchers;
        watchers.erase(std::remove(watchers.begin(), watchers.end(), event.peer), watchers.end());
        delete static_cast<PeerState*>(event.peer->data);
        event.peer->data = nullptr;
      }
    }
  }
  if (impl_->dropped_silent > 0)
    std::fprintf(stderr, "varko: dropped %llu connections that never said hello\n",
                 static_cast<unsigned long long>(impl_->dropped_silent));
}

namespace {

// Within this of the other side's game, a side is level with it.
constexpr int64_t kLevel = kBattleFrameNanos;

}  // namespace

double OnlineSession::host_now() const {
  // Where the host's game is now, as far as this side can tell: where it
  // was at the welcome, a one way before it came, and on from there with
  // the wall if it keeps the wall's pace (one played flat out waits for
  // this side from the welcome on).
  const Pace pace = config_.role == SessionRole::kWatcher ? host_pace_ : lockstep_.peer_pace();
  double there = static_cast<double>(welcome_.start);
  if (pace == Pace::kWall) {
    const double one_way = impl_->game_peer ? impl_->game_peer->roundTripTime * 500'000.0 : 0.0;
    there += (wall() - welcomed_at_) * 1e9 + one_way;
  }
  return there;
}

double OnlineSession::catch_up_share(int64_t now) const {
  const double there = host_now();
  return there <= 0 ? 1.0 : std::clamp(static_cast<double>(now) / there, 0.0, 1.0);
}

bool OnlineSession::behind(int64_t now) {
  if (level_) return false;
  if (config_.role == SessionRole::kHost || !welcomed_) {
    level_ = config_.role == SessionRole::kHost;
    return false;
  }
  if (host_now() - static_cast<double>(now) <= static_cast<double>(kLevel)) level_ = true;
  return !level_;
}

double OnlineSession::wait_to_meet(int64_t now, double poll) {
  (void)now;
  // In lockstep the side ahead waits already, for the other's promises;
  // only a battle played ahead runs free of them.
  if (!level_ || config_.role == SessionRole::kWatcher || !impl_->game_peer || config_.pace != Pace::kWall ||
      lockstep_.peer_pace() != Pace::kWall || !lockstep_.immediate())
    return 0;
  const int64_t ahead = lockstep_.ahead();
  if (ahead > 2 * kBattleFrameNanos && wall() >= next_meeting_) {
    // What it waits shows in the other side's word a round trip later; and
    // the figure wavers with the link's jitter and the machines' load, so
    // it waits half the lead at a time.
    next_meeting_ = wall() + impl_->game_peer->roundTripTime / 1000.0 + 0.25;
    return static_cast<double>(ahead - kLevel) / 2e9;
  }
  return ahead > kBattleFrameNanos / 2 ? 0.02 * poll : 0.0;
}

uint64_t OnlineSession::bytes_sent() const { return impl_->host ? impl_->host->totalSentData : 0; }
uint64_t OnlineSession::bytes_received() const { return impl_->host ? impl_->host->totalReceivedData : 0; }
double OnlineSession::round_trip() const {
  return impl_->game_peer && playing() && !away_ ? impl_->game_peer->roundTripTime / 1000.0 : last_round_trip_;
}

bool OnlineSession::playing() const { return config_.role == SessionRole::kHost ? arrived_ : welcomed_; }

bool parse_address(const std::string& text, std::string& host, uint16_t& port) {
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port_text = text.substr(close + 2);
      if (port_text.empty()) return false;
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (port_text.empty()) return false;
  } else {
    host = text;
  }
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '_';
    if (!ok) return false;
  }
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const int value = std::stoi(port_text);
    if (value < 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  return true;
}

}  // namespace varko::net
