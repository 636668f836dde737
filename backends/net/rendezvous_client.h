#pragma once
// Game codes: the program's side of the rendezvous (docs/rendezvous.md).
// A host registers with the service and gets a code; for each joiner the
// service announces, it makes a WebRtcLink and hands it over at once, still
// connecting. A joiner (an opponent or a spectator) asks by code and gets
// one link the same way. Whoever polls a link (the online session's
// transport; only one may, since a poll drains it) gives the link's own
// descriptions and candidates to the link's `signal`, which sends them
// through the service; the other side's go into the link from this
// client's poll, which holds the link weakly: a link let go is forgotten.
//
// The WebSocket is libdatachannel's (the page's datachannel-wasm has the
// same one). Its callbacks come on the library's threads and only queue
// what they bring; poll() does the rest on the caller's thread. Time is the
// caller's clock, so that a test can say when the service is overdue.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/net/webrtc_link.h"

namespace varko::net {

struct RendezvousConfig {
  // ws://HOST:PORT/ or wss://HOST/PATH/: hosts register at it, joiners ask
  // at s/<the code's first symbol> under it.
  std::string url;
  // Compared byte for byte with the host's by the service: the game's
  // online version (1 to 32 printable characters, no space).
  std::string version;
  // STUN servers ("stun:HOST[:PORT]"), and TURN servers ("turn:HOST[:PORT]")
  // used with the service's credentials when it names none of its own.
  std::vector<std::string> stun;
  std::vector<std::string> turn;
  // ICE: gather on this address only ("" for every one); tests use the
  // loopback.
  std::string bind_address;
  // Seconds; tests put a clock of their own here.
  std::function<double()> wall_clock;
  // The service must answer within this (connection and first answer).
  double answer_timeout = 5.0;
  // Host: a session whose link is not open both ways within this is ended
  // on the service.
  double connect_timeout = 20.0;
};

// A link to the other side, still connecting.
struct RendezvousLink {
  int session = 0;
  bool watcher = false;
  std::shared_ptr<WebRtcLink> link;
  // Takes each kDescription and kCandidate event of the link, in order, to
  // the other side.
  std::function<void(const WebRtcEvent&)> signal;
};

class RendezvousSocket;

class RendezvousHost {
 public:
  enum class State {
    kRegistering,  // waiting for the service's code
    kHosted,       // the code holds; joiners may come
    kLost,         // the service has gone, or ended the code: no new joiner (links made stay)
    kFailed,       // never registered
  };

  explicit RendezvousHost(RendezvousConfig config);
  ~RendezvousHost();
  RendezvousHost(const RendezvousHost&) = delete;
  RendezvousHost& operator=(const RendezvousHost&) = delete;

  // Whether a new opponent may come now: when not, the service tells it the
  // game is full (spectators are always let in). Asked at each arrival.
  void set_seat_open(std::function<bool()> open) { seat_open_ = std::move(open); }

  // Reads what came, relays what is due; call it often.
  void poll();
  // Waits up to `seconds` of the wall for something to come.
  void wait(double seconds);

  State state() const { return state_; }
  // The game code, once hosted.
  const std::string& code() const { return code_; }
  // Failed or lost: one line saying why.
  const std::string& problem() const { return problem_; }
  // Joiners whose links are still coming up.
  std::size_t connecting() const;
  // The links made since the last call, for joiners who have just come.
  std::vector<RendezvousLink> take_links();

  struct Pending;

 private:
  void on_message(const std::string& text);
  void on_gone(const std::string& why);
  void poll_pending();
  void close_session(int session, const char* reason);

  RendezvousConfig config_;
  std::unique_ptr<RendezvousSocket> socket_;
  // What the handed links' `signal` sends through: cleared as the socket goes.
  std::shared_ptr<RendezvousSocket*> alive_ = std::make_shared<RendezvousSocket*>(nullptr);
  std::function<bool()> seat_open_;
  State state_ = State::kRegistering;
  std::string code_;
  std::string problem_;
  double started_ = 0;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::vector<RendezvousLink> made_;
};

class RendezvousJoin {
 public:
  enum class State {
    kAsking,  // waiting for the service to pair us with the code's host
    kPaired,  // paired: the link is made, and comes up (ICE, DTLS)
    kOpen,    // the link is open both ways: the service is needed no more
    kFailed,
  };

  // `code`: six symbols of the alphabet, upper case. `watch`: as a spectator.
  RendezvousJoin(RendezvousConfig config, std::string code, bool watch);
  ~RendezvousJoin();
  RendezvousJoin(const RendezvousJoin&) = delete;
  RendezvousJoin& operator=(const RendezvousJoin&) = delete;

  void poll();
  void wait(double seconds);

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }
  // Once paired, the link (once; an empty one after that).
  RendezvousLink take_link();

 private:
  void on_message(const std::string& text);
  void fail(std::string why);
  void drop_socket();
  std::shared_ptr<WebRtcLink> link() const { return link_.lock(); }

  RendezvousConfig config_;
  std::string code_;
  bool watch_ = false;
  std::unique_ptr<RendezvousSocket> socket_;
  State state_ = State::kAsking;
  std::string problem_;
  double started_ = 0;
  bool have_answer_ = false;
  std::vector<std::pair<std::string, std::string>> early_candidates_;
  std::shared_ptr<WebRtcLink> made_;
  std::weak_ptr<WebRtcLink> link_;
  bool taken_ = false;
  int session_ = 0;
  // What the handed link's `signal` sends through: cleared as the socket goes.
  std::shared_ptr<RendezvousSocket*> alive_ = std::make_shared<RendezvousSocket*>(nullptr);
};

// The ICE servers a link uses: the STUN servers, and the TURN servers (the
// service's, else the configuration's) with the service's credentials.
// `turn_urls` empty and no credentials: the configuration's TURN servers as
// they are written.
std::vector<std::string> rendezvous_ice_servers(const RendezvousConfig& config,
                                                const std::vector<std::string>& turn_urls, const std::string& username,
                                                const std::string& credential);

// What a joiner says when the service refuses it, from the service's error
// word and fields: "no game with code K7Q2XM", "the game is full", ...
std::string rendezvous_refusal_line(const std::string& error, const std::string& code, const std::string& host_version,
                                    double retry, const std::string& message);

}  // namespace varko::net
