/*
 * Checks the translation from SDL scancodes to PC keyboard bytes, first alone and then through the
 * key table the game reads. A table of known keys pins exact make and break bytes, and a sweep
 * over every scancode looks for clashes and derives each break from its make. The last test feeds
 * the bytes to a KeyboardState and expects a cursor key and its keypad twin to land on one entry.
 * No window or SDL_Init is needed, because the mapping is called directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "backends/window/key_map.h"
#include "platform/keyboard.h"

namespace varko {
namespace {

// Widened to int so that a failed comparison prints numbers rather than characters, and so that
// both sides have the same type.
std::vector<int> bytes(const ScanBytes& b) { return std::vector<int>(b.begin(), b.end()); }

TEST(KeyMap, MakeAndBreakBytes) {
  struct Case {
    SDL_Scancode key;
    std::vector<int> make, release;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
      {SDL_SCANCODE_1, {0x02}, {0x82}},
      {SDL_SCANCODE_0, {0x0B}, {0x8B}},
      {SDL_SCANCODE_TAB, {0x0F}, {0x8F}},
      {SDL_SCANCODE_Q, {0x10}, {0x90}},
      {SDL_SCANCODE_P, {0x19}, {0x99}},
      {SDL_SCANCODE_RETURN, {0x1C}, {0x9C}},
      {SDL_SCANCODE_A, {0x1E}, {0x9E}},
      {SDL_SCANCODE_L, {0x26}, {0xA6}},
      {SDL_SCANCODE_Z, {0x2C}, {0xAC}},
      {SDL_SCANCODE_M, {0x32}, {0xB2}},
      {SDL_SCANCODE_SPACE, {0x39}, {0xB9}},
      {SDL_SCANCODE_F1, {0x3B}, {0xBB}},
      {SDL_SCANCODE_F12, {0x58}, {0xD8}},
      {SDL_SCANCODE_KP_8, {0x48}, {0xC8}},
      {SDL_SCANCODE_KP_1, {0x4F}, {0xCF}},
      {SDL_SCANCODE_KP_3, {0x51}, {0xD1}},
      {SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
      {SDL_SCANCODE_LEFT, {0xE0, 0x4B}, {0xE0, 0xCB}},
      {SDL_SCANCODE_RIGHT, {0xE0, 0x4D}, {0xE0, 0xCD}},
      {SDL_SCANCODE_DOWN, {0xE0, 0x50}, {0xE0, 0xD0}},
      {SDL_SCANCODE_END, {0xE0, 0x4F}, {0xE0, 0xCF}},
      {SDL_SCANCODE_PAGEDOWN, {0xE0, 0x51}, {0xE0, 0xD1}},
      {SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}, {0xE0, 0x9C}},
      {SDL_SCANCODE_RCTRL, {0xE0, 0x1D}, {0xE0, 0x9D}},
      {SDL_SCANCODE_PRINTSCREEN, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
      {SDL_SCANCODE_PAUSE, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
      {SDL_SCANCODE_F13, {}, {}},  // not on a PC keyboard
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes(make_bytes(c.key)), c.make) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(bytes(break_bytes(c.key)), c.release) << SDL_GetScancodeName(c.key);
  }
  // Scancodes just below and just past the valid range give no bytes, the same answer as an
  // unmapped key such as F13.
  EXPECT_TRUE(bytes(make_bytes(-1)).empty());
  EXPECT_TRUE(bytes(make_bytes(SDL_NUM_SCANCODES)).empty());
}

TEST(KeyMap, NoTwoKeysSendTheSameBytes) {
  // Keys share a code only behind the prefix; the one exception is the key
  // beside Enter, which SDL names by its place on US or on ISO boards.
  std::map<std::vector<int>, SDL_Scancode> owner;
  int mapped = 0;
  for (int k = 0; k < SDL_NUM_SCANCODES; ++k) {
    const auto key = static_cast<SDL_Scancode>(k);
    const std::vector<int> make = bytes(make_bytes(key));
    // Unmapped keys all give an empty list and would clash with each other. NONUSHASH shares its
    // bytes with BACKSLASH on purpose, so it is compared on its own after the loop.
    if (make.empty() || key == SDL_SCANCODE_NONUSHASH) continue;
    ++mapped;
    const auto [at, fresh] = owner.emplace(make, key);
    EXPECT_TRUE(fresh) << SDL_GetScancodeName(at->second) << " and " << SDL_GetScancodeName(key);
    // Pause sends its whole sequence on the press and nothing on release, so the rule below cannot
    // hold for it.
    if (key == SDL_SCANCODE_PAUSE) continue;
    // Every break is the make with the top bit set, prefix and all.
    std::vector<int> expected = make;
    // The prefix stays as it is: Up's {0xE0, 0x48} becomes {0xE0, 0xC8}.
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (expected[i] != 0xE0) expected[i] |= 0x80;
    // The rule alone would give 0xE0 0xAA 0xE0 0xB7, but the two halves are released in the
    // reverse order of the press.
    if (key == SDL_SCANCODE_PRINTSCREEN) expected = {0xE0, 0xB7, 0xE0, 0xAA};
    EXPECT_EQ(bytes(break_bytes(key)), expected) << SDL_GetScancodeName(key);
  }
  EXPECT_EQ(bytes(make_bytes(SDL_SCANCODE_NONUSHASH)), bytes(make_bytes(SDL_SCANCODE_BACKSLASH)));
  EXPECT_GE(mapped, 100);  // the whole main block, the keypad and the cursor keys
}

TEST(KeyMap, TwinsLandOnTheSameEntryThroughTheKeyTable) {
  struct Case {
    SDL_Scancode separate, keypad;
    int entry;
  };
  const Case cases[] = {
      {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 72},         {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 80},
      {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 75},       {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 77},
      {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 79},        {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 81},
      {SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_RETURN, 28},
  };
  for (const Case& c : cases) {
    for (SDL_Scancode key : {c.separate, c.keypad}) {
      // A new table for each key, so a twin cannot pass on what the other left behind.
      KeyboardState keys;
      keys.keyboard_install();
      for (uint8_t b : make_bytes(key)) keys.feed_scan_byte(b);
      EXPECT_EQ(keys.key_held(c.entry), 1) << SDL_GetScancodeName(key);
      // A repeat is another make: still one press.
      for (uint8_t b : make_bytes(key)) keys.feed_scan_byte(b);
      EXPECT_EQ(keys.key_once(c.entry), 1) << SDL_GetScancodeName(key);
      EXPECT_EQ(keys.key_once(c.entry), 0) << SDL_GetScancodeName(key);
      for (uint8_t b : break_bytes(key)) keys.feed_scan_byte(b);
      EXPECT_EQ(keys.key_held(c.entry), 0) << SDL_GetScancodeName(key);
      // Only the prefix's entry besides: nothing the game reads.
      for (int k = 0; k < 128; ++k) {
        // 0xE0 without its top bit is 0x60, or 96, so the prefix may mark that entry. The scan
        // runs after the release, and any other nonzero entry means a stray byte got through.
        if (k != c.entry && k != 96) {
          EXPECT_EQ(keys.entry(k), 0) << SDL_GetScancodeName(key) << " " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace varko
