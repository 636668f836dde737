#include "backends/net/game_version.h"

#include <utility>

#include "platform/game_file.h"
#include "platform/game_folders.h"

namespace varko::net {

uint64_t data_files_hash(const std::string& data_folder) {
  uint64_t hash = 1469598103934665603ull;
  for (const auto& [name, limit] : {std::pair{"RESOURCE.005", kDriverFileLimit}, {"RESOURCE.006", kModuleFileLimit}}) {
    // Read as the game reads them: regular files within their bound, so that
    // a FIFO or an endless device under the name cannot hang the start.
    std::string bytes;
    int problem = 0;
    const bool readable = read_game_file(path_in(data_folder, name), limit, bytes, problem);
    // A missing file hashes differently from an empty one.
    hash = (hash ^ (readable ? 1u : 2u)) * 1099511628211ull;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return hash;
}

std::string program_version() { return VARKO_NET_PROGRAM_VERSION; }

}  // namespace varko::net
