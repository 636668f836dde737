/*
 * Each sound is computed as a list of doubles at whatever scale the arithmetic gives, then handed
 * to finish, which scales it to a given peak and turns it into 16-bit samples. The harmonic
 * functions only return amplitudes, which cycle sums into one loopable period; the drums and
 * effects run frame by frame with decaying exponentials over tones and noise. Noise is seeded
 * afresh inside each sound that uses it, so the sounds share no state and can be made in any
 * order.
 */
#include "tools/synth.h"

#include <algorithm>
#include <cmath>

namespace varko::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A fixed noise source, so every build makes the same module.
class Noise {
 public:
  // The seed must not be zero: shifts and xors of zero stay zero, and next would return -1 for
  // ever.
  explicit Noise(uint32_t seed) : state_(seed) {}
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // The 32-bit state divided by 2^31 lies between 0 and 2, so the result stays within -1 and 1.
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// Scaling by 32767 keeps both signs symmetric: -1.0 becomes -32767, so -32768 is not produced.
int16_t to_sample(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

// Scales by the loudest value, so callers may mix at any level. With peak 0.95 the loudest frame
// becomes 31129. The floor of 1e-9 avoids dividing by zero when the input is silent.
Wave finish(const std::vector<double>& v, double peak) {
  double top = 1e-9;
  for (double x : v) top = std::max(top, std::fabs(x));
  Wave out;
  out.reserve(v.size());
  for (double x : v) out.push_back(to_sample(x / top * peak));
  return out;
}

// Phase-accumulated tone with only the harmonics below the band limit, so a
// sweep does not fold over into whistles.
double band_limited_saw(double phase, double frequency, int rate) {
  double sum = 0;
  const double limit = 0.45 * rate;
  // At 8000 Hz the limit is 3600 Hz: a tone at 2770 Hz gets its fundamental alone, one below 300
  // Hz gets all twelve harmonics.
  for (int k = 1; k * frequency < limit && k <= 12; ++k) sum += std::sin(k * phase) / k;
  return sum;
}

double attack(double t, double seconds) { return t < seconds ? t / seconds : 1.0; }

}  // namespace

// Frame `length` would equal frame 0, because each harmonic completes a whole number of turns, so
// the cycle loops without a seam.
Wave cycle(int length, const std::vector<double>& harmonics, double peak) {
  std::vector<double> v(static_cast<std::size_t>(length));
  const int count = static_cast<int>(harmonics.size());
  for (int i = 0; i < length; ++i) {
    double sum = 0;
    for (int k = 1; k <= count; ++k) {
      // A gentle roll-off keeps the edges from ringing.
      const double x = static_cast<double>(k) / (count + 1);
      // With 15 harmonics the first keeps about 0.99 of its amplitude and the fifteenth about
      // 0.07.
      const double sigma = x == 0 ? 1.0 : std::sin(3.141592653589793 * x) / (3.141592653589793 * x);
      sum += harmonics[static_cast<std::size_t>(k - 1)] * sigma * std::sin(kTwoPi * k * i / length);
    }
    v[static_cast<std::size_t>(i)] = sum;
  }
  return finish(v, peak);
}

// With a duty of 0.25 every fourth harmonic vanishes, as sin(pi * k / 4) is then zero. Constant
// factors are left out, since finish rescales the sum.
std::vector<double> pulse_harmonics(int count, double duty) {
  std::vector<double> h;
  for (int k = 1; k <= count; ++k) h.push_back(std::sin(3.141592653589793 * k * duty) / k);
  return h;
}

std::vector<double> saw_harmonics(int count) {
  std::vector<double> h;
  for (int k = 1; k <= count; ++k) h.push_back(1.0 / k);
  return h;
}

std::vector<double> triangle_harmonics(int count) {
  std::vector<double> h;
  // Odd harmonics alternate in sign and fall with the square: 1, 0, -1/9, 0, 1/25.
  for (int k = 1; k <= count; ++k) h.push_back(k % 2 ? ((k / 2) % 2 ? -1.0 : 1.0) / (k * k) : 0.0);
  return h;
}

Wave kick(int rate) {
  const int n = rate * 35 / 100;
  std::vector<double> v(static_cast<std::size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f = 45.0 + 120.0 * std::exp(-t / 0.03);
    // The phase is summed step by step because f changes each frame, here from 165 Hz down towards
    // 45 Hz; sin(2 * pi * f * t) would give the wrong pitch.
    phase += kTwoPi * f / rate;
    const double body = std::sin(phase) * std::exp(-t / 0.12);
    const double click = t < 0.004 ? (1.0 - t / 0.004) * 0.6 : 0.0;
    // tanh rounds off the sum of body and click, which adds punch before the final scaling.
    v[static_cast<std::size_t>(i)] = std::tanh(1.8 * (body + click));
  }
  return finish(v, 0.95);
}

Wave snare(int rate) {
  Noise noise(0x5A4E4152u);
  const int n = rate / 4;
  std::vector<double> v(static_cast<std::size_t>(n));
  double previous = 0, phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double white = noise.next();
    const double bright = white - 0.6 * previous;  // tilt the noise upwards
    previous = white;
    phase += kTwoPi * (185.0 + 40.0 * std::exp(-t / 0.01)) / rate;
    const double tone = std::sin(phase) * std::exp(-t / 0.04);
    v[static_cast<std::size_t>(i)] = 0.7 * bright * std::exp(-t / 0.07) + 0.6 * tone;
  }
  return finish(v, 0.85);
}

Wave closed_hat(int rate) {
  Noise noise(0x48415431u);
  const int n = rate * 7 / 100;
  std::vector<double> v(static_cast<std::size_t>(n));
  double previous = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double white = noise.next();
    // The difference of neighbouring noise values removes the low end, leaving a hiss.
    v[static_cast<std::size_t>(i)] = (white - previous) * std::exp(-t / 0.015);
    previous = white;
  }
  return finish(v, 0.7);
}

Wave open_hat(int rate) {
  Noise noise(0x43524153u);
  const int n = rate * 7 / 10;
  std::vector<double> v(static_cast<std::size_t>(n));
  double previous = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double white = noise.next();
    // The 2 ms ramp starts the sound from zero.
    v[static_cast<std::size_t>(i)] = (white - previous) * std::exp(-t / 0.22) * attack(t, 0.002);
    previous = white;
  }
  return finish(v, 0.6);
}

Wave laser_zap(int rate) {
  // A bright tone dropping from high to low, wobbling as it goes, and
  // ending before the next shot of a busy stage.
  const double length = 0.32;
  const int n = static_cast<int>(rate * length);
  std::vector<double> v(static_cast<std::size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double wobble = 1.0 + 0.06 * std::sin(kTwoPi * 38.0 * t);
    const double f = (170.0 + 2600.0 * std::exp(-t / 0.08)) * wobble;
    phase += kTwoPi * f / rate;
    // t stays below length, so the base is positive; a negative one would give NaN with this
    // fractional exponent.
    const double fade = std::pow(1.0 - t / length, 1.6);
    v[static_cast<std::size_t>(i)] = band_limited_saw(phase, f, rate) * attack(t, 0.003) * fade;
  }
  return finish(v, 0.9);
}

Wave hit_burst(int rate) {
  // Noise whose brightness falls away, a low thud under it and a few
  // crackles of debris at the tail.
  Noise noise(0x48495421u);
  const double length = 0.4;
  const int n = static_cast<int>(rate * length);
  std::vector<double> v(static_cast<std::size_t>(n));
  double low = 0, phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double white = noise.next();
    // The coefficient falls from 0.95 towards 0.15, so low follows the noise closely at first and
    // then ever more sluggishly.
    const double cutoff = 0.15 + 0.8 * std::exp(-t / 0.05);  // one-pole filter coefficient
    low += cutoff * (white - low);
    phase += kTwoPi * (60.0 + 50.0 * std::exp(-t / 0.04)) / rate;
    const double thud = std::sin(phase) * std::exp(-t / 0.09);
    // About 1.5 percent of frames pass the threshold, and each of those draws one extra number.
    // Changing the number or order of draws changes every later frame.
    const double crackle = (noise.next() > 0.97 ? noise.next() : 0.0) * std::exp(-t / 0.2);
    const double body = low * std::exp(-t / 0.11) * attack(t, 0.002);
    v[static_cast<std::size_t>(i)] = std::tanh(2.2 * (body + 0.7 * thud + 0.5 * crackle));
  }
  return finish(v, 0.95);
}

Wave gun_shot(int rate) {
  // A hard crack, then a body that drops fast in pitch: over quickly, so
  // that holding the trigger stays a rattle and not a drone.
  Noise noise(0x47554E21u);
  const double length = 0.15;
  const int n = static_cast<int>(rate * length);
  std::vector<double> v(static_cast<std::size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f = 90.0 + 520.0 * std::exp(-t / 0.015);
    phase += kTwoPi * f / rate;
    const double body = (std::sin(phase) + 0.35 * std::sin(2 * phase)) * std::exp(-t / 0.04);
    const double crack = noise.next() * std::exp(-t / 0.012);
    const double tail = std::pow(1.0 - t / length, 2.0);
    // The tail is applied after tanh, so the saturation cannot hold up the level as the sound
    // closes to zero.
    v[static_cast<std::size_t>(i)] = std::tanh(2.5 * (0.8 * body + 0.9 * crack)) * tail;
  }
  return finish(v, 0.95);
}

}  // namespace varko::synth
