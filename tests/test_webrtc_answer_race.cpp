// The offering side takes the answer while the answering side's checks and
// DTLS handshake are already coming: ICE may connect, and DTLS check the
// other side's fingerprint, before the call that hands over the answer has
// returned. On a busy machine that call's thread is held up at any point;
// here it is held up on purpose, just after ICE has the answer (libjuice's
// juice_set_remote_description, wrapped by the linker for this program
// alone), until the connection has come up or failed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/net/webrtc_link.h"

extern "C" {
struct juice_agent;
int juice_add_remote_candidate(juice_agent* agent, const char* sdp);
}

namespace {

// What runs just after ICE (the agent given) has taken a remote
// description, on the thread that handed it over.
std::function<void(juice_agent*)> g_after_ice_has_it;

}  // namespace

extern "C" {
int __real_juice_set_remote_description(juice_agent* agent, const char* sdp);
int __wrap_juice_set_remote_description(juice_agent* agent, const char* sdp) {
  const int result = __real_juice_set_remote_description(agent, sdp);
  if (g_after_ice_has_it) g_after_ice_has_it(agent);
  return result;
}
}

namespace {

using varko::net::WebRtcChannel;
using varko::net::WebRtcConfig;
using varko::net::WebRtcEvent;
using varko::net::WebRtcLink;
using Clock = std::chrono::steady_clock;

// Far beyond what a connection takes on a loaded machine: only to fail
// instead of hanging.
constexpr double kBound = 60.0;

WebRtcConfig config(bool offerer) {
  WebRtcConfig config;
  config.offerer = offerer;
  config.bind_address = "127.0.0.1";
  return config;
}

bool open(const WebRtcLink& link) { return link.open(WebRtcChannel::kKeys) && link.open(WebRtcChannel::kOrdered); }

// Waits for `done`, looking every millisecond; false after kBound seconds.
bool wait_for(const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::duration<double>(kBound);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WebRtcAnswerRace, AHandshakeThatComesBeforeTheAnswerIsRecordedStillOpens) {
  WebRtcLink offerer(config(true)), answerer(config(false));
  std::string problem;
  // The offer and every candidate of the offering side go across; the
  // answer and the answering side's candidates stay here for now, while
  // the answering side's checks already reach the offering one.
  std::optional<WebRtcEvent> answer;
  std::vector<WebRtcEvent> answerer_candidates;
  std::vector<WebRtcEvent> early;
  bool offered = false;
  ASSERT_TRUE(wait_for([&] {
    for (WebRtcEvent& event : offerer.poll()) {
      if (event.kind == WebRtcEvent::Kind::kDescription) {
        EXPECT_TRUE(answerer.set_remote_description(event.type, event.text, problem)) << problem;
        offered = true;
        for (const WebRtcEvent& candidate : std::exchange(early, {}))
          EXPECT_TRUE(answerer.add_remote_candidate(candidate.text, candidate.type, problem)) << problem;
      } else if (event.kind == WebRtcEvent::Kind::kCandidate) {
        if (offered) {
          EXPECT_TRUE(answerer.add_remote_candidate(event.text, event.type, problem)) << problem;
        } else {
          early.push_back(std::move(event));
        }
      }
    }
    for (WebRtcEvent& event : answerer.poll()) {
      if (event.kind == WebRtcEvent::Kind::kDescription) answer = std::move(event);
      if (event.kind == WebRtcEvent::Kind::kCandidate) answerer_candidates.push_back(std::move(event));
    }
    return answer.has_value() && !answerer_candidates.empty();
  }));
  ASSERT_EQ(answer->type, "answer");

  // The answer goes across, and its caller is held up once ICE has it,
  // until the offering side's connection is open or has failed. ICE is
  // handed the answering side's candidates meanwhile, straight: the
  // connection's own way in waits for the caller.
  bool came_up = false;
  g_after_ice_has_it = [&](juice_agent* agent) {
    for (const WebRtcEvent& candidate : answerer_candidates)
      EXPECT_EQ(juice_add_remote_candidate(agent, ("a=" + candidate.text).c_str()), 0) << candidate.text;
    came_up = wait_for([&] { return offerer.closed() || open(offerer); }) && !offerer.closed();
  };
  EXPECT_TRUE(offerer.set_remote_description(answer->type, answer->text, problem)) << problem;
  g_after_ice_has_it = nullptr;
  EXPECT_TRUE(came_up) << "the offering side's connection failed while it took the answer";

  // The rest as usual: both sides open, and a message goes each way.
  for (const WebRtcEvent& candidate : answerer_candidates)
    offerer.add_remote_candidate(candidate.text, candidate.type, problem);
  bool failed = false;
  ASSERT_TRUE(wait_for([&] {
    for (WebRtcLink* link : {&offerer, &answerer})
      for (const WebRtcEvent& event : link->poll()) failed = failed || event.kind == WebRtcEvent::Kind::kFailed;
    return failed || (open(offerer) && open(answerer));
  }));
  ASSERT_FALSE(failed);
  const std::vector<uint8_t> there = {1, 2, 3}, back = {4, 5};
  ASSERT_TRUE(offerer.send(WebRtcChannel::kOrdered, there));
  ASSERT_TRUE(answerer.send(WebRtcChannel::kOrdered, back));
  std::vector<uint8_t> got_there, got_back;
  ASSERT_TRUE(wait_for([&] {
    for (const WebRtcEvent& event : answerer.poll())
      if (event.kind == WebRtcEvent::Kind::kMessage) got_there = event.bytes;
    for (const WebRtcEvent& event : offerer.poll())
      if (event.kind == WebRtcEvent::Kind::kMessage) got_back = event.bytes;
    return !got_there.empty() && !got_back.empty();
  }));
  EXPECT_EQ(got_there, there);
  EXPECT_EQ(got_back, back);
}

}  // namespace
