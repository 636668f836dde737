#pragma once
// Opening the game's own files so that nothing found under their names can
// hang the game or swamp its memory: a FIFO would wait in open() for a writer
// that never comes, a device such as /dev/zero never ends, a folder is not a
// file. Only regular files are read, and never past a bound that fits what
// the file holds.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace varko {

// Bounds by what each file holds; a file past its bound is damaged.
constexpr std::size_t kScoreFileLimit = 1 << 20;       // 50 short lines
constexpr std::size_t kDriverFileLimit = 64 << 10;     // a few lines of settings
constexpr std::size_t kModuleFileLimit = 16 << 20;     // a music module
constexpr std::size_t kScriptFileLimit = 64ull << 20;  // a long recorded session

// Why a file could not be had: a system error (errno), or one of these.
enum GameFileProblem : int {
  kNotRegularFile = -1,  // a folder, a FIFO, a device, a socket
  kFileTooLong = -2,     // past the bound given
};

// "No such file or directory", "not a regular file", "longer than 65536 bytes".
std::string game_file_problem_text(int problem, std::size_t limit = 0);

// Opens a regular file for reading without ever blocking; -1 with `problem`
// set otherwise. The descriptor is blocking again once it is known to be a
// regular file.
int open_game_file(const std::string& path, int& problem);

// Reads what is left of an open file, at most `limit` bytes; false with
// `problem` set when reading fails or there is more than `limit`.
bool read_open_game_file(int fd, std::size_t limit, std::string& bytes, int& problem);

// Opens and reads a whole regular file of at most `limit` bytes.
bool read_game_file(const std::string& path, std::size_t limit, std::string& bytes, int& problem);

// Opens, checks and closes: true when the file could be read whole.
bool game_file_readable(const std::string& path, std::size_t limit, int& problem);

}  // namespace varko
