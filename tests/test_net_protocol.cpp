// The online protocol without processes: the decoder refuses what is
// malformed, lockstep keeps both clocks behind the other side's word, and
// the handshake refuses another version on both sides. Sessions play over
// each transport: ENet on the loopback, and WebRTC pairs met in-process.
#include <gtest/gtest.h>

#include <enet/enet.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "backends/net/enet_transport.h"
#include "backends/net/lobby.h"
#include "backends/net/lockstep.h"
#include "backends/net/net_message.h"
#include "backends/net/online_game.h"
#include "backends/net/online_session.h"
#include "backends/net/transport.h"
#include "tests/memory_transport.h"
#include "tests/tapped_transport.h"
#ifdef VARKO_HAVE_WEBRTC
#include "tests/webrtc_meeting.h"
#endif

namespace varko::net {
namespace {

enum class Carrier { kEnet, kWebRtc };

std::string carrier_name(const ::testing::TestParamInfo<Carrier>& info) {
  return info.param == Carrier::kEnet ? "Enet" : "WebRtc";
}

// The sessions of one game at a time, over the test's transport: a host
// begins a game, and those who join after it join that one. Each session's
// transport has a tap (tapped_transport.h).
class Sessions {
 public:
  explicit Sessions(Carrier carrier) : carrier_(carrier) {}
  std::unique_ptr<OnlineSession> make(const SessionConfig& config) {
    const bool host = config.role == SessionRole::kHost;
    std::unique_ptr<Transport> inner = carrier_ == Carrier::kEnet ? enet_transport(config) : transport(host);
    taps_.push_back(std::make_shared<testing::TappedTransport::Tap>());
    return std::make_unique<OnlineSession>(config,
                                           std::make_unique<testing::TappedTransport>(std::move(inner), taps_.back()));
  }
  // A bare WebRTC transport, as a session of the same game would have.
  std::unique_ptr<Transport> transport(bool host) {
#ifdef VARKO_HAVE_WEBRTC
    if (host) meeting_ = std::make_unique<testing::WebRtcMeeting>();
    return host ? meeting_->host() : meeting_->joiner();
#else
    (void)host;
    return nullptr;
#endif
  }
  Carrier carrier() const { return carrier_; }
  // The tap of the n-th session made, and how many there are.
  testing::TappedTransport::Tap& tap(std::size_t n) { return *taps_.at(n); }
  std::size_t taps() const { return taps_.size(); }

 private:
  Carrier carrier_;
  std::vector<std::shared_ptr<testing::TappedTransport::Tap>> taps_;
#ifdef VARKO_HAVE_WEBRTC
  std::unique_ptr<testing::WebRtcMeeting> meeting_;
#endif
};

class OverEach : public ::testing::TestWithParam<Carrier> {
 protected:
  Sessions sessions_{GetParam()};
};

// Not under wine yet: a WebRTC duel there crashed once on a library thread.
#if defined(VARKO_HAVE_WEBRTC) && !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Transports, OverEach, ::testing::Values(Carrier::kEnet, Carrier::kWebRtc), carrier_name);
#else
INSTANTIATE_TEST_SUITE_P(Transports, OverEach, ::testing::Values(Carrier::kEnet), carrier_name);
#endif

std::optional<Message> round_trip(const Message& message) {
  const auto bytes = encode_message(message);
  return decode_message(bytes.data(), bytes.size());
}

TEST(NetMessage, EveryKindReadsBackAsItWasWritten) {
  Welcome welcome;
  welcome.version = "2.0.0";
  welcome.seed = 43200.5f;
  welcome.scores[0] = {100, "ANNA", 30, 60, 3};
  welcome.history = 321;
  welcome.lockstep = true;
  welcome.rejoin = 0x0123456789abcdefull;
  welcome.sent_at = 123456789;
  const auto got = round_trip(welcome);
  ASSERT_TRUE(got && std::holds_alternative<Welcome>(*got));
  EXPECT_EQ(std::get<Welcome>(*got).scores[0].name, "ANNA");
  EXPECT_EQ(std::get<Welcome>(*got).seed, 43200.5f);
  EXPECT_EQ(std::get<Welcome>(*got).history, 321);
  EXPECT_TRUE(std::get<Welcome>(*got).lockstep);
  EXPECT_EQ(std::get<Welcome>(*got).rejoin, 0x0123456789abcdefull);
  EXPECT_EQ(std::get<Welcome>(*got).sent_at, 123456789);
  // A pilot coming back, with its game or anew; the host's word to
  // spectators that the game is held.
  Hello back;
  back.rejoin = 77;
  back.resume = true;
  const auto hello = round_trip(back);
  ASSERT_TRUE(hello && std::holds_alternative<Hello>(*hello));
  EXPECT_EQ(std::get<Hello>(*hello).rejoin, 77u);
  EXPECT_TRUE(std::get<Hello>(*hello).resume);
  const auto hold = round_trip(Hold{60});
  ASSERT_TRUE(hold && std::holds_alternative<Hold>(*hold));
  EXPECT_EQ(std::get<Hold>(*hold).seconds, 60);

  const auto input = round_trip(Input{
      Origin::kOpponent, 900, 7, {{101, 17}, {103, 0x91}}, 4, {5, 3 * kMinDelay}, 850, -40, Pace::kFlatOut, 61, 29});
  ASSERT_TRUE(input && std::holds_alternative<Input>(*input));
  const Input& got_input = std::get<Input>(*input);
  EXPECT_EQ(got_input.keys.size(), 2u);
  EXPECT_EQ(got_input.keys[1].byte, 0x91);
  EXPECT_EQ(got_input.first, 7);
  EXPECT_EQ(got_input.acked, 4);
  EXPECT_EQ(got_input.delay.from, 5);
  EXPECT_EQ(got_input.delay.delay, 3 * kMinDelay);
  EXPECT_EQ(got_input.now, 850);
  EXPECT_EQ(got_input.lag, -40);
  EXPECT_EQ(got_input.pace, Pace::kFlatOut);
  EXPECT_EQ(got_input.sent_at, 61);
  EXPECT_EQ(got_input.echo, 29);
  const auto unknown = round_trip(Input{Origin::kHost, 10, 0, {}});
  ASSERT_TRUE(unknown && std::holds_alternative<Input>(*unknown));
  EXPECT_EQ(std::get<Input>(*unknown).now, kUnknown);
  EXPECT_EQ(std::get<Input>(*unknown).lag, kUnknown);
  EXPECT_EQ(std::get<Input>(*unknown).echo, kUnknown);
  // As many keys as a message may hold: the long-poll and late-spectator
  // chunks are that size.
  Input full{Origin::kHost, 1'000'000, 0, {}};
  for (std::size_t k = 0; k < kMaxKeysPerMessage; ++k) full.keys.push_back({static_cast<int64_t>(2 * k + 2), 72});
  const auto full_back = round_trip(full);
  ASSERT_TRUE(full_back && std::holds_alternative<Input>(*full_back));
  EXPECT_EQ(std::get<Input>(*full_back).keys.size(), kMaxKeysPerMessage);
  const auto bye = round_trip(Bye{ByeReason::kDesync});
  ASSERT_TRUE(bye && std::holds_alternative<Bye>(*bye));
  EXPECT_EQ(std::get<Bye>(*bye).reason, ByeReason::kDesync);
  // The host's return to the title travels among its keys.
  const auto title = round_trip(Input{Origin::kHost, 10, 0, {{2, 72}, {4, kBackToTitle}}});
  ASSERT_TRUE(title && std::holds_alternative<Input>(*title));
  EXPECT_EQ(std::get<Input>(*title).keys[1].byte, kBackToTitle);
  for (const Message& m : {Message{Hello{}}, Message{StateHash{3, 77}}, Message{Refuse{Refusal::kBusy, "2", 1}}})
    EXPECT_TRUE(round_trip(m)) << m.index();
}

TEST(NetMessage, MalformedBytesAreRefused) {
  Welcome welcome;
  welcome.version = "2.0.0";
  const auto good_welcome = encode_message(welcome);
  const auto good_input = encode_message(Input{Origin::kHost, 10, 0, {{2, 72}}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"unknown kind", {0x63}},
      {"cut short", std::vector<uint8_t>(good_welcome.begin(), good_welcome.end() - 1)},
      {"trailing byte",
       [&] {
         auto b = good_input;
         b.push_back(0);
         return b;
       }()},
      {"oversized", std::vector<uint8_t>(kMaxMessageBytes + 1, 7)},
      {"bad origin",
       [&] {
         auto b = good_input;
         b[1] = 9;
         return b;
       }()},
      {"key byte 0", encode_message(Input{Origin::kHost, 10, 0, {{2, 0x80}}})},
      {"the opponent's return to the title", encode_message(Input{Origin::kOpponent, 10, 0, {{3, kBackToTitle}}})},
      {"negative stamp", encode_message(Input{Origin::kHost, -5, 0, {}})},
      {"keys out of order", encode_message(Input{Origin::kHost, 10, 0, {{8, 72}, {4, 72}}})},
      {"one key more than a message holds",
       [] {
         // The encoder never writes it: the count byte (after the kind,
         // origin and two times) says one more, and the last key comes twice.
         Input full{Origin::kHost, 1'000'000, 0, {}};
         for (std::size_t k = 0; k < kMaxKeysPerMessage; ++k)
           full.keys.push_back({static_cast<int64_t>(2 * k + 2), 72});
         auto b = encode_message(full);
         constexpr std::size_t kCount = 18, kKey = 9;
         b[kCount] = static_cast<uint8_t>(kMaxKeysPerMessage + 1);
         const auto last = b.begin() + static_cast<std::ptrdiff_t>(kCount + 1 + (kMaxKeysPerMessage - 1) * kKey);
         b.insert(last + kKey, last, last + kKey);
         return b;
       }()},
      {"delay beyond 16 frames", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {1, kMaxDelay + 1}})},
      {"delay below a frame", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {1, kMinDelay - 1}})},
      {"negative key number", encode_message(Input{Origin::kHost, 10, -1, {}, 0, {}})},
      {"negative time of the game", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {}, -5})},
      {"lag beyond any run", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {}, 5, kMaxStamp + 1})},
      {"unknown pace",
       [] {
         auto b = encode_message(Input{Origin::kHost, 10, 0, {}});
         b[b.size() - 17] = 2;  // before the two stamps
         return b;
       }()},
      {"negative send stamp", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {}, 5, 0, Pace::kWall, -1})},
      {"echo beyond any run",
       encode_message(Input{Origin::kHost, 10, 0, {}, 0, {}, 5, 0, Pace::kWall, 1, kMaxStamp + 1})},
      {"negative echo", encode_message(Input{Origin::kHost, 10, 0, {}, 0, {}, 5, 0, Pace::kWall, 1, -7})},
      {"a welcome's negative send stamp",
       [] {
         Welcome w;
         w.sent_at = -3;
         return encode_message(w);
       }()},
      {"unknown goodbye", {7, 3}},
      {"seed beyond a day",
       [] {
         Welcome w;
         w.seed = 90000;
         return encode_message(w);
       }()},
      {"control byte in a name",
       [] {
         Welcome w;
         w.scores[3].name = "A\nB";
         return encode_message(w);
       }()},
      {"DEL in a name",
       [] {
         Welcome w;
         w.scores[3].name =
             "A\x7f"
             "B";
         return encode_message(w);
       }()},
      {"a battle's mode neither lockstep nor rollback",
       [&] {
         auto b = good_welcome;
         b[b.size() - 17] = 2;  // before the token and the stamp
         return b;
       }()},
      {"coming back with its game but no token",
       [] {
         Hello h;
         auto b = encode_message(h);
         b.back() = 1;
         return b;
       }()},
      {"a hold longer than an hour", encode_message(Hold{kMostHoldSeconds + 1})},
      {"an unknown refusal", {3, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"comma in a name",
       [] {
         Welcome w;
         w.scores[3].name = "A,B";
         return encode_message(w);
       }()},
  };
  // A text length that runs past the end.
  auto long_name = good_welcome;
  long_name[3] = 200;
  cases.push_back({"text past the end", long_name});
  for (const Case& c : cases) EXPECT_FALSE(decode_message(c.bytes.data(), c.bytes.size())) << c.what;
}

// The other side's word as it reaches `side`; its fresh keys.
std::vector<StampedKey> deliver(Lockstep& side, const Input& word, Take expected = Take::kTaken) {
  std::vector<StampedKey> fresh;
  EXPECT_EQ(side.take_input(word, fresh), expected);
  return fresh;
}

TEST(Lockstep, NeitherClockPassesWhatTheOtherHasNotConfirmed) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  const int64_t poll = 14'285'714;
  EXPECT_FALSE(host.may_pass(poll));
  // The opponent's first poll: it promises nothing before its delay is up.
  const int64_t said = opponent.confirm(0, poll);
  EXPECT_EQ(said, kMinDelay - 1);
  deliver(host, opponent.word());
  EXPECT_TRUE(host.may_pass(poll));
  EXPECT_FALSE(host.may_pass(kMinDelay));

  // Keys are stamped a delay later, past every confirmation, with the
  // side's own parity; the host's keys are even, the opponent's odd.
  const StampedKey key = opponent.stamp(0, 17);
  EXPECT_GT(key.stamp, said);
  EXPECT_EQ(key.stamp & 1, 1);
  EXPECT_EQ(host.stamp(0, 72).stamp & 1, 0);

  // Rule breakers are refused whole: a key the sender had confirmed past,
  // a key of the wrong parity, a message of the wrong side, an
  // acknowledgement of keys never sent.
  const struct {
    const char* what;
    Input word;
  } bad[] = {{"confirmed past", {Origin::kOpponent, said + 10, 0, {{said - 1, 17}}}},
             {"at the very time confirmed", {Origin::kOpponent, said + 10, 0, {{said, 17}}}},
             {"wrong parity", {Origin::kOpponent, said + 10, 0, {{said + 3, 17}}}},
             {"wrong side", {Origin::kHost, said + 10, 0, {}}},
             {"keys never sent acknowledged", {Origin::kOpponent, said + 10, 0, {}, 5}}};
  for (const auto& c : bad) {
    std::vector<StampedKey> fresh;
    EXPECT_EQ(host.take_input(c.word, fresh), Take::kBad) << c.what;
    EXPECT_TRUE(fresh.empty()) << c.what;
    EXPECT_EQ(host.peer_confirmed(), said) << c.what;
  }
  EXPECT_EQ(deliver(host, opponent.word()).size(), 1u);
}

TEST(Lockstep, AWordLostRepeatedOrOvertakenCostsNothing) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  opponent.stamp(0, 17);
  opponent.confirm(0, 1000);
  const Input first = opponent.word();  // lost on the way
  opponent.stamp(kMinDelay, 0x91);
  opponent.confirm(kMinDelay, kMinDelay + 1000);
  const Input second = opponent.word();
  // The second repeats the first's key: nothing is missing.
  ASSERT_EQ(second.keys.size(), 2u);
  EXPECT_EQ(deliver(host, second).size(), 2u);
  EXPECT_TRUE(host.may_pass(second.confirmed));
  // The first arrives late, or the second twice: no key comes in twice,
  // and the confirmation does not go back.
  EXPECT_TRUE(deliver(host, first).empty());
  EXPECT_TRUE(deliver(host, second).empty());
  EXPECT_EQ(host.peer_confirmed(), second.confirmed);

  // Once the host says it has them, they are no longer repeated.
  host.confirm(0, 1000);
  deliver(opponent, host.word());
  EXPECT_EQ(opponent.unacknowledged(), 0u);
  opponent.stamp(2 * kMinDelay, 17);
  const Input third = opponent.word();
  EXPECT_EQ(third.first, 2);
  EXPECT_EQ(third.keys.size(), 1u);
  // A word whose keys begin past what the host has (the one before it
  // lost, and no repeat) waits for the next.
  Input gap = third;
  gap.first = 3;
  deliver(host, gap, Take::kStale);
  EXPECT_EQ(host.peer_keys(), 2);
  EXPECT_EQ(deliver(host, third).size(), 1u);
}

TEST(Lockstep, MoreKeysThanAWordHoldsHoldTheConfirmationBack) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  std::vector<StampedKey> stamped;
  for (int64_t k = 0; k < static_cast<int64_t>(kMaxKeysPerMessage) + 4; ++k)
    stamped.push_back(opponent.stamp(k * 1000, 17));
  opponent.confirm(kMaxStamp / 2, kMaxStamp / 2);
  const Input word = opponent.word();
  ASSERT_EQ(word.keys.size(), kMaxKeysPerMessage);
  deliver(host, word);
  // The first key left out lies past what the host may pass.
  EXPECT_FALSE(host.may_pass(stamped[kMaxKeysPerMessage].stamp));
  host.confirm(0, 1);
  deliver(opponent, host.word());
  deliver(host, opponent.word());
  EXPECT_EQ(host.peer_keys(), static_cast<int64_t>(kMaxKeysPerMessage) + 4);
  EXPECT_TRUE(host.may_pass(kMaxStamp / 2));
}

TEST(Lockstep, ALongHistoryGoesInPiecesInOrderAndEveryKeyArrivesOnce) {
  // A host that played alone: far more keys than a word holds.
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  std::vector<StampedKey> stamped;
  const int64_t keys = 10 * static_cast<int64_t>(kMaxKeysPerMessage) + 7;
  for (int64_t k = 0; k < keys; ++k) stamped.push_back(host.stamp(k * 1'000'000, static_cast<uint8_t>(k)));
  host.confirm(keys * 1'000'000, keys * 1'000'000 + 1000);
  std::vector<Input> pieces;
  for (int64_t from = host.first_unacknowledged(); from < host.keys_stamped();) {
    pieces.push_back(host.word_from(from));
    ASSERT_FALSE(pieces.back().keys.empty());
    from = pieces.back().first + static_cast<int64_t>(pieces.back().keys.size());
  }
  EXPECT_EQ(pieces.size(), 11u);
  std::vector<StampedKey> got;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // Never a promise past a key still to come.
    if (k + 1 < pieces.size()) {
      EXPECT_LT(pieces[k].confirmed, pieces[k + 1].keys.front().stamp);
    }
    // A word in between repeats what came already, and a piece past a gap
    // waits: nothing is taken twice or out of order.
    if (k == 3) {
      deliver(opponent, pieces[5], Take::kStale);
      EXPECT_TRUE(deliver(opponent, host.word()).empty());
    }
    for (const StampedKey& key : deliver(opponent, pieces[k])) got.push_back(key);
  }
  ASSERT_EQ(got.size(), stamped.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].stamp, stamped[k].stamp);
    EXPECT_EQ(got[k].byte, stamped[k].byte);
  }
  EXPECT_EQ(opponent.peer_confirmed(), host.confirmed());
  // Acknowledged, they are no longer sent.
  opponent.confirm(0, 1000);
  deliver(host, opponent.word());
  EXPECT_EQ(host.unacknowledged(), 0u);
  EXPECT_TRUE(host.word_from(0).keys.empty());
}

TEST(Lockstep, InABattlePlayedAheadKeysActAtOnceUnlessTheDelayPassesWhatTheOtherRunsAhead) {
  constexpr int64_t kFrame = kBattleFrameNanos;
  const struct {
    int64_t delay, peer_ahead, margin;
  } cases[] = {{4 * kFrame, 8 * kFrame, 0},
               {6 * kFrame, 8 * kFrame, 0},
               {7 * kFrame, 8 * kFrame, kFrame},
               {13 * kFrame, 8 * kFrame, 7 * kFrame}};
  for (const auto& c : cases) {
    Lockstep side(Origin::kOpponent, c.delay);
    side.set_immediate(true, c.peer_ahead);
    EXPECT_EQ(side.margin_at(kFrame), c.margin) << c.delay / kFrame;
    const int64_t said = side.confirm(kFrame, 2 * kFrame);
    const StampedKey key = side.stamp(2 * kFrame, 0x11);
    EXPECT_GT(key.stamp, said);
    EXPECT_GE(key.stamp, 2 * kFrame + c.margin);
    EXPECT_LE(key.stamp, 2 * kFrame + std::max(c.margin, kFrame) + 1);  // (+1: its parity)
    side.set_immediate(false);
    EXPECT_EQ(side.margin_at(kFrame), c.delay);
  }
}

// Two pilots in a battle played ahead, both at the wall's pace, their words
// crossing a link of `one_way` (plus up to `jitter`) each way, one game
// `offset` behind the other (a stall it came out of). Each side's keys
// must act at its next frame and neither may have to wait for the other's
// promises, up to 300 ms one way: what counts is how far behind the other's
// words come, which the game measures, not the delay chosen for the round
// trip and its spread; and neither takes the other's lag for the link's.
TEST(Lockstep, InABattleKeysActAtTheNextFrameUpTo300MsOneWay) {
  constexpr int64_t kFrame = kBattleFrameNanos;
  constexpr int64_t kMs = 1'000'000;
  const struct {
    int64_t one_way, jitter, offset;
  } cases[] = {{0, 0, 0},
               {30 * kMs, 30 * kMs, 0},
               {150 * kMs, 30 * kMs, 0},
               {300 * kMs, 30 * kMs, 0},
               {150 * kMs, 30 * kMs, 2000 * kMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.one_way / kMs);
    // The delay the host would choose for the round trip, with room for the
    // spread ENet sees on a lossy link.
    const int64_t delay = delay_for_round_trip(2.0 * static_cast<double>(c.one_way) / 1e9, 0.100);
    Lockstep sides[2] = {Lockstep(Origin::kHost, delay), Lockstep(Origin::kOpponent, delay)};
    struct Word {
      int64_t arrives;
      Input input;
    };
    std::vector<Word> on_the_way[2];  // towards each side
    uint32_t random = 12345;
    const auto jitter = [&random, &c] {
      random = random * 1103515245u + 12345u;
      return c.jitter == 0 ? 0 : static_cast<int64_t>((random >> 8) % static_cast<uint32_t>(c.jitter));
    };
    int waits = 0, late_keys = 0;
    // Frame by frame on the wall; side 1 starts `offset` late and stays so.
    for (int64_t frame = 0; frame < 700; ++frame) {
      for (int k = 0; k < 2; ++k) {
        Lockstep& side = sides[k];
        const int64_t wall = frame * kFrame + k * kFrame / 3;
        const int64_t now = wall - (k == 1 ? c.offset : 0);
        if (now < 0) continue;
        side.set_immediate(true, kRunAhead);
        auto& inbox = on_the_way[k];
        std::stable_sort(inbox.begin(), inbox.end(),
                         [](const Word& a, const Word& b) { return a.arrives < b.arrives; });
        while (!inbox.empty() && inbox.front().arrives <= wall) {
          std::vector<StampedKey> fresh;
          side.take_input(inbox.front().input, fresh);
          inbox.erase(inbox.begin());
        }
        side.confirm(now, now + kFrame);
        if (frame > 200) {
          if (!side.may_pass(now + kFrame - kRunAhead) && k == (c.offset > 0 ? 1 : k)) ++waits;
          if (frame % 7 == 0) {
            const StampedKey key = side.stamp(now + kFrame, 0x11);
            if (key.stamp > now + 2 * kFrame + 1) ++late_keys;
          }
        }
        on_the_way[1 - k].push_back({wall + c.one_way + jitter(), side.word()});
      }
    }
    EXPECT_EQ(late_keys, 0) << "margin " << sides[0].margin_at(0) / kMs << " ms";
    EXPECT_EQ(waits, 0);
    // Each measures the link, not the other's lag.
    for (const Lockstep& side : sides) {
      EXPECT_GE(side.one_way(), c.one_way - kFrame);
      EXPECT_LE(side.one_way(), c.one_way + c.jitter + 2 * kFrame);
    }
    // And tells which game is ahead, by how much.
    EXPECT_NEAR(static_cast<double>(sides[0].ahead()), static_cast<double>(c.offset), 2.0 * kFrame);
  }
}

TEST(Lockstep, BothSidesAgreeOnTheDelayWhateverTheOrderOfArrival) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  host.confirm(1'000'000'000, 1'010'000'000);
  const auto change = host.change_delay(4 * kBattleFrameNanos);
  ASSERT_TRUE(change);
  EXPECT_GT(change->from, host.confirmed());
  EXPECT_FALSE(host.change_delay(4 * kBattleFrameNanos));  // no change, nothing said
  const Input with_first_change = host.word();
  host.confirm(2'000'000'000, 2'010'000'000);
  ASSERT_TRUE(host.change_delay(6 * kBattleFrameNanos));
  host.confirm(3'000'000'000, 3'010'000'000);
  const Input with_second_change = host.word();
  // The opponent has passed both changes already (their words were slow),
  // and the later word comes first: it takes the latest and keeps it.
  opponent.confirm(5'000'000'000, 5'010'000'000);
  deliver(opponent, with_second_change);
  deliver(opponent, with_first_change);
  EXPECT_EQ(opponent.delay_at(5'010'000'000), 6 * kBattleFrameNanos);
  EXPECT_EQ(opponent.latest_delay().delay, host.latest_delay().delay);
  // It says which it took; the host sees they agree.
  deliver(host, opponent.word());
  EXPECT_EQ(host.peer_delay().delay, 6 * kBattleFrameNanos);
  // Its keys are stamped by the new delay and still past its promises.
  const StampedKey key = opponent.stamp(5'010'000'000, 17);
  EXPECT_GE(key.stamp, 5'010'000'000 + 6 * kBattleFrameNanos);
  EXPECT_GT(key.stamp, opponent.confirmed() - 6 * kBattleFrameNanos);
}

TEST(Lockstep, TheDelayIsHalfTheRoundTripAndAFrameWithinOneAndSixteenFrames) {
  const struct {
    double round_trip, variation;
    int64_t frames;
  } cases[] = {{0, 0, 1},        {0.001, 0, 2},    {0.040, 0, 2},     {0.060, 0, 3}, {0.300, 0, 7},
               {0.300, 0.02, 7}, {0.300, 0.04, 8}, {0.600, 0.02, 13}, {2.0, 0, 16},  {-1, -1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(delay_for_round_trip(c.round_trip, c.variation), c.frames * kBattleFrameNanos) << c.round_trip;
}

TEST_P(OverEach, AnotherVersionIsRefusedOnBothSidesWithOneLine) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "1.3";
  auto host = sessions_.make(host_config);
  std::string problem;
  ASSERT_TRUE(host->open(problem)) << problem;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] { host->wait_for_opponent([&] { return done.load(); }); });

  SessionConfig join_config;
  join_config.role = SessionRole::kOpponent;
  join_config.address = "127.0.0.1";
  join_config.port = host->port();
  join_config.version = "1.2";
  auto opponent = sessions_.make(join_config);
  ASSERT_TRUE(opponent->open(problem)) << problem;
  EXPECT_FALSE(opponent->wait_for_welcome(nullptr));
  done = true;
  hosting.join();
  const std::string host_said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opponent->ending(), Ending::kRefused);
  EXPECT_EQ(opponent->message(), "the other side runs VARKO II 1.3; this is 1.2");
  EXPECT_NE(host_said.find("the other side runs VARKO II 1.2; this is 1.3"), std::string::npos) << host_said;
}

// A side of another online protocol, as its hello says: the host tells it
// so in the refusal both versions read, and says so itself; nothing of the
// newer messages crosses.
TEST_P(OverEach, AnOlderProtocolIsRefusedWithTheWordsBothRead) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  auto host = sessions_.make(host_config);
  std::string problem;
  ASSERT_TRUE(host->open(problem)) << problem;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] { host->wait_for_opponent([&] { return done.load(); }); });

  std::unique_ptr<Transport> old_side = sessions_.carrier() == Carrier::kEnet
                                            ? std::make_unique<EnetTransport>("127.0.0.1", host->port(), 1)
                                            : sessions_.transport(false);
  ASSERT_TRUE(old_side->open(false, problem)) << problem;
  Link* link = old_side->connect();
  ASSERT_NE(link, nullptr);
  std::optional<Refuse> refused;
  int others = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!refused && std::chrono::steady_clock::now() < until) {
    LinkEvent event;
    if (!old_side->poll(5, event)) continue;
    if (event.kind == LinkEvent::Kind::kConnected) {
      Hello hello;
      hello.protocol = kProtocolVersion - 1;
      hello.version = "2.0";
      link->send(Channel::kOrdered, encode_message(hello));
    } else if (event.kind == LinkEvent::Kind::kMessage) {
      const auto message = decode_message(event.bytes.data(), event.bytes.size());
      if (message && std::holds_alternative<Refuse>(*message)) {
        refused = std::get<Refuse>(*message);
      } else {
        ++others;
      }
    }
  }
  done = true;
  hosting.join();
  const std::string host_said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Refusal::kProtocol);
  EXPECT_EQ(others, 0);
  EXPECT_NE(host_said.find("refused a player: the other side speaks another online protocol"), std::string::npos)
      << host_said;
}

// A raw ENet peer that takes the seat with a valid opponent's hello; the
// test then has it send what is no message, or leave.
class SeatTaker {
 public:
  explicit SeatTaker(uint16_t port) {
    client_ = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    peer_ = enet_host_connect(client_, &address, 2, 0);
  }
  ~SeatTaker() { enet_host_destroy(client_); }
  SeatTaker(const SeatTaker&) = delete;
  SeatTaker& operator=(const SeatTaker&) = delete;

  // Connects, says hello as an opponent and waits for the welcome.
  bool take_seat(const SessionConfig& as) {
    for (int k = 0; k < 1000 && !connected_; ++k) service(0.01);
    if (!connected_) return false;
    Hello hello;
    hello.version = as.version;
    hello.data_hash = as.data_hash;
    send(encode_message(hello));
    for (int k = 0; k < 1000 && !welcomed_; ++k) service(0.01);
    return welcomed_;
  }
  void send(const std::vector<uint8_t>& bytes) {
    enet_peer_send(peer_, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  void leave() { enet_peer_disconnect_now(peer_, 0); }
  // Answers the host (pings, acknowledgements) for `seconds`.
  void service(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ENetEvent event;
    do {
      if (enet_host_service(client_, &event, 2) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT) connected_ = true;
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) dropped_ = true;
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        const auto message = decode_message(event.packet->data, event.packet->dataLength);
        if (message && std::holds_alternative<Welcome>(*message)) welcomed_ = true;
        enet_packet_destroy(event.packet);
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  bool dropped() const { return dropped_; }

 private:
  ENetHost* client_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false, welcomed_ = false, dropped_ = false;
};

TEST(OnlineSeat, AForgedOpponentCannotHoldTheSeatAndTheRealOneKeepsKnocking) {
  // A peer takes the seat with a valid hello and never plays. The real
  // opponent comes meanwhile and is told the host is busy: it keeps
  // knocking, and gets in once the first one has sent what is no message
  // (it loses the seat at once), has gone, or has had its time to play
  // (answering the host's pings all along does not keep the seat).
  enum class How { kJunk, kGoes, kStaysSilent };
  const struct {
    const char* what;
    How how;
    double peer_timeout;
  } cases[] = {{"sends junk", How::kJunk, 60}, {"goes", How::kGoes, 60}, {"stays silent", How::kStaysSilent, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionConfig host_config;
    host_config.address = "127.0.0.1";
    host_config.port = 0;
    host_config.version = "2.0";
    host_config.peer_timeout = c.peer_timeout;
    OnlineSession host(host_config);
    std::string problem;
    ASSERT_TRUE(host.open(problem)) << problem;
    std::atomic<bool> done{false}, arrived{false};
    ::testing::internal::CaptureStderr();
    std::thread hosting([&] { arrived = host.wait_for_opponent([&] { return done.load(); }); });

    SeatTaker forger(host.port());
    ASSERT_TRUE(forger.take_seat(host_config));

    SessionConfig join_config = host_config;
    join_config.role = SessionRole::kOpponent;
    join_config.port = host.port();
    OnlineSession opponent(join_config);
    ASSERT_TRUE(opponent.open(problem)) << problem;
    std::atomic<bool> welcomed{false};
    std::thread joining([&] {
      welcomed = opponent.wait_for_welcome(nullptr);
      // Its first word seats it for good.
      while (welcomed && !arrived && !done) opponent.idle(0.05);
    });
    // Long enough for it to be told "busy" more than once.
    forger.service(1.0);
    if (c.how == How::kGoes) {
      forger.leave();
    } else {
      if (c.how == How::kJunk) forger.send({0xFF, 1, 2, 3});
      for (int k = 0; k < 1000 && !forger.dropped(); ++k) forger.service(0.02);
      EXPECT_TRUE(forger.dropped());
    }
    for (int k = 0; k < 1500 && !arrived && opponent.ending() == Ending::kNone; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    joining.join();
    hosting.join();
    const std::string host_said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(welcomed) << opponent.message();
    EXPECT_TRUE(arrived) << host_said;
    EXPECT_NE(host_said.find("busy letting another pilot in"), std::string::npos) << host_said;
  }
}

TEST_P(OverEach, OneTurnedAwayIsToldWhatIsFull) {
  // The host has its opponent and no places for spectators (none asked):
  // a second pilot hears that the seat is taken, a spectator that there is
  // no room for one.
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  host_config.max_watchers = 0;
  auto host_session = sessions_.make(host_config);
  OnlineSession& host = *host_session;
  std::string problem;
  ASSERT_TRUE(host.open(problem)) << problem;
  std::atomic<bool> done{false}, arrived{false};
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] {
    arrived = host.wait_for_opponent([&] { return done.load(); });
    while (!done) host.idle(0.02);
  });
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host.port();
  auto opponent_session = sessions_.make(join_config);
  OnlineSession& opponent = *opponent_session;
  ASSERT_TRUE(opponent.open(problem)) << problem;
  std::thread joining([&] {
    if (opponent.wait_for_welcome(nullptr))
      while (!done) opponent.idle(0.02);
  });
  for (int k = 0; k < 1500 && !arrived; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(arrived);
  const struct {
    SessionRole role;
    const char* told;
  } cases[] = {{SessionRole::kOpponent, "the game has its opponent already; --watch to see it"},
               {SessionRole::kWatcher, "the game is full: it has all its spectators"}};
  for (const auto& c : cases) {
    SessionConfig late_config = join_config;
    late_config.role = c.role;
    auto late_session = sessions_.make(late_config);
    OnlineSession& late = *late_session;
    ASSERT_TRUE(late.open(problem)) << problem;
    EXPECT_FALSE(late.wait_for_welcome(nullptr));
    EXPECT_EQ(late.ending(), Ending::kRefused);
    EXPECT_EQ(late.message(), c.told);
  }
  done = true;
  joining.join();
  hosting.join();
  ::testing::internal::GetCapturedStderr();
}

TEST_P(OverEach, ABattleIsHeldSixtySecondsOfTheWallForItsPilotTwoThenGoesBack) {
  // On a wall clock of the test's own: pilot 2 joins, the battle begins,
  // and pilot 2's program goes. Over ENet it goes without a word, and five
  // seconds on the host finds it lost; a WebRTC link says it has closed,
  // and the host finds it lost at once. Either way the host holds the
  // battle; it goes back to the title (its return among its keys) only once
  // sixty more seconds have passed.
  const double lost_at = GetParam() == Carrier::kEnet ? 6 : 0;
  // The host's clock counts its readings: the test moves it on only once
  // the host has looked at it many times since, however busy the machine.
  std::atomic<double> now{0};
  std::atomic<uint64_t> readings{0};
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  host_config.wall_clock = [&now, &readings] {
    ++readings;
    return now.load();
  };
  auto host_session = sessions_.make(host_config);
  OnlineSession& host = *host_session;
  std::string problem;
  ASSERT_TRUE(host.open(problem)) << problem;
  std::atomic<bool> done{false}, battle{false}, title{false}, played{false};
  host.set_seat_open([&battle] { return !battle; });
  host.set_key_sink([&title](Origin origin, int64_t, uint8_t byte) {
    if (origin == Origin::kHost && byte == kBackToTitle) title = true;
  });
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] {
    if (!host.wait_for_opponent([&] { return done.load(); })) return;
    battle = true;
    played = true;
    for (int64_t t = 0; !done && host.pass(t, t + 20'000'000, [&] { return done.load(); }); t += 20'000'000) {}
  });
  {
    SessionConfig join_config = host_config;
    join_config.role = SessionRole::kOpponent;
    join_config.port = host.port();
    join_config.wall_clock = nullptr;  // the machine's own
    auto opponent_session = sessions_.make(join_config);
    OnlineSession& opponent = *opponent_session;
    ASSERT_TRUE(opponent.open(problem)) << problem;
    ASSERT_TRUE(opponent.wait_for_welcome(nullptr)) << opponent.message();
    for (int k = 0; k < 500 && !played; ++k) opponent.idle(0.01);
    ASSERT_TRUE(played);
  }
  const auto set_and_let_it_look = [&](double seconds) {
    now = seconds;
    const uint64_t from = readings;
    while (readings - from < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // A link that says it has closed is seen closed at the host's second 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (GetParam() == Carrier::kWebRtc) {
    while (sessions_.tap(0).closed == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sessions_.tap(0).closed, 1);
  }
  set_and_let_it_look(6);
  EXPECT_FALSE(title);
  set_and_let_it_look(lost_at + 59);
  EXPECT_FALSE(title) << "held for sixty seconds";
  set_and_let_it_look(lost_at + 61);
  EXPECT_TRUE(title);
  done = true;
  hosting.join();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("pilot 2 lost: waiting 60 s for them to come back"), std::string::npos) << said;
  EXPECT_NE(said.find("pilot 2 did not come back within 60 s; back to the title"), std::string::npos) << said;
}

// Two sessions in one process play a clock of 20 ms polls; the opponent's
// game goes its own way at `apart` seconds (its hash changes), or never.
std::pair<Ending, Ending> play_sessions(Sessions& sessions, int apart, int seconds) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  auto host_session = sessions.make(host_config);
  OnlineSession& host = *host_session;
  std::string problem;
  if (!host.open(problem)) return {Ending::kRefused, Ending::kRefused};
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host.port();
  auto opponent_session = sessions.make(join_config);
  OnlineSession& opponent = *opponent_session;
  if (!opponent.open(problem)) return {Ending::kRefused, Ending::kRefused};

  const auto play = [seconds](OnlineSession& side, int differs_from) {
    int64_t now = 0;
    side.set_state_hash([&now, differs_from] { return uint64_t(now / 1'000'000'000 >= differs_from ? 99 : 1); });
    const int64_t step = 20'000'000;
    while (now < int64_t{seconds} * 1'000'000'000 && side.pass(now, now + step, nullptr)) now += step;
    side.finish();
  };
  std::thread hosting([&] {
    if (host.wait_for_opponent(nullptr)) play(host, 1 << 30);
  });
  if (opponent.wait_for_welcome(nullptr)) play(opponent, apart);
  hosting.join();
  return {host.ending(), opponent.ending()};
}

TEST_P(OverEach, GamesThatGoApartStopTheOpponentAndTheHostPlaysOn) {
  ::testing::internal::CaptureStderr();
  const auto [host, opponent] = play_sessions(sessions_, 2, 6);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host, Ending::kNone);
  EXPECT_EQ(opponent, Ending::kDesync);
  EXPECT_NE(said.find("went apart at 2 s (desync); the opponent is sent away; waiting for another"), std::string::npos)
      << said;
  const auto [same_host, same_opponent] = play_sessions(sessions_, 1 << 30, 3);
  EXPECT_EQ(same_host, Ending::kNone);
  EXPECT_EQ(same_opponent, Ending::kNone);
}

// A spectator as a bare transport: says hello and counts the host's key
// messages, and says nothing more.
class RawSpectator {
 public:
  RawSpectator(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {
    std::string problem;
    if (transport_->open(false, problem)) link_ = transport_->connect();
  }

  void service(const SessionConfig& host) {
    LinkEvent event;
    while (link_ && transport_->poll(1, event)) {
      if (event.kind == LinkEvent::Kind::kConnected) {
        connected_ = true;
        Hello hello;
        hello.role = Role::kWatcher;
        hello.version = host.version;
        hello.data_hash = host.data_hash;
        link_->send(Channel::kOrdered, encode_message(hello));
      }
      if (event.kind == LinkEvent::Kind::kMessage) {
        const auto message = decode_message(event.bytes.data(), event.bytes.size());
        if (message && std::holds_alternative<Welcome>(*message)) welcomed_ = true;
        if (message && std::holds_alternative<Input>(*message)) {
          ++inputs_;
          if (std::get<Input>(*message).pace != host.pace) ++other_pace_;
        }
      }
    }
  }
  bool connected() const { return connected_; }
  bool welcomed() const { return welcomed_; }
  int inputs() const { return inputs_; }
  // Key messages that said another pace than the host keeps.
  int other_pace() const { return other_pace_; }

 private:
  std::unique_ptr<Transport> transport_;
  Link* link_ = nullptr;
  bool connected_ = false, welcomed_ = false;
  int inputs_ = 0, other_pace_ = 0;
};

// While the game stands still (the host waits for an opponent gone quiet,
// with nothing new to pass on) a spectator hears from the host as often as
// a pilot would, not only the link's pings: its silence then means a lost
// host. Every word says how the host keeps time.
TEST_P(OverEach, ASpectatorHearsFromAHostWhoseGameStandsStill) {
  double now = 0;  // the host's wall, in seconds
  SessionConfig host_config;
  host_config.pace = Pace::kFlatOut;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  host_config.wall_clock = [&now] { return now; };
  auto host = sessions_.make(host_config);
  std::string problem;
  ASSERT_TRUE(host->open(problem)) << problem;
  RawSpectator spectator(sessions_.carrier() == Carrier::kEnet
                             ? std::make_unique<EnetTransport>("127.0.0.1", host->port(), 1)
                             : sessions_.transport(false));
  // The host's wall stands still while the link comes up, however long
  // that takes here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!spectator.welcomed() && std::chrono::steady_clock::now() < until) {
    if (spectator.connected()) now += 0.001;
    host->look_after();
    spectator.service(host_config);
  }
  ASSERT_TRUE(spectator.welcomed());
  // Fed what there is, then a second of the wall with the game where it is.
  constexpr int64_t kAt = 1'000'000'000;
  for (int k = 0; k < 50; ++k) {
    now += 0.002;
    host->pass(kAt, kAt, nullptr);
    spectator.service(host_config);
  }
  const int before = spectator.inputs();
  EXPECT_GT(before, 0);
  for (int k = 0; k < 100; ++k) {
    now += 0.01;
    host->pass(kAt, kAt, nullptr);
    spectator.service(host_config);
  }
  EXPECT_GE(spectator.inputs() - before, 3);
  EXPECT_EQ(spectator.other_pace(), 0);
}

// A duel of two sessions (and a spectator) in one process, each side on a
// thread of its own, over the test's transport: every side's game must be
// handed the same keys, whatever way the battle is played and whatever
// happens to the link. Each side plays 20 ms polls flat out to the end.
struct DuelPlan {
  const char* name;
  bool rollback;   // played ahead of the other's keys, or in lockstep
  double late;     // virtual seconds the host plays alone before pilot 2 comes
  bool spectator;  // a spectator follows from the start
  bool cut;        // the link goes down for longer than the timeout, then comes back
};

// Every key a side's game was handed: origin, stamp, byte, in stamp order.
using HandedKeys = std::vector<std::tuple<int, int64_t, int>>;

struct DuelResult {
  HandedKeys host, opponent, spectator;
  Ending host_ending = Ending::kNone, opponent_ending = Ending::kNone, spectator_ending = Ending::kNone;
  std::string said;
  int connections = 0;  // the host's links that came up
  uint64_t malformed = 0;
};

DuelResult play_duel(Sessions& sessions, const DuelPlan& plan) {
  constexpr int64_t kStep = 20'000'000, kEnd = 8'000'000'000;
  const int64_t late = static_cast<int64_t>(plan.late * 1e9);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto give_up = [deadline] { return std::chrono::steady_clock::now() > deadline; };
  DuelResult result;
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  host_config.peer_timeout = plan.cut ? 0.5 : 5.0;
  auto host = sessions.make(host_config);
  std::string problem;
  if (!host->open(problem)) return result;
  Welcome welcome;
  welcome.lockstep = !plan.rollback;
  host->set_welcome(welcome);
  // The battle of two pilots begins with pilot 2: from then on a lost one
  // is waited for, and no other takes its seat.
  std::atomic<bool> battle{false};
  host->set_seat_open([&battle] { return !battle; });
  const auto keep = [](HandedKeys& keys) {
    return [&keys](Origin origin, int64_t stamp, uint8_t byte) { keys.emplace_back(int(origin), stamp, byte); };
  };
  host->set_key_sink(keep(result.host));
  std::atomic<bool> host_alone_done{false};
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host->port();

  // Where in the opponent's game the link goes down, and how.
  int64_t cut_at = -1;
  std::function<void()> cut;
  const auto play = [&](OnlineSession& side, int64_t from, int kind) {
    for (int64_t now = from; now < kEnd; now += kStep) {
      const int64_t poll = now / kStep;
      if (kind == 1 && now == cut_at) cut();
      // Now and then a key of the side's own, down or up (not at 0, which
      // the host's words before its first poll promised already).
      if (kind == 0 && poll % 9 == 0 && poll > 0)
        side.local_key(static_cast<uint8_t>(0x1E | (poll % 18 == 0 ? 0 : 0x80)));
      if (kind == 1 && poll % 7 == 3) side.local_key(static_cast<uint8_t>(scan::kUp | (poll % 14 == 3 ? 0 : 0x80)));
      if (kind != 2) side.set_run_ahead(plan.rollback ? kFlatOutRunAhead : 0, plan.rollback, kRunAhead);
      if (!side.pass(now, now + kStep, give_up)) return;
    }
  };
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] {
    // Alone first, then waiting for pilot 2, whose first word begins the
    // battle of two.
    int64_t now = 0;
    for (; now < late; now += kStep) {
      if (now % (9 * kStep) == 0) host->local_key(0x30);
      host->pass(now, now + kStep, give_up);
    }
    host_alone_done = true;
    while (host->alone() && !give_up()) host->idle(0.005);
    battle = true;
    play(*host, now, 0);
    host->finish();
    result.host_ending = host->ending();
  });
  std::unique_ptr<OnlineSession> watcher;
  std::thread watching;
  std::atomic<bool> watcher_in{false};
  if (plan.spectator) {
    SessionConfig watch_config = join_config;
    watch_config.role = SessionRole::kWatcher;
    watcher = sessions.make(watch_config);
    watcher->set_key_sink(keep(result.spectator));
    if (watcher->open(problem)) {
      watching = std::thread([&] {
        const bool welcomed = watcher->wait_for_welcome(give_up);
        watcher_in = true;
        if (welcomed) play(*watcher, 0, 2);
        watcher->finish();
        result.spectator_ending = watcher->ending();
      });
    }
  }
  // Pilot 2 comes once the host has played alone, and the spectator is in
  // (a WebRTC link takes longer to come up than the whole game to play).
  while ((!host_alone_done || (plan.spectator && !watcher_in)) && !give_up())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto opponent = sessions.make(join_config);
  opponent->set_key_sink(keep(result.opponent));
  opponent->set_in_battle([] { return true; });
  std::thread cutting;
  if (opponent->open(problem) && opponent->wait_for_welcome(give_up)) {
    cut_at = plan.cut ? 2'000'000'000 : -1;
    cut = [&sessions, &cutting] {
      // The host's links and the opponent's, all at once, for longer than
      // either takes to count the other as lost.
      const std::size_t opponent = sessions.taps() - 1;
      sessions.tap(0).cut = sessions.tap(opponent).cut = true;
      cutting = std::thread([&sessions, opponent] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sessions.tap(0).cut = sessions.tap(opponent).cut = false;
      });
    };
    play(*opponent, 0, 1);
  }
  opponent->finish();
  result.opponent_ending = opponent->ending();
  if (cutting.joinable()) cutting.join();
  hosting.join();
  if (watching.joinable()) watching.join();
  result.said = ::testing::internal::GetCapturedStderr();
  result.malformed = host->malformed() + opponent->malformed();
  result.connections = sessions.tap(0).connected;
  // Keys stamped past what both had played by the end need not have
  // crossed before the goodbye.
  for (HandedKeys* keys : {&result.host, &result.opponent, &result.spectator}) {
    keys->erase(std::remove_if(keys->begin(), keys->end(),
                               [](const auto& key) { return std::get<1>(key) > kEnd - 1'000'000'000; }),
                keys->end());
    std::stable_sort(keys->begin(), keys->end());
  }
  return result;
}

class DuelsOverEach : public ::testing::TestWithParam<std::tuple<Carrier, DuelPlan>> {};

TEST_P(DuelsOverEach, EverySideIsHandedTheSameKeys) {
  Sessions sessions(std::get<0>(GetParam()));
  const DuelPlan& plan = std::get<1>(GetParam());
  const DuelResult result = play_duel(sessions, plan);
  EXPECT_EQ(result.host_ending, Ending::kNone) << result.said;
  EXPECT_EQ(result.opponent_ending, Ending::kNone) << result.said;
  // Both pilots pressed keys all through, and the host alone before too.
  const auto from = [](const HandedKeys& keys, int origin) {
    return std::count_if(keys.begin(), keys.end(), [origin](const auto& key) { return std::get<0>(key) == origin; });
  };
  EXPECT_GT(from(result.host, 0), 30);
  EXPECT_GT(from(result.host, 1), 30);
  EXPECT_EQ(result.malformed, 0u);
  EXPECT_EQ(result.opponent, result.host) << result.said;
  if (plan.spectator) {
    // The host's goodbye may come before the spectator has played to the
    // end: it has all the host had, and the game is over.
    EXPECT_TRUE(result.spectator_ending == Ending::kNone || result.spectator_ending == Ending::kLeft) << result.said;
    EXPECT_EQ(result.spectator, result.host) << result.said;
  }
  if (plan.cut) {
    EXPECT_NE(result.said.find("pilot 2 lost: waiting"), std::string::npos) << result.said;
    EXPECT_NE(result.said.find("pilot 2 is back: the game goes on"), std::string::npos) << result.said;
    EXPECT_GE(result.connections, 2) << result.said;
  }
}

const DuelPlan kDuelPlans[] = {
    {"Lockstep", false, 0, false, false},
    {"Rollback", true, 0, false, false},
    {"LateOpponentAndSpectator", true, 3, true, false},
    {"LinkCutAndBack", true, 0, false, true},
};

std::string duel_name(const ::testing::TestParamInfo<std::tuple<Carrier, DuelPlan>>& info) {
  return std::string(std::get<0>(info.param) == Carrier::kEnet ? "Enet" : "WebRtc") + std::get<1>(info.param).name;
}

// Not under wine yet: a WebRTC duel there crashed once on a library thread.
#if defined(VARKO_HAVE_WEBRTC) && !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Transports, DuelsOverEach,
                         ::testing::Combine(::testing::Values(Carrier::kEnet, Carrier::kWebRtc),
                                            ::testing::ValuesIn(kDuelPlans)),
                         duel_name);
#else
INSTANTIATE_TEST_SUITE_P(Transports, DuelsOverEach,
                         ::testing::Combine(::testing::Values(Carrier::kEnet), ::testing::ValuesIn(kDuelPlans)),
                         duel_name);
#endif

#if defined(VARKO_HAVE_WEBRTC) && !defined(_WIN32)
// A window waits on the session's descriptor and reads the network when it
// becomes readable: over WebRTC, too, it does as soon as a message comes.
TEST(WebRtcTransport, ItsDescriptorWakesAWaitWhenAMessageComes) {
  testing::WebRtcMeeting meeting;
  auto host = meeting.host();
  auto joiner = meeting.joiner();
  std::string problem;
  ASSERT_TRUE(host->open(true, problem)) << problem;
  ASSERT_TRUE(joiner->open(false, problem)) << problem;
  ASSERT_GE(host->socket(), 0);
  Link* to_host = joiner->connect();
  ASSERT_NE(to_host, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool host_up = false, joiner_up = false;
  LinkEvent event;
  while (!(host_up && joiner_up) && std::chrono::steady_clock::now() < until) {
    while (host->poll(1, event)) host_up = host_up || event.kind == LinkEvent::Kind::kConnected;
    while (joiner->poll(1, event)) joiner_up = joiner_up || event.kind == LinkEvent::Kind::kConnected;
  }
  ASSERT_TRUE(host_up && joiner_up);
  const auto readable = [&host](int ms) {
    pollfd fd{host->socket(), POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
  };
  // All read: nothing to wake for.
  while (host->poll(0, event)) {}
  EXPECT_FALSE(readable(0));
  to_host->send(Channel::kOrdered, {1, 2, 3});
  bool woke = false;
  while (!woke && std::chrono::steady_clock::now() < until) {
    joiner->poll(0, event);
    woke = readable(5);
  }
  EXPECT_TRUE(woke);
  ASSERT_TRUE(host->poll(0, event));
  EXPECT_EQ(event.kind, LinkEvent::Kind::kMessage);
  EXPECT_EQ(event.bytes, (std::vector<uint8_t>{1, 2, 3}));
}
#endif

// A host and the sides that join it, over memory transports, each on a
// wall clock of the test's own and driven a step at a time on the test's
// thread: nothing in it depends on the machine's speed.
class SteppedGame {
 public:
  SteppedGame() {
    host = side(SessionRole::kHost, host_wall);
    std::string problem;
    EXPECT_TRUE(host->open(problem)) << problem;
    host->set_welcome(Welcome{});
  }
  std::unique_ptr<OnlineSession> side(SessionRole role, double& wall) {
    SessionConfig config;
    config.role = role;
    config.version = "2.0";
    config.peer_timeout = 1.0;
    config.wall_clock = [&wall] { return wall; };
    return std::make_unique<OnlineSession>(
        config, std::make_unique<testing::MemoryTransport>(exchange, role == SessionRole::kHost));
  }
  // A side that joins, and the host's and its own steps until it is in.
  std::unique_ptr<OnlineSession> join(SessionRole role, double& wall) {
    auto joiner = side(role, wall);
    std::string problem;
    EXPECT_TRUE(joiner->open(problem)) << problem;
    for (int k = 0; k < 20; ++k) {
      host->look_after();
      joiner->look_after();
    }
    return joiner;
  }

  std::shared_ptr<testing::MemoryExchange> exchange = std::make_shared<testing::MemoryExchange>();
  double host_wall = 0;
  std::unique_ptr<OnlineSession> host;
};

// The round trip is the wall less the echo of this side's stamp, the time
// the other side held it taken off. Here a word takes 50 ms of the test's
// time to cross either way (each side reads the other's 50 ms after it
// went), and with nothing else to say a side says its word once a quarter
// second, so that the other holds a stamp for up to that long before it
// echoes it; the opponent's clock reads 1000 s more than the host's (the
// clocks of two machines need not agree). Both sides find 100 ms.
TEST(SessionRoundTrip, IsTheEchoedStampLessTheTimeTheOtherSideHeldIt) {
  SteppedGame game;
  double opponent_wall = 1000;
  auto opponent = game.join(SessionRole::kOpponent, opponent_wall);
  for (int turn = 0; turn < 400; ++turn) {
    game.host_wall += 0.05;
    opponent_wall += 0.05;
    (turn % 2 == 0 ? game.host : opponent)->look_after();
  }
  EXPECT_NEAR(game.host->round_trip(), 0.1, 1e-3);
  EXPECT_NEAR(opponent->round_trip(), 0.1, 1e-3);
}

// A spectator of a game that stands still (no keys, nothing new to feed)
// says now and then that it is there: over a link that shows nothing of
// the peer but its messages (WebRTC's), the host would otherwise take it
// for gone at its timeout and feed it no more.
TEST(SessionSpectator, SaysItIsThereWhereTheLinkHasNoPingsOfItsOwn) {
  SteppedGame game;
  double watcher_wall = 0;
  auto watcher = game.join(SessionRole::kWatcher, watcher_wall);
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 500; ++k) {
    game.host_wall += 0.01;
    watcher_wall += 0.01;
    game.host->pass(0, 0, nullptr);
    watcher->look_after();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("a spectator went silent"), std::string::npos) << said;
  EXPECT_EQ(watcher->ending(), Ending::kNone) << watcher->message();
}

TEST(LobbyAnnouncement, ReadsBackAsWrittenAndNothingElseIsTaken) {
  Announcement a;
  a.protocol = kProtocolVersion;
  a.version = "2.0.0";
  a.name = "hangar";
  a.port = 27740;
  a.mode = LobbyMode::kPlaying;
  a.spectator_seats = 15;
  const auto bytes = encode_announcement(a);
  const auto got = decode_announcement(bytes.data(), bytes.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "hangar");
  EXPECT_EQ(got->port, 27740);
  EXPECT_EQ(got->mode, LobbyMode::kPlaying);
  EXPECT_EQ(got->pilot_seats, 0);
  EXPECT_EQ(got->spectator_seats, 15);
  const auto changed = [&](std::size_t at, uint8_t value) {
    auto b = bytes;
    b[at] = value;
    return b;
  };
  const std::size_t name_at = 4 + 1 + 2 + 1 + a.version.size();
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } bad[] = {{"empty", {}},
             {"someone else's", changed(0, 'X')},
             {"another lobby version", changed(4, kLobbyVersion + 1)},
             {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
             {"trailing byte",
              [&] {
                auto b = bytes;
                b.push_back(0);
                return b;
              }()},
             {"control byte in the name", changed(name_at + 1, '\n')},
             {"DEL in the name", changed(name_at + 1, 0x7F)},
             {"name past the end", changed(name_at, 200)},
             {"unknown mode", changed(bytes.size() - 3, 7)},
             {"port 0", [&] {
                auto b = changed(bytes.size() - 5, 0);
                b[b.size() - 4] = 0;
                return b;
              }()}};
  for (const auto& c : bad) EXPECT_FALSE(decode_announcement(c.bytes.data(), c.bytes.size())) << c.what;
  // A host on the loopback alone announces nowhere.
  EXPECT_TRUE(LobbyAnnouncer("127.0.0.1").targets().empty());
}

// The opponent flies pilot 2 with either key set; nothing else of its
// keyboard leaves its machine.
TEST(OpponentKeys, EitherKeySetFliesPilotTwoAndNothingElseGoes) {
  using namespace scan;
  const struct {
    int from, to;
  } flown[] = {{kUp, kW}, {kDown, kX}, {kLeft, kA}, {kRight, kD}, {kPgDn, kS}, {kEnd, kTab},
               {kW, kW},  {kX, kX},    {kA, kA},    {kD, kD},     {kS, kS},    {kTab, kTab}};
  for (const auto& key : flown) {
    EXPECT_EQ(pilot_two_code(static_cast<uint8_t>(key.from)), key.to) << key.from;
    EXPECT_TRUE(pilot_two_key(static_cast<uint8_t>(key.to))) << key.to;
  }
  for (const int stays : {kEsc, kEnter, kSpace, kM, kF, kQ, kZ, 0, 127})
    EXPECT_EQ(pilot_two_code(static_cast<uint8_t>(stays)), 0) << stays;
}

// Pressed and released on the opponent's machine, the arrows, PgDn and End
// reach the host as pilot 2's keys, each once, in their order.
TEST_P(OverEach, TheOtherKeySetReachesTheHostPressedAndReleased) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  auto host_session = sessions_.make(host_config);
  OnlineSession& host = *host_session;
  std::string problem;
  ASSERT_TRUE(host.open(problem)) << problem;
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host.port();
  auto opponent_session = sessions_.make(join_config);
  OnlineSession& opponent = *opponent_session;
  ASSERT_TRUE(opponent.open(problem)) << problem;

  using namespace scan;
  const std::vector<int> pressed = {kUp, kDown, kLeft, kRight, kPgDn, kEnd};
  std::vector<uint8_t> sent, heard;
  for (const int code : pressed) sent.push_back(static_cast<uint8_t>(code));
  for (const int code : pressed) sent.push_back(static_cast<uint8_t>(code | 0x80));
  host.set_key_sink([&](Origin origin, int64_t, uint8_t byte) {
    if (origin == Origin::kOpponent) heard.push_back(byte);
  });
  const auto play = [](OnlineSession& side) {
    const int64_t step = 20'000'000;
    for (int64_t now = 0; now < 2'000'000'000 && side.pass(now, now + step, nullptr); now += step) {}
    side.finish();
  };
  std::thread hosting([&] {
    if (host.wait_for_opponent(nullptr)) play(host);
  });
  if (opponent.wait_for_welcome(nullptr)) {
    for (const uint8_t byte : sent) EXPECT_TRUE(opponent.local_key(byte)) << int(byte);
    play(opponent);
  }
  hosting.join();
  const std::vector<uint8_t> flown = {kW,        kX,        kA,        kD,        kS,        kTab,
                                      kW | 0x80, kX | 0x80, kA | 0x80, kD | 0x80, kS | 0x80, kTab | 0x80};
  EXPECT_EQ(heard, flown);
}

// Two games from one machine (two hosts on two ports) are two lines of the
// listing, each with its own port; a game heard again is still one.
TEST(LobbyListing, TwoGamesFromOneAddressOnTwoPortsAreBothListed) {
  std::mt19937 random(std::random_device{}());
  const auto lobby_port = static_cast<uint16_t>(40000 + random() % 20000);
  std::vector<std::vector<uint8_t>> words;
  for (const uint16_t port : {uint16_t{27740}, uint16_t{27741}}) {
    Announcement a;
    a.protocol = kProtocolVersion;
    a.version = "2.0.0";
    a.name = "hangar";
    a.port = port;
    words.push_back(encode_announcement(a));
  }
  std::atomic<bool> done{false};
  // The announcements go on until the listener has heard enough, however
  // slowly this machine lets either thread run.
  ASSERT_EQ(enet_initialize(), 0);
  std::thread sender([&] {
    const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = lobby_port;
    while (!done) {
      for (const auto& word : words) {
        ENetBuffer buffer{};
        buffer.data = const_cast<uint8_t*>(word.data());
        buffer.dataLength = word.size();
        enet_socket_send(s, &to, &buffer, 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    enet_socket_destroy(s);
  });
  std::vector<LobbyGame> games;
  std::string problem;
  bool listened = true;
  for (int tries = 0; tries < 40 && games.size() < 2 && listened; ++tries)
    listened = find_lobby_games(0.25, games, problem, lobby_port);
  // The same games heard again stay two.
  if (listened) listened = find_lobby_games(0.25, games, problem, lobby_port);
  done = true;
  sender.join();
  enet_deinitialize();
  ASSERT_TRUE(listened) << problem;
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].address, "127.0.0.1");
  EXPECT_EQ(games[1].address, "127.0.0.1");
  EXPECT_NE(games[0].announcement.port, games[1].announcement.port);
}

TEST(NetAddress, HostAndPortAreParsedAndNothingElse) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {{"127.0.0.1:4000", true, "127.0.0.1", 4000},
               {"example.org", true, "example.org", 27740},
               {"[::1]:5", true, "::1", 5},
               {"127.0.0.1:", false, "", 0},
               {"a b:1", false, "", 0},
               {"h:70000", false, "", 0},
               {"h:-1", false, "", 0},
               {"", false, "", 0}};
  for (const auto& c : cases) {
    std::string host;
    uint16_t port = 27740;
    EXPECT_EQ(parse_address(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace varko::net
