#include "backends/net/enet_transport.h"
#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

std::unique_ptr<Transport> enet_transport(const SessionConfig& config) {
  const std::size_t capacity = config.role == SessionRole::kHost
                                   ? 1 + static_cast<std::size_t>(std::max(0, config.max_watchers)) + kSpareSlots
                                   : 1;
  return std::make_unique<EnetTransport>(config.address, config.port, capacity);
}

OnlineSession::OnlineSession(SessionConfig config) : OnlineSession(config, enet_transport(config)) {}

OnlineSession::OnlineSession(SessionConfig config, std::unique_ptr<Transport> transport)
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
  impl_->transport = std::move(transport);
}

OnlineSession::~OnlineSession() = default;

double OnlineSession::wall() const { return config_.wall_clock(); }

bool OnlineSession::open(std::string& problem) {
  const bool host = config_.role == SessionRole::kHost;
  if (!impl_->transport->open(host, problem)) return false;
  impl_->opened = true;
  if (host) {
    if (config_.announce) impl_->announcer = std::make_unique<LobbyAnnouncer>(config_.address);
  } else {
    impl_->game_peer = impl_->transport->connect();
    if (!impl_->game_peer) {
      problem = "cannot connect to " + shown_text(config_.address);
      return false;
    }
    new_peer_state(*impl_, impl_->game_peer, PeerKind::kHost, wall(), wall());
    impl_->connect_start = wall();
    impl_->connect_start_peer = wall();
  }
  last_heard_ = wall();
  return true;
}

bool OnlineSession::announced() const { return impl_->announcer && !impl_->announcer->targets().empty(); }

uint16_t OnlineSession::port() const {
  const uint16_t port = impl_->transport->port();
  return port != 0 || !impl_->opened ? port : config_.port;
}

OnlineSession::PeerState* OnlineSession::state_of(Link* peer) const {
  const auto found = impl_->peers.find(peer);
  return found == impl_->peers.end() ? nullptr : &found->second;
}

void OnlineSession::send_to(Link* peer, const Message& message, bool reliable) {
  const Channel channel = reliable ? Channel::kOrdered : Channel::kKeys;
  const int64_t now = stamp_micros(wall());
  if (const auto* input = std::get_if<Input>(&message)) {
    Input stamped = *input;
    stamped.sent_at = now;
    if (const PeerState* state = state_of(peer); state && state->stamp != kUnknown)
      stamped.echo = state->stamp + stamp_micros(wall() - state->stamp_heard);
    peer->send(channel, encode_message(stamped));
  } else if (const auto* welcome = std::get_if<Welcome>(&message)) {
    Welcome stamped = *welcome;
    stamped.sent_at = now;
    peer->send(channel, encode_message(stamped));
  } else {
    peer->send(channel, encode_message(message));
  }
}

void OnlineSession::heard_stamp(Link* peer, int64_t sent_at, int64_t echo) {
  PeerState* state = state_of(peer);
  if (!state) return;
  // The newest, whatever order the words came in: an older one echoed would
  // count the time it spent overtaken.
  if (state->stamp == kUnknown || sent_at > state->stamp) {
    state->stamp = sent_at;
    state->stamp_heard = wall();
  }
  if (echo != kUnknown && peer == impl_->game_peer && !away_)
    round_trip_.sample(static_cast<double>(stamp_micros(wall()) - echo) / 1e6);
}

void OnlineSession::end(Ending ending, std::string message) {
  if (ending_ != Ending::kNone) return;
  ending_ = ending;
  message_ = std::move(message);
}

void OnlineSession::service(int wait_ms) {
  LinkEvent event;
  int budget = 256;  // a flood of packets cannot hold the game up for ever
  while (budget-- > 0 && impl_->transport->poll(wait_ms, event)) {
    wait_ms = 0;
    switch (event.kind) {
      case LinkEvent::Kind::kConnected: on_connect(event.link); break;
      case LinkEvent::Kind::kMessage: on_packet(event.link, event.bytes.data(), event.bytes.size()); break;
      case LinkEvent::Kind::kClosed: on_disconnect(event.link); break;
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
  const std::vector<Link*> links = impl_->transport->links();
  // Connections yet to say hello: still connecting first, oldest first.
  std::vector<std::tuple<bool, double, Link*>> waiting;
  // Links gone without a word (ENet lets a half-made connection go so)
  // are forgotten.
  for (auto at = impl_->slot_seen.begin(); at != impl_->slot_seen.end();) {
    if (std::find(links.begin(), links.end(), at->first) == links.end()) {
      at = impl_->slot_seen.erase(at);
    } else {
      ++at;
    }
  }
  std::size_t free_slots =
      impl_->transport->capacity() > links.size() ? impl_->transport->capacity() - links.size() : 0;
  for (Link* peer : links) {
    PeerState* state = state_of(peer);
    // Any sign of life counts, acknowledgements and the link's own pings
    // too: on a lossy link the next message in order may be long in coming
    // while the peer is well.
    if (state && peer->signs_of_life() != state->last_life) {
      state->last_life = peer->signs_of_life();
      state->heard = now;
    }
    if (config_.role != SessionRole::kHost) continue;
    // A connection that has not said hello (still connecting, or silent),
    // or one refused that does not go.
    if (state && state->kind != PeerKind::kNew && state->kind != PeerKind::kClosing) continue;
    double& seen = impl_->slot_seen.try_emplace(peer, -1).first->second;
    if (seen < 0) seen = state ? state->joined : now;
    // One that has connected has its hello on the way, a round trip at
    // most behind; one still connecting may be on a slow link, or forged,
    // and has as long as its transport's connections may take to come up
    // (a WebRTC link's handshakes take seconds on a busy machine).
    const bool connected = state != nullptr;
    const double limit =
        config_.hello_timeout +
        (connected ? peer->own_round_trip() : std::max(config_.hello_timeout, impl_->transport->connect_time()));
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
      Link* watcher = impl_->watchers[k];
      const PeerState* state = state_of(watcher);
      if (state && now - state->heard > config_.peer_timeout) {
        std::fprintf(stderr, "varko: a spectator went silent; it is no longer fed\n");
        drop_peer(watcher);
      } else {
        ++k;
      }
    }
  }
  if (Link* peer = impl_->game_peer) {
    if (const PeerState* state = state_of(peer); state && state->heard > last_heard_) last_heard_ = state->heard;
  }
}

void OnlineSession::drop_peer(Link* peer) {
  auto& watchers = impl_->watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), peer), watchers.end());
  impl_->peers.erase(peer);
  impl_->slot_seen.erase(peer);
  if (peer == impl_->game_peer) impl_->game_peer = nullptr;
  peer->close_now();
}

void OnlineSession::close_later(Link* peer) {
  if (PeerState* state = state_of(peer)) {
    state->kind = PeerKind::kClosing;
    state->joined = wall();
  }
  impl_->slot_seen.erase(peer);
  peer->close_after_flush();
}

void OnlineSession::on_connect(Link* peer) {
  if (config_.role == SessionRole::kHost) {
    const auto seen_at = impl_->slot_seen.find(peer);
    const double seen = seen_at != impl_->slot_seen.end() && seen_at->second >= 0 ? seen_at->second : wall();
    new_peer_state(*impl_, peer, PeerKind::kNew, seen, wall());
    return;
  }
  // Not one this side has since let go of.
  if (peer != impl_->game_peer) return;
  impl_->ever_connected = true;
  say_hello();
  last_heard_ = wall();
}

void OnlineSession::on_disconnect(Link* peer) {
  const PeerState* state = state_of(peer);
  const PeerKind kind = state ? state->kind : PeerKind::kNew;
  impl_->peers.erase(peer);
  impl_->slot_seen.erase(peer);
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

void OnlineSession::on_packet(Link* peer, const uint8_t* data, std::size_t size) {
  PeerState* state = state_of(peer);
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
  if (const auto* input = std::get_if<Input>(&*message)) heard_stamp(peer, input->sent_at, input->echo);
  // Everything else only from the one who plays against us; a spectator
  // has nothing to say that the game would listen to, beyond a word with no
  // keys now and then (a sign of life, and the echo).
  if (peer != impl_->game_peer) {
    const auto* input = std::get_if<Input>(&*message);
    if (!(config_.role == SessionRole::kHost && state->kind == PeerKind::kWatcher && input && input->keys.empty()))
      ++malformed_;
    return;
  }
  if (const auto* welcome = std::get_if<Welcome>(&*message)) {
    if (config_.role == SessionRole::kHost) {
      ++malformed_;
    } else if (!welcomed_) {
      heard_stamp(peer, welcome->sent_at, kUnknown);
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
  if (ending_ != Ending::kNone || !impl_->opened) return;
  send_word(false);
  service(0);
}

int OnlineSession::socket() const { return impl_->transport->socket(); }

void OnlineSession::finish() {
  if (!impl_->opened) return;
  const bool broken = ending_ == Ending::kLost || ending_ == Ending::kDesync;
  const Bye bye{broken ? ByeReason::kBroken : ByeReason::kOver};
  if (Link* peer = impl_->game_peer) {
    if (ending_ == Ending::kLost || away_) {
      // Nothing more will cross to a lost peer (nor to one still knocked
      // at): waiting for it would only hold this side up.
      drop_peer(peer);
    } else {
      // The last word goes in order, ahead of the goodbye; a watcher has
      // nothing more to say.
      if (config_.role != SessionRole::kWatcher) send_to(peer, lockstep_.word());
      send_to(peer, bye);
      if (config_.role == SessionRole::kWatcher) peer->close_after_flush();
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
    if (Link* peer = impl_->game_peer; peer && wall() - last_heard_ > config_.peer_timeout) drop_peer(peer);
    if (config_.role == SessionRole::kHost) {
      feed_watchers();
      for (Link* watcher : impl_->watchers) {
        PeerState* state = state_of(watcher);
        const bool fed = state && state->sent[0] == static_cast<int64_t>(impl_->log[0].size()) &&
                         state->sent[1] == static_cast<int64_t>(impl_->log[1].size());
        if (state && fed && !state->bye) {
          send_to(watcher, bye);
          watcher->close_after_flush();
          state->bye = true;
        }
      }
    }
    if (Link* peer = impl_->game_peer; peer && !closing) {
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
      if (peer->buffered() == 0) {
        peer->close_after_flush();
        closing = true;
      }
    }
    if (impl_->transport->links().empty()) break;
    LinkEvent event;
    if (impl_->transport->poll(10, event) && event.kind == LinkEvent::Kind::kClosed) {
      if (event.link == impl_->game_peer) impl_->game_peer = nullptr;
      auto& watchers = impl_->watchers;
      watchers.erase(std::remove(watchers.begin(), watchers.end(), event.link), watchers.end());
      impl_->peers.erase(event.link);
    }
  }
  if (impl_->dropped_silent > 0)
    std::fprintf(stderr, "varko: dropped %llu connections that never said hello\n",
                 static_cast<unsigned long long>(impl_->dropped_silent));
}

uint64_t OnlineSession::bytes_sent() const { return impl_->transport->bytes_sent(); }

uint64_t OnlineSession::bytes_received() const { return impl_->transport->bytes_received(); }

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
