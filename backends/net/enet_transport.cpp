/*
 * Carries the session's messages over ENet on UDP, as a listening host with several peer slots or
 * as a joining side with one. open() makes the ENet host and a link for each slot, connect()
 * starts an attempt on the joining side, and poll() turns ENet's events into LinkEvents that name
 * one of those links. The links point into the ENet host's memory, so they are usable only while
 * the transport lives.
 */
#include "backends/net/enet_transport.h"

#include <enet/enet.h>

#include "backends/net/net_message.h"
#include "platform/shown_text.h"

namespace varko::net {

namespace {

// Counts the transports alive, so that the first starts the ENet library and the last shuts it
// down. It is a plain int: create and destroy transports on one thread.
int enet_users = 0;

// Channels: 0 carries what must arrive in order, 1 the pilots' words.
constexpr enet_uint8 kOrderedChannel = 0, kKeysChannel = 1, kChannels = 2;

// ENet gives up on a silent peer on its own terms; the session's decide, so
// ENet's are set well beyond them. Its throttle would drop the pilots'
// unreliable words on a lossy link, where they matter most: off.
void keep_enet_patient(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, 60000, 120000);
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
}

// Sums payload bytes, without ENet's headers. The cast holds because a command's list node is its
// first member.
std::size_t queued_bytes(ENetList* list) {
  std::size_t bytes = 0;
  for (ENetListIterator at = enet_list_begin(list); at != enet_list_end(list); at = enet_list_next(at))
    bytes += reinterpret_cast<ENetOutgoingCommand*>(at)->fragmentLength;
  return bytes;
}

}  // namespace

// One peer slot seen as a link. It does not own the peer, and as ENet reuses slots, the same
// object serves whichever connection takes the slot next.
class EnetTransport::EnetLink : public Link {
 public:
  explicit EnetLink(ENetPeer* peer) : peer_(peer) {}
  bool connected() const override { return peer_->state == ENET_PEER_STATE_CONNECTED; }
  void send(Channel channel, const std::vector<uint8_t>& bytes) override {
    const bool reliable = channel == Channel::kOrdered;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(),
                                            reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    // ENet takes over the packet only when the send succeeds; after a refusal it must be destroyed
    // here or it would leak.
    if (packet && enet_peer_send(peer_, reliable ? kOrderedChannel : kKeysChannel, packet) != 0)
      enet_packet_destroy(packet);
  }
  std::size_t buffered() const override {
    // Reliable data already sent still counts until the other side acknowledges it, as it may have
    // to go again.
    return queued_bytes(&peer_->outgoingCommands) + queued_bytes(&peer_->sentReliableCommands);
  }
  void close_after_flush() override { enet_peer_disconnect_later(peer_, 0); }
  // Told once, without waiting for an answer: the slot is free at once.
  void close_now() override { enet_peer_disconnect_now(peer_, 0); }
  uint64_t signs_of_life() const override { return peer_->lastReceiveTime; }
  double own_round_trip() const override { return peer_->roundTripTime / 1000.0; }
  // Wider than connected(): a slot still connecting or closing is taken too.
  bool taken() const { return peer_->state != ENET_PEER_STATE_DISCONNECTED; }
  ENetPeer* peer() const { return peer_; }

 private:
  ENetPeer* peer_;
};

EnetTransport::EnetTransport(std::string address, uint16_t port, std::size_t capacity)
    : address_(std::move(address)), port_(port), capacity_(capacity) {
  if (enet_users++ == 0) enet_initialize();
}

EnetTransport::~EnetTransport() {
  // Resetting a peer tells the other side nothing, so a goodbye has to be sent and flushed before
  // this.
  if (host_) {
    for (std::size_t k = 0; k < host_->peerCount; ++k) {
      ENetPeer& peer = host_->peers[k];
      if (peer.state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(&peer);
    }
    enet_host_destroy(host_);
  }
  if (--enet_users == 0) enet_deinitialize();
}

bool EnetTransport::open(bool host, std::string& problem) {
  ENetAddress address{};
  address.port = port_;
  if (host) {
    address.host = ENET_HOST_ANY;
    // Reads a numeric address only; the joining side below also looks up names, which may block.
    if (!address_.empty() && enet_address_set_host_ip(&address, address_.c_str()) != 0) {
      problem = "cannot host on " + quoted_text(address_);
      return false;
    }
    host_ = enet_host_create(&address, capacity_, kChannels, 0, 0);
    if (!host_) {
      problem = "cannot listen on port " + std::to_string(port_) + " (is it in use?)";
      return false;
    }
  } else {
    if (enet_address_set_host(&address, address_.c_str()) != 0) {
      problem = "cannot find the host " + quoted_text(address_);
      return false;
    }
    connect_to_ = address.host;
    host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
    if (!host_) {
      problem = "cannot open a network socket";
      return false;
    }
  }
  // Nothing longer than a message, and not much of it waiting per peer.
  host_->maximumPacketSize = kMaxMessageBytes;
  host_->maximumWaitingData = 64 * 1024;
  // Links stand in slot order, so a peer's place in ENet's array is its index here, as link_of
  // needs.
  for (std::size_t k = 0; k < host_->peerCount; ++k) links_.push_back(std::make_unique<EnetLink>(&host_->peers[k]));
  return true;
}

// Returns before the connection exists: poll reports kConnected later. While the joining side's
// single slot is still taken, ENet finds no free peer and this returns null.
Link* EnetTransport::connect() {
  if (!host_) return nullptr;
  ENetAddress address{};
  address.host = connect_to_;
  address.port = port_;
  ENetPeer* peer = enet_host_connect(host_, &address, kChannels, 0);
  if (!peer) return nullptr;
  // The session's own deadline decides how long connecting may take.
  enet_peer_timeout(peer, 0, 60000, 120000);
  return link_of(peer);
}

EnetTransport::EnetLink* EnetTransport::link_of(void* peer) const {
  const auto slot = static_cast<std::size_t>(static_cast<ENetPeer*>(peer) - host_->peers);
  return slot < links_.size() ? links_[slot].get() : nullptr;
}

bool EnetTransport::poll(int wait_ms, LinkEvent& out) {
  if (!host_) return false;
  ENetEvent event;
  while (enet_host_service(host_, &event, static_cast<enet_uint32>(wait_ms)) > 0) {
    // Only the first call waits; if an event yields no link, the loop looks for another without
    // waiting again.
    wait_ms = 0;
    out.link = link_of(event.peer);
    out.bytes.clear();
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:
        keep_enet_patient(event.peer);
        out.kind = LinkEvent::Kind::kConnected;
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        out.kind = LinkEvent::Kind::kMessage;
        out.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        break;
      case ENET_EVENT_TYPE_DISCONNECT: out.kind = LinkEvent::Kind::kClosed; break;
      case ENET_EVENT_TYPE_NONE: continue;
    }
    if (out.link) return true;
  }
  return false;
}

void EnetTransport::flush() {
  if (host_) enet_host_flush(host_);
}

std::vector<Link*> EnetTransport::links() const {
  std::vector<Link*> taken;
  for (const auto& link : links_) {
    if (link->taken()) taken.push_back(link.get());
  }
  return taken;
}

// ENet's own tries to connect grow far apart: a connection that did not
// come about within a second (the link was still cut) is made anew.
double EnetTransport::connect_time() const { return 1.0; }

uint16_t EnetTransport::port() const {
  ENetAddress address{};
  // Asks the socket, so that a port_ of 0 gives the port the system picked.
  if (host_ && enet_socket_get_address(host_->socket, &address) == 0) return address.port;
  return port_;
}

int EnetTransport::socket() const {
#ifdef _WIN32
  return -1;
#else
  return host_ ? static_cast<int>(host_->socket) : -1;
#endif
}

// ENet's total for its datagrams, so its headers and repeats count, not just the messages.
uint64_t EnetTransport::bytes_sent() const { return host_ ? host_->totalSentData : 0; }

uint64_t EnetTransport::bytes_received() const { return host_ ? host_->totalReceivedData : 0; }

}  // namespace varko::net
