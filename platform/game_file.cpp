#include "platform/game_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/game_file_system.h"
#include "platform/quit_signal.h"

namespace varko {

namespace {

#ifdef __EMSCRIPTEN__
// emscripten's runtime starts with a umask of 0777, so every file the game
// made would come out mode 000, unreadable to the game itself; files the page
// keeps are the player's alone, so the common mask stands in for it.
[[maybe_unused]] const bool kUmaskSet = (::umask(022), true);
#endif

using file_system::injected;

// The system calls, each with its chance to fail on purpose.
int sys_open(const char* call, const std::string& path, int flags, mode_t mode = 0) {
  if (const int e = injected(call)) {
    errno = e;
    return -1;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int sys_close(int fd) {
  const int result = ::close(fd);  // closed whatever the test says: no descriptor may leak
  if (const int e = injected("close")) {
    errno = e;
    return -1;
  }
  return result;
}
// The call is made only when no fault is to stand in for it.
template <typename Call>
int sys_call(const char* call, Call&& make) {
  if (const int e = injected(call)) {
    errno = e;
    return -1;
  }
  return make();
}

FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::kRegular;
    case S_IFDIR: return FileKind::kFolder;
    case S_IFLNK: return FileKind::kLink;
    case S_IFIFO: return FileKind::kFifo;
    case S_IFCHR:
    case S_IFBLK: return FileKind::kDevice;
    case S_IFSOCK: return FileKind::kSocket;
    default: return FileKind::kOther;
  }
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.size = st.st_size;
  info.modified = st.st_mtime;
  info.device = st.st_dev;
  info.node = st.st_ino;
  return info;
}

void pause_ms(int ms) {
  timespec pause{0, static_cast<long>(ms) * 1'000'000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR && !quit_signalled()) {}
}

// How long one poll of a wait sleeps.
constexpr int kPollMs = 20;

using file_system::kTemporaryLetters;  // mkstemp's XXXXXX
using file_system::kTemporaryNameKept;
using file_system::kTemporaryPrefix;

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The folder part of a path with its slash ("" for a bare name), and the rest.
void split_path(const std::string& path, std::string& folder, std::string& base) {
  const std::size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a file's name is in, made to last: a rename is only on the disk
// once the folder is.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Its failure is not the save's: the file is whole in its place already.
  sys_call("fsync folder", [&] { return ::fsync(fd); });
  ::close(fd);
}

// What stands under the target: none, or a regular file; anything else is
// refused.
int target_problem(const std::string& path, bool new_only) {
  struct stat st {};
  if (sys_call("lstat", [&] { return ::lstat(path.c_str(), &st); }) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  return new_only ? EEXIST : 0;
}

}  // namespace

bool look_at(const std::string& path, FileInfo& info, int& problem, bool follow) {
  struct stat st {};
  if (sys_call("lstat", [&] { return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st); }) != 0) {
    info = FileInfo{};
    if (errno == ENOENT || errno == ENOTDIR) return true;
    problem = errno;
    return false;
  }
  info = info_of(st);
  return true;
}

bool mode_forbids_writing(const FileInfo& info) {
  if (::geteuid() == 0) return (info.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (info.owner == ::geteuid()) return (info.mode & S_IWUSR) == 0;
  if (info.group == ::getegid()) return (info.mode & S_IWGRP) == 0;
  return (info.mode & S_IWOTH) == 0;
}

int64_t file_clock_now() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- The calls the common part needs

long file_system::read_some(int fd, void* into, std::size_t size) {
  for (;;) {
    if (const int e = injected("read")) {
      errno = e;
      return -1;
    }
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

long file_system::write_some(int fd, const void* from, std::size_t size) {
  for (;;) {
    if (const int e = injected("write")) {
      errno = e;
      return -1;
    }
    const ssize_t put = ::write(fd, from, size);
    if (put >= 0 || errno != EINTR) return static_cast<long>(put);
  }
}

int64_t file_system::size_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void file_system::close_descriptor(int fd) { ::close(fd); }

// ---- Reading

int open_game_file(const std::string& path, int& problem) {
  // Looked at before it is opened: opening some devices already does things.
  struct stat info {};
  if (sys_call("lstat", [&] { return ::stat(path.c_str(), &info); }) != 0) {
    problem = errno;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = kNotRegularFile;
    return -1;
  }
  // And again on what was opened, in case the name changed in between.
  const int fd = sys_open("open", path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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

bool seek_open_game_file(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }

bool read_script_source(const std::string& path, std::size_t limit, int first_byte_ms, std::string& bytes,
                        int& problem) {
  bytes.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    problem = errno;
    return false;
  }
  if (S_ISREG(info.st_mode)) return read_game_file(path, limit, bytes, problem);
  if (S_ISDIR(info.st_mode)) {
    problem = EISDIR;
    return false;
  }
  // Opened without waiting for a writer; then the first byte is waited for,
  // a bounded time, and the rest read as it comes.
  const int fd = sys_open("open", path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    problem = errno;
    return false;
  }
  char chunk[65536];
  bool writer_seen = false;
  for (int waited = 0;; waited += kPollMs) {
    const long got = file_system::read_some(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
      break;
    }
    if (got == 0 && writer_seen) break;  // a writer came and went without a word: empty
    if (got < 0 && errno == EAGAIN) writer_seen = true;
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      problem = errno;
      ::close(fd);
      return false;
    }
    if (waited >= first_byte_ms || quit_signalled()) {
      problem = kNothingToRead;
      ::close(fd);
      return false;
    }
    pollfd wait_for{fd, POLLIN, 0};
    if (::poll(&wait_for, 1, kPollMs) > 0 && (wait_for.revents & POLLIN) == 0) pause_ms(kPollMs);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string rest;
  const bool whole = read_open_game_file(fd, limit - bytes.size(), rest, problem);
  ::close(fd);
  if (!whole) {
    bytes.clear();
    return false;
  }
  bytes += rest;
  return true;
}

// ---- Writing

bool AtomicFile::begin(const std::string& path, const WriteOptions& options, int& problem) {
  drop();
  failure_ = 0;
  path_ = path;
  options_ = options;
  if (path.empty() || path.back() == '/') {
    problem = path.empty() ? ENOENT : EISDIR;
    return false;
  }
  if (const int why = target_problem(path, options.new_only)) {
    problem = why;
    return false;
  }
  std::string folder, base;
  split_path(path, folder, base);
  if (base.size() > kTemporaryNameKept) base.resize(kTemporaryNameKept);
  const std::string tail = "." + base;
  temp_ = folder + kTemporaryPrefix + std::string(kTemporaryLetters, 'X') + tail;
  // mkstemps makes it with O_EXCL, never through a link, mode 0600.
  int fd = -1;
  if (const int e = injected("open")) {
    errno = e;
  } else {
    fd = ::mkostemps(temp_.data(), static_cast<int>(tail.size()), O_CLOEXEC);
  }
  if (fd < 0) {
    problem = errno;
    temp_.clear();
    return false;
  }
  fd_ = fd;
  // Held while it is written: the sweep of another run leaves it alone.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  if (options.keep_from != nullptr) {
    if (::fchown(fd_, options.keep_from->owner, options.keep_from->group) != 0)
      (void)!::fchown(fd_, static_cast<uid_t>(-1), options.keep_from->group);
    ::fchmod(fd_, options.keep_from->mode & 07777);
  } else {
    ::fchmod(fd_, 0666 & ~current_umask());
  }
  return true;
}

bool AtomicFile::finish(int& problem) {
  if (fd_ < 0) {
    problem = failure_ != 0 ? failure_ : EBADF;
    return false;
  }
  flush();
  int failure = failure_;
  // A file system that cannot sync (EINVAL) has nothing more to give.
  if (failure == 0 && sys_call("fsync", [&] { return ::fsync(fd_); }) != 0 && errno != EINVAL) failure = errno;
  if (sys_close(fd_) != 0 && failure == 0) failure = errno;
  fd_ = -1;
  if (failure == 0) failure = target_problem(path_, options_.new_only);
  if (failure == 0) {
    if (options_.new_only) {
#ifdef __EMSCRIPTEN__
      // No links in the browser's file system, and no other program in it
      // to take the name between the look and the move.
      if (!move_aside(temp_, path_, failure) && failure == 0) failure = EEXIST;
#else
      // A link fails on a name already taken, where a rename would replace it.
      if (sys_call("link", [&] { return ::link(temp_.c_str(), path_.c_str()); }) != 0) failure = errno;
#endif
    } else if (sys_call("rename", [&] { return ::rename(temp_.c_str(), path_.c_str()); }) != 0) {
      failure = errno;
    }
  }
  if (failure != 0 || options_.new_only) ::unlink(temp_.c_str());
  if (failure == 0) {
    std::string folder, base;
    split_path(path_, folder, base);
    sync_folder(folder);
  }
  temp_.clear();
  if (failure != 0) {
    problem = failure;
    return false;
  }
  return true;
}

void AtomicFile::drop() {
  buffer_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void sweep_stale_temporaries(const std::string& folder, int64_t started) {
  std::vector<std::string> names;
  int problem = 0;
  if (!folder_names(folder, names, problem)) return;
  const std::string in = folder.empty() || folder == "." ? std::string() : folder + "/";
  for (const std::string& name : names) {
    if (!is_game_temporary(name)) continue;
    const std::string path = in + name;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_mtime >= started) continue;
    // A writer holds its temporary locked: one that can be locked is stale.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat again {};
      if (::lstat(path.c_str(), &again) == 0 && again.st_dev == held.st_dev && again.st_ino == held.st_ino)
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// ---- Locking

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // The empty file made for the lock goes again unless a table replaced it.
  struct stat named {};
  if (made_ && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == info_.device && named.st_ino == info_.node &&
      named.st_size == 0)
    ::unlink(path_.c_str());
  ::close(fd_);
}

FileLock::Outcome FileLock::take(bool create, int wait_ms) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int problem = 0;
    int fd = open_game_file(path_, problem);
    bool made = false;
    if (fd < 0 && problem == ENOENT && create) {
      fd = sys_open("open", path_, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another game made it first, or a dangling link
      made = fd >= 0;
      problem = errno;
    }
    if (fd < 0) {
      problem_ = problem;
      return problem == kNotRegularFile ? Outcome::kNotRegular : Outcome::kUnlockable;
    }
    struct stat held {};
    const auto give_up = [&](Outcome outcome, int why) {
      if (made && ::fstat(fd, &held) == 0 && held.st_size == 0) {
        struct stat named {};
        if (::lstat(path_.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
          ::unlink(path_.c_str());
      }
      ::close(fd);
      problem_ = why;
      return outcome;
    };
    // Polled, never waited on: a holder that hangs or was stopped must not
    // hang this game too.
    for (int waited = 0;; waited += kPollMs) {
      if (sys_call("lock", [&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) break;
      const int why = errno;
      if (why == EINTR && !quit_signalled()) continue;
      if (why != EWOULDBLOCK && why != EINTR) return give_up(Outcome::kUnlockable, why);
      if (waited >= wait_ms || quit_signalled()) return give_up(Outcome::kBusy, kFileBusy);
      pause_ms(kPollMs);
    }
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      info_ = info_of(held);
      made_ = made && held.st_size == 0;
      return Outcome::kHeld;
    }
    ::close(fd);  // replaced while waiting: lock the new one
  }
  return Outcome::kUnlockable;
}

bool FileLock::read(std::size_t limit, std::string& bytes, int& problem) const {
  if (fd_ < 0) return false;
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    problem = errno;
    return false;
  }
  return read_open_game_file(fd_, limit, bytes, problem);
}

// ---- Names and folders

bool move_aside(const std::string& from, const std::string& to, int& problem) {
#ifdef __EMSCRIPTEN__
  errno = ENOSYS;
  int result = -1;
#else
  int result =
      sys_call("rename", [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
#endif
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot refuse to replace: looked at first.
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0) {
      problem = EEXIST;
      return false;
    }
    result = ::rename(from.c_str(), to.c_str());
  }
  if (result != 0) problem = errno;
  return result == 0;
}

bool remove_game_file(const std::string& path, int& problem) {
  if (sys_call("unlink", [&] { return ::unlink(path.c_str()); }) != 0) {
    problem = errno;
    return false;
  }
  return true;
}

bool make_folder(const std::string& path, unsigned mode, int& problem) {
  if (sys_call("mkdir", [&] { return ::mkdir(path.c_str(), static_cast<mode_t>(mode)); }) == 0) return true;
  if (errno != EEXIST) {
    problem = errno;
    return false;
  }
  struct stat there {};
  if (::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return true;
  problem = ENOTDIR;
  return false;
}

bool folder_names(const std::string& path, std::vector<std::string>& names, int& problem) {
  names.clear();
  DIR* folder = ::opendir(path.empty() ? "." : path.c_str());
  if (folder == nullptr) {
    problem = errno;
    return false;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return true;
}

// ---- The game's own folders

namespace {

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(STATX_MNT_ID)
// The mount a folder is on, where the system tells: a bind mount of another
// folder of the same disk has that disk's device, but a mount of its own.
bool mount_of(int fd, uint64_t& mount) {
  struct statx about {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &about) != 0 || (about.stx_mask & STATX_MNT_ID) == 0) return false;
  mount = about.stx_mnt_id;
  return true;
}
#else
bool mount_of(int, uint64_t&) { return false; }
#endif

}  // namespace

OwnFolder::~OwnFolder() { close(); }

void OwnFolder::close() {
  if (held_ >= 0) ::close(static_cast<int>(held_));
  held_ = -1;
}

bool OwnFolder::open(const std::string& parent, const std::string& name, bool make, int& problem) {
  close();
  const std::string above = parent.empty() ? std::string(".") : parent;
  path_ = above + "/" + name;
  if (make && sys_call("mkdir", [&] { return ::mkdir(path_.c_str(), 0755); }) != 0 && errno != EEXIST) {
    problem = errno;
    return false;
  }
  const int parent_fd = sys_open("open", above, O_RDONLY | O_DIRECTORY);
  if (parent_fd < 0) {
    problem = errno;
    return false;
  }
  // The name itself, never what a link leads to.
  struct stat named {};
  int fd = -1;
  if (sys_call("lstat", [&] { return ::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW); }) != 0) {
    problem = errno;
  } else if (S_ISLNK(named.st_mode)) {
    problem = kFolderIsLink;
  } else if (!S_ISDIR(named.st_mode)) {
    problem = ENOTDIR;
  } else if ((fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    problem = errno == ELOOP ? kFolderIsLink : errno;
  } else {
    // The device tells another disk mounted there; the mount, a bind mount.
    struct stat held {};
    struct stat outer {};
    uint64_t mount = 0, outer_mount = 0;
    if (::fstat(fd, &held) != 0 || ::fstat(parent_fd, &outer) != 0) {
      problem = errno;
    } else if (held.st_dev != outer.st_dev ||
               (mount_of(fd, mount) && mount_of(parent_fd, outer_mount) && mount != outer_mount)) {
      problem = kFolderMounted;
    } else {
      held_ = fd;
    }
    if (held_ < 0) ::close(fd);
  }
  ::close(parent_fd);
  return held_ >= 0;
}

bool OwnFolder::names(std::vector<std::string>& names, int& problem) const {
  names.clear();
  // A descriptor of its own for the listing, which takes it over.
  const int fd = held_ < 0 ? -1 : ::openat(static_cast<int>(held_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = fd < 0 ? nullptr : ::fdopendir(fd);
  if (folder == nullptr) {
    problem = held_ < 0 ? EBADF : errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return true;
}

bool OwnFolder::look_at(const std::string& name, FileInfo& info, int& problem) const {
  struct stat st {};
  if (sys_call("lstat", [&] { return ::fstatat(static_cast<int>(held_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) !=
      0) {
    info = FileInfo{};
    if (errno == ENOENT || errno == ENOTDIR) return true;
    problem = errno;
    return false;
  }
  info = info_of(st);
  return true;
}

bool OwnFolder::read_start(const std::string& name, std::size_t count, std::string& bytes, int& problem) const {
  bytes.clear();
  // Looked at before it is opened: opening some devices already does things.
  FileInfo info;
  if (!look_at(name, info, problem)) return false;
  if (info.kind != FileKind::kRegular) {
    problem = info.kind == FileKind::kMissing ? ENOENT : kNotRegularFile;
    return false;
  }
  const int fd = sys_call("open", [&] {
    return ::openat(static_cast<int>(held_), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) {
    problem = errno;
    return false;
  }
  struct stat opened {};
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  const bool read = regular && file_system::read_first(fd, count, bytes, problem);
  if (!regular) problem = kNotRegularFile;
  ::close(fd);
  return read;
}

bool OwnFolder::remove(const std::string& name, int& problem) const {
  if (sys_call("unlink", [&] { return ::unlinkat(static_cast<int>(held_), name.c_str(), 0); }) != 0) {
    problem = errno;
    return false;
  }
  return true;
}

}  // namespace varko
