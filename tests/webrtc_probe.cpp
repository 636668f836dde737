// One side of a WebRTC link between two programs, which may be different
// builds (the Windows one under wine and the Linux one): the descriptions
// and candidates travel as numbered files in a folder both can see, as a
// rendezvous would carry them. Once both channels are open the offerer
// times key-channel echoes and sends a burst on the ordered channel, which
// the answerer checks for order and content before saying so; the offerer
// then closes after a flush and the answerer sees it close.
//   varko_webrtc_probe offer|answer FOLDER [PINGS [BURST]]
// Exits 0 when everything came as sent, 1 otherwise (saying what was
// missing), 2 on a bad command line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/net/webrtc_link.h"
#include "platform/game_file.h"

namespace {

using varko::net::WebRtcChannel;
using varko::net::WebRtcConfig;
using varko::net::WebRtcEvent;
using varko::net::WebRtcLink;
using Clock = std::chrono::steady_clock;

// Far beyond what a connection takes on a loaded machine, or under wine.
constexpr double kBound = 120.0;

// A steady clock, so a change of the system's time can neither stretch a measured trip nor upset
// the bound.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A message whose bytes say which it is, so that a mixed-up, cut or
// corrupted one shows.
std::vector<uint8_t> numbered(uint32_t number, size_t size) {
  // A size under 4 is raised to 4, so the number fits whole.
  std::vector<uint8_t> bytes(std::max<size_t>(size, 4));
  // Lowest byte first whatever the machine, since the two sides may be different builds: 300
  // becomes 2C 01 00 00.
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  // The filler hangs on both number and position, cut to a byte: message 2 has 2 * 31 + 4 * 7 = 90
  // at index 4, and message 3 has 121 there.
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(number * 31 + i * 7);
  return bytes;
}
// Reads back the first four bytes that numbered() wrote. Bytes missing from a short message count
// as zero, so a matching number alone doesn't prove the message whole.
uint32_t number_of(const std::vector<uint8_t>& bytes) {
  uint32_t number = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) number |= uint32_t{bytes[i]} << (8 * i);
  return number;
}
// Sizes run from 4 to 1200 and jump about: message 33 gives 1221 % 1197 = 24, so 28 bytes. Both
// sides work the size out from the number alone, so they must share this formula.
size_t burst_size(uint32_t i) { return 4 + (i * 37) % 1197; }

struct Probe {
  bool offerer = true;
  std::string folder;
  uint32_t pings = 200;
  uint32_t burst = 300;
  WebRtcLink link;
  // Each side counts its own files and the other's separately, both from 0; a number is the file's
  // place in its writer's sequence.
  int sent_files = 0, read_files = 0;
  bool failed = false;
  std::string problem;

  Probe(bool offer, std::string where, uint32_t ping_count, uint32_t burst_count)
      : offerer(offer), folder(std::move(where)), pings(ping_count), burst(burst_count), link(config(offer)) {}
  // Static because it runs in the constructor's initializer list, while the Probe is still being
  // built.
  static WebRtcConfig config(bool offer) {
    WebRtcConfig config;
    config.offerer = offer;
    config.bind_address = "127.0.0.1";
    return config;
  }
  // The comparison picks the writer's name from either side: for the answerer, mine = false equals
  // offerer = false, which gives "offerer-", the files it reads.
  std::string file(bool mine, int number) const {
    return folder + "/" + ((mine == offerer) ? "offerer-" : "answerer-") + std::to_string(number) + ".txt";
  }

  // Hands on what the link has for the other side; keeps the rest.
  std::vector<WebRtcEvent> pump() {
    std::vector<WebRtcEvent> rest;
    for (auto& event : link.poll()) {
      if (event.kind == WebRtcEvent::Kind::kDescription || event.kind == WebRtcEvent::Kind::kCandidate) {
        const bool description = event.kind == WebRtcEvent::Kind::kDescription;
        // The first line holds the kind and the event's type, and everything after the first
        // newline is the text, which may have lines of its own. The reading loop below splits it
        // the same way.
        const std::string text =
            std::string(description ? "description " : "candidate ") + event.type + "\n" + event.text;
        int error = 0;
        // The other side polls for this name and reads it as soon as it appears, so it must never
        // show up half written.
        if (!varko::write_file_atomically(file(true, sent_files), text, {}, error)) {
          failed = true;
          problem = "cannot write " + file(true, sent_files) + ": " + varko::game_file_problem_text(error);
        }
        ++sent_files;
      } else {
        if (event.kind == WebRtcEvent::Kind::kFailed) {
          failed = true;
          problem = "the connection failed";
        }
        // A failure is handed on too, but the run loops learn of it from the failed flag, not from
        // the event.
        rest.push_back(std::move(event));
      }
    }
    // The other side's, in the order it wrote them.
    for (;;) {
      varko::FileInfo info;
      int error = 0;
      const std::string path = file(false, read_files);
      // The next number not being there yet is the normal end of a round; the next pump() looks
      // for it again. Files are taken strictly by number, so a gap would hold back all later ones.
      if (!varko::look_at(path, info, error) || info.kind != varko::FileKind::kRegular) break;
      std::string text;
      // The counter hasn't moved yet, so a file that can't be read now is tried again on the next
      // pump().
      if (!varko::read_game_file(path, 1 << 20, text, error)) break;
      ++read_files;
      const size_t line = text.find('\n');
      // Without a newline the head is the whole text. The body needs its own case, because npos +
      // 1 wraps to 0 and would return the whole text again.
      const std::string head = text.substr(0, line), body = line == std::string::npos ? "" : text.substr(line + 1);
      std::string refused;
      bool taken = false;
      // rfind from position 0 tests only the start of the line; 12 and 10 below are the lengths of
      // the two prefixes, with their spaces.
      if (head.rfind("description ", 0) == 0) {
        taken = link.set_remote_description(head.substr(12), body, refused);
      } else if (head.rfind("candidate ", 0) == 0) {
        taken = link.add_remote_candidate(body, head.substr(10), refused);
      } else {
        refused = "neither a description nor a candidate";
      }
      if (!taken) {
        failed = true;
        problem = path + ": " + refused;
      }
    }
    return rest;
  }

  bool both_open() const { return link.open(WebRtcChannel::kKeys) && link.open(WebRtcChannel::kOrdered); }
};

// Each pass pumps the link, then takes one step of a fixed sequence: echoes until there are
// enough, the whole burst, the wait for the answerer's report, the close.
int run_offerer(Probe& probe, Clock::time_point start) {
  std::vector<double> trips;
  uint32_t ping = 0, sends = 0;
  auto ping_sent = Clock::now();
  bool awaiting = false;
  uint32_t burst_sent = 0;
  std::string report;
  bool closing = false;
  bool was_open = false;
  while (!probe.failed) {
    if (seconds_since(start) > kBound) {
      std::fprintf(stderr, "probe: offerer gave up: %zu of %u echoes, report \"%s\"\n", trips.size(), probe.pings,
                   report.c_str());
      return 1;
    }
    for (auto& event : probe.pump()) {
      if (event.kind != WebRtcEvent::Kind::kMessage) continue;
      if (event.channel == WebRtcChannel::kKeys) {
        // A ping sent again keeps its number, so an echo of either copy will do; the second one to
        // arrive is ignored, as nothing awaits it or the number has moved on.
        if (awaiting && number_of(event.bytes) == ping && event.bytes == numbered(ping, 16)) {
          trips.push_back(seconds_since(ping_sent) * 1000.0);
          awaiting = false;
        }
      } else {
        report.assign(event.bytes.begin(), event.bytes.end());
      }
    }
    if (probe.both_open() && !was_open) {
      was_open = true;
      std::printf("probe: channels open %.3f s after the start\n", seconds_since(start));
    }
    // True both before the channels open and after they close; only a close this side asked for
    // ends the loop.
    if (!probe.both_open()) {
      if (closing && probe.link.closed()) break;
      probe.link.wait(0.005);
      continue;
    }
    // One echo at a time; a lost ping or echo (the keys channel never
    // resends) is sent again after a while.
    if (trips.size() < probe.pings) {
      if (!awaiting || seconds_since(ping_sent) > 0.5) {
        // Only a new ping gets a new number; a repeat goes out under the old one.
        if (!awaiting) ++ping;
        ping_sent = Clock::now();
        probe.link.send(WebRtcChannel::kKeys, numbered(ping, 16));
        ++sends;
        awaiting = true;
      }
    } else if (burst_sent < probe.burst) {
      while (burst_sent < probe.burst) {
        if (!probe.link.send(WebRtcChannel::kOrdered, numbered(burst_sent, burst_size(burst_sent)))) {
          std::fprintf(stderr, "probe: the ordered channel refused message %u\n", burst_sent);
          return 1;
        }
        ++burst_sent;
      }
    } else if (!report.empty() && !closing) {
      probe.link.close_after_flush();
      closing = true;
    }
    if (closing && probe.link.closed()) break;
    // The wait is shorter while an echo is due, so that the loop's own sleep adds little to the
    // measured trip.
    probe.link.wait(awaiting ? 0.0005 : 0.005);
  }
  if (probe.failed) {
    std::fprintf(stderr, "probe: offerer: %s\n", probe.problem.c_str());
    return 1;
  }
  // Never empty here: main() refuses 0 pings, and closing starts only after all echoes are in.
  // With 200 trips the median is the one at index 100, the upper of the middle two.
  std::sort(trips.begin(), trips.end());
  std::printf(
      "probe: round trip on the keys channel: median %.3f ms, best %.3f ms, worst %.3f ms (%zu echoes, %u sent)\n",
      trips[trips.size() / 2], trips.front(), trips.back(), trips.size(), sends);
  std::printf("probe: the answerer says: %s\n", report.c_str());
  // Must match the answerer's wording letter for letter, count included: "ordered 300 in order"
  // for a burst of 300.
  const std::string whole = "ordered " + std::to_string(probe.burst) + " in order";
  if (report != whole) {
    std::fprintf(stderr, "probe: the answerer did not get the burst whole and in order\n");
    return 1;
  }
  return 0;
}

// Echoes and checks as messages arrive, reports once, then waits for the link to close.
int run_answerer(Probe& probe, Clock::time_point start) {
  uint32_t next = 0;
  bool wrong = false;
  bool reported = false;
  bool was_open = false;
  while (!probe.failed) {
    if (seconds_since(start) > kBound) {
      std::fprintf(stderr, "probe: answerer gave up: %u of %u ordered messages\n", next, probe.burst);
      return 1;
    }
    for (auto& event : probe.pump()) {
      if (event.kind == WebRtcEvent::Kind::kOpen && !was_open && probe.both_open()) {
        was_open = true;
        std::printf("probe: channels open %.3f s after the start\n", seconds_since(start));
      }
      if (event.kind != WebRtcEvent::Kind::kMessage) continue;
      if (event.channel == WebRtcChannel::kKeys) {
        // Sent back untouched, since the offerer compares every byte. The result can be ignored: a
        // lost echo makes the offerer ask again.
        probe.link.send(WebRtcChannel::kKeys, event.bytes);
      } else {
        // One mismatch marks the whole run, but counting goes on, so that a report of the trouble
        // still goes out.
        if (event.bytes != numbered(next, burst_size(next))) wrong = true;
        ++next;
      }
    }
    // The count comes from this side's own command line, so both programs need the same BURST;
    // with fewer messages sent than expected, no report is made and the run ends at the bound.
    if (next == probe.burst && !reported) {
      const std::string report =
          wrong ? "ordered messages came changed or out of order" : "ordered " + std::to_string(next) + " in order";
      probe.link.send(WebRtcChannel::kOrdered, reinterpret_cast<const uint8_t*>(report.data()), report.size());
      reported = true;
    }
    if (reported && probe.link.closed()) break;
    probe.link.wait(0.005);
  }
  // A failure no longer counts once the report is out and the link has closed, as by then the
  // check is done.
  if (probe.failed && !(reported && probe.link.closed())) {
    std::fprintf(stderr, "probe: answerer: %s\n", probe.problem.c_str());
    return 1;
  }
  std::printf("probe: %u ordered messages %s; closed by the offerer\n", next, wrong ? "came WRONG" : "in order");
  return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::string(argv[1]) != "offer" && std::string(argv[1]) != "answer")) {
    std::fprintf(stderr, "usage: varko_webrtc_probe offer|answer FOLDER [PINGS [BURST]]\n");
    return 2;
  }
  // Text that isn't a number comes out of strtoul as 0 and is refused below.
  const uint32_t pings = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 200;
  const uint32_t burst = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 300;
  if (pings == 0 || burst == 0) {
    std::fprintf(stderr, "varko_webrtc_probe: PINGS and BURST are counts above 0\n");
    return 2;
  }
  const auto start = Clock::now();
  int status = 0;
  {
    // The inner block destroys the Probe, and its link with it, before the library is shut down.
    Probe probe(std::string(argv[1]) == "offer", argv[2], pings, burst);
    status = probe.offerer ? run_offerer(probe, start) : run_answerer(probe, start);
  }
  // Threads that don't end turn even a good run into a failed one.
  if (!varko::net::webrtc_shut_down(kBound)) {
    std::fprintf(stderr, "probe: the library's threads did not end\n");
    status = 1;
  }
  std::fflush(stdout);
  return status;
}
