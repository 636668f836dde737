// Runs a program in a console of its own in a given output code page, as a
// player's console would be, for the tests under wine; then prints what the
// console shows, and its code page after the program ended:
//   console_text CODEPAGE PROGRAM [ARGUMENTS...]
// Both go to this program's stdout (a file or a pipe), in UTF-8:
//   LINES OF THE CONSOLE...
//   code page: N
#include <windows.h>

#include <string>

namespace {

HANDLE out = INVALID_HANDLE_VALUE;

void say(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc < 3) {
    say(L"usage: console_text CODEPAGE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  // A console of its own, which the program (a GUI one) attaches to.
  ::FreeConsole();
  if (!::AllocConsole() || !::SetConsoleOutputCP(static_cast<UINT>(_wtoi(argv[1])))) {
    say(L"no console in code page " + std::wstring(argv[1]) + L"\n");
    return 1;
  }
  std::wstring command;
  for (int k = 2; k < argc; ++k) command += (k > 2 ? L" \"" : L"\"") + std::wstring(argv[k]) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    say(L"cannot start " + std::wstring(argv[2]) + L"\n");
    return 1;
  }
  if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 99);
    say(L"timeout\n");
    return 1;
  }
  HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(screen, &info)) {
    say(L"cannot read the console\n");
    return 1;
  }
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
    line.resize(read);
    // A full row goes on in the next: a long path stays whole.
    const bool full = read > 0 && read == static_cast<DWORD>(info.dwSize.X) && line.back() != L' ';
    while (!line.empty() && line.back() == L' ') line.pop_back();
    say(full ? line : line + L"\n");
  }
  say(L"code page: " + std::to_wstring(::GetConsoleOutputCP()) + L"\n");
  return 0;
}
