#include "backends/net/webrtc_link.h"

#include <rtc/rtc.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

namespace varko::net {

namespace {

// The library starts a worker per hardware thread otherwise; a game has one
// connection, or a few with spectators, and two keep up with them.
constexpr unsigned kThreadPoolSize = 2;

// Both sides make both channels themselves with these stream ids (negotiated
// channels), so neither waits for the other to announce them.
constexpr uint16_t kKeysStream = 0;
constexpr uint16_t kOrderedStream = 1;

size_t index_of(WebRtcChannel channel) { return channel == WebRtcChannel::kKeys ? 0 : 1; }

std::string kind_of(const rtc::Candidate& candidate) {
  switch (candidate.type()) {
    case rtc::Candidate::Type::Host: return "host";
    case rtc::Candidate::Type::ServerReflexive: return "srflx";
    case rtc::Candidate::Type::PeerReflexive: return "prflx";
    case rtc::Candidate::Type::Relayed: return "relay";
    default: return "unknown";
  }
}

}  // namespace

// What the library's threads hand over. Its callbacks hold it by a shared
// pointer, so that one still running as the link goes touches nothing freed.
struct WebRtcInbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<WebRtcEvent> events;
  std::atomic<bool> closed{false};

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

struct WebRtcLink::Impl {
  WebRtcConfig config;
  std::shared_ptr<WebRtcInbox> inbox = std::make_shared<WebRtcInbox>();
  std::shared_ptr<rtc::PeerConnection> peer;
  std::array<std::shared_ptr<rtc::DataChannel>, 2> channels;
  bool closing = false;

  void make_channel(WebRtcChannel which) {
    rtc::DataChannelInit init;
    init.negotiated = true;
    if (which == WebRtcChannel::kKeys) {
      init.id = kKeysStream;
      init.reliability.unordered = true;
      init.reliability.maxRetransmits = 0;
    } else {
      init.id = kOrderedStream;
    }
    auto channel = peer->createDataChannel(which == WebRtcChannel::kKeys ? "keys" : "ordered", init);
    std::weak_ptr<WebRtcInbox> weak = inbox;
    channel->onOpen([weak, which] {
      if (auto box = weak.lock()) box->push(WebRtcEvent::Kind::kOpen, which);
    });
    channel->onClosed([weak, which] {
      if (auto box = weak.lock()) box->push(WebRtcEvent::Kind::kClosed, which);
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
    channels[index_of(which)] = std::move(channel);
  }
};

WebRtcLink::WebRtcLink(WebRtcConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  rtc::SetThreadPoolSize(kThreadPoolSize);

  rtc::Configuration rtc_config;
  for (const auto& server : impl_->config.ice_servers) rtc_config.iceServers.emplace_back(server);
  if (!impl_->config.bind_address.empty()) rtc_config.bindAddress = impl_->config.bind_address;
  if (impl_->config.port_begin != 0 || impl_->config.port_end != 0) {
    rtc_config.portRangeBegin = impl_->config.port_begin;
    rtc_config.portRangeEnd = impl_->config.port_end;
  }
  if (impl_->config.relay_only) rtc_config.iceTransportPolicy = rtc::TransportPolicy::Relay;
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

  // The offer is made as the first channel is: the answerer makes its own
  // once it has the offer, or it would make an offer of its own.
  if (impl_->config.offerer) {
    impl_->make_channel(WebRtcChannel::kKeys);
    impl_->make_channel(WebRtcChannel::kOrdered);
  }
}

WebRtcLink::~WebRtcLink() {
  // Nothing more is queued once the link is gone, and the library lets go
  // of the connection on its own threads.
  for (auto& channel : impl_->channels) {
    if (channel) channel->resetCallbacks();
  }
  impl_->peer->resetCallbacks();
  try {
    impl_->peer->close();
  } catch (const std::exception&) {
    // Closing what is already broken: nothing left to do.
  }
}

bool WebRtcLink::set_remote_description(const std::string& type, const std::string& text, std::string& problem) {
  try {
    impl_->peer->setRemoteDescription(rtc::Description(text, type));
    if (!impl_->channels[0]) {
      impl_->make_channel(WebRtcChannel::kKeys);
      impl_->make_channel(WebRtcChannel::kOrdered);
    }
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
  const auto& link = impl_->channels[index_of(channel)];
  if (!link || !link->isOpen() || impl_->closing) return false;
  try {
    // The library says whether it sent at once or buffered; either way it
    // has the message.
    link->send(reinterpret_cast<const std::byte*>(data), size);
    return true;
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
  }
  return events;
}

bool WebRtcLink::wait(double seconds) {
  std::unique_lock lock(impl_->inbox->mutex);
  return impl_->inbox->arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return !impl_->inbox->events.empty(); });
}

bool WebRtcLink::open(WebRtcChannel channel) const {
  const auto& link = impl_->channels[index_of(channel)];
  return link && link->isOpen();
}

size_t WebRtcLink::buffered(WebRtcChannel channel) const {
  const auto& link = impl_->channels[index_of(channel)];
  return link ? link->bufferedAmount() : 0;
}

size_t WebRtcLink::max_message_size() const { return impl_->peer->remoteMaxMessageSize(); }

std::optional<WebRtcCandidatePair> WebRtcLink::selected_pair() const {
  rtc::Candidate local, remote;
  if (!impl_->peer->getSelectedCandidatePair(&local, &remote)) return std::nullopt;
  return WebRtcCandidatePair{kind_of(local), kind_of(remote), local.candidate(), remote.candidate()};
}

void WebRtcLink::close_after_flush() { impl_->closing = true; }

bool WebRtcLink::closed() const { return impl_->inbox->closed; }

bool webrtc_shut_down(double seconds) {
  auto done = rtc::Cleanup();
  return done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

}  // namespace varko::net
