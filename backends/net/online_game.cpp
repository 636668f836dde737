/*
 * Settles which key bytes of either pilot reach the game, and boils the game down to one number
 * that two machines can compare. The key rules rest on each other: online_key_counts asks
 * two_pilot_battle for the moment and pilot_two_key for the key. The hash only reads the game, so
 * taking it changes nothing in play.
 */
#include "backends/net/online_game.h"

#include <cstring>

namespace varko::net {

bool pilot_two_key(uint8_t code) {
  switch (code) {
    case scan::kTab:
    case scan::kW:
    case scan::kA:
    case scan::kS:
    case scan::kD:
    case scan::kX: return true;
    default: return false;
  }
}

uint8_t pilot_two_code(uint8_t code) {
  switch (code) {
    case scan::kUp: return scan::kW;
    case scan::kDown: return scan::kX;
    case scan::kLeft: return scan::kA;
    case scan::kRight: return scan::kD;
    case scan::kPgDn: return scan::kS;
    case scan::kEnd: return scan::kTab;
    default: return pilot_two_key(code) ? code : 0;
  }
}

namespace {

class Fnv {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t k = 0; k < size; ++k) hash_ = (hash_ ^ p[k]) * 1099511628211ull;
  }
  template <typename T>
  void value(const T& v) {
    // Hashes the bytes as they lie in memory, so T must have no padding, and both machines need
    // the same sizes and byte order.
    bytes(&v, sizeof v);
  }
  void plane(const PlaneRecord& r) {
    // Field by field, so that padding inside the record stays out.
    value(r.state), value(r.x), value(r.y), value(r.colour), value(r.heading);
    value(r.vx), value(r.vy), value(r.life), value(r.mark);
  }
  uint64_t hash() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

}  // namespace

bool two_pilot_battle(const Game& game) {
  const GameMode mode = game.menu.mode();
  return game.battle.in_game && (mode == GameMode::kHeadVsHead || mode == GameMode::kHeadAndCpuVsHead);
}

bool online_key_counts(const Game& game, Origin origin, uint8_t byte) {
  // The top bit marks a release, the low seven are the scan code: 0x9E releases 0x1E.
  const bool release = (byte & 0x80) != 0;
  const bool duel = two_pilot_battle(game);
  if (origin == Origin::kOpponent) return release || duel;
  return release || !duel || !pilot_two_key(byte & 0x7F);
}

uint64_t game_state_hash(const Game& game) {
  // Order counts: feeding the same values in another order gives another hash.
  Fnv fnv;
  const Screen& screen = game.platform.screen;
  fnv.bytes(screen.pixels().data(), screen.pixels().size());
  fnv.bytes(&screen.palette(), sizeof(Palette));
  for (int scan = 0; scan < 128; ++scan) fnv.value(game.platform.keys.entry(scan));
  fnv.value(game.platform.rng.state());
  const BattleState& b = game.battle;
  fnv.plane(b.player);
  for (int k = 1; k <= b.planes.upper(); ++k) fnv.plane(b.planes(k));
  fnv.value(b.score), fnv.value(b.stage), fnv.value(b.battle_over), fnv.value(b.shots_fired), fnv.value(b.shots_hit);
  fnv.value(game.menu.menu_row), fnv.value(game.menu.life_setting), fnv.value(game.menu.guns_setting);
  return fnv.hash();
}

}  // namespace varko::net
