#pragma once
// One WebRTC peer connection (libdatachannel) with the two data channels
// online play needs: "keys", unordered and never resent, since every packet
// repeats the keys not yet acknowledged and a resent one would only come
// late; and "ordered", reliable and in order, for everything else.
//
// The library calls back on its own threads. Those calls only queue what
// they bring; poll() hands it over on the caller's thread, where the
// session runs, so that nothing of the session is touched from elsewhere.
// In the page the browser calls back on the page's own thread between its
// turns, so nothing comes while the page runs; wait() gives it the turn.
// The session descriptions and candidates to hand to the other side come
// out of poll() too, and the other side's go in through
// set_remote_description and add_remote_candidate: how they travel
// (a rendezvous, or a test handing them across) is the caller's business.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varko::net {

enum class WebRtcChannel { kKeys, kOrdered };

struct WebRtcConfig {
  // The side that makes the offer; the other answers it.
  bool offerer = true;
  // STUN and TURN servers as the library writes them ("stun:host:port",
  // "turn:user:password@host:port"); none: this machine's own addresses only.
  std::vector<std::string> ice_servers;
  // Gather candidates on this local address only ("" for every one).
  std::string bind_address;
  // The UDP ports ICE may use (0 and 0: any).
  uint16_t port_begin = 0;
  uint16_t port_end = 0;
  // Relayed candidates only (through the TURN servers above): the other side
  // never learns this side's own addresses.
  bool relay_only = false;
};

// The candidates a connection settled on, one of each side: their kinds
// ("host", "srflx", "prflx", "relay"; "relay" means the TURN server carries
// it) and each candidate as the session descriptions write them.
struct WebRtcCandidatePair {
  std::string local_type, remote_type;
  std::string local, remote;
};

struct WebRtcEvent {
  enum class Kind {
    kDescription,  // a local session description for the other side: type ("offer", "answer"), text
    kCandidate,    // a local candidate for the other side: text, and its media id in type
    kOpen,         // channel: open both ways
    kClosed,       // channel: closed, by either side or by a failed connection
    kConnected,    // the peer connection is up
    kFailed,       // the peer connection failed (ICE or DTLS): nothing more comes
    kMessage,      // channel: a message, bytes
  };
  Kind kind = Kind::kMessage;
  WebRtcChannel channel = WebRtcChannel::kOrdered;
  std::string type;
  std::string text;
  std::vector<uint8_t> bytes;
};

class WebRtcLink {
 public:
  // Starts the connection: the offerer's description and candidates come
  // out of the next polls. Throws std::runtime_error when the library
  // cannot start (no network at all, say).
  explicit WebRtcLink(WebRtcConfig config);
  // Closes at once, dropping what is still buffered.
  ~WebRtcLink();
  WebRtcLink(const WebRtcLink&) = delete;
  WebRtcLink& operator=(const WebRtcLink&) = delete;

  // What the other side's events kDescription and kCandidate carried.
  // False with the reason when the library refuses it.
  bool set_remote_description(const std::string& type, const std::string& text, std::string& problem);
  bool add_remote_candidate(const std::string& text, const std::string& mid, std::string& problem);

  // Queues a message on the channel; false when it is not open (or closed
  // meanwhile) or the message is larger than the other side takes.
  bool send(WebRtcChannel channel, const uint8_t* data, size_t size);
  bool send(WebRtcChannel channel, const std::vector<uint8_t>& bytes) {
    return send(channel, bytes.data(), bytes.size());
  }

  // Everything that came since the last poll, in the order it came.
  std::vector<WebRtcEvent> poll();
  // Blocks until an event is waiting or `seconds` have passed; true when
  // one is. For a caller with nothing else to do meanwhile (in the page it
  // yields to the browser meanwhile, and the browser's other events run).
  bool wait(double seconds);

  bool open(WebRtcChannel channel) const;
  // Bytes handed to send and not yet taken by the network.
  size_t buffered(WebRtcChannel channel) const;
  // The largest message the other side takes (known once connected).
  size_t max_message_size() const;
  // The pair of candidates in use, once connected.
  std::optional<WebRtcCandidatePair> selected_pair() const;

  // Closes the connection once both channels have sent everything buffered;
  // poll() does it. The other side then sees its channels close.
  void close_after_flush();
  // Closed: after close_after_flush has flushed, or the connection failed or
  // was closed by the other side.
  bool closed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The library's threads are its own and live across links: after the last
// link is gone, this ends them. True when they ended within `seconds`.
bool webrtc_shut_down(double seconds);

}  // namespace varko::net
