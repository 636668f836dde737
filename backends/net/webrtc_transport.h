#pragma once
// The transport over WebRTC data channels (webrtc_link.h), for a game met by
// code: the links come from the caller, who meets the other side through a
// rendezvous and carries the session descriptions and candidates across.
// The host is handed a link for each joiner; a joiner or spectator one for
// the host, and a new one whenever it connects anew (to get back in).
//
// Once a link is handed over, the transport polls it (and only the
// transport: what a poll drains is gone for everyone else). The link's own
// description and candidates come out of those polls and go to the peer's
// `signal`; the other side's go in through the link's
// set_remote_description and add_remote_candidate, from `poll` below,
// since a link is touched on the session's thread alone. The transport
// owns the link: keep a weak_ptr to it, no more, so that closing it (a
// peer sent away, a knock made anew) ends it at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backends/net/transport.h"
#include "backends/net/webrtc_link.h"

namespace varko::net {

struct WebRtcPeer {
  std::shared_ptr<WebRtcLink> link;  // connecting or connected
  // Each kDescription and kCandidate event of the link, in order, for the
  // other side.
  std::function<void(const WebRtcEvent&)> signal;
};

struct WebRtcPeers {
  // Called on the session's thread at each poll of the transport, before
  // its links are read: the caller's own signalling goes on here. A host
  // returns the links of the joiners that came since (none: empty).
  std::function<std::vector<WebRtcPeer>()> poll;
  // Not the host: a new link to the host, at open and whenever the session
  // connects anew; nothing when none can be had now (the session asks
  // again in a moment, or gives up in its time).
  std::function<std::optional<WebRtcPeer>()> dial;
};

// The most links a host holds at once by default: its opponent, sixteen
// spectators and room for those still connecting.
constexpr std::size_t kWebRtcMostLinks = 1 + 16 + 48;

std::unique_ptr<Transport> make_webrtc_transport(WebRtcPeers peers, std::size_t capacity = kWebRtcMostLinks);

}  // namespace varko::net
