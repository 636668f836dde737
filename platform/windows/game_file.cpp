// The game's files on Windows: the same promises as on POSIX systems, kept
// with the calls this system has. Files are opened through CreateFileW (wide
// names, every share mode, so that a file held open can still be replaced)
// and handed to the rest of the game as C runtime descriptors in binary mode:
// a text-mode read would turn a module's CR LF into LF and stop at a ^Z.
#include "platform/game_file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/game_file_system.h"
#include "platform/game_folders.h"
#include "platform/quit_signal.h"
#include "platform/windows/wide.h"

namespace varko {

using windows::last_errno;
using windows::narrow;
using windows::widen;

namespace {

using file_system::injected;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kPollMs = 20;
// How long a move into place is tried again while the target is held open.
constexpr int kMoveRetryMs = 1000;

using file_system::kTemporaryLetters;
using file_system::kTemporaryNameKept;
using file_system::kTemporaryPrefix;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A descriptor for a handle; the handle is closed when that fails.
int descriptor_for(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
    return -1;
  }
  ::_setmode(fd, _O_BINARY);
  return fd;
}

int64_t unix_seconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10'000'000ull) - 11'644'473'600ll;
}

FileInfo info_of(const BY_HANDLE_FILE_INFORMATION& data, DWORD type, bool link) {
  FileInfo info;
  if (link) {
    info.kind = FileKind::kLink;
  } else if (type == FILE_TYPE_CHAR) {
    info.kind = FileKind::kDevice;
  } else if (type == FILE_TYPE_PIPE) {
    info.kind = FileKind::kFifo;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::kFolder;
  } else {
    info.kind = FileKind::kRegular;
  }
  info.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (info.kind == FileKind::kFolder) info.mode |= 0111;
  info.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.modified = unix_seconds(data.ftLastWriteTime);
  info.device = data.dwVolumeSerialNumber;
  info.node = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return info;
}

bool info_of_handle(HANDLE handle, FileInfo& info, bool link = false) {
  BY_HANDLE_FILE_INFORMATION data{};
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_DISK) {
    if (!::GetFileInformationByHandle(handle, &data)) return false;
  }
  info = info_of(data, type, link);
  return true;
}

// What stands under a name; a link (a reparse point) is not followed unless
// asked. Devices ("NUL", "CON") say so through their type.
bool stat_path(const std::string& path, FileInfo& info, bool follow, int& problem) {
  const std::wstring wide = widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    problem = last_errno();
    return false;
  }
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow;
  HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | (link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Some devices cannot be opened without access: still not a file.
    const int why = last_errno();
    if (why == ENOENT) {
      problem = why;
      return false;
    }
    info = FileInfo{};
    info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kFolder : FileKind::kOther;
    return true;
  }
  const bool known = info_of_handle(handle, info, link);
  if (!known) problem = last_errno();
  ::CloseHandle(handle);
  return known;
}

// What stands under the target: none, or a regular file; anything else is
// refused.
int target_problem(const std::string& path, bool new_only) {
  if (const int e = injected("lstat")) return e;
  FileInfo info;
  int problem = 0;
  if (!stat_path(path, info, false, problem)) return problem == ENOENT ? 0 : problem;
  if (info.kind != FileKind::kRegular) return kNotRegularFile;
  return new_only ? EEXIST : 0;
}

void split_path(const std::string& path, std::string& folder, std::string& base) {
  const std::size_t slash = path.find_last_of("/\\");
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters no other temporary of this or another run is likely to have;
// CREATE_NEW refuses the rare one that is taken and another is tried.
std::string temporary_letters() {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  uint64_t seed = static_cast<uint64_t>(now.QuadPart) * 6364136223846793005ull ^
                  (static_cast<uint64_t>(::GetCurrentProcessId()) << 20) ^ counter.fetch_add(1);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string letters;
  for (std::size_t k = 0; k < kTemporaryLetters; ++k) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    letters += kLetters[(seed >> 33) % 62];
  }
  return letters;
}

HANDLE open_existing(const std::string& path, DWORD access) {
  return ::CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool look_at(const std::string& path, FileInfo& info, int& problem, bool follow) {
  if (const int e = injected("lstat")) {
    problem = e;
    return false;
  }
  int why = 0;
  if (!stat_path(path, info, follow, why)) {
    info = FileInfo{};
    if (why == ENOENT || why == ENOTDIR) return true;
    problem = why;
    return false;
  }
  return true;
}

// Windows has the read-only attribute, for everyone alike.
bool mode_forbids_writing(const FileInfo& info) { return (info.mode & 0222) == 0; }

int64_t file_clock_now() { return static_cast<int64_t>(std::time(nullptr)); }

// ---- The calls the common part needs

long file_system::read_some(int fd, void* into, std::size_t size) {
  if (const int e = injected("read")) {
    errno = e;
    return -1;
  }
  return ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

long file_system::write_some(int fd, const void* from, std::size_t size) {
  if (const int e = injected("write")) {
    errno = e;
    return -1;
  }
  return ::_write(fd, from, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int64_t file_system::size_of(int fd) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(handle_of(fd), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

void file_system::close_descriptor(int fd) { ::_close(fd); }

// ---- Reading

int open_game_file(const std::string& path, int& problem) {
  if (const int e = injected("lstat")) {
    problem = e;
    return -1;
  }
  FileInfo info;
  if (!stat_path(path, info, true, problem)) return -1;
  if (info.kind != FileKind::kRegular) {
    problem = kNotRegularFile;
    return -1;
  }
  if (const int e = injected("open")) {
    problem = e;
    return -1;
  }
  HANDLE handle = open_existing(path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    problem = last_errno();
    return -1;
  }
  // Again on what was opened, in case the name changed in between.
  if (!info_of_handle(handle, info) || info.kind != FileKind::kRegular) {
    problem = kNotRegularFile;
    ::CloseHandle(handle);
    return -1;
  }
  const int fd = descriptor_for(handle, _O_RDONLY);
  if (fd < 0) problem = errno;
  return fd;
}

bool seek_open_game_file(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) >= 0; }

// Windows names no pipes in its folders: a script is a regular file.
bool read_script_source(const std::string& path, std::size_t limit, int /*first_byte_ms*/, std::string& bytes,
                        int& problem) {
  FileInfo info;
  if (stat_path(path, info, true, problem) && info.kind == FileKind::kFolder) {
    bytes.clear();
    problem = EISDIR;
    return false;
  }
  return read_game_file(path, limit, bytes, problem);
}

// ---- Writing

bool AtomicFile::begin(const std::string& path, const WriteOptions& options, int& problem) {
  drop();
  failure_ = 0;
  path_ = path;
  options_ = options;
  if (path.empty() || path.back() == '/' || path.back() == '\\') {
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
  if (const int e = injected("open")) {
    problem = e;
    return false;
  }
  // Made new, never through a link. Shared for reading only while it is
  // written: the sweep of another run cannot remove it meanwhile.
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp_ = folder + kTemporaryPrefix + temporary_letters() + "." + base;
    handle = ::CreateFileW(widen(temp_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    problem = last_errno();
    temp_.clear();
    return false;
  }
  fd_ = descriptor_for(handle, _O_WRONLY);
  if (fd_ < 0) {
    problem = errno;
    ::DeleteFileW(widen(temp_).c_str());
    temp_.clear();
    return false;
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
  if (failure == 0) {
    if (const int e = injected("fsync")) {
      failure = e;
    } else if (!::FlushFileBuffers(handle_of(fd_))) {
      failure = last_errno();
    }
  }
  if (::_close(fd_) != 0 && failure == 0) failure = errno;
  if (const int e = injected("close"); e != 0 && failure == 0) failure = e;
  fd_ = -1;
  if (failure == 0) failure = target_problem(path_, options_.new_only);
  if (failure == 0) {
    // Without MOVEFILE_REPLACE_EXISTING a taken name is refused, as a new
    // replay needs; with it the old file goes in the same step (a rename
    // onto an existing file fails here otherwise). Write-through: the move
    // is on the disk when the call returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (options_.new_only ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (const int e = injected(options_.new_only ? "link" : "rename")) {
      failure = e;
    } else {
      // A reader (another copy of the game, a virus scanner) that has the
      // target open for a moment makes the move fail: tried again a while.
      for (int waited = 0;; waited += kPollMs) {
        if (::MoveFileExW(widen(temp_).c_str(), widen(path_).c_str(), flags)) break;
        const DWORD error = ::GetLastError();
        failure = windows::errno_of(error);
        if (options_.new_only && (failure == EEXIST || error == ERROR_ACCESS_DENIED) &&
            ::GetFileAttributesW(widen(path_).c_str()) != INVALID_FILE_ATTRIBUTES) {
          failure = EEXIST;
          break;
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= kMoveRetryMs) break;
        failure = 0;
        ::Sleep(kPollMs);
      }
    }
  }
  if (failure != 0) ::DeleteFileW(widen(temp_).c_str());
  temp_.clear();
  if (failure != 0) {
    problem = failure;
    return false;
  }
  return true;
}

void AtomicFile::drop() {
  buffer_.clear();
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::DeleteFileW(widen(temp_).c_str());
  temp_.clear();
}

void sweep_stale_temporaries(const std::string& folder, int64_t started) {
  std::vector<std::string> names;
  int problem = 0;
  if (!folder_names(folder, names, problem)) return;
  const std::string in = folder.empty() || folder == "." ? std::string() : path_in(folder, "");
  for (const std::string& name : names) {
    if (!is_game_temporary(name)) continue;
    const std::string path = in + name;
    FileInfo info;
    if (!stat_path(path, info, false, problem) || info.kind != FileKind::kRegular || info.modified >= started) continue;
    // A temporary being written is shared without delete: that removal fails.
    ::DeleteFileW(widen(path).c_str());
  }
}

// ---- Locking
//
// Windows cannot replace a file that any program holds open, so the lock is
// not held on the file itself, as on POSIX systems, but on a hidden file of
// its own beside it that is never replaced: ".varko-lock-" and the name.
// LockFileEx locks are mandatory, which does not matter there, as nobody
// reads that file. The file itself is only opened for a moment, to make it
// or to read it.

namespace {
std::string lock_file_for(const std::string& path) {
  std::string folder, base;
  split_path(path, folder, base);
  return folder + ".varko-lock-" + base;
}
}  // namespace

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // The empty file made for the lock goes again unless a table replaced it.
  FileInfo named;
  int problem = 0;
  if (made_ && stat_path(path_, named, false, problem) && named.same_file(info_) && named.size == 0)
    ::DeleteFileW(widen(path_).c_str());
  ::_close(fd_);  // and the lock with it
}

FileLock::Outcome FileLock::take(bool create, int wait_ms) {
  int problem = 0;
  FileInfo there;
  if (!look_at(path_, there, problem, true)) {
    problem_ = problem;
    return Outcome::kUnlockable;
  }
  if (there.kind != FileKind::kMissing && there.kind != FileKind::kRegular) {
    problem_ = kNotRegularFile;
    return Outcome::kNotRegular;
  }
  if (there.kind == FileKind::kMissing && !create) {
    problem_ = ENOENT;
    return Outcome::kUnlockable;
  }
  if (const int e = injected("open")) {
    problem_ = e;
    return Outcome::kUnlockable;
  }
  HANDLE lock = ::CreateFileW(widen(lock_file_for(path_)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    problem_ = last_errno();  // a read-only folder: the game goes on without
    return Outcome::kUnlockable;
  }
  // Hidden when made; one that lost the mark (copied along with the folder)
  // gets it again.
  if (FILE_BASIC_INFO basic{}; ::GetFileInformationByHandleEx(lock, FileBasicInfo, &basic, sizeof basic) &&
                               (basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
    basic.FileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    ::SetFileInformationByHandle(lock, FileBasicInfo, &basic, sizeof basic);
  }
  // Polled, never waited on: a holder that hangs must not hang this game.
  for (int waited = 0;; waited += kPollMs) {
    OVERLAPPED at{};
    int why = injected("lock");
    if (why == 0) {
      if (::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
      const DWORD error = ::GetLastError();
      why = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : windows::errno_of(error);
    }
    if (why != EWOULDBLOCK || waited >= wait_ms || quit_signalled()) {
      ::CloseHandle(lock);
      problem_ = why == EWOULDBLOCK ? kFileBusy : why;
      return why == EWOULDBLOCK ? Outcome::kBusy : Outcome::kUnlockable;
    }
    ::Sleep(kPollMs);
  }
  // Locked: now the file itself, made empty when there is none.
  bool made = false;
  HANDLE file = open_existing(path_, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND && create) {
    file = ::CreateFileW(widen(path_).c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    made = file != INVALID_HANDLE_VALUE;
  }
  FileInfo held;
  if (file == INVALID_HANDLE_VALUE || !info_of_handle(file, held) || held.kind != FileKind::kRegular) {
    problem_ = file == INVALID_HANDLE_VALUE ? last_errno() : kNotRegularFile;
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::CloseHandle(lock);
    return problem_ == kNotRegularFile ? Outcome::kNotRegular : Outcome::kUnlockable;
  }
  ::CloseHandle(file);
  fd_ = descriptor_for(lock, _O_RDWR);
  if (fd_ < 0) {
    problem_ = errno;
    return Outcome::kUnlockable;
  }
  info_ = held;
  made_ = made && held.size == 0;
  return Outcome::kHeld;
}

// Read by name: the file is replaced only under the lock, which is held.
bool FileLock::read(std::size_t limit, std::string& bytes, int& problem) const {
  if (fd_ < 0) return false;
  return read_game_file(path_, limit, bytes, problem);
}

// ---- Names and folders

bool move_aside(const std::string& from, const std::string& to, int& problem) {
  if (const int e = injected("rename")) {
    problem = e;
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING a taken name is refused.
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    problem = last_errno();
    return false;
  }
  return true;
}

bool remove_game_file(const std::string& path, int& problem) {
  if (const int e = injected("unlink")) {
    problem = e;
    return false;
  }
  if (!::DeleteFileW(widen(path).c_str())) {
    problem = last_errno();
    return false;
  }
  return true;
}

bool make_folder(const std::string& path, unsigned /*mode*/, int& problem) {
  if (const int e = injected("mkdir")) {
    problem = e;
    return false;
  }
  if (::CreateDirectoryW(widen(path).c_str(), nullptr)) return true;
  const int why = last_errno();
  if (why != EEXIST) {
    problem = why;
    return false;
  }
  FileInfo there;
  int ignored = 0;
  if (stat_path(path, there, true, ignored) && there.kind == FileKind::kFolder) return true;
  problem = ENOTDIR;
  return false;
}

bool folder_names(const std::string& path, std::vector<std::string>& names, int& problem) {
  names.clear();
  std::string pattern = path.empty() ? std::string(".") : path;
  if (pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(widen(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    problem = last_errno();
    return false;
  }
  do {
    const std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return true;
}

// ---- The game's own folders
//
// The folder is held open without leave to delete it, so that it cannot be
// moved or replaced while it is held: its path leads to the folder that was
// checked all along, and the names in it are reached through that path.

OwnFolder::~OwnFolder() { close(); }

void OwnFolder::close() {
  if (held_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(held_));
  held_ = -1;
}

bool OwnFolder::open(const std::string& parent, const std::string& name, bool make, int& problem) {
  close();
  const std::string above = parent.empty() ? std::string(".") : parent;
  path_ = path_in(above, name);
  if (make) {
    if (const int e = injected("mkdir")) {
      problem = e;
      return false;
    }
    if (!::CreateDirectoryW(widen(path_).c_str(), nullptr) && last_errno() != EEXIST) {
      problem = last_errno();
      return false;
    }
  }
  if (const int e = injected("lstat")) {
    problem = e;
    return false;
  }
  // A junction, a link or a mounted volume: each is a reparse point.
  const DWORD attributes = ::GetFileAttributesW(widen(path_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    problem = last_errno();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    problem = kFolderIsLink;
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    problem = ENOTDIR;
    return false;
  }
  HANDLE folder = ::CreateFileW(widen(path_).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    problem = last_errno();
    return false;
  }
  // Again on what was opened, and its volume against the parent's.
  BY_HANDLE_FILE_INFORMATION held{};
  FileInfo outer;
  int why = 0;
  if (!::GetFileInformationByHandle(folder, &held)) {
    problem = last_errno();
  } else if ((held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    problem = kFolderIsLink;
  } else if ((held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    problem = ENOTDIR;
  } else if (!stat_path(above, outer, true, why)) {
    problem = why;
  } else if (outer.device != held.dwVolumeSerialNumber) {
    problem = kFolderMounted;
  } else {
    held_ = reinterpret_cast<intptr_t>(folder);
    return true;
  }
  ::CloseHandle(folder);
  return false;
}

bool OwnFolder::names(std::vector<std::string>& names, int& problem) const {
  if (held_ == -1) {
    names.clear();
    problem = EBADF;
    return false;
  }
  return folder_names(path_, names, problem);
}

bool OwnFolder::look_at(const std::string& name, FileInfo& info, int& problem) const {
  return ::varko::look_at(path_in(path_, name), info, problem, false);
}

bool OwnFolder::read_start(const std::string& name, std::size_t count, std::string& bytes, int& problem) const {
  bytes.clear();
  FileInfo info;
  if (!look_at(name, info, problem)) return false;
  if (info.kind != FileKind::kRegular) {
    problem = info.kind == FileKind::kMissing ? ENOENT : kNotRegularFile;
    return false;
  }
  return read_game_file_start(path_in(path_, name), count, bytes, problem);
}

bool OwnFolder::remove(const std::string& name, int& problem) const {
  return remove_game_file(path_in(path_, name), problem);
}

}  // namespace varko
