#pragma once
// A transport with the test's hand on it: it counts what comes, and while
// cut it passes nothing either way (a link gone down), without a word to
// the links themselves, which stay up as far as they know.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backends/net/transport.h"

namespace varko::testing {

class TappedTransport : public net::Transport {
 public:
  struct Tap {
    std::atomic<bool> cut{false};
    std::atomic<int> connected{0}, closed{0};
    std::atomic<uint64_t> messages{0};
  };

  TappedTransport(std::unique_ptr<net::Transport> inner, std::shared_ptr<Tap> tap)
      : inner_(std::move(inner)), tap_(std::move(tap)) {}

  bool open(bool host, std::string& problem) override { return inner_->open(host, problem); }
  net::Link* connect() override { return wrap(inner_->connect()); }
  bool poll(int wait_ms, net::LinkEvent& event) override {
    while (inner_->poll(wait_ms, event)) {
      wait_ms = 0;
      switch (event.kind) {
        case net::LinkEvent::Kind::kConnected: ++tap_->connected; break;
        case net::LinkEvent::Kind::kClosed: ++tap_->closed; break;
        case net::LinkEvent::Kind::kMessage:
          if (tap_->cut) continue;
          ++tap_->messages;
          break;
      }
      event.link = wrap(event.link);
      return true;
    }
    return false;
  }
  void flush() override { inner_->flush(); }
  std::vector<net::Link*> links() const override {
    std::vector<net::Link*> links;
    for (net::Link* link : inner_->links()) links.push_back(const_cast<TappedTransport*>(this)->wrap(link));
    return links;
  }
  std::size_t capacity() const override { return inner_->capacity(); }
  double connect_time() const override { return inner_->connect_time(); }
  uint16_t port() const override { return inner_->port(); }
  int socket() const override { return inner_->socket(); }
  uint64_t bytes_sent() const override { return inner_->bytes_sent(); }
  uint64_t bytes_received() const override { return inner_->bytes_received(); }

 private:
  class TappedLink : public net::Link {
   public:
    TappedLink(net::Link* inner, const Tap& tap) : inner_(inner), tap_(tap) {}
    bool connected() const override { return inner_->connected(); }
    void send(net::Channel channel, const std::vector<uint8_t>& bytes) override {
      if (!tap_.cut) inner_->send(channel, bytes);
    }
    std::size_t buffered() const override { return inner_->buffered(); }
    void close_after_flush() override { inner_->close_after_flush(); }
    void close_now() override { inner_->close_now(); }
    uint64_t signs_of_life() const override { return tap_.cut ? frozen_ : (frozen_ = inner_->signs_of_life()); }
    double own_round_trip() const override { return inner_->own_round_trip(); }

   private:
    net::Link* inner_;
    const Tap& tap_;
    mutable uint64_t frozen_ = 0;
  };

  // One wrapper for each link of the inner transport, kept as long as this
  // (an ENet slot's link is reused, a WebRTC link's address may be).
  net::Link* wrap(net::Link* inner) {
    if (!inner) return nullptr;
    for (const auto& [from, to] : wrapped_) {
      if (from == inner) return to.get();
    }
    wrapped_.emplace_back(inner, std::make_unique<TappedLink>(inner, *tap_));
    return wrapped_.back().second.get();
  }

  std::unique_ptr<net::Transport> inner_;
  std::shared_ptr<Tap> tap_;
  std::vector<std::pair<net::Link*, std::unique_ptr<TappedLink>>> wrapped_;
};

}  // namespace varko::testing
