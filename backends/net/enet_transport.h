#pragma once
// The transport over ENet: a host listening on a UDP port (--host), or a
// side connecting to one by address (--join ADDRESS, the lobby's games).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/net/transport.h"

typedef struct _ENetHost ENetHost;

namespace varko::net {

class EnetTransport : public Transport {
 public:
  // `address`: the host to connect to, or the one to listen on ("" for
  // all); `capacity`: the links a host holds at once.
  EnetTransport(std::string address, uint16_t port, std::size_t capacity);
  ~EnetTransport() override;
  EnetTransport(const EnetTransport&) = delete;
  EnetTransport& operator=(const EnetTransport&) = delete;

  bool open(bool host, std::string& problem) override;
  Link* connect() override;
  bool poll(int wait_ms, LinkEvent& event) override;
  void flush() override;
  std::vector<Link*> links() const override;
  std::size_t capacity() const override { return capacity_; }
  double connect_time() const override;
  uint16_t port() const override;
  int socket() const override;
  uint64_t bytes_sent() const override;
  uint64_t bytes_received() const override;

  class EnetLink;

 private:
  EnetLink* link_of(void* peer) const;

  std::string address_;
  uint16_t port_;
  std::size_t capacity_;
  ENetHost* host_ = nullptr;
  // One for each of ENet's peer slots, which it reuses.
  std::vector<std::unique_ptr<EnetLink>> links_;
  uint32_t connect_to_ = 0;  // the host's address, resolved at open
};

}  // namespace varko::net
