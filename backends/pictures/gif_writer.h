#pragma once
// GIF clips of the screen through giflib. One GIF frame per shown frame,
// but frames less than 2/100 s apart are merged (browsers slow shorter
// delays down), and each delay is rounded so that the clip keeps the run's
// time over its whole length. A frame whose palette is not the clip's first
// carries its own colour table, so fades and flashes keep exact colours;
// a frame on an unchanged palette holds only the rectangle that changed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace varko {

class AtomicFile;
constexpr int kMaxGifScale = 4;

class GifWriter {
 public:
  // A clip that will be written to `path` (through a file beside it, renamed
  // when whole), its time counted from `start` seconds, each game pixel
  // `scale` pixels wide and tall; `new_only`: never in place of a file.
  GifWriter(std::string path, double start, int scale, bool new_only = false);
  ~GifWriter();  // an unfinished clip is dropped, its partial file removed
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // The screen as shown from `time` seconds on. Throws std::runtime_error
  // naming the file when it cannot be written; the clip is then dropped,
  // whatever stood under its name left as it was, and later calls do nothing.
  void frame(const Screen& screen, double time);
  // Ends the clip at `time` and puts the file in place; throws as frame().
  void finish(double time);

  const std::string& path() const { return path_; }

 private:
  struct Picture {
    std::array<uint8_t, kScreenWidth * kScreenHeight> pixels{};
    Palette palette{};
    bool operator==(const Picture&) const = default;
  };
  void emit(const Picture& picture, int delay);
  [[noreturn]] void fail(const std::string& what);

  std::string path_;
  double start_;
  int scale_;
  bool new_only_;
  bool failed_ = false;
  std::unique_ptr<AtomicFile> file_;
  void* gif_ = nullptr;  // GifFileType
  std::optional<Picture> pending_;
  long pending_at_ = 0;  // hundredths of a second from the start
  std::unique_ptr<Picture> latest_;
  std::unique_ptr<Picture> written_;  // what the GIF shows so far
  Palette global_{};
  std::vector<uint8_t> line_;
};

// Captures the screen at each display refresh of a run that passes through
// elapse: the headless --gif and the script's "gif FILE".
class GifCapture {
 public:
  GifCapture(const Screen& screen, const std::string& path, double from, double to, int scale);
  // After each step of the clock. Throws as GifWriter does.
  void tick(double now);
  // Ends the clip at `now`, or where it was asked to end.
  void finish(double now);
  // Drops a clip that failed: nothing is written, the name keeps what it had.
  void abandon();
  bool done() const { return done_; }
  bool started() const { return writer_ != nullptr; }

 private:
  const Screen& screen_;
  std::string path_;
  double from_, to_;
  int scale_;
  long next_tick_ = 0;
  std::unique_ptr<GifWriter> writer_;
  bool done_ = false;
};

}  // namespace varko
