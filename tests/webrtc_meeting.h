#pragma once
// WebRTC sessions in one process, met without a rendezvous: each dial of a
// joiner makes an offering link on its side and, at the host's next poll,
// an answering one on the host's; their descriptions and candidates are
// handed across as a rendezvous would, each applied on the thread of the
// side it is for, at its transport's poll. Over 127.0.0.1, no STUN or TURN.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/net/transport.h"
#include "backends/net/webrtc_transport.h"

namespace varko::testing {

class WebRtcMeeting {
 public:
  // The transport of the one host of this meeting.
  std::unique_ptr<net::Transport> host() {
    net::WebRtcPeers peers;
    peers.poll = [this] { return host_poll(); };
    return net::make_webrtc_transport(std::move(peers));
  }
  // A joiner's or spectator's: each connection it makes is a new pair.
  std::unique_ptr<net::Transport> joiner() {
    auto mine = std::make_shared<std::vector<std::shared_ptr<Pair>>>();
    net::WebRtcPeers peers;
    peers.dial = [this, mine]() -> std::optional<net::WebRtcPeer> {
      auto pair = std::make_shared<Pair>();
      auto link = std::make_shared<net::WebRtcLink>(config(true));
      pair->offerer = link;
      mine->push_back(pair);
      {
        std::lock_guard lock(mutex_);
        waiting_.push_back(pair);
      }
      return net::WebRtcPeer{link, [this, pair](const net::WebRtcEvent& event) { carry(pair->to_host, event); }};
    };
    peers.poll = [this, mine] {
      for (const auto& pair : *mine) {
        if (auto link = pair->offerer.lock()) apply(pair->to_joiner, *link);
      }
      return std::vector<net::WebRtcPeer>{};
    };
    return net::make_webrtc_transport(std::move(peers));
  }
  // Connections the host has been handed so far.
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  struct Pair {
    std::weak_ptr<net::WebRtcLink> offerer, answerer;
    std::deque<net::WebRtcEvent> to_host, to_joiner;
  };

  static net::WebRtcConfig config(bool offerer) {
    net::WebRtcConfig config;
    config.offerer = offerer;
    config.bind_address = "127.0.0.1";
    return config;
  }

  void carry(std::deque<net::WebRtcEvent>& to, const net::WebRtcEvent& event) {
    std::lock_guard lock(mutex_);
    to.push_back(event);
  }

  // The other side's descriptions and candidates into `link`, on its own
  // side's thread.
  void apply(std::deque<net::WebRtcEvent>& from, net::WebRtcLink& link) {
    std::deque<net::WebRtcEvent> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(from);
    }
    for (const auto& event : events) {
      std::string problem;
      if (event.kind == net::WebRtcEvent::Kind::kDescription) {
        link.set_remote_description(event.type, event.text, problem);
      } else if (event.kind == net::WebRtcEvent::Kind::kCandidate) {
        link.add_remote_candidate(event.text, event.type, problem);
      }
    }
  }

  std::vector<net::WebRtcPeer> host_poll() {
    std::vector<net::WebRtcPeer> fresh;
    std::vector<std::shared_ptr<Pair>> offered;
    {
      std::lock_guard lock(mutex_);
      // A joiner's offer has come: the host answers it.
      for (auto at = waiting_.begin(); at != waiting_.end();) {
        if ((*at)->to_host.empty()) {
          ++at;
          continue;
        }
        offered.push_back(*at);
        answering_.push_back(*at);
        at = waiting_.erase(at);
        ++answered_;
      }
    }
    for (const auto& pair : offered) {
      auto link = std::make_shared<net::WebRtcLink>(config(false));
      pair->answerer = link;
      fresh.push_back({link, [this, pair](const net::WebRtcEvent& event) { carry(pair->to_joiner, event); }});
    }
    for (const auto& pair : answering_) {
      if (auto link = pair->answerer.lock()) apply(pair->to_host, *link);
    }
    return fresh;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Pair>> waiting_;
  // The host's thread alone.
  std::vector<std::shared_ptr<Pair>> answering_;
  int answered_ = 0;
};

}  // namespace varko::testing
