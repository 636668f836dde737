#pragma once
// What online play asks of the game itself: which keys count, and a hash of
// everything two machines must agree on.
#include <cstdint>

#include "backends/net/net_message.h"
#include "core/game.h"

namespace varko::net {

// Pilot 2's keys (W, X, A, D, S and Tab): all the opponent may send.
bool pilot_two_key(uint8_t code);

// What a key of the opponent's machine flies as pilot 2: either key set
// does, the arrows, End and PgDn becoming W, X, A, D, Tab and S; 0 for a key
// that stays on that machine.
uint8_t pilot_two_code(uint8_t code);

// A battle of two human pilots ("Head vs Head", "Head & CPU vs Head").
bool two_pilot_battle(const Game& game);

// Whether a key byte of the host or the opponent reaches the key table now.
// In a game with two human pilots the opponent flies pilot 2 and the host's
// own pilot-2 keys do nothing; the title, the menu and the waits between
// games are the host's alone. A release always counts, so that no key
// stays down.
bool online_key_counts(const Game& game, Origin origin, uint8_t byte);

// The game's state and screen: palette indices, palette, key table, random
// generator, the planes and the score.
uint64_t game_state_hash(const Game& game);

}  // namespace varko::net
