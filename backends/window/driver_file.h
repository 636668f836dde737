#pragma once
// The sound driver file, "DATA/RESOURCE.005". On the original machine it was
// the sound card's driver; here it only says how the mixer runs. A text file,
// one setting a line, '#' starts a comment:
//
//   VARKO-DRIVER 1          first line, exactly: what the file is
//   rate 44100              output frames per second, 8000..48000
//   buffer 256              frames per audio block, 64..4096; small keeps
//                           effects on time (256 at 44100 Hz is 5.8 ms)
//   interpolation linear    nearest, linear or spline resampling
//
// Every setting may be left out (the values above are the defaults); a
// setting the kit does not know is ignored, so that later kits may add some.
#include <optional>
#include <string>

namespace varko {

struct DriverSettings {
  int rate = 44100;
  int buffer = 256;
  enum class Interpolation { kNearest, kLinear, kSpline } interpolation = Interpolation::kLinear;
};

// The settings of a driver text, or nothing with the reason in `problem`.
std::optional<DriverSettings> parse_driver_text(const std::string& text, std::string& problem);

}  // namespace varko
