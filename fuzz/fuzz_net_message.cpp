// Online packets from arbitrary bytes, as a peer on the network may send
// them. A packet the decoder takes must be exactly what the encoder writes
// for the message it read (nothing ignored, nothing made up), and lockstep
// must take or refuse what it carries without ever letting a clock pass a
// time the other side has not confirmed.
#include <cstdint>
#include <vector>

#include "backends/net/lobby.h"
#include "backends/net/lockstep.h"
#include "backends/net/net_message.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varko::net;
  // The lobby's announcements come off the network too.
  if (const auto announcement = decode_announcement(data, size)) {
    const std::vector<uint8_t> again = encode_announcement(*announcement);
    FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
  }
  const auto message = decode_message(data, size);
  if (!message) return 0;
  const std::vector<uint8_t> again = encode_message(*message);
  FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));

  static Lockstep host(Origin::kHost, kMinDelay);
  if (const auto* input = std::get_if<Input>(&*message)) {
    const int64_t before = host.peer_confirmed(), keys_before = host.peer_keys();
    std::vector<StampedKey> fresh;
    const Take taken = host.take_input(*input, fresh);
    FUZZ_CHECK(host.peer_confirmed() >= before);
    FUZZ_CHECK(host.peer_keys() == keys_before + static_cast<int64_t>(fresh.size()));
    if (taken != Take::kTaken) FUZZ_CHECK(host.peer_confirmed() == before && fresh.empty());
    FUZZ_CHECK(!host.may_pass(host.peer_confirmed() + 1));
    // The opponent takes any delay a word brings that is newer than its own,
    // and only within bounds.
    Lockstep opponent(Origin::kOpponent, kMinDelay);
    Input from_host = *input;
    from_host.origin = Origin::kHost;
    from_host.acked = 0;
    fresh.clear();
    if (opponent.take_input(from_host, fresh) == Take::kTaken) {
      const Delay d = opponent.latest_delay();
      FUZZ_CHECK(d.delay >= kMinDelay && d.delay <= kMaxDelay);
      if (input->delay.from > 0) FUZZ_CHECK(opponent.delay_at(input->delay.from) == input->delay.delay);
    }
  }
  return 0;
}
