// The part of the game's files that does not depend on the system: the
// messages, the whole-file readers, the writer's buffer, the temporaries'
// names. game_file.cpp (POSIX) and windows/game_file.cpp give the calls
// underneath (game_file_system.h).
#include <cerrno>
#include <cstring>

#include "platform/game_file.h"
#include "platform/game_file_system.h"

namespace varko {

namespace {
// Null means no faults are injected: injected() then gives 0 for every call, otherwise whatever
// the hook returns for the call's name.
FileFaultHook fault_hook = nullptr;
}  // namespace

int file_system::injected(const char* call) { return fault_hook ? fault_hook(call) : 0; }

void set_file_fault_hook(FileFaultHook hook) { fault_hook = hook; }

// The game's own codes are tested first, since strerror knows only errno values; limit matters
// only for kFileTooLong.
std::string game_file_problem_text(int problem, std::size_t limit) {
  if (problem == kNotRegularFile) return "not a regular file";
  if (problem == kFileTooLong) return "longer than " + std::to_string(limit) + " bytes";
  if (problem == kNothingToRead) return "nothing came through the pipe";
  if (problem == kFileBusy) return "another program holds its lock";
  if (problem == kFolderIsLink) return "a link, not a folder of the game's own";
  if (problem == kFolderMounted) return "on another file system or mount than the folder it stands in";
  return std::strerror(problem);
}

std::string file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing: return "nothing";
    case FileKind::kRegular: return "a regular file";
    case FileKind::kFolder: return "a folder";
    case FileKind::kLink: return "a link";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kDevice: return "a device";
    case FileKind::kSocket: return "a socket";
    case FileKind::kOther: break;
  }
  return "not a regular file";
}

// ---- Reading

int open_game_file(const std::string& path, std::size_t limit, int& problem) {
  const int fd = open_game_file(path, problem);
  if (fd < 0) return fd;
  const int64_t size = file_system::size_of(fd);
  // A size that can't be told (-1) is refused here too, under the same problem code, whereas
  // read_game_file goes on to read such a file. With a limit of 100, size 100 passes and 101 does
  // not.
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    file_system::close_descriptor(fd);
    problem = kFileTooLong;
    return -1;
  }
  return fd;
}

void close_game_file(int fd) {
  if (fd >= 0) file_system::close_descriptor(fd);
}

// Reads from where the descriptor stands to the end and leaves it open for the caller. After a
// read error bytes keeps the chunks already gathered; when the limit is passed it is emptied.
bool read_open_game_file(int fd, std::size_t limit, std::string& bytes, int& problem) {
  bytes.clear();
  char chunk[65536];
  for (;;) {
    const long got = file_system::read_some(fd, chunk, sizeof chunk);
    if (got < 0) {
      problem = errno;
      return false;
    }
    if (got == 0) return true;
    // Comparing with the room left avoids an overflowing sum, and bytes never outgrows limit, so
    // the subtraction can't wrap. With a limit of 100000, a first chunk of 65536 leaves 34464; one
    // of 34465 then fails.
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
  // A file that says it is too long is not read at all.
  const int64_t size = file_system::size_of(fd);
  // An unknown size passes, because read_open_game_file counts the bytes itself and also catches a
  // file that grows after this check.
  if (size >= 0 && static_cast<uint64_t>(size) > limit) {
    file_system::close_descriptor(fd);
    problem = kFileTooLong;
    return false;
  }
  const bool whole = read_open_game_file(fd, limit, bytes, problem);
  file_system::close_descriptor(fd);
  return whole;
}

bool file_system::read_first(int fd, std::size_t count, std::string& bytes, int& problem) {
  bytes.assign(count, '\0');
  std::size_t got = 0;
  // One read may bring less than asked: for 10 bytes, 4 and then 6 take two turns. An early end of
  // file is no failure, and the resize below cuts off the unfilled zeros.
  while (got < count) {
    const long n = read_some(fd, bytes.data() + got, count - got);
    if (n < 0) {
      problem = errno;
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

bool read_game_file_start(const std::string& path, std::size_t count, std::string& bytes, int& problem) {
  bytes.clear();
  const int fd = open_game_file(path, problem);
  if (fd < 0) return false;
  const bool read = file_system::read_first(fd, count, bytes, problem);
  file_system::close_descriptor(fd);
  return read;
}

bool game_file_readable(const std::string& path, std::size_t limit, int& problem) {
  const int fd = open_game_file(path, problem);
  if (fd < 0) return false;
  const int64_t size = file_system::size_of(fd);
  const bool fits = size >= 0 && static_cast<uint64_t>(size) <= limit;
  file_system::close_descriptor(fd);
  if (!fits) problem = kFileTooLong;
  return fits;
}

// ---- Writing

AtomicFile::~AtomicFile() { drop(); }

// True may only mean that the bytes are buffered; an error in writing them shows at a later flush.
bool AtomicFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  // Gathered into large writes: giflib hands over a few bytes at a time.
  buffer_.append(static_cast<const char*>(data), size);
  if (buffer_.size() >= kWriteChunk) flush();
  return failure_ == 0;
}

// The first failure sticks: later flushes write nothing but still empty the buffer, so it can't
// pile up.
void AtomicFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size() && failure_ == 0) {
    const long n = file_system::write_some(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n <= 0) {
      // A write of zero bytes sets no errno, so ENOSPC is recorded; a failure_ of 0 would keep the
      // loop turning.
      failure_ = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  buffer_.clear();
}

bool write_file_atomically(const std::string& path, const std::string& bytes, const WriteOptions& options,
                           int& problem) {
  AtomicFile file;
  // On this early return the destructor still runs drop().
  if (!file.begin(path, options, problem)) return false;
  file.write(bytes);
  return file.finish(problem);
}

bool is_game_temporary(const std::string& name) {
  using file_system::kTemporaryLetters;
  const std::size_t prefix = std::strlen(file_system::kTemporaryPrefix);
  // The 2 stands for the dot and at least one character of the name: 12 + 6 + 2 makes 20 the
  // shortest match. This length also keeps the indexing below in range.
  if (name.size() < prefix + kTemporaryLetters + 2 || name.compare(0, prefix, file_system::kTemporaryPrefix) != 0)
    return false;
  for (std::size_t k = prefix; k < prefix + kTemporaryLetters; ++k) {
    const char c = name[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return name[prefix + kTemporaryLetters] == '.';
}

}  // namespace varko
