#pragma once
// What tells one build of the game and its data from another: the online
// handshake compares it, and every recording names what it was made with.
// Part of every build, also one without online play.
#include <cstdint>
#include <string>

namespace varko::net {

// The hash of the generated data files in `data_folder`: both sides must
// fly with the same music and effects... and the same everything else.
uint64_t data_files_hash(const std::string& data_folder);

// "2.0.0": what the handshake compares.
std::string program_version();

}  // namespace varko::net
