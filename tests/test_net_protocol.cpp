// The online protocol without processes: the decoder refuses what is
// malformed, lockstep keeps both clocks behind the other side's word, and
// the handshake refuses another version on both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backends/net/lockstep.h"
#include "backends/net/net_message.h"
#include "backends/net/online_session.h"

namespace varko::net {
namespace {

std::optional<Message> round_trip(const Message& message) {
  const auto bytes = encode_message(message);
  return decode_message(bytes.data(), bytes.size());
}

TEST(NetMessage, EveryKindReadsBackAsItWasWritten) {
  Welcome welcome;
  welcome.version = "2.0.0";
  welcome.seed = 43200.5f;
  welcome.scores[0] = {100, "ANNA", 30, 60, 3};
  const auto got = round_trip(welcome);
  ASSERT_TRUE(got && std::holds_alternative<Welcome>(*got));
  EXPECT_EQ(std::get<Welcome>(*got).scores[0].name, "ANNA");
  EXPECT_EQ(std::get<Welcome>(*got).seed, 43200.5f);

  const auto input = round_trip(Input{Origin::kOpponent, 900, {{101, 17}, {103, 0x91}}});
  ASSERT_TRUE(input && std::holds_alternative<Input>(*input));
  EXPECT_EQ(std::get<Input>(*input).keys.size(), 2u);
  EXPECT_EQ(std::get<Input>(*input).keys[1].byte, 0x91);
  for (const Message& m : {Message{Hello{}}, Message{Delay{5, kMinDelay}}, Message{StateHash{3, 77}}, Message{Bye{}},
                           Message{Confirm{Origin::kHost, 9, 2}}})
    EXPECT_TRUE(round_trip(m)) << m.index();
}

TEST(NetMessage, MalformedBytesAreRefused) {
  Welcome welcome;
  welcome.version = "2.0.0";
  const auto good_welcome = encode_message(welcome);
  const auto good_input = encode_message(Input{Origin::kHost, 10, {{2, 72}}});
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
      {"key byte 0",
       [&] {
         auto b = good_input;
         b.back() = 0x80;
         return b;
       }()},
      {"negative stamp", encode_message(Input{Origin::kHost, -5, {}})},
      {"keys out of order", encode_message(Input{Origin::kHost, 10, {{8, 72}, {4, 72}}})},
      {"delay beyond 12 frames", encode_message(Delay{1, kMaxDelay + 1})},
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

TEST(Lockstep, NeitherClockPassesWhatTheOtherHasNotConfirmed) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  const int64_t poll = 14'285'714;
  EXPECT_FALSE(host.may_pass(poll));
  // The opponent's first poll: it promises nothing before its delay is up.
  const int64_t said = opponent.confirm(0, poll);
  EXPECT_EQ(said, kMinDelay - 1);
  ASSERT_TRUE(host.take_input(Input{Origin::kOpponent, said, {}}));
  EXPECT_TRUE(host.may_pass(poll));
  EXPECT_FALSE(host.may_pass(kMinDelay));

  // Keys are stamped a delay later, past every confirmation, with the
  // side's own parity; the host's keys are even, the opponent's odd.
  const StampedKey key = opponent.stamp(0, 17);
  EXPECT_GT(key.stamp, said);
  EXPECT_EQ(key.stamp & 1, 1);
  EXPECT_EQ(host.stamp(0, 72).stamp & 1, 0);

  // Rule breakers are refused whole: a key the sender had confirmed past,
  // a key of the wrong parity, a message of the wrong side.
  EXPECT_FALSE(host.take_input(Input{Origin::kOpponent, said + 10, {{said - 1, 17}}}));
  EXPECT_FALSE(host.take_input(Input{Origin::kOpponent, said + 10, {{said + 3, 17}}}));
  EXPECT_FALSE(host.take_input(Input{Origin::kHost, said + 10, {}}));
  EXPECT_TRUE(host.take_input(Input{Origin::kOpponent, said + 10, {key}}));
}

TEST(Lockstep, AConfirmationAloneCountsOnlyOnceTheKeysBeforeItAreIn) {
  Lockstep host(Origin::kHost, kMinDelay);
  // Two keys sent, the confirmation overtook them: it must wait.
  ASSERT_TRUE(host.take_confirm(Confirm{Origin::kOpponent, 500, 2}));
  EXPECT_FALSE(host.may_pass(500));
  ASSERT_TRUE(host.take_input(Input{Origin::kOpponent, 100, {{41, 17}, {43, 0x91}}}));
  EXPECT_FALSE(host.may_pass(500));
  ASSERT_TRUE(host.take_confirm(Confirm{Origin::kOpponent, 500, 2}));
  EXPECT_TRUE(host.may_pass(500));
  EXPECT_FALSE(host.take_confirm(Confirm{Origin::kHost, 900, 0}));
}

TEST(Lockstep, ALongPollConfirmsItsOwnEndSoThatNeitherSideStalls) {
  Lockstep side(Origin::kHost, kMinDelay);
  const int64_t long_poll = 5 * kMinDelay;
  EXPECT_GE(side.confirm(0, long_poll), long_poll);
  EXPECT_GT(side.stamp(0, 72).stamp, long_poll);
}

TEST(Lockstep, DelayChangesTakeEffectWhereTheOpponentCannotHaveBeen) {
  Lockstep host(Origin::kHost, kMinDelay), opponent(Origin::kOpponent, kMinDelay);
  host.confirm(1'000'000'000, 1'010'000'000);
  ASSERT_TRUE(opponent.take_input(Input{Origin::kHost, host.confirmed(), {}}));
  const auto change = host.change_delay(4 * kBattleFrameNanos);
  ASSERT_TRUE(change);
  EXPECT_GT(change->from, host.confirmed());
  EXPECT_TRUE(opponent.take_delay(*change));
  EXPECT_EQ(opponent.delay_at(change->from), 4 * kBattleFrameNanos);
  EXPECT_EQ(opponent.delay_at(change->from - 1), kMinDelay);
  EXPECT_FALSE(host.change_delay(4 * kBattleFrameNanos));  // no change, nothing said
  // One the opponent may have passed already is refused.
  EXPECT_FALSE(opponent.take_delay(Delay{host.confirmed(), 2 * kBattleFrameNanos}));
}

TEST(Lockstep, TheDelayIsHalfTheRoundTripAndAFrameWithinOneAndTwelveFrames) {
  const struct {
    double round_trip;
    int64_t frames;
  } cases[] = {{0, 1}, {0.001, 2}, {0.040, 2}, {0.060, 3}, {0.300, 7}, {2.0, 12}, {-1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(delay_for_round_trip(c.round_trip), c.frames * kBattleFrameNanos) << c.round_trip;
}

TEST(OnlineHandshake, AnotherVersionIsRefusedOnBothSidesWithOneLine) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "1.3";
  OnlineSession host(host_config);
  std::string problem;
  ASSERT_TRUE(host.open(problem)) << problem;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStderr();
  std::thread hosting([&] { host.wait_for_opponent([&] { return done.load(); }); });

  SessionConfig join_config;
  join_config.role = SessionRole::kOpponent;
  join_config.address = "127.0.0.1";
  join_config.port = host.port();
  join_config.version = "1.2";
  OnlineSession opponent(join_config);
  ASSERT_TRUE(opponent.open(problem)) << problem;
  EXPECT_FALSE(opponent.wait_for_welcome(nullptr));
  done = true;
  hosting.join();
  const std::string host_said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opponent.ending(), Ending::kRefused);
  EXPECT_EQ(opponent.message(), "the other side runs VARKO II 1.3; this is 1.2");
  EXPECT_NE(host_said.find("the other side runs VARKO II 1.2; this is 1.3"), std::string::npos) << host_said;
}

// Two sessions in one process play a clock of 20 ms polls; the opponent's
// game goes its own way at `apart` seconds (its hash changes), or never.
std::pair<Ending, Ending> play_sessions(int apart, int seconds) {
  SessionConfig host_config;
  host_config.address = "127.0.0.1";
  host_config.port = 0;
  host_config.version = "2.0";
  OnlineSession host(host_config);
  std::string problem;
  if (!host.open(problem)) return {Ending::kRefused, Ending::kRefused};
  SessionConfig join_config = host_config;
  join_config.role = SessionRole::kOpponent;
  join_config.port = host.port();
  OnlineSession opponent(join_config);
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

TEST(OnlineSession, GamesThatGoApartStopBothSides) {
  const auto [host, opponent] = play_sessions(2, 6);
  EXPECT_EQ(host, Ending::kDesync);
  EXPECT_EQ(opponent, Ending::kDesync);
  const auto [same_host, same_opponent] = play_sessions(1 << 30, 3);
  EXPECT_EQ(same_host, Ending::kNone);
  EXPECT_EQ(same_opponent, Ending::kNone);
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
