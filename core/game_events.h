#pragma once
// What a backend may want to know of a run beyond its time and its keys: a
// recorder keeps each game in a file of its own. The logic only tells; it
// never waits for an answer.
namespace varko {

struct Game;

class GameEvents {
 public:
  virtual ~GameEvents() = default;
  // The menu has been left for a game.
  virtual void game_started(const Game&) {}
  // The game is over and play goes back to the title.
  virtual void game_over(const Game&) {}
  // A battle frame is at its poll, the place a snapshot of the whole game
  // can be put back to (a replay keeps some, to seek quickly).
  virtual void battle_poll(const Game&) {}
  // Play went back to the title from outside, the game (if one was under
  // way) unfinished.
  virtual void game_broken_off(const Game& game) { game_over(game); }
};

}  // namespace varko
