#include "backends/net/online_session.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "backends/net/online_game.h"
#include "platform/game_file.h"

namespace varko::net {

namespace {

// What the host keeps of everything said so far, for those who join late.
constexpr std::size_t kMaxLogKeys = std::size_t{1} << 20;
// Beyond the opponent and the spectators, room to say no to a few more.
constexpr std::size_t kSpareSlots = 4;
// Sending: keys at once, a confirmation at most this often while the clock
// is free to run, and something at least this often so that silence means
// a lost peer.
constexpr double kConfirmInterval = 0.020;
// While a side waits, its latest word again now and then, in case the last
// one was lost.
constexpr double kResendInterval = 0.025;
constexpr double kKeepAlive = 0.25;
constexpr double kServiceInterval = 0.002;
// How long a side waits for the host's answer, and to say goodbye.
constexpr double kWelcomeWait = 5.0;
// The goodbye carries the last confirmations, which the other side needs to
// reach its own end: on a lossy link they may take a few retransmissions, so
// wait for them nearly as long as the other side waits for us. The wait ends
// as soon as ENet has seen every goodbye acknowledged.
constexpr double kByeWait = 4.0;
// Hashes kept for comparison, by virtual second.
constexpr std::size_t kMaxHashes = 64;

enum class PeerKind { kNew, kOpponent, kWatcher, kHost, kClosing };

struct PeerState {
  PeerKind kind = PeerKind::kNew;
};

int enet_users = 0;

std::string refusal_line(Refusal reason, const std::string& theirs, const std::string& mine) {
  switch (reason) {
    case Refusal::kProtocol: return "the other side speaks another online protocol; both need the same VARKO II";
    case Refusal::kVersion: return "the other side runs VARKO II " + theirs + "; this is " + mine;
    case Refusal::kData: return "the other side's data files differ from these; both need the same VARKO II";
    case Refusal::kFull: return "the game is full: it has its opponent and all its spectators";
  }
  return "refused";
}

}  // namespace

struct OnlineSession::Impl {
  ENetHost* host = nullptr;
  ENetPeer* game_peer = nullptr;  // the opponent (host) or the host (others)
  std::vector<ENetPeer*> watchers;
  std::vector<std::pair<Origin, StampedKey>> log;
  bool log_full = false;
  enet_uint32 last_receive = 0;
};

// ENet gives up on a silent peer on its own terms; ours (config.peer_timeout)
// decides, so ENet's is set well beyond it.
void keep_enet_patient(ENetPeer* peer) { enet_peer_timeout(peer, 0, 60000, 120000); }

OnlineSession::OnlineSession(SessionConfig config)
    : config_(std::move(config)),
      impl_(std::make_unique<Impl>()),
      lockstep_(config_.role == SessionRole::kOpponent ? Origin::kOpponent : Origin::kHost, kMinDelay) {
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
      problem = "cannot host on '" + config_.address + "'";
      return false;
    }
    impl_->host = enet_host_create(&address, 1 + static_cast<std::size_t>(config_.max_watchers) + kSpareSlots, 2, 0, 0);
    if (!impl_->host) {
      problem = "cannot listen on port " + std::to_string(config_.port) + " (is it in use?)";
      return false;
    }
  } else {
    if (enet_address_set_host(&address, config_.address.c_str()) != 0) {
      problem = "cannot find the host '" + config_.address + "'";
      return false;
    }
    impl_->host = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!impl_->host) {
      problem = "cannot open a network socket";
      return false;
    }
    impl_->game_peer = enet_host_connect(impl_->host, &address, 2, 0);
    if (!impl_->game_peer) {
      problem = "cannot connect to " + config_.address;
      return false;
    }
    impl_->game_peer->data = new PeerState{PeerKind::kHost};
  }
  // Nothing longer than a message, and not much of it waiting per peer.
  impl_->host->maximumPacketSize = kMaxMessageBytes;
  impl_->host->maximumWaitingData = 64 * 1024;
  last_heard_ = wall();
  return true;
}

uint16_t OnlineSession::port() const {
  ENetAddress address{};
  if (impl_->host && enet_socket_get_address(impl_->host->socket, &address) == 0) return address.port;
  return config_.port;
}

void OnlineSession::send_to(void* peer, const Message& message) {
  const std::vector<uint8_t> bytes = encode_message(message);
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet && enet_peer_send(static_cast<ENetPeer*>(peer), 0, packet) != 0) enet_packet_destroy(packet);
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
  // Any sign of life counts, acknowledgements and ENet's own pings too: on
  // a lossy link the next message in order may be long in coming while the
  // peer is well.
  if (ENetPeer* peer = impl_->game_peer; peer && peer->lastReceiveTime != impl_->last_receive) {
    impl_->last_receive = peer->lastReceiveTime;
    last_heard_ = wall();
  }
  last_service_ = wall();
}

void OnlineSession::on_connect(void* raw) {
  auto* peer = static_cast<ENetPeer*>(raw);
  keep_enet_patient(peer);
  if (config_.role == SessionRole::kHost) {
    delete static_cast<PeerState*>(peer->data);
    peer->data = new PeerState{PeerKind::kNew};
    return;
  }
  // Our connection to the host is up: say who we are.
  Hello hello;
  hello.role = config_.role == SessionRole::kWatcher ? Role::kWatcher : Role::kOpponent;
  hello.version = config_.version;
  hello.data_hash = config_.data_hash;
  send_to(peer, hello);
  last_heard_ = wall();
}

void OnlineSession::on_disconnect(void* raw) {
  auto* peer = static_cast<ENetPeer*>(raw);
  auto* state = static_cast<PeerState*>(peer->data);
  const PeerKind kind = state ? state->kind : PeerKind::kNew;
  delete state;
  peer->data = nullptr;
  auto& watchers = impl_->watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), peer), watchers.end());
  if (peer == impl_->game_peer) {
    impl_->game_peer = nullptr;
    if (kind == PeerKind::kOpponent || kind == PeerKind::kHost) {
      if (!peer_left_) {
        // Gone without a goodbye, or never answered.
        if (!welcomed_ && config_.role != SessionRole::kHost) {
          end(Ending::kLost, "no answer from the host");
        } else {
          end(Ending::kLost, "connection lost");
        }
      }
      peer_left_ = true;
    }
  }
}

void OnlineSession::on_packet(void* raw, const uint8_t* data, std::size_t size) {
  auto* peer = static_cast<ENetPeer*>(raw);
  auto* state = static_cast<PeerState*>(peer->data);
  const std::optional<Message> message = decode_message(data, size);
  if (!message || !state) {
    ++malformed_;
    return;
  }
  if (peer == impl_->game_peer) last_heard_ = wall();
  if (const auto* hello = std::get_if<Hello>(&*message)) {
    if (config_.role == SessionRole::kHost && state->kind == PeerKind::kNew) {
      handle_hello(peer, *hello);
    } else {
      ++malformed_;
    }
    return;
  }
  if (std::holds_alternative<Bye>(*message)) {
    if (peer == impl_->game_peer) peer_left_ = true;
    return;
  }
  // Everything else only from the one who plays against us; a spectator
  // has nothing to say that the game would listen to.
  if (peer != impl_->game_peer) {
    ++malformed_;
    return;
  }
  if (const auto* welcome = std::get_if<Welcome>(&*message)) {
    if (config_.role == SessionRole::kHost || welcomed_) {
      ++malformed_;
      return;
    }
    welcome_ = *welcome;
    welcomed_ = true;
  } else if (const auto* refuse = std::get_if<Refuse>(&*message)) {
    if (config_.role == SessionRole::kHost || welcomed_) {
      ++malformed_;
      return;
    }
    end(Ending::kRefused, refusal_line(refuse->reason, refuse->version, config_.version));
    peer_left_ = true;
  } else if (const auto* input = std::get_if<Input>(&*message)) {
    handle_input(peer, *input);
  } else if (const auto* confirm = std::get_if<Confirm>(&*message)) {
    if (config_.role == SessionRole::kWatcher || !lockstep_.take_confirm(*confirm)) {
      ++malformed_;
    } else if (config_.role == SessionRole::kHost && lockstep_.peer_confirmed() > watch_confirmed_[1]) {
      watch_confirmed_[1] = lockstep_.peer_confirmed();
      forward_to_watchers(Input{Origin::kOpponent, watch_confirmed_[1], {}});
    }
  } else if (const auto* delay = std::get_if<Delay>(&*message)) {
    if (config_.role != SessionRole::kOpponent || !lockstep_.take_delay(*delay)) ++malformed_;
  } else if (const auto* hash = std::get_if<StateHash>(&*message)) {
    if (config_.role == SessionRole::kWatcher) {
      ++malformed_;
    } else {
      handle_hash(*hash);
    }
  }
}

void OnlineSession::handle_hello(void* raw, const Hello& hello) {
  auto* peer = static_cast<ENetPeer*>(raw);
  auto* state = static_cast<PeerState*>(peer->data);
  std::optional<Refusal> refusal;
  if (hello.protocol != kProtocolVersion) {
    refusal = Refusal::kProtocol;
  } else if (hello.version != config_.version) {
    refusal = Refusal::kVersion;
  } else if (hello.data_hash != config_.data_hash) {
    refusal = Refusal::kData;
  } else if (hello.role == Role::kOpponent && impl_->game_peer) {
    refusal = Refusal::kFull;
  } else if (hello.role == Role::kWatcher &&
             (impl_->watchers.size() >= static_cast<std::size_t>(config_.max_watchers) || impl_->log_full)) {
    refusal = Refusal::kFull;
  }
  if (refusal) {
    std::fprintf(stderr, "varko: refused a %s: %s\n", hello.role == Role::kWatcher ? "spectator" : "player",
                 refusal_line(*refusal, hello.version, config_.version).c_str());
    send_to(peer, Refuse{*refusal, config_.version, config_.data_hash});
    state->kind = PeerKind::kClosing;
    enet_peer_disconnect_later(peer, 0);
    return;
  }
  send_to(peer, welcome_);
  if (hello.role == Role::kOpponent) {
    state->kind = PeerKind::kOpponent;
    impl_->game_peer = peer;
    last_heard_ = wall();
    return;
  }
  // A spectator gets everything so far, then follows live.
  state->kind = PeerKind::kWatcher;
  impl_->watchers.push_back(peer);
  for (const Origin origin : {Origin::kHost, Origin::kOpponent}) {
    Input chunk;
    chunk.origin = origin;
    for (const auto& [from, key] : impl_->log) {
      if (from != origin) continue;
      chunk.keys.push_back(key);
      if (chunk.keys.size() == kMaxKeysPerMessage) {
        send_to(peer, chunk);
        chunk.keys.clear();
      }
    }
    chunk.confirmed = std::max<int64_t>(0, watch_confirmed_[static_cast<int>(origin)]);
    send_to(peer, chunk);
  }
}

void OnlineSession::handle_input(void* raw, const Input& input) {
  (void)raw;
  if (config_.role == SessionRole::kWatcher) {
    // Both pilots' keys, relayed by the host, each in its own order.
    const int side = static_cast<int>(input.origin);
    for (const StampedKey& key : input.keys) {
      if (key.stamp <= watch_confirmed_[side] || (key.stamp & 1) != side) {
        ++malformed_;
        return;
      }
    }
    for (const StampedKey& key : input.keys) sink(input.origin, key);
    watch_confirmed_[side] = std::max(watch_confirmed_[side], input.confirmed);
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
  if (!lockstep_.take_input(input)) {
    ++malformed_;
    return;
  }
  for (const StampedKey& key : input.keys) take_key(input.origin, key);
  if (config_.role == SessionRole::kHost) {
    watch_confirmed_[static_cast<int>(input.origin)] = lockstep_.peer_confirmed();
    forward_to_watchers(input);
  }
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
  impl_->log.push_back({origin, key});
  if (impl_->log.size() >= kMaxLogKeys) impl_->log_full = true;
}

void OnlineSession::forward_to_watchers(const Input& input) {
  for (ENetPeer* watcher : impl_->watchers) send_to(watcher, input);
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
        end(Ending::kDesync,
            "the two games went apart at " + std::to_string(mine.second) + " s (desync); both sides stop");
      }
    }
  }
}

bool OnlineSession::wait_for_opponent(const std::function<bool()>& give_up) {
  while (!impl_->game_peer) {
    if (give_up && give_up()) return false;
    service(20);
  }
  last_heard_ = wall();
  return true;
}

bool OnlineSession::wait_for_welcome(const std::function<bool()>& give_up) {
  const double start = wall();
  while (!welcomed_ && ending_ == Ending::kNone) {
    if (give_up && give_up()) {
      end(Ending::kQuit, "");
      return false;
    }
    if (wall() - start > kWelcomeWait && impl_->game_peer && impl_->game_peer->state != ENET_PEER_STATE_CONNECTED) {
      end(Ending::kLost, "no answer from " + config_.address);
    } else if (wall() - start > kWelcomeWait * 2) {
      end(Ending::kLost, "no welcome from " + config_.address);
    }
    if (!impl_->game_peer && ending_ == Ending::kNone) end(Ending::kLost, "no answer from " + config_.address);
    service(20);
  }
  last_heard_ = wall();
  return welcomed_ && ending_ == Ending::kNone;
}

void OnlineSession::local_key(uint8_t byte) {
  if (config_.role == SessionRole::kWatcher) return;
  if (config_.role == SessionRole::kOpponent) {
    // Either key set flies pilot 2: the arrows, PgDn and End become W, X,
    // A, D, S and Tab; the rest of the keyboard stays on this machine.
    uint8_t code = byte & 0x7F;
    switch (code) {
      case 72: code = 17; break;
      case 80: code = 45; break;
      case 75: code = 30; break;
      case 77: code = 32; break;
      case 81: code = 31; break;
      case 79: code = 15; break;
      default:
        if (!pilot_two_key(code)) return;
    }
    byte = static_cast<uint8_t>(code | (byte & 0x80));
  }
  if (pending_keys_.size() < 4096) pending_keys_.push_back(byte);
}

void OnlineSession::send_input(bool force) {
  if (!impl_->game_peer || config_.role == SessionRole::kWatcher) return;
  const int64_t confirmed = lockstep_.confirmed();
  const double now = wall();
  const bool news = confirmed != sent_confirmed_;
  if (unsent_.empty()) {
    // The confirmation alone goes unreliably and is simply sent again: a
    // lost one is made good by the next, not by a retransmission.
    if (!((news && (force || now - last_send_ >= kConfirmInterval)) || now - last_send_ >= kKeepAlive ||
          (force && now - last_send_ >= kResendInterval)))
      return;
    const Confirm confirm{lockstep_.me(), confirmed, lockstep_.keys_stamped()};
    const std::vector<uint8_t> bytes = encode_message(confirm);
    if (ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED)) {
      if (enet_peer_send(impl_->game_peer, 1, packet) != 0) enet_packet_destroy(packet);
    }
    if (config_.role == SessionRole::kHost && news) forward_to_watchers(Input{lockstep_.me(), confirmed, {}});
  } else {
    std::size_t at = 0;
    do {
      Input input;
      input.origin = lockstep_.me();
      input.confirmed = confirmed;
      const std::size_t n = std::min(kMaxKeysPerMessage, unsent_.size() - at);
      input.keys.assign(unsent_.begin() + static_cast<std::ptrdiff_t>(at),
                        unsent_.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      send_to(impl_->game_peer, input);
      if (config_.role == SessionRole::kHost) forward_to_watchers(input);
    } while (at < unsent_.size());
    unsent_.clear();
  }
  if (config_.role == SessionRole::kHost) watch_confirmed_[static_cast<int>(Origin::kHost)] = confirmed;
  sent_confirmed_ = confirmed;
  last_send_ = now;
}

void OnlineSession::adapt_delay() {
  if (config_.role != SessionRole::kHost || !impl_->game_peer) return;
  const double round_trip = impl_->game_peer->roundTripTime / 1000.0;
  if (auto change = lockstep_.change_delay(delay_for_round_trip(round_trip))) send_to(impl_->game_peer, *change);
}

bool OnlineSession::pass(int64_t now, int64_t target, const std::function<bool()>& give_up) {
  if (ending_ != Ending::kNone) return false;
  last_now_ = now;
  // The first poll of each virtual second: hashes to compare.
  if (config_.role != SessionRole::kWatcher && state_hash_ && now / 1'000'000'000 > hashed_second_) {
    hashed_second_ = now / 1'000'000'000;
    const StateHash mine{hashed_second_, state_hash_()};
    my_hashes_.push_back(mine);
    if (my_hashes_.size() > kMaxHashes) my_hashes_.pop_front();
    if (impl_->game_peer) send_to(impl_->game_peer, mine);
    check_hashes();
    adapt_delay();
  }
  if (config_.role != SessionRole::kWatcher) {
    for (uint8_t byte : pending_keys_) {
      const StampedKey key = lockstep_.stamp(now, byte);
      unsent_.push_back(key);
      take_key(lockstep_.me(), key);
    }
    pending_keys_.clear();
    lockstep_.confirm(now, target);
  }
  const auto may_pass = [&] {
    if (config_.role == SessionRole::kWatcher) return std::min(watch_confirmed_[0], watch_confirmed_[1]) >= target;
    // A host alone (its opponent not there yet) waits for no one.
    if (config_.role == SessionRole::kHost && !impl_->game_peer && !peer_left_) return true;
    return lockstep_.may_pass(target);
  };
  send_input(false);
  if (wall() - last_service_ >= kServiceInterval) service(0);
  while (ending_ == Ending::kNone && !may_pass()) {
    send_input(true);
    if (peer_left_) {
      end(Ending::kLeft, config_.role == SessionRole::kOpponent  ? "the host has left the game"
                         : config_.role == SessionRole::kWatcher ? "the game is over"
                                                                 : "the opponent has left the game");
      break;
    }
    if (wall() - last_heard_ > config_.peer_timeout) {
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
  if (ending_ == Ending::kNone && wall() - last_heard_ > config_.peer_timeout && impl_->game_peer) {
    end(Ending::kLost, "connection lost");
  }
  return ending_ == Ending::kNone;
}

void OnlineSession::finish() {
  if (!impl_->host) return;
  send_input(true);
  std::vector<ENetPeer*> peers = impl_->watchers;
  if (impl_->game_peer) peers.push_back(impl_->game_peer);
  for (ENetPeer* peer : peers) {
    send_to(peer, Bye{});
    enet_peer_disconnect_later(peer, 0);
  }
  // A moment for the goodbyes to arrive; the others do not wait on it.
  const double start = wall();
  while (wall() - start < kByeWait) {
    bool anyone = false;
    for (std::size_t k = 0; k < impl_->host->peerCount; ++k)
      anyone = anyone || impl_->host->peers[k].state != ENET_PEER_STATE_DISCONNECTED;
    if (!anyone) break;
    ENetEvent event;
    if (enet_host_service(impl_->host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
      enet_packet_destroy(event.packet);
  }
}

bool OnlineSession::behind(int64_t now) const {
  constexpr int64_t kLate = 500'000'000;
  return config_.role == SessionRole::kWatcher && std::min(watch_confirmed_[0], watch_confirmed_[1]) - now > kLate;
}

uint64_t OnlineSession::bytes_sent() const { return impl_->host ? impl_->host->totalSentData : 0; }
uint64_t OnlineSession::bytes_received() const { return impl_->host ? impl_->host->totalReceivedData : 0; }
double OnlineSession::round_trip() const { return impl_->game_peer ? impl_->game_peer->roundTripTime / 1000.0 : 0.0; }

uint64_t data_files_hash(const std::string& data_folder) {
  uint64_t hash = 1469598103934665603ull;
  for (const auto& [name, limit] : {std::pair{"RESOURCE.005", kDriverFileLimit}, {"RESOURCE.006", kModuleFileLimit}}) {
    // Read as the game reads them: regular files within their bound, so that
    // a FIFO or an endless device under the name cannot hang the start.
    std::string bytes;
    int problem = 0;
    const bool readable = read_game_file(data_folder + "/" + name, limit, bytes, problem);
    // A missing file hashes differently from an empty one.
    hash = (hash ^ (readable ? 1u : 2u)) * 1099511628211ull;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return hash;
}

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

namespace varko::net {

std::string program_version() { return VARKO_NET_PROGRAM_VERSION; }

}  // namespace varko::net
