#pragma once
// Things that may stand where the game expects one of its files: each made in
// a test's own folder, devices only through links to them.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// AddressSanitizer reserves terabytes of address space: no memory bound then.
#if defined(__SANITIZE_ADDRESS__)
#define VARKO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARKO_TEST_ASAN 1
#endif
#endif

namespace varko::testing {

struct Hostile {
  const char* label;
  // Makes it at `path`; `folder` is the test's own folder, for what a link
  // points at.
  void (*make)(const std::filesystem::path& path, const std::filesystem::path& folder);
  mode_t type;  // what lstat sees at the path afterwards
};

inline void make_fifo(const std::filesystem::path& path, const std::filesystem::path&) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}
inline void make_link_to_fifo(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto fifo = folder / ("fifo-for-" + path.filename().string());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink(fifo, path);
}
inline void make_link_to_zero(const std::filesystem::path& path, const std::filesystem::path&) {
  std::filesystem::create_symlink("/dev/zero", path);
}
inline void make_folder(const std::filesystem::path& path, const std::filesystem::path&) {
  std::filesystem::create_directories(path / "inside");
}
inline void make_device(const std::filesystem::path& path, const std::filesystem::path&) {
  std::filesystem::create_symlink("/dev/full", path);
}
// A link to itself: refused with ELOOP even to root, who reads any file
// whatever its permission bits say.
inline void make_unreadable(const std::filesystem::path& path, const std::filesystem::path&) {
  std::filesystem::create_symlink(path.filename(), path);
}
// A socket's name, left behind as a server leaves it.
inline void make_socket(const std::filesystem::path& path, const std::filesystem::path&) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}
inline void make_dangling_link(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::filesystem::create_symlink(folder / "gone" / path.filename(), path);
}
inline void make_huge(const std::filesystem::path& path, const std::filesystem::path&) {
  // Sparse: 100 MB to read, hardly any on the disk.
  { std::ofstream touch(path); }
  std::filesystem::resize_file(path, 100u << 20);
}

inline const std::vector<Hostile>& hostile_files() {
  static const std::vector<Hostile> all = {
      {"a FIFO", make_fifo, S_IFIFO},
      {"a link to a FIFO", make_link_to_fifo, S_IFLNK},
      {"a link to /dev/zero", make_link_to_zero, S_IFLNK},
      {"a folder", make_folder, S_IFDIR},
      {"a device (a link to /dev/full)", make_device, S_IFLNK},
      {"unreadable (a link to itself)", make_unreadable, S_IFLNK},
      {"100 MB", make_huge, S_IFREG},
  };
  return all;
}

inline mode_t type_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Every name in `folder` with what stands under it: its type, which file it
// is, where a link points, and a regular file's bytes. Two listings are the
// same only when nothing was moved, made, replaced or written.
inline std::string listing(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    std::string line = entry.path().filename().string() + " " + std::to_string(info.st_mode & S_IFMT) + " " +
                       std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    if (S_ISLNK(info.st_mode)) line += " -> " + std::filesystem::read_symlink(entry.path()).string();
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      line += " [" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + "]";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// What a bounded run came to.
struct Bounded {
  bool hung = false;  // killed at the guard time
  int status = -1;    // exit status, or 128 + the signal
};

// Runs `body` in a child and waits for it; a child still running after
// `guard_seconds` is killed and reported as hung. The guard is far beyond any
// honest run, so only a real hang reaches it. The child's memory is bounded
// where the sanitizers allow it, so that a reader that never stops fails
// instead of swamping the machine.
inline Bounded run_bounded(const std::function<int()>& body, int guard_seconds = 120) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
#if !defined(VARKO_TEST_ASAN)
    rlimit memory{rlim_t{2} << 30, rlim_t{2} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    ::_exit(body());
  }
  Bounded result;
  int status = 0;
  for (int waited = 0;; ++waited) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (waited >= guard_seconds * 100) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.hung = true;
      break;
    }
    ::usleep(10000);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// What a run with bind mounts came to.
struct MountedRun {
  bool made = false;  // the mounts could be made
  int status = -1;    // the body's exit status, or 128 + the signal
  std::string said;   // its stderr
};

// Runs `body` in a child in a mount namespace of its own, with each first
// folder bind-mounted on the second: the mounts are the child's alone and go
// with it. Not made without the right to (not root, a container that forbids
// it); the caller then skips.
inline MountedRun run_with_bind_mounts(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& mounts,
    const std::function<int()>& body) {
  constexpr int kNotMade = 77;
  int said[2];
  MountedRun result;
  if (::pipe(said) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(said[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(kNotMade);
    for (const auto& [from, onto] : mounts)
      if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(kNotMade);
    ::dup2(said[1], 2);
    const int status = body();
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(said[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
    result.said.append(buffer, static_cast<std::size_t>(n));
  ::close(said[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.made = result.status != kNotMade;
  return result;
}

}  // namespace varko::testing
