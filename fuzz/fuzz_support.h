#pragma once
// What the fuzz targets share: a private folder to work in, whole-file reads
// and writes, and a stop with a clear message when a check fails. A failed
// check aborts, which libFuzzer reports as a crash with the input kept.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace varko::fuzz {

// The original stderr, taken before libFuzzer's -close_fd_mask=2 silences the
// game's own messages, so that a failed check is still told.
inline const int report_fd = ::dup(2);

[[noreturn]] inline void fault(const std::string& what) {
  ::dprintf(report_fd >= 0 ? report_fd : 2, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

#define FUZZ_CHECK(condition)                                                                                 \
  do {                                                                                                        \
    if (!(condition))                                                                                         \
      ::varko::fuzz::fault(std::string(#condition) + " (" + __FILE__ + ":" + std::to_string(__LINE__) + ")"); \
  } while (0)

// The game's files are relative to the current folder: every target works in
// a folder of its own, made once at start-up and removed at exit. In memory
// where there is a memory file system: the score file is synced at each save.
inline void enter_private_folder() {
  static std::string folder;
  if (!folder.empty()) return;
  char in_memory[] = "/dev/shm/varko-fuzz-XXXXXX";
  char on_disk[] = "/tmp/varko-fuzz-XXXXXX";
  char* name = ::mkdtemp(in_memory);
  if (name == nullptr) name = ::mkdtemp(on_disk);
  if (name == nullptr) fault("cannot make a private folder");
  folder = name;
  if (::chdir(name) != 0) fault("cannot enter the private folder");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

// Everything in the current folder goes, so that each input starts afresh.
inline void clear_folder() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::error_code error;
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
    std::filesystem::remove_all(entry.path(), error);
    if (error) fault("cannot clear the private folder: " + error.message());
  }
}

inline void write_bytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fault("cannot write " + name);
}

// The file's bytes, or nothing when it is not a readable regular file.
inline std::optional<std::string> read_bytes(const std::string& name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace varko::fuzz
