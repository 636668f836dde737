#pragma once
// What each system's file calls give the part of game_file that is the same
// everywhere: the few calls the readers and the writer need, each with a
// test's chance to fail on purpose. Only the game_file sources include this.
#include <cstddef>
#include <cstdint>
#include <string>

namespace varko::file_system {

// The error a test wants this call to fail with, or 0.
int injected(const char* call);

// At most size bytes, read or written; -1 with errno set when that fails.
// An interrupted call is made again.
long read_some(int fd, void* into, std::size_t size);
long write_some(int fd, const void* from, std::size_t size);

// The first `count` bytes from where the open file stands (fewer when it is
// shorter); false with `problem` when reading fails.
bool read_first(int fd, std::size_t count, std::string& bytes, int& problem);

// How long the open file says it is, or -1.
int64_t size_of(int fd);

void close_descriptor(int fd);

// The writer's temporaries: ".varko-part-XXXXXX.<name>", the name cut so the
// temporary stays within a name's bound.
inline constexpr const char* kTemporaryPrefix = ".varko-part-";
inline constexpr std::size_t kTemporaryLetters = 6;
inline constexpr std::size_t kTemporaryNameKept = 64;

}  // namespace varko::file_system
