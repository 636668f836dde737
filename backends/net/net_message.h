#pragma once
// The messages of online play and their bytes on the wire. Everything that
// comes off the network goes through decode_message first: a packet that is
// too long, cut short, of an unknown kind or with a value out of its range
// is refused whole, and the caller counts it and drops it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varko::net {

// Raised whenever the messages change shape or meaning. A hello and a
// refusal keep their shape across versions, so that sides of two versions
// can still tell each other why they cannot play.
constexpr uint16_t kProtocolVersion = 8;
// No message is longer; ENet is told so too.
constexpr std::size_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxVersionText = 32;
constexpr std::size_t kMaxScoreName = 64;
constexpr std::size_t kMaxKeysPerMessage = 96;

// Who flies: the host (the player's plane) and the opponent (pilot 2).
// Spectators are neither and send no keys.
enum class Origin : uint8_t { kHost = 0, kOpponent = 1 };
enum class Role : uint8_t { kOpponent = 1, kWatcher = 2 };
// kHistory: the host has kept as many keys as it can hand over; no new
// opponent can be given the game so far.
enum class Refusal : uint8_t {
  kProtocol = 1,
  kVersion = 2,
  kData = 3,
  kFull = 4,
  kBusy = 5,
  kStarted = 6,
  kHistory = 7,
  // A pilot coming back to where it left off, when the host no longer
  // holds the game for it.
  kNotHeld = 8
};

struct ScoreRow {
  float score = 0;
  std::string name;
  float hits = 0, shots = 0, stage = 0;
};

struct Hello {
  uint16_t protocol = kProtocolVersion;
  Role role = Role::kOpponent;
  std::string version;
  uint64_t data_hash = 0;
  // A pilot that was in this game before: the token its welcome gave it
  // (0 for none). With `resume` it still has its game and everything said
  // (its link went and came back); without, it starts anew and is handed
  // the game so far.
  uint64_t rejoin = 0;
  bool resume = false;
};

struct Welcome {
  uint16_t protocol = kProtocolVersion;
  std::string version;
  uint64_t data_hash = 0;
  float seed = 0;  // the host's time of day at virtual time 0
  std::array<ScoreRow, 10> scores;
  // The host's game may be past this virtual time already (it played on
  // before this side came): no key of this side may be stamped at or
  // before it.
  int64_t start = 0;
  // How many keys earlier opponents flew with before `start`: the host
  // sends them after the welcome (as Input of the opponent's origin), and
  // this side replays them as the host's game had them.
  int64_t history = 0;
  // The host's choice for both pilots: a battle in lockstep, or played
  // ahead and put right (rollback).
  bool lockstep = false;
  // The opponent's proof, should it have to come back (0 for a spectator).
  uint64_t rejoin = 0;
  // The host's wall when it was sent (microseconds), for the first words
  // to echo (see Input).
  int64_t sent_at = 0;
};

struct Refuse {
  Refusal reason = Refusal::kFull;
  std::string version;  // the refusing side's
  uint64_t data_hash = 0;
};

// The longest virtual time a stamp may name: far beyond any run.
constexpr int64_t kMaxStamp = int64_t{1} << 58;
// The delay's bounds and unit: one battle frame of the first stage.
constexpr int64_t kBattleFrameNanos = 1'000'000'000 / 35;
constexpr int64_t kMinDelay = kBattleFrameNanos;
constexpr int64_t kMaxDelay = 16 * kBattleFrameNanos;

// One key byte of one side, at the virtual time (nanoseconds) it takes
// effect on every machine. Among the host's, kBackToTitle is no key: the
// game in progress is broken off there and play goes back to the title.
constexpr uint8_t kBackToTitle = 0x00;
struct StampedKey {
  int64_t stamp = 0;
  uint8_t byte = 0;
};

// From the host: from virtual time `from` on, both pilots' keys are stamped
// `delay` nanoseconds after the poll they were pressed in.
struct Delay {
  int64_t from = 0;
  int64_t delay = 0;
};

// A pilot's word, sent unreliably and often: its keys from number `first`
// on (a side numbers its keys from 0), in stamp order, every key the other
// side has not yet acknowledged, so that a lost packet costs nothing; its
// promise to send no key stamped at or before `confirmed` beyond these;
// how many of the other side's keys it holds (`acked`); and the latest
// change of the delay: the host's own, or the one the opponent has taken.
// Then where its game is (`now`, the start of its latest poll), how far its
// game was past the other's `now` when the other's latest word came
// (`lag`, less than none when ours is ahead), each kUnknown until known,
// and how it keeps time (`pace`). Last, the sender's wall when it went
// (`sent_at`, microseconds of its own clock), and the newest such stamp it
// has of the other side plus the time it held it since (`echo`, kUnknown
// for none): the other side's round trip is its wall less the echo.
// The host passes both pilots' keys on to spectators in the same form, and
// a spectator sends one with no keys now and then, for a sign of life and
// the echo.
// How a side's clock moves: with the wall (a window, --realtime), where it
// waits for the wall and for the other side; or as fast as the other side
// lets it (a script played flat out), where it waits for the other side
// alone, so that it always stands at the edge of what the other promised.
enum class Pace : uint8_t { kWall = 0, kFlatOut = 1 };
constexpr int64_t kUnknown = INT64_MIN;
struct Input {
  Origin origin = Origin::kHost;
  int64_t confirmed = 0;
  int64_t first = 0;
  std::vector<StampedKey> keys;
  int64_t acked = 0;
  Delay delay{0, kMinDelay};
  int64_t now = kUnknown;
  int64_t lag = kUnknown;
  Pace pace = Pace::kWall;
  int64_t sent_at = 0;
  int64_t echo = kUnknown;
};

// The hash of the game and its screen at the first poll past a whole second.
struct StateHash {
  int64_t second = 0;
  uint64_t hash = 0;
};

// Why a side says goodbye: its run is over, or the game broke off (a pilot
// lost, the games apart), which every side then reports as a failure; or
// (the host to its opponent) the two games went apart, and the host goes
// back to its title without it.
enum class ByeReason : uint8_t { kOver = 0, kBroken = 1, kDesync = 2 };
struct Bye {
  ByeReason reason = ByeReason::kOver;
};

// From the host to spectators: pilot 2 is lost and the game is held for it
// for up to `seconds` more (wall seconds), or (0) the hold is over.
constexpr uint16_t kMostHoldSeconds = 3600;
struct Hold {
  uint16_t seconds = 0;
};

using Message = std::variant<Hello, Welcome, Refuse, Input, StateHash, Bye, Hold>;

std::vector<uint8_t> encode_message(const Message& message);
// The message in the bytes, or nothing for anything malformed.
std::optional<Message> decode_message(const uint8_t* data, std::size_t size);

}  // namespace varko::net
