#pragma once
// The game's files, and every call to the system that touches them: opening
// to read, writing whole beside the target and moving into place, locking,
// looking at what stands under a name, folders, and the sweep of what a
// killed run left behind. Nothing above the platform calls the system for a
// file; a port to another system replaces this file and game_file.cpp only.
//
// Reading: nothing found under a name may hang the game or swamp its memory.
// A FIFO would wait in open() for a writer that never comes, a device such as
// /dev/zero never ends, a folder is not a file. Only regular files are read,
// and never past a bound that fits what the file holds.
//
// Writing: nothing the game did not make is ever touched. A file is written
// to a temporary of the game's own in the target's folder, made new (never
// through a link), written whole, flushed to the disk and only then moved
// over the target. A target that is not a regular file (a link, a FIFO, a
// device, a folder) is refused and left as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varko {

// Bounds by what each file holds; a file past its bound is damaged.
constexpr std::size_t kScoreFileLimit = 1 << 20;       // 50 short lines
constexpr std::size_t kDriverFileLimit = 64 << 10;     // a few lines of settings
constexpr std::size_t kModuleFileLimit = 16 << 20;     // a music module
constexpr std::size_t kScriptFileLimit = 64ull << 20;  // a long recorded session
constexpr std::size_t kPadMappingLimit = 4 << 20;      // SDL's pad database is about 0.5 MB

// Why a file could not be had or made: a system error (errno), or one of these.
enum GameFileProblem : int {
  kNotRegularFile = -1,  // a folder, a FIFO, a device, a socket, a link where one is not followed
  kFileTooLong = -2,     // past the bound given
  kNothingToRead = -3,   // a pipe that brought nothing within the wait
  kFileBusy = -4,        // another program holds its lock
  kFolderIsLink = -5,    // a folder of the game's own that is a link
  kFolderMounted = -6,   // a folder of the game's own on another file system or mount
};

// "No such file or directory", "not a regular file", "longer than 65536 bytes".
std::string game_file_problem_text(int problem, std::size_t limit = 0);

enum class FileKind { kMissing, kRegular, kFolder, kLink, kFifo, kDevice, kSocket, kOther };

// What stands under a name, as far as the game cares.
struct FileInfo {
  FileKind kind = FileKind::kMissing;
  unsigned mode = 0;  // the permission bits
  unsigned owner = 0, group = 0;
  int64_t size = 0;
  int64_t modified = 0;           // seconds since 1970
  uint64_t device = 0, node = 0;  // which file it is

  bool same_file(const FileInfo& other) const { return device == other.device && node == other.node; }
};

// "a folder", "a FIFO", "a device", "a link", "a socket", "a regular file".
std::string file_kind_text(FileKind kind);

// What stands at `path` itself (a link is not followed, unless `follow`);
// kMissing when nothing does. False with `problem` only when it cannot be
// looked at.
bool look_at(const std::string& path, FileInfo& info, int& problem, bool follow = false);

// The file's own permission bits forbid writing it to this program; root is
// held to them too, so that a file made read-only for everyone stays so.
bool mode_forbids_writing(const FileInfo& info);

// The time now, in the seconds of FileInfo::modified.
int64_t file_clock_now();

// ---- Reading

// Opens a regular file for reading without ever blocking; -1 with `problem`
// set otherwise. The descriptor is blocking again once it is known to be a
// regular file.
int open_game_file(const std::string& path, int& problem);
// The same, refusing a file longer than `limit` (kFileTooLong).
int open_game_file(const std::string& path, std::size_t limit, int& problem);
void close_game_file(int fd);

// Moves an open file to `offset` bytes from its start.
bool seek_open_game_file(int fd, int64_t offset);

// Reads what is left of an open file, at most `limit` bytes; false with
// `problem` set when reading fails or there is more than `limit`.
bool read_open_game_file(int fd, std::size_t limit, std::string& bytes, int& problem);

// Opens and reads a whole regular file of at most `limit` bytes.
bool read_game_file(const std::string& path, std::size_t limit, std::string& bytes, int& problem);

// The first `count` bytes of a regular file (fewer when it is shorter).
bool read_game_file_start(const std::string& path, std::size_t count, std::string& bytes, int& problem);

// Opens, checks and closes: true when the file could be read whole.
bool game_file_readable(const std::string& path, std::size_t limit, int& problem);

// A script may come through a pipe as well as from a file: a regular file
// is read to its bound; a FIFO, a pipe handed over as /dev/stdin or a
// terminal must bring its first byte within `first_byte_ms` and is then read
// to its end (kNothingToRead when it stays silent). A folder is EISDIR.
bool read_script_source(const std::string& path, std::size_t limit, int first_byte_ms, std::string& bytes,
                        int& problem);

// ---- Writing

struct WriteOptions {
  // Never replaces: a name already taken fails with EEXIST (a new replay
  // never takes the place of another).
  bool new_only = false;
  // The file that stands there now, when its mode (and, where the game may,
  // its owner) is to be kept; otherwise the new file is 0666 less the umask.
  const FileInfo* keep_from = nullptr;
};

// A file written bit by bit and put in place only when whole. Until then the
// target stays as it was; a file dropped (or left by a run that was killed)
// never shows under the target's name.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // an unfinished file is dropped
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Makes the temporary beside `path`; false with `problem` when the target
  // is not a regular file or nothing can be made there.
  bool begin(const std::string& path, const WriteOptions& options, int& problem);
  // Appends; a failure is kept and reported by finish().
  bool write(const void* data, std::size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // Flushes, then moves the file into place; false with `problem` when any
  // step failed, the target then left as it was.
  bool finish(int& problem);
  // Drops what was written.
  void drop();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t kWriteChunk = 64 << 10;
  void flush();

  std::string path_, temp_;
  WriteOptions options_;
  std::string buffer_;
  int fd_ = -1;
  int failure_ = 0;
};

// The whole of `bytes` into `path`, as AtomicFile does it.
bool write_file_atomically(const std::string& path, const std::string& bytes, const WriteOptions& options,
                           int& problem);

// Whether `name` is one of the game's own temporaries.
bool is_game_temporary(const std::string& name);

// Removes in `folder` the temporaries that runs killed in the middle of a
// write left behind: only the game's own names, only regular files, only
// those older than `started` and that no running program is writing.
void sweep_stale_temporaries(const std::string& folder, int64_t started);

// ---- Locking

// An advisory lock on a file, around a read-and-write that other copies of
// the game must not interleave with. The file may be replaced by a rename
// meanwhile, so a lock is only good while the name still leads to the locked
// file; otherwise it is taken again on the new one.
class FileLock {
 public:
  enum class Outcome {
    kHeld,        // locked
    kBusy,        // another program held it all through the wait
    kUnlockable,  // no descriptor to be had, a file system without locks: go on without
    kNotRegular,  // something other than a regular file holds the name
  };

  explicit FileLock(std::string path) : path_(std::move(path)) {}
  ~FileLock();  // released; an empty file made for the lock goes again
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Locks the regular file the name leads to, making an empty one when
  // there is none and `create` is set (the lock needs something to hold).
  // Waits at most `wait_ms` for another holder, polling; a signal to quit
  // ends the wait too.
  Outcome take(bool create, int wait_ms);

  bool held() const { return fd_ >= 0; }
  // Made empty here for the lock: nothing stood there before.
  bool made() const { return made_; }
  // The locked file as it was when locked.
  const FileInfo& info() const { return info_; }
  int problem() const { return problem_; }
  // The locked file's bytes, at most `limit`.
  bool read(std::size_t limit, std::string& bytes, int& problem) const;

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  int problem_ = 0;
  FileInfo info_{};
};

// ---- Names and folders

// Renames without ever replacing: EEXIST when `to` is taken.
bool move_aside(const std::string& from, const std::string& to, int& problem);
// Removes a file (never a folder).
bool remove_game_file(const std::string& path, int& problem);
// Makes a folder, or finds one there (through a link too); false with
// `problem` otherwise, ENOTDIR when something else holds the name.
bool make_folder(const std::string& path, unsigned mode, int& problem);
// The names in a folder, "." and ".." left out.
bool folder_names(const std::string& path, std::vector<std::string>& names, int& problem);

// ---- The game's own folders

// A folder the game keeps files of its own in, below the user folder
// (replays/, screenshots/). Only a folder on the user folder's own file
// system and mount is the game's: a link, or a folder that another disk or a
// bind mount puts under the name, leads out of the user folder, and nothing
// there is the game's to write or remove. The folder is held while it is
// looked through, so that every name read and removed is one in the folder
// that was checked, wherever its path comes to lead meanwhile.
class OwnFolder {
 public:
  OwnFolder() = default;
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  // Opens `name` in `parent` ("" or "." for the current folder), made first
  // when missing and `make` is set. False with `problem` otherwise:
  // kFolderIsLink, kFolderMounted, ENOTDIR, or the system's error.
  bool open(const std::string& parent, const std::string& name, bool make, int& problem);
  bool is_open() const { return held_ != -1; }
  // parent/name: for writing a new file there, and for messages.
  const std::string& path() const { return path_; }

  // The names in it, "." and ".." left out.
  bool names(std::vector<std::string>& names, int& problem) const;
  // What stands under `name` in it; a link is not followed.
  bool look_at(const std::string& name, FileInfo& info, int& problem) const;
  // The first `count` bytes of the regular file `name` in it.
  bool read_start(const std::string& name, std::size_t count, std::string& bytes, int& problem) const;
  // Removes the file `name` in it (never a folder).
  bool remove(const std::string& name, int& problem) const;

 private:
  void close();

  std::string path_;
  intptr_t held_ = -1;  // the folder's descriptor, or its handle
};

// ---- Faults, for the tests that prove the game survives them

// Called before each system call above that can fail with the name of the
// call ("open", "write", "fsync", "rename", "lock", ...); a non-zero result
// makes the call fail with that error. None by default.
using FileFaultHook = int (*)(const char* call);
void set_file_fault_hook(FileFaultHook hook);

}  // namespace varko
