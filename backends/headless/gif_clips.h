#pragma once
#include <memory>
#include <string>
#include <vector>

#include "backends/pictures/gif_writer.h"
#include "backends/timeline/virtual_clock.h"
#include "platform/screen.h"

namespace varko {

// The clips of one headless run: --gif and the script's gif commands. A clip
// that cannot be written is said on stderr and sets `failed`; the run goes on.
class GifClips {
 public:
  GifClips(VirtualClock& timeline, const Screen& screen, bool& failed);
  void add(const std::string& path, double from, double to, int scale);
  // The run is over: open clips end where it ended.
  void finish(double now);

 private:
  void guarded(GifCapture& capture, void (GifCapture::*step)(double), double now);

  const Screen& screen_;
  bool& failed_;
  std::vector<std::unique_ptr<GifCapture>> captures_;
  GifCapture* scripted_ = nullptr;  // the clip of the script's last "gif FILE"
};

}  // namespace varko
