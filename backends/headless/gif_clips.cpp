/*
 * Clips are held as captures that the virtual clock drives: each step it reports ticks the
 * captures, and its gif handler closes the script's current clip and may start another. Every call
 * into a capture passes through one guard, so a clip that throws is given up alone.
 */
#include "backends/headless/gif_clips.h"

#include <cstdio>
#include <exception>

#include "backends/timeline/script_outputs.h"
#include "platform/shown_text.h"

namespace varko {

GifClips::GifClips(VirtualClock& timeline, const Screen& screen, bool& failed) : screen_(screen), failed_(failed) {
  timeline.set_step_observer([this](double now) {
    for (auto& capture : captures_) guarded(*capture, &GifCapture::tick, now);
  });
  timeline.set_gif_handler([this](const std::string& path, double time) {
    if (scripted_) guarded(*scripted_, &GifCapture::finish, time);
    scripted_ = nullptr;
    // An empty path only ends the current clip.
    if (path.empty()) return;
    // The run itself may have put something under the name meanwhile.
    if (const auto problem = output_target_problem(path)) {
      std::fprintf(stderr, "varko: cannot write the clip %s: it %s\n", shown_text(path).c_str(), problem->c_str());
      failed_ = true;
      return;
    }
    // Starts at the command's time with an open end (-1) at scale 1. The raw pointer below
    // survives growth of the vector, which moves the unique_ptrs and not the captures.
    captures_.push_back(std::make_unique<GifCapture>(screen_, path, time, -1, 1));
    scripted_ = captures_.back().get();
  });
}

void GifClips::add(const std::string& path, double from, double to, int scale) {
  captures_.push_back(std::make_unique<GifCapture>(screen_, path, from, to, scale));
}

void GifClips::finish(double now) {
  for (auto& capture : captures_) guarded(*capture, &GifCapture::finish, now);
}

void GifClips::guarded(GifCapture& capture, void (GifCapture::*step)(double), double now) {
  // finish() walks all captures, including ones the script has already ended.
  if (capture.done()) return;
  try {
    (capture.*step)(now);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko: %s\n", error.what());
    failed_ = true;
    capture.abandon();
  }
}

}  // namespace varko
