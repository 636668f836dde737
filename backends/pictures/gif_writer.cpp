#include "backends/pictures/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "backends/pictures/png_writer.h"
#include "platform/game_file.h"
#include "platform/pacing.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

GifFileType* as_gif(void* gif) { return static_cast<GifFileType*>(gif); }

// giflib hands its bytes here, into the file that is put in place when whole.
int put_bytes(GifFileType* gif, const GifByteType* bytes, int count) {
  // Returning 0 in place of the count is how a failed write reaches giflib, which then reports an
  // error from the call that was writing.
  return static_cast<AtomicFile*>(gif->UserData)->write(bytes, static_cast<std::size_t>(count)) ? count : 0;
}

// giflib copies the colours, here and again when a map is given to a descriptor, so the caller
// frees the map as soon as that call returns.
ColorMapObject* colour_map(const Palette& palette) {
  GifColorType colours[256];
  for (std::size_t k = 0; k < 256; ++k) {
    colours[k].Red = widen_level(palette[k].r);
    colours[k].Green = widen_level(palette[k].g);
    colours[k].Blue = widen_level(palette[k].b);
  }
  return GifMakeMapObject(256, colours);
}

// A refresh counts as reached a hair early: sums of durations land on either
// side of the exact tick.
constexpr double kTickSlack = 1e-6;

}  // namespace

GifWriter::GifWriter(std::string path, double start, int scale, bool new_only)
    : path_(std::move(path)),
      start_(start),
      scale_(std::clamp(scale, 1, kMaxGifScale)),
      new_only_(new_only),
      file_(std::make_unique<AtomicFile>()) {}

GifWriter::~GifWriter() {
  // Closing still writes the end of the GIF through put_bytes, so it has to come before the file
  // is dropped.
  if (gif_) {
    int error = 0;
    EGifCloseFile(as_gif(gif_), &error);
  }
  file_->drop();
}

void GifWriter::fail(const std::string& what) {
  failed_ = true;
  if (gif_) {
    int error = 0;
    EGifCloseFile(as_gif(gif_), &error);
    gif_ = nullptr;
  }
  file_->drop();
  throw std::runtime_error("cannot write the clip " + shown_text(path_) + " (" + what + ")");
}

void GifWriter::frame(const Screen& screen, double time) {
  if (failed_) return;
  if (!latest_) latest_ = std::make_unique<Picture>();
  latest_->pixels = screen.pixels();
  latest_->palette = screen.palette();
  const long at = std::max(0L, std::lround((time - start_) * 100.0));
  if (!pending_) {
    pending_ = *latest_;
    pending_at_ = at;
    return;
  }
  // A change less than 2/100 s after the frame before waits, merged with
  // whatever follows it, for the next refresh at least that late.
  if (*latest_ == *pending_ || at - pending_at_ < 2) return;
  emit(*pending_, static_cast<int>(at - pending_at_));
  pending_ = *latest_;
  pending_at_ = at;
}

void GifWriter::finish(double time) {
  // What failed once is gone: a clip made of what came after would take
  // the old one's place.
  if (failed_) return;
  const long end = std::max(0L, std::lround((time - start_) * 100.0));
  if (pending_) {
    const long left = std::max(1L, end - pending_at_);
    if (latest_ && !(*latest_ == *pending_) && left >= 4) {
      emit(*pending_, 2);
      emit(*latest_, static_cast<int>(left - 2));
    } else {
      // Too little time left for two frames: the last picture stands for both.
      emit(latest_ ? *latest_ : *pending_, static_cast<int>(left));
    }
    pending_.reset();
  }
  if (!gif_) return;  // not a single frame: no file
  int error = 0;
  const int closed = EGifCloseFile(as_gif(gif_), &error);
  gif_ = nullptr;
  if (closed != GIF_OK) fail(GifErrorString(error));
  int problem = 0;
  if (!file_->finish(problem)) fail(game_file_problem_text(problem));
}

void GifWriter::emit(const Picture& picture, int delay) {
  const int width = kScreenWidth * scale_, height = kScreenHeight * scale_;
  if (!gif_) {
    int problem = 0;
    // A clip made again over an old one keeps its mode.
    FileInfo old;
    const bool known = look_at(path_, old, problem) && old.kind == FileKind::kRegular;
    if (!file_->begin(path_, WriteOptions{new_only_, known ? &old : nullptr}, problem))
      fail(game_file_problem_text(problem));
    int error = 0;
    gif_ = EGifOpen(file_.get(), put_bytes, &error);
    if (!gif_) fail(GifErrorString(error));
    // The loop and delay extensions below belong to the 89a form of GIF.
    EGifSetGifVersion(as_gif(gif_), true);
    global_ = picture.palette;
    ColorMapObject* map = colour_map(global_);
    const int put = EGifPutScreenDesc(as_gif(gif_), width, height, 8, 0, map);
    GifFreeMapObject(map);
    if (put != GIF_OK) fail(GifErrorString(as_gif(gif_)->Error));
    // Played in a loop, as clips are.
    static const GifByteType kLoop[] = {1, 0, 0};
    // The block's data is a 1 followed by a 16-bit repeat count, where 0 means without end.
    if (EGifPutExtensionLeader(as_gif(gif_), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(as_gif(gif_), 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(as_gif(gif_), 3, kLoop) != GIF_OK || EGifPutExtensionTrailer(as_gif(gif_)) != GIF_OK)
      fail(GifErrorString(as_gif(gif_)->Error));
  }

  // The rectangle that changed, in game pixels; all of it when the palette
  // changed, since a colour table holds for its own frame only.
  int left = 0, top = 0, right = kScreenWidth - 1, bottom = kScreenHeight - 1;
  if (written_ && written_->palette == picture.palette) {
    // Starts inside out, so the first differing pixel sets all four edges and a right edge still
    // at -1 means that none differed.
    left = kScreenWidth, top = kScreenHeight, right = -1, bottom = -1;
    for (int y = 0; y < kScreenHeight; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * kScreenWidth;
      for (int x = 0; x < kScreenWidth; ++x) {
        if (picture.pixels[row + static_cast<std::size_t>(x)] != written_->pixels[row + static_cast<std::size_t>(x)]) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    }
    // Happens when a clip ends on a brief change that went back: A is written, B is pending, A
    // returns and too little time is left for two frames, so A is written over A.
    if (right < 0) left = top = right = bottom = 0;  // the same picture: one pixel carries the delay
  }

  GraphicsControlBlock control{};
  // The earlier picture has to stay in place, since a frame may cover only the rectangle that
  // changed.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = std::clamp(delay, 1, 65535);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(as_gif(gif_), GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK)
    fail(GifErrorString(as_gif(gif_)->Error));

  // Without a map of its own the frame uses the clip's global table, made from the first picture's
  // palette.
  ColorMapObject* map = picture.palette == global_ ? nullptr : colour_map(picture.palette);
  const int rect_width = (right - left + 1) * scale_, rect_height = (bottom - top + 1) * scale_;
  const int put = EGifPutImageDesc(as_gif(gif_), left * scale_, top * scale_, rect_width, rect_height, false, map);
  if (map) GifFreeMapObject(map);
  if (put != GIF_OK) fail(GifErrorString(as_gif(gif_)->Error));
  line_.resize(static_cast<std::size_t>(rect_width));
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* source = picture.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
    for (int x = left; x <= right; ++x)
      for (int k = 0; k < scale_; ++k) line_[static_cast<std::size_t>((x - left) * scale_ + k)] = source[x];
    for (int k = 0; k < scale_; ++k)
      if (EGifPutLine(as_gif(gif_), line_.data(), rect_width) != GIF_OK) fail(GifErrorString(as_gif(gif_)->Error));
  }
  if (!written_) written_ = std::make_unique<Picture>();
  *written_ = picture;
}

GifCapture::GifCapture(const Screen& screen, const std::string& path, double from, double to, int scale)
    : screen_(screen), path_(path), from_(from), to_(to), scale_(scale) {}

void GifCapture::tick(double now) {
  if (done_ || now < from_ - kTickSlack) return;
  if (to_ >= 0 && now >= to_ - kTickSlack) {
    finish(to_);
    return;
  }
  const double tick = from_ + static_cast<double>(next_tick_) * pacing::kDisplayFrame;
  if (now < tick - kTickSlack) return;
  // A long step may pass several refreshes: with refresh 3 due and the clock 5.4 frames in, the
  // screen is stamped as refresh 5 and 6 is due next. The maximum keeps the count from falling
  // back when the clock is a hair before the tick and the floor lands one below it.
  const long reached =
      std::max(next_tick_, static_cast<long>(std::floor((now - from_) / pacing::kDisplayFrame + kTickSlack)));
  if (!writer_) writer_ = std::make_unique<GifWriter>(path_, from_, scale_);
  writer_->frame(screen_, from_ + static_cast<double>(reached) * pacing::kDisplayFrame);
  next_tick_ = reached + 1;
}

void GifCapture::abandon() {
  done_ = true;
  writer_.reset();
}

void GifCapture::finish(double now) {
  if (done_) return;
  // Set before the writer finishes, so a clip whose ending throws is not tried again by a later
  // tick.
  done_ = true;
  if (writer_) writer_->finish(to_ >= 0 ? std::min(now, to_) : now);
}

}  // namespace varko
