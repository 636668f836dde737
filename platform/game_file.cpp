#include "platform/game_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varko {

std::string game_file_problem_text(int problem, std::size_t limit) {
  if (problem == kNotRegularFile) return "not a regular file";
  if (problem == kFileTooLong) return "longer than " + std::to_string(limit) + " bytes";
  return std::strerror(problem);
}

int open_game_file(const std::string& path, int& problem) {
  // Looked at before it is opened: opening some devices already does things.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    problem = errno;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = kNotRegularFile;
    return -1;
  }
  // And again on what was opened, in case the name changed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    problem = errno;
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = S_ISREG(info.st_mode) ? errno : kNotRegularFile;
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool read_open_game_file(int fd, std::size_t limit, std::string& bytes, int& problem) {
  bytes.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = errno;
      return false;
    }
    if (got == 0) return true;
    if (static_cast<std::size_t>(got) > limit - bytes.size()) {
      problem = kFileTooLong;
      bytes.clear();
      return false;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

bool read_game_file(const std::string& path, std::size_t limit, std::string& bytes, int& problem) {
  bytes.clear();
  const int fd = open_game_file(path, problem);
  if (fd < 0) return false;
  struct stat info {};
  // A file that says it is too long is not read at all.
  if (::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) > limit) {
    ::close(fd);
    problem = kFileTooLong;
    return false;
  }
  const bool whole = read_open_game_file(fd, limit, bytes, problem);
  ::close(fd);
  return whole;
}

bool game_file_readable(const std::string& path, std::size_t limit, int& problem) {
  const int fd = open_game_file(path, problem);
  if (fd < 0) return false;
  struct stat info {};
  const bool fits = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) <= limit;
  ::close(fd);
  if (!fits) problem = kFileTooLong;
  return fits;
}

}  // namespace varko
