#include "backends/net/webrtc_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <utility>

namespace varko::net {

namespace {

WebRtcChannel channel_of(Channel channel) {
  return channel == Channel::kKeys ? WebRtcChannel::kKeys : WebRtcChannel::kOrdered;
}

// A link to a joiner or the host from the caller's rendezvous may take a
// few seconds to come up (its first DTLS flight is resent after a second,
// and a relay adds its own round trips): only then is it made anew.
constexpr double kConnectTime = 10.0;
// A host with several links looks at each in turn for this long while it
// waits for the first thing to come.
constexpr double kWaitSlice = 0.00025;

class WebRtcTransportLink : public Link {
 public:
  WebRtcTransportLink(WebRtcPeer peer, uint64_t& sent) : peer_(std::move(peer)), sent_(sent) {}

  bool connected() const override { return up_ && !gone_; }
  void send(Channel channel, const std::vector<uint8_t>& bytes) override {
    if (connected() && peer_.link->send(channel_of(channel), bytes)) sent_ += bytes.size();
  }
  std::size_t buffered() const override {
    return peer_.link->buffered(WebRtcChannel::kKeys) + peer_.link->buffered(WebRtcChannel::kOrdered);
  }
  void close_after_flush() override { peer_.link->close_after_flush(); }
  void close_now() override { dropped_ = true; }
  uint64_t signs_of_life() const override { return life_; }
  double own_round_trip() const override { return 0; }

  // What the link brought since, as the session's events, into `events`.
  void gather(std::deque<LinkEvent>& events, uint64_t& received) {
    if (gone_) return;
    for (WebRtcEvent& event : peer_.link->poll()) {
      switch (event.kind) {
        case WebRtcEvent::Kind::kDescription:
        case WebRtcEvent::Kind::kCandidate:
          if (peer_.signal) peer_.signal(event);
          break;
        case WebRtcEvent::Kind::kMessage:
          ++life_;
          received += event.bytes.size();
          // The other side sends once both channels are open on its side:
          // a message can come before ours have said so.
          come_up(events);
          events.push_back({LinkEvent::Kind::kMessage, this, std::move(event.bytes)});
          break;
        case WebRtcEvent::Kind::kClosed:
        case WebRtcEvent::Kind::kFailed: go(events); return;
        case WebRtcEvent::Kind::kOpen:
        case WebRtcEvent::Kind::kConnected: break;
      }
    }
    // Also a link handed over open, whose own events were read before.
    if (peer_.link->open(WebRtcChannel::kKeys) && peer_.link->open(WebRtcChannel::kOrdered)) come_up(events);
    if (peer_.link->closed()) go(events);
    if (up_ && !gone_) say_pair();
  }
  bool wait(double seconds) { return peer_.link->wait(seconds); }
  bool dropped() const { return dropped_; }
  // Reported closed: ends at the next poll.
  bool over() const { return gone_; }

 private:
  void come_up(std::deque<LinkEvent>& events) {
    if (up_ || gone_) return;
    up_ = true;
    events.push_back({LinkEvent::Kind::kConnected, this, {}});
  }
  void go(std::deque<LinkEvent>& events) {
    if (gone_) return;
    gone_ = true;
    events.push_back({LinkEvent::Kind::kClosed, this, {}});
  }

  // With the online figures (VARKO_NET_STATS=1): which way the link goes,
  // straight between the two sides or through a relay; said as it comes
  // up and again whenever ICE settles on another pair (the first to answer
  // is not always the one it keeps). Asked about once a second.
  void say_pair() {
    static const bool wanted = [] {
      const char* stats = std::getenv("VARKO_NET_STATS");
      return stats && *stats == '1';
    }();
    const auto now = std::chrono::steady_clock::now();
    if (!wanted || now < next_pair_look_) return;
    next_pair_look_ = now + std::chrono::seconds(1);
    const auto pair = peer_.link->selected_pair();
    const std::string said = pair ? pair->local_type + "/" + pair->remote_type : "unknown";
    if (said == pair_said_) return;
    pair_said_ = said;
    std::fprintf(stderr, "varko: WebRTC candidate pair %s\n", said.c_str());
  }

  WebRtcPeer peer_;
  uint64_t& sent_;
  std::chrono::steady_clock::time_point next_pair_look_{};
  std::string pair_said_;
  bool up_ = false, gone_ = false, dropped_ = false;
  uint64_t life_ = 0;
};

class WebRtcTransport : public Transport {
 public:
  WebRtcTransport(WebRtcPeers peers, std::size_t capacity) : peers_(std::move(peers)), capacity_(capacity) {}

  bool open(bool host, std::string& problem) override {
    host_ = host;
    if (host ? !peers_.poll : !peers_.dial) {
      problem = host ? "no way for joiners to reach this game" : "no way to reach the host";
      return false;
    }
    return true;
  }

  Link* connect() override {
    if (host_ || !peers_.dial) return nullptr;
    std::optional<WebRtcPeer> peer = peers_.dial();
    if (!peer || !peer->link) return nullptr;
    return adopt(std::move(*peer));
  }

  bool poll(int wait_ms, LinkEvent& event) override {
    tidy();
    if (pending_.empty()) gather();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (pending_.empty() && std::chrono::steady_clock::now() < until) {
      const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
      if (links_.empty()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.001)));
      } else if (links_.size() == 1) {
        links_.front()->wait(left);
      } else {
        for (const auto& link : links_) {
          if (link->wait(kWaitSlice)) break;
        }
      }
      gather();
    }
    if (pending_.empty()) return false;
    event = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }

  void flush() override {}

  std::vector<Link*> links() const override {
    std::vector<Link*> live;
    for (const auto& link : links_) {
      if (!link->dropped() && !link->over()) live.push_back(link.get());
    }
    return live;
  }
  std::size_t capacity() const override { return capacity_; }
  double connect_time() const override { return kConnectTime; }
  uint16_t port() const override { return 0; }
  int socket() const override { return -1; }
  uint64_t bytes_sent() const override { return sent_; }
  uint64_t bytes_received() const override { return received_; }

 private:
  Link* adopt(WebRtcPeer peer) {
    links_.push_back(std::make_unique<WebRtcTransportLink>(std::move(peer), sent_));
    return links_.back().get();
  }

  void gather() {
    if (peers_.poll) {
      for (WebRtcPeer& peer : peers_.poll()) {
        // More than it holds: the link goes as it came (its end closes).
        if (host_ && peer.link && links().size() < capacity_) adopt(std::move(peer));
      }
    }
    for (const auto& link : links_) {
      if (!link->dropped()) link->gather(pending_, received_);
    }
  }

  // Links closed now, and those reported closed, end; nothing more is said
  // of them.
  void tidy() {
    const auto ended = [](const std::unique_ptr<WebRtcTransportLink>& link) { return link->dropped() || link->over(); };
    if (std::none_of(links_.begin(), links_.end(), ended)) return;
    pending_.erase(
        std::remove_if(pending_.begin(), pending_.end(),
                       [](const LinkEvent& event) { return static_cast<WebRtcTransportLink*>(event.link)->dropped(); }),
        pending_.end());
    // A link reported closed may still have its closing event waiting.
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [this, &ended](const std::unique_ptr<WebRtcTransportLink>& link) {
                                  if (!ended(link)) return false;
                                  return std::none_of(pending_.begin(), pending_.end(),
                                                      [&link](const LinkEvent& e) { return e.link == link.get(); });
                                }),
                 links_.end());
  }

  WebRtcPeers peers_;
  std::size_t capacity_;
  bool host_ = false;
  std::vector<std::unique_ptr<WebRtcTransportLink>> links_;
  std::deque<LinkEvent> pending_;
  uint64_t sent_ = 0, received_ = 0;
};

}  // namespace

std::unique_ptr<Transport> make_webrtc_transport(WebRtcPeers peers, std::size_t capacity) {
  return std::make_unique<WebRtcTransport>(std::move(peers), capacity);
}

}  // namespace varko::net
