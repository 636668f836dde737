#include "backends/window/script_recorder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace varko {

namespace {

double seconds(int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

}  // namespace

ScriptRecorder::~ScriptRecorder() {
  if (file_) std::fclose(file_);
}

std::string ScriptRecorder::seed_text(float seed) {
  char text[64];
  for (int decimals = 0; decimals <= 9; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(seed));
    double back = 0;
    std::from_chars(text, text + std::strlen(text), back, std::chars_format::fixed);
    if (static_cast<float>(back) == seed) break;
  }
  return text;
}

bool ScriptRecorder::open(const std::string& path, float seed, std::string& problem) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file_, "# VARKO II session: replay with varko --headless --script FILE\n");
  std::fprintf(file_, "seed %s\n", seed_text(std::clamp(seed, 0.0f, 86399.99f)).c_str());
  std::fflush(file_);
  cursor_ = 0;
  return true;
}

void ScriptRecorder::attach(HeadlessHost& host) {
  host.set_key_observer([this](double previous, double now, uint8_t byte) { key(previous, now, byte); });
}

int64_t ScriptRecorder::pick(double previous, double now) const {
  // Halfway between the two polls, so that the replay's own sums of the
  // same durations land on the same side of both.
  int64_t n = std::max<int64_t>(cursor_, std::llround((previous + now) / 2 * 1e9));
  while (n > cursor_ && seconds(n) > now) --n;
  if (previous < now) {
    while (seconds(n) <= previous && seconds(n + 1) <= now) ++n;
  } else {
    // Two polls at one time: only a byte held back from the poll before
    // arrives so. Put it as late as that poll allows; it is held back again.
    while (seconds(n + 1) <= now) ++n;
  }
  return n;
}

void ScriptRecorder::wait_until(int64_t nanos) {
  if (nanos <= cursor_) return;
  const int64_t step = nanos - cursor_;
  std::fprintf(file_, "wait %lld.%06lld\n", static_cast<long long>(step / 1'000'000),
               static_cast<long long>(step % 1'000'000));
  cursor_ = nanos;
}

void ScriptRecorder::key(double previous, double now, uint8_t byte) {
  if (!file_) return;
  const int code = byte & 0x7F;
  if (byte == 0xE0 || byte == 0xE1 || code == 0) return;
  wait_until(pick(previous, now));
  std::fprintf(file_, "%s %d\n", (byte & 0x80) ? "release" : "press", code);
  std::fflush(file_);
}

void ScriptRecorder::finish(double previous, double now, bool quit) {
  if (!file_) return;
  if (quit) {
    wait_until(pick(previous, now));
    std::fprintf(file_, "quit\n");
  } else {
    wait_until(std::llround((now + 1.0) * 1e9));
  }
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace varko
