#include "shell/logo.h"

#include <string>

namespace varko {

namespace {

// Where each letter grows and spins about.
constexpr const char* kAnchors[6] = {"", "BM55,90", "BM100,90", "BM150,90", "BM200,90", "BM250,90"};

// Hollow outlines, drawn from the start point 15 units left of and 15 above
// the anchor; at scale 4 each letter is 40 units tall. The moves that close
// an outline lose as much to the rounding of scale 5 as the ones that open
// it, so the letters at rest close without a gap or a spur.
constexpr const char* kOutlines[6] = {
    "",
    // V
    "BU5 R8 M+7,+28 M+7,-28 R8 M-11,+40 L8 M-11,-40",
    // A, with its triangular counter
    "BD35 M+11,-40 R8 M+11,+40 L8 M-2,-10 L10 M-2,+10 L8 BM+11,-18 M+4,-12 M+4,+12 L8",
    // R, with its bowl
    "BU5 R20 F8 D4 G8 M+12,+20 L8 M-8,-16 L8 D16 L8 U20 U20 BM+8,+8 R8 F4 G4 L8 U8",
    // K
    "BU5 R8 D12 M+12,-12 R12 M-16,+16 M+16,+24 L12 M-8,-12 M-4,+4 D8 L8 U20 U20",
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
