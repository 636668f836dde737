/*
 * Keeps one game's token in a small text file, tied to the address it was joined at. Reader and
 * writer each build the same lead-in text, so a change to the format must be made in both.
 */
#include "backends/timeline/online_rejoin.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/game_file.h"

namespace varko {

namespace {

constexpr const char* kFirstLine = "VARKO II rejoin";
constexpr std::size_t kMostBytes = 1024;

}  // namespace

uint64_t kept_rejoin_token(const GameFolders& folders, const std::string& address) {
  if (!folders.user_ready) return 0;
  std::string text;
  int problem = 0;
  if (!read_game_file(folders.user_file(kRejoinFile), kMostBytes, text, problem)) return 0;
  // Three lines: the marker, the host, the token in hexadecimal.
  const std::string expected = std::string(kFirstLine) + "\nhost " + address + "\ntoken ";
  // The newline after the address is part of the match, so a token kept for "host10" is not taken
  // for "host1".
  if (text.compare(0, expected.size(), expected) != 0) return 0;
  const std::string hex = text.substr(expected.size());
  if (hex.size() != 17 || hex.back() != '\n') return 0;
  uint64_t token = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    const char c = hex[k];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    // The first digit ends up highest: "1f" at the end adds 1, then 1 * 16 + 15 = 31. Sixteen
    // digits fill the 64 bits exactly.
    token = token << 4 | static_cast<uint64_t>(digit);
  }
  return token;
}

bool keep_rejoin_token(const GameFolders& folders, const std::string& address, uint64_t token) {
  // Zero is the reader's answer for no token, so it is refused here, without a line on stderr.
  if (!folders.user_ready || token == 0) return false;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, token);
  const std::string text = std::string(kFirstLine) + "\nhost " + address + "\ntoken " + hex + "\n";
  int problem = 0;
  if (!write_file_atomically(folders.user_file(kRejoinFile), text, WriteOptions{}, problem)) {
    std::fprintf(stderr, "varko: cannot keep the token to come back to this game in %s (%s)\n",
                 folders.user_file(kRejoinFile).c_str(), game_file_problem_text(problem).c_str());
    return false;
  }
  return true;
}

}  // namespace varko
