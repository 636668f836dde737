// The console of the Windows program, which is a GUI one, so that no console
// window opens with the game. Started from a console, it still speaks to it,
// in the console's own characters whatever its code page (the game's text is
// UTF-8; a console in code page 437 would show "JÃ¶rg"). Started from the
// desktop there is no console: what it says on stderr is kept, and a run that
// fails shows it in a message box.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/relayed_text.h"
#include "platform/system.h"
#include "platform/windows/wide.h"

namespace varko {

namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return usable(handle) && ::GetConsoleMode(handle, &mode);
}

// One of stdout and stderr taken through a pipe, whose other end is read
// here: written on to a console as UTF-16 text, or kept.
class Relay {
 public:
  bool start(int fd, FILE* stream, HANDLE console, bool keep) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
    const int piped = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    if (piped < 0) {
      ::CloseHandle(read_end);
      ::CloseHandle(write_end);
      return false;
    }
    const bool moved = ::_dup2(piped, fd) == 0;
    ::_close(piped);
    if (!moved) {
      ::CloseHandle(read_end);
      return false;
    }
#ifndef _UCRT
    // A stream that began without a handle has no descriptor at all (-2).
    stream->_file = fd;
#endif
    std::clearerr(stream);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    fd_ = fd;
    stream_ = stream;
    read_end_ = read_end;
    console_ = console;
    keep_ = keep;
    reader_ = ::CreateThread(nullptr, 0, &Relay::read_all, this, 0, nullptr);
    return reader_ != nullptr;
  }

  // What was kept, once the writing end is closed and the rest read (or a
  // moment has passed).
  std::string finish() {
    if (stream_ == nullptr) return {};
    std::fflush(stream_);
    ::_close(fd_);  // the pipe's one writing end
    if (reader_ != nullptr) ::WaitForSingleObject(reader_, 2000);
    std::lock_guard<std::mutex> hold(mutex_);
    return kept_;
  }

 private:
  static DWORD WINAPI read_all(void* self) {
    auto& relay = *static_cast<Relay*>(self);
    char chunk[1024];
    DWORD got = 0;
    while (::ReadFile(relay.read_end_, chunk, sizeof chunk, &got, nullptr) && got > 0) relay.take(chunk, got);
    return 0;
  }

  void take(const char* bytes, std::size_t count) {
    if (usable(console_)) {
      // A character split between two reads waits for its end.
      pending_.append(bytes, count);
      const std::size_t whole = whole_utf8_length(pending_);
      const std::wstring text = windows::widen(pending_.substr(0, whole));
      pending_.erase(0, whole);
      for (std::size_t at = 0; at < text.size();) {
        DWORD written = 0;
        if (!::WriteConsoleW(console_, text.data() + at, static_cast<DWORD>(text.size() - at), &written, nullptr) ||
            written == 0)
          break;
        at += written;
      }
    }
    if (keep_) {
      std::lock_guard<std::mutex> hold(mutex_);
      kept_.append(bytes, count);
      // The reason a run ended comes last.
      if (kept_.size() > kKept) kept_.erase(0, kept_.size() - kKept);
    }
  }

  static constexpr std::size_t kKept = 16384;
  int fd_ = -1;
  FILE* stream_ = nullptr;
  HANDLE read_end_ = nullptr;
  HANDLE console_ = nullptr;
  bool keep_ = false;
  HANDLE reader_ = nullptr;
  std::string pending_;
  std::mutex mutex_;
  std::string kept_;
};

Relay out_relay, error_relay;

// Started from the desktop: no console, stderr led nowhere.
bool nobody_reads_stderr = false;

// A handle of the program's own on a console handle it was given, which the
// relay's descriptor is about to close.
HANDLE own_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

void attach_console() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A file or a pipe stays as it is; a console is written in its characters;
  // nothing at all gets the console the program was started from.
  HANDLE parent = nullptr;
  if ((!usable(out) || !usable(err)) && ::AttachConsole(ATTACH_PARENT_PROCESS))
    parent = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (is_console(out))
    out_relay.start(1, stdout, own_copy(out), false);
  else if (!usable(out) && usable(parent))
    out_relay.start(1, stdout, parent, false);
  if (is_console(err)) {
    error_relay.start(2, stderr, own_copy(err), false);
  } else if (!usable(err) && usable(parent)) {
    error_relay.start(2, stderr, parent, false);
  } else if (!usable(err)) {
    nobody_reads_stderr = true;
    error_relay.start(2, stderr, nullptr, true);
  }
}

void report_fatal_error(const std::string& text) { std::fprintf(stderr, "varko: %s\n", text.c_str()); }

int end_program(int status) {
  out_relay.finish();
  const std::string said = error_relay.finish();
  if (nobody_reads_stderr && status != 0)
    ::MessageBoxW(nullptr, windows::widen(failure_box_text(said, status)).c_str(), L"VARKO II",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return status;
}

}  // namespace varko
