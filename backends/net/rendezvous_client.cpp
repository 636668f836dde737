/*
 * Meets peers through a rendezvous service: a WebSocket carries JSON that pairs a host with
 * joiners and passes the descriptions and candidates their WebRtcLinks need. Socket callbacks
 * queue events in a mutex-guarded inbox; the owner's poll() drains it, moves the state on and
 * checks the timeouts, so it has to be called regularly. Outgoing signalling takes another path:
 * the `signal` function handed out with a link sends through a shared cell holding the socket's
 * address, which is nulled before the socket is destroyed. Both sides hold back remote candidates
 * until the remote description is set.
 */
#include "backends/net/rendezvous_client.h"

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace varko::net {

namespace {

using Json = nlohmann::json;

// The protocol of docs/rendezvous.md this client speaks.
constexpr int kProtocol = 1;

// The default for wall_clock. Its zero point is arbitrary, which is enough here because times are
// only subtracted from one another, and a change of the system's date cannot trip a timeout.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field that is missing or of another type reads as empty, so a malformed message does not throw
// here.
std::string text_field(const Json& message, const char* name) {
  const auto at = message.find(name);
  return at != message.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// Keeps "absent" apart from 0, so the caller picks the fallback.
std::optional<double> number_field(const Json& message, const char* name) {
  const auto at = message.find(name);
  if (at == message.end() || !at->is_number()) return std::nullopt;
  return at->get<double>();
}

// The service's URL with one slash at its end, to put paths under.
std::string folder_url(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

// RFC 3986's unreserved characters stay; everything else is escaped, for
// credentials inside a TURN URL ("1767240000:K7Q2XM" has a colon).
std::string url_escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 127 would be negative, and the shift below would index
    // outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      // A colon is 0x3A: the high half 3 and the low half 10 give "%3A".
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// What the service said, as the service's own figure of seconds.
std::string whole_seconds(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))); }

}  // namespace

// The connection to the service. Its callbacks, on the library's threads,
// only queue; the owner takes what came at its poll.
class RendezvousSocket {
 public:
  // kOpen carries no text; kClosed has one only when it comes from an error.
  struct Event {
    enum class Kind { kOpen, kMessage, kClosed } kind;
    std::string text;  // a message; why it closed
  };

  // The callbacks hold the inbox weakly and never the socket object itself, so one that runs late
  // finds no inbox and does nothing. They are set before open(), so that no early event is missed.
  // Throws when the URL is refused, which the owners turn into kFailed.
  explicit RendezvousSocket(const std::string& url) : inbox_(std::make_shared<Inbox>()) {
#ifndef __EMSCRIPTEN__  // the page's library has no threads of its own
    rtc::SetThreadPoolSize(2);
#endif
    socket_ = std::make_shared<rtc::WebSocket>();
    std::weak_ptr<Inbox> weak = inbox_;
    socket_->onOpen([weak] {
      if (auto box = weak.lock()) box->push({Event::Kind::kOpen, {}});
    });
    socket_->onMessage([weak](rtc::message_variant data) {
      auto box = weak.lock();
      if (!box) return;
      // The protocol is text frames only; a binary one is no message of it.
      if (const auto* text = std::get_if<std::string>(&data)) box->push({Event::Kind::kMessage, *text});
    });
    // An error and a close both become kClosed. If both come, the owner acts on the first, which
    // keeps the error's text as the reason.
    socket_->onError([weak](std::string error) {
      if (auto box = weak.lock()) box->push({Event::Kind::kClosed, std::move(error)});
    });
    socket_->onClosed([weak] {
      if (auto box = weak.lock()) box->push({Event::Kind::kClosed, {}});
    });
    socket_->open(url);  // throws for a URL it cannot take
  }
  // Callbacks are cut off before the close, so that closing does not call back into them. An
  // exception must not leave a destructor, hence the catch.
  ~RendezvousSocket() {
#ifndef __EMSCRIPTEN__  // in the page the callbacks end with the socket
    socket_->resetCallbacks();
#endif
    try {
      socket_->close();
    } catch (const std::exception&) {
      // Already broken: nothing to close.
    }
  }
  RendezvousSocket(const RendezvousSocket&) = delete;
  RendezvousSocket& operator=(const RendezvousSocket&) = delete;

  // False when nothing was sent: closed by us, not open yet, or an exception. dump() itself throws
  // on text that is not valid UTF-8, and that ends here too. The callers in this code ignore the
  // result, so such a message is simply lost.
  bool send(const Json& message) {
    if (closed_ || !socket_->isOpen()) return false;
    try {
      return socket_->send(message.dump());
    } catch (const std::exception&) {
      return false;
    }
  }
  // Keeps the object and its inbox, so pointers to it stay valid; closed_ makes later sends return
  // false even while the library still reports the socket open.
  void close() {
    closed_ = true;
    try {
      socket_->close();
    } catch (const std::exception&) {
      // As above.
    }
  }
  // Swapping keeps the lock short: the caller then works through the events without holding up the
  // library's threads.
  std::deque<Event> take() {
    std::deque<Event> events;
    std::lock_guard lock(inbox_->mutex);
    events.swap(inbox_->events);
    return events;
  }
  // Returns at once if something is already queued, and takes nothing out: the events stay for
  // take(). The predicate also covers spurious wake-ups.
  void wait(double seconds) {
    std::unique_lock lock(inbox_->mutex);
    inbox_->arrived.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !inbox_->events.empty(); });
  }

 private:
  // Shared so that a callback which has locked its weak pointer keeps the mutex and queue alive
  // until its push is done.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Event> events;
    void push(Event event) {
      {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
      }
      // Notified after the lock is released, so that the woken thread does not run straight into
      // it.
      arrived.notify_all();
    }
  };
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<rtc::WebSocket> socket_;
  bool closed_ = false;
};

// STUN servers come first, unchanged, then the TURN servers that have credentials. With user "1:A"
// and credential "p", "turn:h:3478" becomes "turn:1%3AA:p@h:3478".
std::vector<std::string> rendezvous_ice_servers(const RendezvousConfig& config,
                                                const std::vector<std::string>& turn_urls, const std::string& username,
                                                const std::string& credential) {
  std::vector<std::string> servers = config.stun;
  // The service's list replaces the configured one; the two are not merged.
  const std::vector<std::string>& turns = turn_urls.empty() ? config.turn : turn_urls;
  for (const std::string& url : turns) {
    // The first colon ends the scheme; a later one, before a port, must not be the place where the
    // credentials go in.
    const auto colon = url.find(':');
    // A TURN server is of no use without credentials: the service's, or
    // ones written into the configuration's URL.
    if (username.empty() || colon == std::string::npos || url.find('@') != std::string::npos) {
      // A URL with its own credentials passes as written, even when the service gave some; one
      // without a colon, or left without a username, is dropped.
      if (url.find('@') != std::string::npos) servers.push_back(url);
      continue;
    }
    servers.push_back(url.substr(0, colon + 1) + url_escaped(username) + ":" + url_escaped(credential) + "@" +
                      url.substr(colon + 1));
  }
  return servers;
}

// `error` picks the line. A word not listed falls through to the service's own message, or to the
// bare word when there is none.
std::string rendezvous_refusal_line(const std::string& error, const std::string& code, const std::string& host_version,
                                    double retry, const std::string& message) {
  if (error == "unknown") return "no game with code " + code + " (mistyped, or its host has gone)";
  if (error == "version")
    return "the host of " + code + " plays version " + (host_version.empty() ? "?" : host_version) +
           "; both sides need the same";
  if (error == "full") return "the game " + code + " is full";
  // Rounded up and at least 1: a retry of 2.3 says 3 s, and a missing one, read as 0, says 1 s.
  if (error == "rate") return "too many attempts: wait " + whole_seconds(std::max(retry, 1.0)) + " s";
  if (error == "gone") return "the host of " + code + " has gone";
  if (error == "refused") return "the host of " + code + " turned this side away";
  if (error == "protocol") return "the rendezvous speaks another protocol: this program needs a newer one";
  if (error == "busy") return "the rendezvous is full: try again later";
  return "the rendezvous refused: " + (message.empty() ? error : message);
}

// ---- The host ---------------------------------------------------------------

// A joiner's session while its link comes up.
struct RendezvousHost::Pending {
  // The service's number for the joiner; on_message makes entries only for numbers above 0.
  int session = 0;
  double arrived = 0;
  // Weak, so that this entry does not keep alive a link its holder has let go. Until take_links()
  // is called, made_ holds the strong reference.
  std::weak_ptr<WebRtcLink> link;
  bool have_offer = false;
  // Candidate and mid, in order of arrival.
  std::vector<std::pair<std::string, std::string>> early_candidates;
  // Marks the entry for poll() to erase at its end, so nothing is removed from the list while it
  // is being walked.
  bool done = false;
};

// A refused address gives kFailed with a reason instead of an exception, and leaves socket_ null,
// which poll() and wait() check for. The clock starts before the socket, so answer_timeout covers
// connecting as well.
RendezvousHost::RendezvousHost(RendezvousConfig config) : config_(std::move(config)) {
  if (!config_.wall_clock) config_.wall_clock = steady_seconds;
  started_ = config_.wall_clock();
  try {
    socket_ = std::make_unique<RendezvousSocket>(folder_url(config_.url));
    *alive_ = socket_.get();
  } catch (const std::exception&) {
    state_ = State::kFailed;
    problem_ = "not a rendezvous address: " + config_.url + " (it takes ws://HOST:PORT/ or wss://HOST/)";
  }
}

// A `signal` may outlive this object; with the cell nulled first it finds null, not a dangling
// pointer. The cell has no lock, so signals belong on the thread that polls and destroys this
// object.
RendezvousHost::~RendezvousHost() { *alive_ = nullptr; }

std::size_t RendezvousHost::connecting() const { return pending_.size(); }

// Leaves made_ empty, so each link is handed out once.
std::vector<RendezvousLink> RendezvousHost::take_links() { return std::exchange(made_, {}); }

// Returns at once when lost or failed, without sleeping.
void RendezvousHost::wait(double seconds) {
  if (socket_ && (state_ == State::kRegistering || state_ == State::kHosted)) socket_->wait(seconds);
}

// Events go first, so that a "hosted" answer already queued wins over the registration timeout.
// The joiners' sessions are looked after even once the service is lost, since their links may
// still come up.
void RendezvousHost::poll() {
  if (socket_ && state_ != State::kFailed) {
    for (RendezvousSocket::Event& event : socket_->take()) {
      // Whatever follows the event that ended things is dropped, so the first reason stands.
      if (state_ == State::kLost || state_ == State::kFailed) break;
      switch (event.kind) {
        case RendezvousSocket::Event::Kind::kOpen:
          socket_->send({{"type", "host"}, {"protocol", kProtocol}, {"version", config_.version}});
          break;
        case RendezvousSocket::Event::Kind::kMessage: on_message(event.text); break;
        case RendezvousSocket::Event::Kind::kClosed: on_gone(event.text); break;
      }
    }
    // With the default 5 s, a start at 100 fails at the first poll after 105.
    if (state_ == State::kRegistering && config_.wall_clock() - started_ > config_.answer_timeout) {
      state_ = State::kFailed;
      problem_ = "cannot reach the rendezvous at " + config_.url + " (no answer)";
      socket_->close();
    }
  }
  // A session is the service's until its link is open both ways, its link
  // is let go, or its time is up.
  const double now = config_.wall_clock();
  for (auto& pending : pending_) {
    const auto link = pending->link.lock();
    if (!link || (link->open(WebRtcChannel::kKeys) && link->open(WebRtcChannel::kOrdered))) {
      pending->done = true;
    } else if (now - pending->arrived > config_.connect_timeout) {
      // No reason is given for running out of time. If the socket has gone the send does nothing,
      // and the entry is still dropped.
      close_session(pending->session, nullptr);
      pending->done = true;
    }
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const auto& p) { return p->done; }),
                 pending_.end());
}

// Before a code was given this is a failure, after it a loss. Links already made are not touched.
void RendezvousHost::on_gone(const std::string& why) {
  if (state_ == State::kRegistering) {
    state_ = State::kFailed;
    problem_ = "cannot reach the rendezvous at " + config_.url + (why.empty() ? "" : " (" + why + ")");
  } else if (state_ == State::kHosted) {
    state_ = State::kLost;
    problem_ = "lost the rendezvous at " + config_.url + ": the code " + code_ + " takes no one more";
  }
}

void RendezvousHost::close_session(int session, const char* reason) {
  // nlohmann reads a list of pairs that each start with a string as an object, not as an array.
  Json close = {{"type", "close"}, {"session", session}};
  if (reason) close["reason"] = reason;
  // socket_ is not null here: sessions come from its messages, and this class does not reset it.
  socket_->send(close);
}

namespace {

// The ICE servers for a link: a "session" or "joined" message's turn.
std::vector<std::string> servers_for(const RendezvousConfig& config, const Json& message) {
  // Without a "turn" object all three stay empty, and the configured TURN servers are considered
  // instead.
  std::vector<std::string> turn_urls;
  std::string username, credential;
  if (const auto turn = message.find("turn"); turn != message.end() && turn->is_object()) {
    username = text_field(*turn, "username");
    credential = text_field(*turn, "credential");
    if (const auto urls = turn->find("urls"); urls != turn->end() && urls->is_array())
      for (const Json& url : *urls)
        if (url.is_string()) turn_urls.push_back(url.get<std::string>());
  }
  return rendezvous_ice_servers(config, turn_urls, username, credential);
}

}  // namespace

void RendezvousHost::on_message(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so is ignored by
  // the next line.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const std::string type = text_field(message, "type");
  // A missing session reads as 0, which matches no pending entry.
  const int session = static_cast<int>(number_field(message, "session").value_or(0));
  const auto pending =
      std::find_if(pending_.begin(), pending_.end(), [session](const auto& p) { return p->session == session; });
  // Null for an unknown session and for a link already let go; descriptions and candidates for it
  // are then ignored.
  const std::shared_ptr<WebRtcLink> link = pending != pending_.end() ? (*pending)->link.lock() : nullptr;
  if (type == "hosted") {
    code_ = text_field(message, "code");
    state_ = State::kHosted;
  } else if (type == "session" && session > 0) {
    const bool watcher = text_field(message, "role") == "watch";
    // With no seat_open_ set, every player is let in as far as this side is concerned.
    if (!watcher && seat_open_ && !seat_open_()) {
      close_session(session, "full");
      return;
    }
    WebRtcConfig config;
    // The joiner makes the offer and the host answers it; RendezvousJoin sets the opposite.
    config.offerer = false;
    config.ice_servers = servers_for(config_, message);
    config.bind_address = config_.bind_address;
    std::shared_ptr<WebRtcLink> made;
    // A link that cannot be made turns away this one joiner; hosting goes on.
    try {
      made = std::make_shared<WebRtcLink>(config);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "varko: cannot take a joiner: %s\n", error.what());
      close_session(session, "refused");
      return;
    }
    auto entry = std::make_unique<Pending>();
    entry->session = session;
    entry->arrived = config_.wall_clock();
    // Must come before `made` is moved into made_ below, or the entry would watch an empty
    // pointer.
    entry->link = made;
    pending_.push_back(std::move(entry));
    made_.push_back(
        {session, watcher, std::move(made), [alive = alive_, session](const WebRtcEvent& event) {
           // Read at each call through the captured cell, not through `this`, so the function can
           // outlive the host.
           RendezvousSocket* socket = *alive;
           if (!socket) return;
           if (event.kind == WebRtcEvent::Kind::kDescription) {
             // event.type has two uses: the description's kind here, the candidate's mid below.
             socket->send({{"type", "description"}, {"session", session}, {"kind", event.type}, {"sdp", event.text}});
           } else if (event.kind == WebRtcEvent::Kind::kCandidate) {
             socket->send(
                 {{"type", "candidate"}, {"session", session}, {"candidate", event.text}, {"mid", event.type}});
           }
         }});
  } else if (type == "description" && link) {
    std::string problem;
    // A description the link refuses ends the session on the service; poll() then erases the
    // entry.
    if (!link->set_remote_description(text_field(message, "kind"), text_field(message, "sdp"), problem)) {
      (*pending)->done = true;
      close_session(session, "refused");
      return;
    }
    (*pending)->have_offer = true;
    // Replayed in order of arrival, and the list is left empty. A candidate's failure is not acted
    // on, as others may still connect.
    for (const auto& [candidate, mid] : std::exchange((*pending)->early_candidates, {}))
      link->add_remote_candidate(candidate, mid, problem);
  } else if (type == "candidate" && link) {
    const std::string candidate = text_field(message, "candidate"), mid = text_field(message, "mid");
    // Candidates may come before the offer; they wait for it.
    std::string problem;
    if ((*pending)->have_offer) {
      link->add_remote_candidate(candidate, mid, problem);
    } else {
      (*pending)->early_candidates.emplace_back(candidate, mid);
    }
  } else if (type == "closed" && pending != pending_.end()) {
    // The joiner's rendezvous has gone. It leaves once its own side of the
    // link is open, which may be before this side has seen ours open: the
    // link is left to whoever holds it, to come up or fail in its time.
    (*pending)->done = true;
  } else if (type == "error") {
    const std::string error = text_field(message, "error");
    const std::string said = text_field(message, "message");
    // poll() passes on no messages once lost or failed, so the other branch means kHosted.
    if (state_ == State::kRegistering) {
      state_ = State::kFailed;
      problem_ = error == "protocol" ? rendezvous_refusal_line(error, "", "", 0, said)
                                     : "the rendezvous refused to host: " + (said.empty() ? error : said);
    } else {
      state_ = State::kLost;
      problem_ = error == "expired" ? "the game code " + code_ + " has expired: it takes no one more"
                                    : "the rendezvous ended the code " + code_ + ": " + (said.empty() ? error : said);
    }
  }
}

// ---- The joiner -------------------------------------------------------------

RendezvousJoin::RendezvousJoin(RendezvousConfig config, std::string code, bool watch)
    : config_(std::move(config)), code_(std::move(code)), watch_(watch) {
  if (!config_.wall_clock) config_.wall_clock = steady_seconds;
  started_ = config_.wall_clock();
  try {
    socket_ = std::make_unique<RendezvousSocket>(folder_url(config_.url) + "s/" + code_.substr(0, 1));
    *alive_ = socket_.get();
  } catch (const std::exception&) {
    fail("not a rendezvous address: " + config_.url + " (it takes ws://HOST:PORT/ or wss://HOST/)");
  }
}

RendezvousJoin::~RendezvousJoin() { drop_socket(); }

// The first reason wins, and an open link is no longer this object's to fail. The link is reached
// through link_, so it is closed even if the caller has taken it.
void RendezvousJoin::fail(std::string why) {
  if (state_ == State::kFailed || state_ == State::kOpen) return;
  state_ = State::kFailed;
  problem_ = std::move(why);
  if (const auto made = link()) made->close_after_flush();
  made_.reset();
  // Closed, not destroyed: poll() may be in the middle of its event loop, and a `signal` may still
  // hold the cell, whose sends now return false.
  if (socket_) socket_->close();
}

// Before pairing this gives an empty link without using up the one turn, so it can be asked
// repeatedly. Afterwards the caller holds the link, and this object watches it through link_.
RendezvousLink RendezvousJoin::take_link() {
  if (taken_ || !made_) return {};
  taken_ = true;
  // The socket goes with this object, or before it once the link is open:
  // then nothing more is sent.
  return {session_, watch_, std::exchange(made_, nullptr), [alive = alive_](const WebRtcEvent& event) {
            RendezvousSocket* to = *alive;
            if (!to) return;
            if (event.kind == WebRtcEvent::Kind::kDescription) {
              // No session number, unlike the host's messages: this socket serves a single
              // session.
              to->send({{"type", "description"}, {"kind", event.type}, {"sdp", event.text}});
            } else if (event.kind == WebRtcEvent::Kind::kCandidate) {
              to->send({{"type", "candidate"}, {"candidate", event.text}, {"mid", event.type}});
            }
          }};
}

// Returns at once when open or failed, or when the socket has been dropped.
void RendezvousJoin::wait(double seconds) {
  if (socket_ && (state_ == State::kAsking || state_ == State::kPaired)) socket_->wait(seconds);
}

void RendezvousJoin::on_message(const std::string& text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const std::string type = text_field(message, "type");
  const auto made = link();
  // The state check keeps a second "joined" from replacing the link.
  if (type == "joined" && state_ == State::kAsking) {
    WebRtcConfig config;
    config.offerer = true;
    config.ice_servers = servers_for(config_, message);
    config.bind_address = config_.bind_address;
    session_ = static_cast<int>(number_field(message, "session").value_or(0));
    try {
      made_ = std::make_shared<WebRtcLink>(config);
    } catch (const std::exception& error) {
      return fail(std::string("cannot make a connection: ") + error.what());
    }
    // Set while made_ still holds the link; it goes on working after take_link() empties made_.
    link_ = made_;
    state_ = State::kPaired;
  } else if (type == "description" && made) {
    std::string problem;
    if (!made->set_remote_description(text_field(message, "kind"), text_field(message, "sdp"), problem))
      return fail("the host's answer is not one this side takes: " + problem);
    // From here on, candidates go straight in, and losing the service is no longer fatal.
    have_answer_ = true;
    for (const auto& [candidate, mid] : std::exchange(early_candidates_, {}))
      made->add_remote_candidate(candidate, mid, problem);
  } else if (type == "candidate" && made) {
    std::string problem;
    if (have_answer_) {
      made->add_remote_candidate(text_field(message, "candidate"), text_field(message, "mid"), problem);
    } else {
      early_candidates_.emplace_back(text_field(message, "candidate"), text_field(message, "mid"));
    }
  } else if (type == "closed") {
    fail("the host of " + code_ + " closed the way in");
  } else if (type == "error") {
    // The message's "host" field is the host's version, shown only for the "version" error.
    fail(rendezvous_refusal_line(text_field(message, "error"), code_, text_field(message, "host"),
                                 number_field(message, "retry").value_or(0), text_field(message, "message")));
  }
}

void RendezvousJoin::poll() {
  if (state_ == State::kFailed || state_ == State::kOpen) return;
  if (socket_) {
    for (RendezvousSocket::Event& event : socket_->take()) {
      if (state_ == State::kFailed) break;
      switch (event.kind) {
        case RendezvousSocket::Event::Kind::kOpen:
          socket_->send({{"type", "join"},
                         {"protocol", kProtocol},
                         {"version", config_.version},
                         {"code", code_},
                         {"role", watch_ ? "watch" : "play"}});
          break;
        case RendezvousSocket::Event::Kind::kMessage: on_message(event.text); break;
        case RendezvousSocket::Event::Kind::kClosed:
          // Once the host's answer is here the link may come up without the
          // service; before it, nothing more can come.
          if (state_ == State::kAsking) {
            fail("cannot reach the rendezvous at " + config_.url + (event.text.empty() ? "" : " (" + event.text + ")"));
          } else if (!have_answer_) {
            fail("lost the rendezvous at " + config_.url + " before the host answered");
          }
          // Also when the answer is here: poll() then runs without a socket and just watches the
          // link.
          drop_socket();
          break;
      }
      // The deque being walked belongs to the loop, so it outlives the socket; the remaining
      // events are dropped because handling them could need socket_.
      if (!socket_) break;
    }
  }
  // Applies only while asking; once paired, this limit no longer counts.
  if (state_ == State::kAsking && config_.wall_clock() - started_ > config_.answer_timeout)
    return fail("cannot reach the rendezvous at " + config_.url + " (no answer)");
  const auto made = link();
  // Both channels are checked, as one may open before the other.
  if (state_ == State::kPaired && made && made->open(WebRtcChannel::kKeys) && made->open(WebRtcChannel::kOrdered)) {
    // A link not yet taken can still be taken after this; its `signal` then does nothing.
    state_ = State::kOpen;
    // The service is needed no more; it ends the session as we go.
    drop_socket();
  }
}

void RendezvousJoin::drop_socket() {
  *alive_ = nullptr;
  // Comes after the cell is nulled, so that no `signal` can reach a destroyed socket.
  socket_.reset();
}

}  // namespace varko::net
