#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

namespace {

int enet_users = 0;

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
    // A spectator that has gone silent is not waited for either, nor is a
    // pilot silent for as long as it takes to count as lost (its link cut
    // just before this side closed): the player who closed the window is
    // not kept waiting on a goodbye that cannot arrive.
    look_after_peers();
    if (ENetPeer* peer = impl_->game_peer; peer && wall() - last_heard_ > config_.peer_timeout) drop_peer(peer);
    if (config_.role == SessionRole::kHost) {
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
