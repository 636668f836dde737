#pragma once
// The token a host's welcome gives its opponent, kept in the user folder,
// so that the pilot who lost its game (its program killed, or another one
// started on this machine) can come back to it while the host holds it.
#include <cstdint>
#include <string>

#include "platform/game_folders.h"

namespace varko {

// Where it is kept: one file, for the latest game joined.
constexpr const char* kRejoinFile = "online-rejoin.txt";

// The token kept for the host at `address` (as the game was joined), or 0
// when none is (another host's, or nothing readable).
uint64_t kept_rejoin_token(const GameFolders& folders, const std::string& address);
// Keeps it; false (and a line on stderr) when it cannot be written.
bool keep_rejoin_token(const GameFolders& folders, const std::string& address, uint64_t token);

}  // namespace varko
