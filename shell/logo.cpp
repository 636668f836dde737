#include "shell/logo.h"

#include <string>

namespace varko {

namespace {

// Where each letter grows and spins about.
constexpr const char* kAnchors[6] = {"", "BM55,90", "BM100,90", "BM150,90", "BM200,90", "BM250,90"};

// Hollow outlines, drawn from the top-left start point 15 units left of and
// 15 above the anchor; at scale 4 each letter is 40 units tall.
constexpr const char* kOutlines[6] = {
    "",
    // V
    "BU5 R8 M+7,+28 M+7,-28 R8 M-11,+40 L8 M-11,-40",
    // A, with its triangular counter
    "BD35 M+11,-40 R8 M+11,+40 L7 M-3,-10 L10 M-3,+10 L7 BM+12,-18 M+3,-11 M+3,+11 L6",
    // R, with its bowl
    "BU5 R22 F7 D6 G5 M+8,+22 L8 M-8,-18 L8 D18 L8 U20 U20 BM+8,+7 R11 F3 D3 G3 L11 U9",
    // K
    "BU5 R8 D14 M+13,-14 R10 M-15,+17 M+16,+23 L10 M-9,-13 M-5,+5 D8 L8 U20 U20",
    // O, an octagonal ring
    "BM+8,-5 R14 F8 D24 G8 L14 H8 U24 E8 BM+3,+7 R8 F4 D18 G4 L8 H4 U18 E4",
};

}  // namespace

void store_logo_strings(Tuning& tuning) {
  tuning.logo_glyph[0].clear();
  tuning.logo_eraser[0].clear();
  for (int k = 1; k <= 5; ++k) {
    std::string head = std::string(kAnchors[k]) + "BM-15,-15";
    tuning.logo_glyph[static_cast<std::size_t>(k)] = head + "C" + std::to_string(k) + kOutlines[k];
  }
  // The erasers are the same moves in colour 0, so they wipe exactly the lines drawn.
  for (int k = 1; k <= 5; ++k) {
    std::string head = std::string(kAnchors[k]) + "BM-15,-15";
    tuning.logo_eraser[static_cast<std::size_t>(k)] = head + "C0" + kOutlines[k];
  }
}

}  // namespace varko
