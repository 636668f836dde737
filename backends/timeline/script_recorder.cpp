/*
 * Turns the key bytes and returns to the title that the clock reports into script lines. start()
 * writes the header and zeroes cursor_, the script's own time in nanoseconds; from then on key()
 * and title() choose a time with pick(), write the distance from cursor_ as a wait and move
 * cursor_ there. Before start() and after finish() they drop what they are told. Lines collect in
 * text_ and, while a file is open, go there too.
 */
#include "backends/timeline/script_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "backends/timeline/script.h"
#include "platform/game_file.h"
#include "platform/number_text.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

double seconds(int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

}  // namespace

ScriptRecorder::ScriptRecorder() : file_(std::make_unique<AtomicFile>()) {}

ScriptRecorder::~ScriptRecorder() {
  // A session cut off before its end (an error on the way out) still keeps
  // what was played: the lines so far are a script of their own.
  if (file_->is_open()) close_file();
}

bool ScriptRecorder::open_file(const std::string& path, std::string& problem) {
  FileInfo old;
  int why = 0;
  const bool known = look_at(path, old, why) && old.kind == FileKind::kRegular;
  if (file_->begin(path, WriteOptions{false, known ? &old : nullptr}, why)) return true;
  problem = shown_text(path) + ": " + game_file_problem_text(why);
  return false;
}

void ScriptRecorder::close_file() {
  int why = 0;
  if (!file_->finish(why))
    std::fprintf(stderr, "varko: cannot write the recording %s (%s)\n", shown_text(file_->path()).c_str(),
                 game_file_problem_text(why).c_str());
}

std::string ScriptRecorder::seed_text(float seed) {
  char text[64];
  for (int decimals = 0; decimals <= 9; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(seed));
    if (static_cast<float>(decimal_value(text).value_or(0)) == seed) break;
  }
  return text;
}

void ScriptRecorder::start(float seed, const HighScoreTable* scores) {
  started_ = true;
  cursor_ = 0;
  text_.clear();
  put("# VARKO II session: replay with varko --replay FILE, or varko --headless --script FILE\n");
  if (!version_.empty()) put("version " + version_ + "\n");
  put("seed " + seed_text(std::clamp(seed, 0.0f, 86399.99f)) + "\n");
  if (scores) put(score_lines(*scores));
}

bool ScriptRecorder::open(const std::string& path, float seed, const HighScoreTable& scores, std::string& problem) {
  if (!open_file(path, problem)) return false;
  start(seed, &scores);
  return true;
}

bool ScriptRecorder::open(const std::string& path, float seed, std::string& problem) {
  if (!open_file(path, problem)) return false;
  start(seed, nullptr);
  return true;
}

bool ScriptRecorder::is_open() const { return file_->is_open(); }

void ScriptRecorder::put(const std::string& line) {
  text_ += line;
  if (file_->is_open()) file_->write(line);
}

// Both observers hold a pointer to this recorder, so it must outlive the timeline's use of them.
void ScriptRecorder::attach(VirtualClock& timeline) {
  timeline.set_key_observer([this](double previous, double now, uint8_t byte) { key(previous, now, byte); });
  timeline.set_title_observer([this](double previous, double now) { title(previous, now); });
}

int64_t ScriptRecorder::pick(double previous, double now) const {
  // Halfway between the two polls, so that the replay's own sums of the
  // same durations land on the same side of both.
  int64_t n = std::max<int64_t>(cursor_, std::llround((previous + now) / 2 * 1e9));
  while (n > cursor_ && seconds(n) > now) --n;
  // A replay delivers an event at the first poll at or past its time, so the time must lie after
  // previous and not after now: polls at 1.0 and 1.1 give 1,050,000,000. The loop moves up a count
  // that came out at or before previous.
  if (previous < now) {
    while (seconds(n) <= previous && seconds(n + 1) <= now) ++n;
  } else {
    // Two polls at one time: only a byte held back from the poll before
    // arrives so. Put it as late as that poll allows; it is held back again.
    while (seconds(n + 1) <= now) ++n;
  }
  return n;
}

std::string ScriptRecorder::wait_line(int64_t from, int64_t to) {
  if (to <= from) return {};
  const int64_t step = to - from;
  char line[64];
  // Milliseconds, with the nanoseconds as six decimals: a step of 16,666,667 becomes "wait
  // 16.666667", and the zero padding keeps 50,000 as "wait 0.050000".
  std::snprintf(line, sizeof line, "wait %lld.%06lld\n", static_cast<long long>(step / 1'000'000),
                static_cast<long long>(step % 1'000'000));
  return line;
}

void ScriptRecorder::key(double previous, double now, uint8_t byte) {
  if (!started_) return;
  // The low seven bits are the key, the top bit marks a release: 0x1E is "press 30", 0x9E "release
  // 30".
  const int code = byte & 0x7F;
  if (byte == 0xE0 || byte == 0xE1 || code == 0) return;
  const int64_t at = pick(previous, now);
  std::string lines = wait_line(cursor_, at);
  cursor_ = std::max(cursor_, at);
  lines += std::string((byte & 0x80) ? "release " : "press ") + std::to_string(code) + "\n";
  put(lines);
}

void ScriptRecorder::title(double previous, double now) {
  if (!started_) return;
  const int64_t at = pick(previous, now);
  std::string lines = wait_line(cursor_, at);
  cursor_ = std::max(cursor_, at);
  put(lines + "title\n");
}

// Leaves cursor_ where it is, so asking does not disturb the recording. With cursor_ at 3 s and
// now at 3.2 s, a game that ended on its own gets "wait 1200.000000".
std::string ScriptRecorder::ending(double previous, double now, bool quit) const {
  if (quit) return wait_line(cursor_, pick(previous, now)) + "quit\n";
  return wait_line(cursor_, std::llround((now + 1.0) * 1e9));
}

void ScriptRecorder::finish(double previous, double now, bool quit) {
  if (!started_) return;
  put(ending(previous, now, quit));
  started_ = false;
  if (file_->is_open()) close_file();
}

}  // namespace varko
