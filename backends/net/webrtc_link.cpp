#include "backends/net/webrtc_link.h"

#include <rtc/rtc.hpp>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

namespace varko::net {

namespace {

#ifndef __EMSCRIPTEN__
// The library starts a worker per hardware thread otherwise; a game has one
// connection, or a few with spectators, and two keep up with them.
constexpr unsigned kThreadPoolSize = 2;

// VARKO_RTC_LOG=debug|info|warning prints the library's own log (and
// libjuice's, which it forwards) to stderr: what ICE and DTLS did when a
// connection never opens. Set once, by the first link.
void log_from_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* level = std::getenv("VARKO_RTC_LOG");
    if (!level || !*level) return;
    rtc::LogLevel chosen = rtc::LogLevel::Warning;
    if (std::strcmp(level, "verbose") == 0)
      chosen = rtc::LogLevel::Verbose;
    else if (std::strcmp(level, "debug") == 0)
      chosen = rtc::LogLevel::Debug;
    else if (std::strcmp(level, "info") == 0)
      chosen = rtc::LogLevel::Info;
    rtc::InitLogger(chosen,
                    [](rtc::LogLevel, std::string message) { std::fprintf(stderr, "rtc: %s\n", message.c_str()); });
  });
}
#endif

// The offerer makes both channels and the answerer is told of them, by these
// names: the page's library (the browser's own peer connection) cannot make
// a channel the other side made too, so one way serves every build.
constexpr const char* kKeysLabel = "keys";
constexpr const char* kOrderedLabel = "ordered";

size_t index_of(WebRtcChannel channel) { return channel == WebRtcChannel::kKeys ? 0 : 1; }

#ifdef __EMSCRIPTEN__
// The browser takes a TURN server's user and password beside its address,
// not inside it as "turn:user:password@host:port".
rtc::IceServer page_ice_server(const std::string& server) {
  const size_t at = server.rfind('@');
  const size_t colon = server.find(':');
  if (server.rfind("turn", 0) != 0 || at == std::string::npos || colon == std::string::npos || colon > at) {
    return rtc::IceServer(server);
  }
  const std::string secrets = server.substr(colon + 1, at - colon - 1);
  const std::string place = server.substr(at + 1);
  const size_t split = secrets.find(':');
  const size_t port = place.rfind(':');
  if (split == std::string::npos || port == std::string::npos) return rtc::IceServer(server);
  const auto relay =
      server.rfind("turns:", 0) == 0 ? rtc::IceServer::RelayType::TurnTls : rtc::IceServer::RelayType::TurnUdp;
  return rtc::IceServer(place.substr(0, port), place.substr(port + 1), secrets.substr(0, split),
                        secrets.substr(split + 1), relay);
}
#endif

#ifndef __EMSCRIPTEN__
std::string kind_of(const rtc::Candidate& candidate) {
  switch (candidate.type()) {
    case rtc::Candidate::Type::Host: return "host";
    case rtc::Candidate::Type::ServerReflexive: return "srflx";
    case rtc::Candidate::Type::PeerReflexive: return "prflx";
    case rtc::Candidate::Type::Relayed: return "relay";
    default: return "unknown";
  }
}
#endif

}  // namespace

// What the library's threads hand over, and the channels, which the
// answerer is given on one of them. Its callbacks hold it by a shared
// pointer, so that one still running as the link goes touches nothing freed.
struct WebRtcInbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<WebRtcEvent> events;
  std::atomic<bool> closed{false};
  // Both channels closed: nothing more can come, though the browser may
  // never say that the connection closed once the other side left.
  std::atomic<int> channels_closed{0};
  // Each channel opens once: the page's library may say so twice for a
  // channel the other side made.
  std::array<std::atomic<bool>, 2> opened{};

  mutable std::mutex channels_mutex;
  std::array<std::shared_ptr<rtc::DataChannel>, 2> channels;

  std::shared_ptr<rtc::DataChannel> channel(WebRtcChannel which) const {
    std::lock_guard lock(channels_mutex);
    return channels[index_of(which)];
  }

  void push(WebRtcEvent event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    arrived.notify_all();
  }
  void push(WebRtcEvent::Kind kind, WebRtcChannel channel = WebRtcChannel::kOrdered) {
    WebRtcEvent event;
    event.kind = kind;
    event.channel = channel;
    push(std::move(event));
  }
};

namespace {

// Hands the channel's events to the inbox, then keeps the channel there
// (unless one of that name came already).
void take_channel(const std::shared_ptr<WebRtcInbox>& inbox, WebRtcChannel which,
                  std::shared_ptr<rtc::DataChannel> channel) {
  std::weak_ptr<WebRtcInbox> weak = inbox;
  channel->onOpen([weak, which] {
    auto box = weak.lock();
    if (box && !box->opened[index_of(which)].exchange(true)) box->push(WebRtcEvent::Kind::kOpen, which);
  });
  channel->onClosed([weak, which] {
    auto box = weak.lock();
    if (!box) return;
    if (++box->channels_closed == 2) box->closed = true;
    box->push(WebRtcEvent::Kind::kClosed, which);
  });
  channel->onMessage([weak, which](rtc::message_variant data) {
    auto box = weak.lock();
    if (!box) return;
    WebRtcEvent event;
    event.kind = WebRtcEvent::Kind::kMessage;
    event.channel = which;
    if (const auto* binary = std::get_if<rtc::binary>(&data)) {
      event.bytes.resize(binary->size());
      for (size_t i = 0; i < binary->size(); ++i) event.bytes[i] = static_cast<uint8_t>((*binary)[i]);
    } else {
      const auto& text = std::get<std::string>(data);
      event.bytes.assign(text.begin(), text.end());
    }
    box->push(std::move(event));
  });
  std::lock_guard lock(inbox->channels_mutex);
  auto& kept = inbox->channels[index_of(which)];
  if (!kept) kept = std::move(channel);
}

}  // namespace

struct WebRtcLink::Impl {
  WebRtcConfig config;
  std::shared_ptr<WebRtcInbox> inbox = std::make_shared<WebRtcInbox>();
  std::shared_ptr<rtc::PeerConnection> peer;
  bool closing = false;

  void make_channel(WebRtcChannel which) {
    rtc::DataChannelInit init;
    if (which == WebRtcChannel::kKeys) {
      init.reliability.unordered = true;
      init.reliability.maxRetransmits = 0;
    }
    take_channel(inbox, which,
                 peer->createDataChannel(which == WebRtcChannel::kKeys ? kKeysLabel : kOrderedLabel, init));
  }
};

WebRtcLink::WebRtcLink(WebRtcConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  rtc::Configuration rtc_config;
#ifdef __EMSCRIPTEN__
  // The browser picks its own addresses and ports: bind_address and the port
  // range have no say in a page.
  for (const auto& server : impl_->config.ice_servers) rtc_config.iceServers.push_back(page_ice_server(server));
  // Nor can it keep to relayed candidates: refused, rather than handing the
  // other side the addresses it was asked to keep back.
  if (impl_->config.relay_only) throw std::runtime_error("a page cannot keep to relayed candidates");
#else
  log_from_environment();
  rtc::SetThreadPoolSize(kThreadPoolSize);
  for (const auto& server : impl_->config.ice_servers) rtc_config.iceServers.emplace_back(server);
  if (!impl_->config.bind_address.empty()) rtc_config.bindAddress = impl_->config.bind_address;
  if (impl_->config.port_begin != 0 || impl_->config.port_end != 0) {
    rtc_config.portRangeBegin = impl_->config.port_begin;
    rtc_config.portRangeEnd = impl_->config.port_end;
  }
  if (impl_->config.relay_only) rtc_config.iceTransportPolicy = rtc::TransportPolicy::Relay;
#endif
  impl_->peer = std::make_shared<rtc::PeerConnection>(rtc_config);

  std::weak_ptr<WebRtcInbox> weak = impl_->inbox;
  impl_->peer->onLocalDescription([weak](rtc::Description description) {
    auto box = weak.lock();
    if (!box) return;
    WebRtcEvent event;
    event.kind = WebRtcEvent::Kind::kDescription;
    event.type = description.typeString();
    event.text = std::string(description);
    box->push(std::move(event));
  });
  impl_->peer->onLocalCandidate([weak](rtc::Candidate candidate) {
    auto box = weak.lock();
    if (!box) return;
    WebRtcEvent event;
    event.kind = WebRtcEvent::Kind::kCandidate;
    event.type = candidate.mid();
    event.text = candidate.candidate();
    box->push(std::move(event));
  });
  impl_->peer->onStateChange([weak](rtc::PeerConnection::State state) {
    auto box = weak.lock();
    if (!box) return;
    using State = rtc::PeerConnection::State;
    if (state == State::Connected) {
      box->push(WebRtcEvent::Kind::kConnected);
    } else if (state == State::Failed) {
      box->closed = true;
      box->push(WebRtcEvent::Kind::kFailed);
    } else if (state == State::Closed) {
      box->closed = true;
    }
  });

  // The offer is made as the first channel is, and carries both; the
  // answerer is told of them as they open, on the library's thread.
  if (impl_->config.offerer) {
    impl_->make_channel(WebRtcChannel::kKeys);
    impl_->make_channel(WebRtcChannel::kOrdered);
  } else {
    impl_->peer->onDataChannel([weak](std::shared_ptr<rtc::DataChannel> channel) {
      auto box = weak.lock();
      if (!box) return;
      const std::string label = channel->label();
      if (label != kKeysLabel && label != kOrderedLabel) return;  // not one of ours
      take_channel(box, label == kKeysLabel ? WebRtcChannel::kKeys : WebRtcChannel::kOrdered, std::move(channel));
    });
  }
}

WebRtcLink::~WebRtcLink() {
  // Nothing more is queued once the link is gone, and the library lets go
  // of the connection on its own threads.
#ifndef __EMSCRIPTEN__
  impl_->peer->resetCallbacks();
  for (const auto which : {WebRtcChannel::kKeys, WebRtcChannel::kOrdered}) {
    if (auto channel = impl_->inbox->channel(which)) channel->resetCallbacks();
  }
#endif
  try {
    impl_->peer->close();
  } catch (const std::exception&) {
    // Closing what is already broken: nothing left to do.
  }
}

bool WebRtcLink::set_remote_description(const std::string& type, const std::string& text, std::string& problem) {
  try {
    impl_->peer->setRemoteDescription(rtc::Description(text, type));
    return true;
  } catch (const std::exception& error) {
    problem = error.what();
    return false;
  }
}

bool WebRtcLink::add_remote_candidate(const std::string& text, const std::string& mid, std::string& problem) {
  try {
    impl_->peer->addRemoteCandidate(rtc::Candidate(text, mid));
    return true;
  } catch (const std::exception& error) {
    problem = error.what();
    return false;
  }
}

bool WebRtcLink::send(WebRtcChannel channel, const uint8_t* data, size_t size) {
  const auto link = impl_->inbox->channel(channel);
  if (!link || !link->isOpen() || impl_->closing) return false;
  try {
#ifdef __EMSCRIPTEN__
    // The browser buffers whatever it takes; false when it did not.
    return link->send(reinterpret_cast<const std::byte*>(data), size);
#else
    // The library says whether it sent at once or buffered; either way it
    // has the message.
    link->send(reinterpret_cast<const std::byte*>(data), size);
    return true;
#endif
  } catch (const std::exception&) {
    // Closed meanwhile, or too large for the other side.
    return false;
  }
}

std::vector<WebRtcEvent> WebRtcLink::poll() {
  std::vector<WebRtcEvent> events;
  {
    std::lock_guard lock(impl_->inbox->mutex);
    events.swap(impl_->inbox->events);
  }
  if (impl_->closing && !closed() && buffered(WebRtcChannel::kKeys) == 0 && buffered(WebRtcChannel::kOrdered) == 0) {
    impl_->peer->close();
    // The browser tells nothing of a close asked for here.
    impl_->inbox->closed = true;
  }
  return events;
}

bool WebRtcLink::wait(double seconds) {
#ifdef __EMSCRIPTEN__
  // The browser's events come on this thread, between the page's turns: the
  // wait gives it the turn (the page is built with ASYNCIFY) a millisecond
  // at a time, until one has come or the time is up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    {
      std::lock_guard lock(impl_->inbox->mutex);
      if (!impl_->inbox->events.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    emscripten_sleep(1);
  }
#else
  std::unique_lock lock(impl_->inbox->mutex);
  return impl_->inbox->arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return !impl_->inbox->events.empty(); });
#endif
}

bool WebRtcLink::open(WebRtcChannel channel) const {
  const auto link = impl_->inbox->channel(channel);
  return link && link->isOpen();
}

size_t WebRtcLink::buffered(WebRtcChannel channel) const {
  const auto link = impl_->inbox->channel(channel);
  return link ? link->bufferedAmount() : 0;
}

size_t WebRtcLink::max_message_size() const {
#ifdef __EMSCRIPTEN__
  // The browser does not say; 64 KiB is what a side that names no bound in
  // its description takes, and every browser takes more.
  return 65536;
#else
  return impl_->peer->remoteMaxMessageSize();
#endif
}

std::optional<WebRtcCandidatePair> WebRtcLink::selected_pair() const {
#ifdef __EMSCRIPTEN__
  // The page's library does not say which pair the browser took.
  return std::nullopt;
#else
  rtc::Candidate local, remote;
  if (!impl_->peer->getSelectedCandidatePair(&local, &remote)) return std::nullopt;
  return WebRtcCandidatePair{kind_of(local), kind_of(remote), local.candidate(), remote.candidate()};
#endif
}

void WebRtcLink::close_after_flush() { impl_->closing = true; }

bool WebRtcLink::closed() const { return impl_->inbox->closed; }

bool webrtc_shut_down(double seconds) {
  auto done = rtc::Cleanup();
  return done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

}  // namespace varko::net
