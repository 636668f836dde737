#pragma once
// The sounds of the game's module, made from nothing but arithmetic: single
// cycles of band-limited waves for the instruments, short drum hits, and the
// three sound effects. Every run gives the same bytes.
#include <cstdint>
#include <vector>

namespace varko::synth {

using Wave = std::vector<int16_t>;

// One cycle of `length` frames built from sine harmonics with the given
// amplitudes (harmonic 1 first), scaled to `peak`.
Wave cycle(int length, const std::vector<double>& harmonics, double peak);
std::vector<double> pulse_harmonics(int count, double duty);
std::vector<double> saw_harmonics(int count);
std::vector<double> triangle_harmonics(int count);

// Drums, at `rate` frames per second.
Wave kick(int rate);
Wave snare(int rate);
Wave closed_hat(int rate);
Wave open_hat(int rate);

// The effects, made for their events at `rate` frames per second.
Wave laser_zap(int rate);  // an opponent's laser: a zap that falls away
Wave hit_burst(int rate);  // a hit: a noisy, crackling burst
Wave gun_shot(int rate);   // the player's gun: short and punchy

}  // namespace varko::synth
