#pragma once
// Writes a session as a headless script: "seed T", then every key byte the
// table received, at a virtual time between the poll before and the poll
// that delivered it, so that a replay delivers it at the same poll. Prefix
// bytes (0xE0, 0xE1) are left out: they only clear entries 96 and 97, which
// the game never reads, and the script names keys by their codes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "backends/headless/headless_host.h"

namespace varko {

class ScriptRecorder {
 public:
  ScriptRecorder() = default;
  ~ScriptRecorder();
  ScriptRecorder(const ScriptRecorder&) = delete;
  ScriptRecorder& operator=(const ScriptRecorder&) = delete;

  // Starts the file with the seed; false with the reason when it cannot.
  bool open(const std::string& path, float seed, std::string& problem);
  bool is_open() const { return file_ != nullptr; }
  // Becomes the host's key observer.
  void attach(HeadlessHost& host);

  // One byte delivered at the poll at `now`, the poll before being at
  // `previous`.
  void key(double previous, double now, uint8_t byte);
  // Ends the script. A quit noticed at the poll at `now` (window closed,
  // signal) is written as a quit there; otherwise the game ended on its own
  // and the script runs on a second past its last poll, so that the replay
  // ends the same way.
  void finish(double previous, double now, bool quit);

  // The time of day as the script writes it: the fewest decimals that read
  // back as the same value.
  static std::string seed_text(float seed);

 private:
  // The script's clock counts whole nanoseconds; this picks the count for a
  // byte delivered at `now`.
  int64_t pick(double previous, double now) const;
  void wait_until(int64_t nanos);

  std::FILE* file_ = nullptr;
  int64_t cursor_ = 0;
};

}  // namespace varko
