#pragma once
// Transports that pass their messages in memory, at once and in order, for
// sessions driven step by step on one thread with clocks of the test's own:
// what they measure (a round trip, a silence) is then exactly what the test
// made it. As over WebRTC, a link shows a sign of life only when a message
// comes. Every joiner's connect() reaches the one host of its exchange.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backends/net/transport.h"

namespace varko::testing {

struct MemoryConnection {
  std::deque<std::vector<uint8_t>> to[2];  // to the host, to the joiner
  bool open = true;
};

struct MemoryExchange {
  std::vector<std::shared_ptr<MemoryConnection>> knocking;  // for the host to take
};

class MemoryTransport : public net::Transport {
 public:
  MemoryTransport(std::shared_ptr<MemoryExchange> exchange, bool host)
      : exchange_(std::move(exchange)), side_(host ? 0 : 1) {}

  bool open(bool, std::string&) override { return true; }
  net::Link* connect() override {
    auto connection = std::make_shared<MemoryConnection>();
    exchange_->knocking.push_back(connection);
    return adopt(connection);
  }
  bool poll(int, net::LinkEvent& event) override {
    if (side_ == 0) {
      for (auto& connection : exchange_->knocking) adopt(connection);
      exchange_->knocking.clear();
    }
    links_.erase(std::remove_if(links_.begin(), links_.end(), [](const auto& link) { return link->ended; }),
                 links_.end());
    for (const auto& link : links_) {
      event.link = link.get();
      event.bytes.clear();
      if (!link->announced) {
        link->announced = true;
        event.kind = net::LinkEvent::Kind::kConnected;
        return true;
      }
      auto& inbox = link->connection->to[side_];
      if (!inbox.empty()) {
        event.kind = net::LinkEvent::Kind::kMessage;
        event.bytes = std::move(inbox.front());
        inbox.pop_front();
        ++link->life;
        return true;
      }
      if (!link->connection->open) {
        link->ended = true;
        event.kind = net::LinkEvent::Kind::kClosed;
        return true;
      }
    }
    return false;
  }
  void flush() override {}
  std::vector<net::Link*> links() const override {
    std::vector<net::Link*> live;
    for (const auto& link : links_) {
      if (!link->ended) live.push_back(link.get());
    }
    return live;
  }
  std::size_t capacity() const override { return 8; }
  double connect_time() const override { return 1.0; }
  uint16_t port() const override { return 0; }
  int socket() const override { return -1; }
  uint64_t bytes_sent() const override { return sent_; }
  uint64_t bytes_received() const override { return 0; }

 private:
  struct MemoryLink : net::Link {
    MemoryLink(std::shared_ptr<MemoryConnection> with, int on, std::size_t& counted)
        : connection(std::move(with)), side(on), sent(counted) {}
    bool connected() const override { return connection->open && !ended; }
    void send(net::Channel, const std::vector<uint8_t>& bytes) override {
      if (!connected()) return;
      sent += bytes.size();
      connection->to[1 - side].push_back(bytes);
    }
    std::size_t buffered() const override { return 0; }
    void close_after_flush() override { close_now(); }
    void close_now() override {
      connection->open = false;
      ended = true;
    }
    uint64_t signs_of_life() const override { return life; }
    double own_round_trip() const override { return 0; }

    std::shared_ptr<MemoryConnection> connection;
    int side;
    std::size_t& sent;
    bool announced = false, ended = false;
    uint64_t life = 0;
  };

  net::Link* adopt(const std::shared_ptr<MemoryConnection>& connection) {
    links_.push_back(std::make_unique<MemoryLink>(connection, side_, sent_));
    return links_.back().get();
  }

  std::shared_ptr<MemoryExchange> exchange_;
  int side_;
  std::vector<std::unique_ptr<MemoryLink>> links_;
  std::size_t sent_ = 0;
};

}  // namespace varko::testing
