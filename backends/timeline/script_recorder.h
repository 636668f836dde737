#pragma once
// Writes a session as a headless script: "seed T", the score table the run
// started with, then every key byte the table received, at a virtual time
// between the poll before and the poll that delivered it, so that a replay
// delivers it at the same poll. Prefix bytes (0xE0, 0xE1) are left out: they
// only clear entries 96 and 97, which the game never reads, and the script
// names keys by their codes.
#include <cstdint>
#include <memory>
#include <string>

#include "backends/timeline/virtual_clock.h"
#include "core/high_score_table.h"

namespace varko {

class AtomicFile;

class ScriptRecorder {
 public:
  ScriptRecorder();
  ~ScriptRecorder();
  ScriptRecorder(const ScriptRecorder&) = delete;
  ScriptRecorder& operator=(const ScriptRecorder&) = delete;

  // Starts the file with the seed and the table; false with the reason when
  // it cannot. The file is written beside its place and put there by
  // finish(), or when the recorder goes.
  bool open(const std::string& path, float seed, const HighScoreTable& scores, std::string& problem);
  // Without a table: the replay then plays on the folder's own files.
  bool open(const std::string& path, float seed, std::string& problem);
  // The same, kept in memory only: text() and ending() make the files.
  void start(float seed, const HighScoreTable* scores);
  // Writing to a file, which shows under its name once finished.
  bool is_open() const;
  bool started() const { return started_; }
  // Becomes the timeline's key and title observer.
  void attach(VirtualClock& timeline);

  // One byte delivered at the poll at `now`, the poll before being at
  // `previous`.
  void key(double previous, double now, uint8_t byte);
  // Play went back to the title at the poll at `now` (a "title" line).
  void title(double previous, double now);
  // Ends the script. A quit noticed at the poll at `now` (window closed,
  // signal) is written as a quit there; otherwise the game ended on its own
  // and the script runs on a second past its last poll, so that the replay
  // ends the same way.
  void finish(double previous, double now, bool quit);

  // What has been recorded so far.
  const std::string& text() const { return text_; }
  // The lines that would end the script as finish() does, without ending it.
  std::string ending(double previous, double now, bool quit) const;

  // What start() writes on its "version" line (recording_version()); without
  // it the script has none.
  void set_version(std::string version) { version_ = std::move(version); }

  // The time of day as the script writes it: the fewest decimals that read
  // back as the same value.
  static std::string seed_text(float seed);

 private:
  // The script's clock counts whole nanoseconds; this picks the count for a
  // byte delivered at `now`.
  int64_t pick(double previous, double now) const;
  static std::string wait_line(int64_t from, int64_t to);
  void put(const std::string& line);

  bool open_file(const std::string& path, std::string& problem);
  void close_file();

  std::unique_ptr<AtomicFile> file_;
  bool started_ = false;
  std::string text_;
  std::string version_;
  int64_t cursor_ = 0;
};

}  // namespace varko
