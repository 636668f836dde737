#pragma once
// A battle screen ready for the status routines: tuning as start-up leaves
// it, mode 13, one player, and a run inside a fresh temporary folder so that
// "VARKO.HI" lands there.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/random.h"
#include "shell/start_up.h"
#include "tests/rig.h"

namespace varko::testing {

// The tuning exactly as start-up leaves it.
inline void fill_tuning(Tuning& tuning) { store_tuning(tuning); }

// A random state whose next draw d gives whole(d * n) == k.
inline uint32_t state_for_draw(float n, float k) {
  for (uint32_t s = 0;; s += 977) {
    Random probe;
    probe.set_state(s);
    if (whole(probe.random_unit() * n) == k) return s & 0xFFFFFFu;
  }
}

// Moves into a fresh folder for the test and back out afterwards.
// The whole of a file, as bytes.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a file that the game writes, each ended by CR LF; an
// unfinished last line is left out.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  const std::string all = file_text(path);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class TempFolder {
 public:
  TempFolder() : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varko-scores-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
  }
  ~TempFolder() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};

struct ScoresRig : Rig {
  explicit ScoresRig(const std::string& mode = "ON") {
    fill_tuning(game.tuning);
    game.screen().set_mode(13);
    game.keys().keyboard_install();
    game.menu.game_mode = mode;
    game.menu.life_setting = 40;
    game.menu.solo_life = 30;
    auto& b = game.battle;
    b.stage = 0;
    b.player = PlaneRecord{0, 300, 180, 15, 0, 0, 0, 30, 1};
  }

  // An opponent as the stage start leaves it.
  void add_opponent(float x, float y, int16_t life) {
    auto& b = game.battle;
    b.stage += 1;
    const int i = to_int16(b.stage);
    b.planes(i) = PlaneRecord{0, x, y, static_cast<int16_t>(i + 32), 90, 0, 0, life, 1};
    b.planes_prev(i) = b.planes(i);
  }

  // Keeps tapping a key that ends wait_for_key but means nothing to the
  // name entry.
  void keep_answering(double from = 0, double until = 120, double every = 0.25) {
    for (double t = from; t < until; t += every) clock.tap(t, scan::kSpace);
  }

  int palette_writes_since(uint64_t serial) const {
    return static_cast<int>(platform.screen.palette_serial() - serial);
  }

  TempFolder folder;
};

}  // namespace varko::testing
