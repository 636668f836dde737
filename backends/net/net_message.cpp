/*
 * Turns the online messages into bytes and back. encode_message picks the write overload for the
 * message held, which puts a kind byte and then the fields; decode_message goes by that byte to
 * the matching read overload. Each write and read pair must list the same fields in the same
 * order, as nothing in the bytes names them. The reading side checks ranges as it goes, and a
 * failed check makes decode_message return nothing rather than part of a message.
 */
#include "backends/net/net_message.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace varko::net {

namespace {

// These numbers go over the wire, so both sides must share them. Counting on from 1 makes kInput
// 4; 5 is unassigned and decodes to nothing, and kBye is 7.
enum class Kind : uint8_t { kHello = 1, kWelcome, kRefuse, kInput, kStateHash = 6, kBye, kHold };

// Appends numbers lowest byte first and checks no ranges. take() moves the bytes out, so it comes
// last.
class Writer {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) { put(v, 2); }
  void u64(uint64_t v) { put(v, 8); }
  void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
  void f32(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put(bits, 4);
  }
  // A length byte, then the text cut to `most` bytes; `most` must not pass 255 or the length would
  // not fit its byte.
  void text(const std::string& v, std::size_t most) {
    const std::size_t n = v.size() < most ? v.size() : most;
    u8(static_cast<uint8_t>(n));
    // Byte by byte, as the numbers go: GCC 12 takes a string's bytes
    // inserted or copied in at once for an overflow.
    for (std::size_t k = 0; k < n; ++k) bytes_.push_back(static_cast<uint8_t>(v[k]));
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  void put(uint64_t v, int n) {
    for (int k = 0; k < n; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  std::vector<uint8_t> bytes_;
};

// Reads little-endian fields; any read past the end or any value out of
// range marks the whole message bad.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  // Bytes left over count against the message too: it must be exactly as long as its fields.
  bool done() const { return ok_ && at_ == size_; }
  // Lasting: from here on get() returns 0, so the read overloads can go on without testing after
  // each field.
  void fail() { ok_ = false; }

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint64_t u64() { return get(8); }
  int64_t i64() { return static_cast<int64_t>(get(8)); }
  float f32() {
    const auto bits = static_cast<uint32_t>(get(4));
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) fail();
    return v;
  }
  // A stamp or a time: never negative, never beyond any run.
  int64_t time() {
    const int64_t v = i64();
    if (v < 0 || v > kMaxStamp) fail();
    return v;
  }
  // Text of at most `most` bytes, none of them a control byte, so that it
  // can be shown or written as it stands.
  std::string text(std::size_t most) {
    const std::size_t n = u8();
    if (n > most || !has(n)) {
      fail();
      return {};
    }
    std::string v(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    for (char c : v) {
      // As a signed char, a byte such as 0xC3 would be negative and be taken for a control byte.
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) fail();
    }
    return v;
  }

 private:
  bool has(std::size_t n) const { return ok_ && size_ - at_ >= n; }
  uint64_t get(int n) {
    if (!has(static_cast<std::size_t>(n))) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= uint64_t{data_[at_ + static_cast<std::size_t>(k)]} << (8 * k);
    at_ += static_cast<std::size_t>(n);
    return v;
  }
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Score values are the game's: whole numbers within what its file holds.
float score_value(Reader& in) {
  const float v = in.f32();
  // Written as a negation so that NaN, for which both comparisons are false, fails too.
  if (!(v >= -1e9f && v <= 1e9f)) in.fail();
  return v;
}

void write(Writer& out, const Hello& m) {
  out.u8(static_cast<uint8_t>(Kind::kHello));
  out.u16(m.protocol);
  out.u8(static_cast<uint8_t>(m.role));
  out.text(m.version, kMaxVersionText);
  out.u64(m.data_hash);
  out.u64(m.rejoin);
  out.u8(m.resume ? 1 : 0);
}

void write(Writer& out, const Welcome& m) {
  out.u8(static_cast<uint8_t>(Kind::kWelcome));
  out.u16(m.protocol);
  out.text(m.version, kMaxVersionText);
  out.u64(m.data_hash);
  out.f32(m.seed);
  // No row count is written: the reader fills as many rows as a fresh Welcome has, so both sides
  // must agree on that number.
  for (const ScoreRow& row : m.scores) {
    out.f32(row.score);
    out.text(row.name, kMaxScoreName);
    out.f32(row.hits);
    out.f32(row.shots);
    out.f32(row.stage);
  }
  out.i64(m.start);
  out.i64(m.history);
  out.u8(m.lockstep ? 1 : 0);
  out.u64(m.rejoin);
  out.i64(m.sent_at);
}

void write(Writer& out, const Refuse& m) {
  out.u8(static_cast<uint8_t>(Kind::kRefuse));
  out.u8(static_cast<uint8_t>(m.reason));
  out.text(m.version, kMaxVersionText);
  out.u64(m.data_hash);
}

void write(Writer& out, const Input& m) {
  out.u8(static_cast<uint8_t>(Kind::kInput));
  out.u8(static_cast<uint8_t>(m.origin));
  out.i64(m.confirmed);
  out.i64(m.first);
  // Keys past the limit are left out here. Lockstep::word_from already holds its words to the same
  // limit and lowers the confirmation to match, so the other side is not promised a key it lacks.
  const std::size_t n = m.keys.size() < kMaxKeysPerMessage ? m.keys.size() : kMaxKeysPerMessage;
  out.u8(static_cast<uint8_t>(n));
  for (std::size_t k = 0; k < n; ++k) {
    out.i64(m.keys[k].stamp);
    out.u8(m.keys[k].byte);
  }
  out.i64(m.acked);
  out.i64(m.delay.from);
  out.i64(m.delay.delay);
  out.i64(m.now);
  out.i64(m.lag);
  out.u8(static_cast<uint8_t>(m.pace));
  out.i64(m.sent_at);
  out.i64(m.echo);
}

void write(Writer& out, const StateHash& m) {
  out.u8(static_cast<uint8_t>(Kind::kStateHash));
  out.i64(m.second);
  out.u64(m.hash);
}

void write(Writer& out, const Bye& m) {
  out.u8(static_cast<uint8_t>(Kind::kBye));
  out.u8(static_cast<uint8_t>(m.reason));
}

void write(Writer& out, const Hold& m) {
  out.u8(static_cast<uint8_t>(Kind::kHold));
  out.u16(m.seconds);
}

void read(Reader& in, Hello& m) {
  m.protocol = in.u16();
  const uint8_t role = in.u8();
  if (role != static_cast<uint8_t>(Role::kOpponent) && role != static_cast<uint8_t>(Role::kWatcher)) in.fail();
  m.role = static_cast<Role>(role);
  m.version = in.text(kMaxVersionText);
  m.data_hash = in.u64();
  m.rejoin = in.u64();
  const uint8_t resume = in.u8();
  // A Hello that asks to resume must carry a rejoin value other than 0.
  if (resume > 1 || (resume == 1 && m.rejoin == 0)) in.fail();
  m.resume = resume == 1;
}

void read(Reader& in, Welcome& m) {
  m.protocol = in.u16();
  m.version = in.text(kMaxVersionText);
  m.data_hash = in.u64();
  m.seed = in.f32();
  if (!(m.seed >= 0 && m.seed < 86400)) in.fail();
  for (ScoreRow& row : m.scores) {
    row.score = score_value(in);
    row.name = in.text(kMaxScoreName);
    // The file keeps a name on one line of its own, ended before a comma.
    if (row.name.find(',') != std::string::npos) in.fail();
    row.hits = score_value(in);
    row.shots = score_value(in);
    row.stage = score_value(in);
  }
  m.start = in.time();
  m.history = in.time();
  const uint8_t lockstep = in.u8();
  if (lockstep > 1) in.fail();
  m.lockstep = lockstep == 1;
  m.rejoin = in.u64();
  m.sent_at = in.time();
}

void read(Reader& in, Refuse& m) {
  const uint8_t reason = in.u8();
  // Checks only the two ends, so the reasons must stay numbered without gaps between them.
  if (reason < static_cast<uint8_t>(Refusal::kProtocol) || reason > static_cast<uint8_t>(Refusal::kNotHeld)) in.fail();
  m.reason = static_cast<Refusal>(reason);
  m.version = in.text(kMaxVersionText);
  m.data_hash = in.u64();
}

void read(Reader& in, Input& m) {
  const uint8_t origin = in.u8();
  if (origin > static_cast<uint8_t>(Origin::kOpponent)) in.fail();
  m.origin = static_cast<Origin>(origin);
  m.confirmed = in.time();
  // Key numbers count keys, which never outnumber the stamps.
  m.first = in.time();
  const std::size_t n = in.u8();
  if (n > kMaxKeysPerMessage) in.fail();
  int64_t last = 0;
  // Stops at the first bad key; a count over the limit has already failed, so the loop then takes
  // no key at all.
  for (std::size_t k = 0; k < n && in.ok(); ++k) {
    StampedKey key;
    key.stamp = in.time();
    key.byte = in.u8();
    // Keys come in stamp order, each the make or break code of a key
    // (or the host's return to the title).
    const bool title = m.origin == Origin::kHost && key.byte == kBackToTitle;
    // Equal stamps are fine, falling ones are not: 40, 40, 42 passes and 40, 38 fails. The mask
    // drops the break bit, so 0x00 and 0x80 both count as no key, while 0x9E gives 0x1E. Parity
    // and the sender's earlier promises are left to KeyFeed::take, which keeps track of them.
    if (key.stamp < last || ((key.byte & 0x7F) == 0 && !title)) in.fail();
    last = key.stamp;
    m.keys.push_back(key);
  }
  m.acked = in.time();
  m.delay.from = in.time();
  m.delay.delay = in.i64();
  if (m.delay.delay < kMinDelay || m.delay.delay > kMaxDelay) in.fail();
  m.now = in.i64();
  m.lag = in.i64();
  // kUnknown is let through before the range tests. A lag may be negative, as either game can be
  // ahead of the other; now may not.
  if ((m.now != kUnknown && (m.now < 0 || m.now > kMaxStamp)) ||
      (m.lag != kUnknown && (m.lag < -kMaxStamp || m.lag > kMaxStamp)))
    in.fail();
  const uint8_t pace = in.u8();
  if (pace > static_cast<uint8_t>(Pace::kFlatOut)) in.fail();
  m.pace = static_cast<Pace>(pace);
  m.sent_at = in.time();
  m.echo = in.i64();
  if (m.echo != kUnknown && (m.echo < 0 || m.echo > kMaxStamp)) in.fail();
}

void read(Reader& in, StateHash& m) {
  m.second = in.time();
  m.hash = in.u64();
}

void read(Reader& in, Bye& m) {
  const uint8_t reason = in.u8();
  if (reason > static_cast<uint8_t>(ByeReason::kDesync)) in.fail();
  m.reason = static_cast<ByeReason>(reason);
}

void read(Reader& in, Hold& m) {
  m.seconds = in.u16();
  if (m.seconds > kMostHoldSeconds) in.fail();
}

template <class M>
Message read_as(Reader& in) {
  M m;
  read(in, m);
  return m;
}

// A message of any kind, by its first byte.
std::optional<Message> read(Reader& in) {
  // A kind byte without a case, such as 0 or 5, falls out of the switch to nothing.
  switch (static_cast<Kind>(in.u8())) {
    case Kind::kHello: return read_as<Hello>(in);
    case Kind::kWelcome: return read_as<Welcome>(in);
    case Kind::kRefuse: return read_as<Refuse>(in);
    case Kind::kInput: return read_as<Input>(in);
    case Kind::kStateHash: return read_as<StateHash>(in);
    case Kind::kBye: return read_as<Bye>(in);
    case Kind::kHold: return read_as<Hold>(in);
  }
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> encode_message(const Message& message) {
  Writer out;
  // A new message type needs a write overload to compile here, and for decoding a Kind, a read
  // overload and a case above.
  std::visit([&out](const auto& m) { write(out, m); }, message);
  return out.take();
}

std::optional<Message> decode_message(const uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > kMaxMessageBytes) return std::nullopt;
  Reader in(data, size);
  std::optional<Message> message = read(in);
  // Recognising the kind is not enough: a read overload hands back its message even after a failed
  // check, and done() is what reports that.
  if (!message || !in.done()) return std::nullopt;
  return message;
}

}  // namespace varko::net
