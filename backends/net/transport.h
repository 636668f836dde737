#pragma once
// What the online session needs of a network, whatever carries it: links to
// peers, each with two channels (one that may lose and reorder, for the
// pilots' words, which repeat what was not acknowledged; one reliable and in
// order, for everything else), how much is still queued on a link, and a
// goodbye that goes out before the link closes. ENet carries it for a host
// on a port (enet_transport.h), WebRTC for a game met by code
// (webrtc_transport.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varko::net {

enum class Channel : uint8_t {
  kKeys,     // unordered, never resent
  kOrdered,  // reliable, in order
};

// One connection to one peer. The transport owns it; it stays valid until
// the transport has reported it closed (or the session closed it now), and
// is never used after that.
class Link {
 public:
  virtual ~Link() = default;
  // Open both ways: what is sent now goes.
  virtual bool connected() const = 0;
  // Queues a message; dropped without a word on a link not connected.
  virtual void send(Channel channel, const std::vector<uint8_t>& bytes) = 0;
  // Bytes handed to send and not yet gone (ENet: not yet acknowledged), on
  // both channels: a sender keeps a link's queue short by it.
  virtual std::size_t buffered() const = 0;
  // Goes once everything queued has gone; the transport then reports it
  // closed, and so does the other side's.
  virtual void close_after_flush() = 0;
  // Goes at once, dropping what is queued; the transport reports nothing
  // more of it.
  virtual void close_now() = 0;
  // Moves whenever anything came from the peer, the link's own keep-alives
  // and acknowledgements too, where the transport sees them.
  virtual uint64_t signs_of_life() const = 0;
  // A round trip the link measures itself (seconds), for the time a new
  // connection's first message may take; 0 when it has none.
  virtual double own_round_trip() const = 0;
};

struct LinkEvent {
  enum class Kind {
    kConnected,  // open both ways: the host's new peer, or the joiner's host
    kMessage,    // bytes, as sent
    kClosed,     // by either side, or failed: the link is gone
  };
  Kind kind = Kind::kMessage;
  Link* link = nullptr;
  std::vector<uint8_t> bytes;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Host: starts taking peers; others: gets ready to connect to the host.
  // False with the reason when it cannot.
  virtual bool open(bool host, std::string& problem) = 0;
  // Not the host: a new connection to the host, being made (a kConnected
  // event says when it is up); nullptr when none can be made now.
  virtual Link* connect() = 0;
  // The next thing that came, waiting up to `wait_ms` for it; false when
  // nothing did. Nothing comes of a link closed now meanwhile. A host's new
  // peers appear in links() meanwhile, still connecting.
  virtual bool poll(int wait_ms, LinkEvent& event) = 0;
  // Sends what is queued now, where the transport would hold it.
  virtual void flush() = 0;
  // Every link there is, connected or still connecting.
  virtual std::vector<Link*> links() const = 0;
  // Host: the most links it holds at once.
  virtual std::size_t capacity() const = 0;
  // How long a new connection may take to come up (seconds): before a side
  // knocking to get back in makes it anew, and before a host gives up on one
  // that has not (beyond the time it gives any connection for its hello).
  virtual double connect_time() const = 0;
  // The port a host takes peers on (0 where there is none).
  virtual uint16_t port() const = 0;
  // A descriptor that becomes readable when something comes, for a wait
  // that wakes then; -1 where there is none.
  virtual int socket() const = 0;
  virtual uint64_t bytes_sent() const = 0;
  virtual uint64_t bytes_received() const = 0;
};

}  // namespace varko::net
