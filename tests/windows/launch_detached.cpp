// Starts a program as the desktop does, for the tests under wine: no console
// to attach to, no standard handles. Any message box the program shows is
// read and closed; what it said and how the program ended go to stdout:
//   box: TEXT       for each message box, its text
//   status: N       the program's exit status
//   launch_detached PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

HANDLE out = INVALID_HANDLE_VALUE;

void say(const std::wstring& text) {
  const std::wstring line = text + L"\n";
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring text_of(HWND window) {
  wchar_t text[4096] = {};
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

struct Search {
  DWORD process = 0;
  std::vector<HWND> boxes;
};

BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // A message box is a dialog of the system's class "#32770".
  if (owner == search.process && ::IsWindowVisible(window) && class_of(window) == L"#32770")
    search.boxes.push_back(window);
  return TRUE;
}

BOOL CALLBACK read_static(HWND child, LPARAM data) {
  if (_wcsicmp(class_of(child).c_str(), L"Static") == 0) {
    const std::wstring text = text_of(child);
    if (!text.empty()) *reinterpret_cast<std::wstring*>(data) += text;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc < 2) {
    say(L"usage: launch_detached PROGRAM [ARGUMENTS...]");
    return 2;
  }
  // No console the program could attach to, as from the desktop.
  ::FreeConsole();
  std::wstring command;
  for (int k = 1; k < argc; ++k) command += (k > 1 ? L" \"" : L"\"") + std::wstring(argv[k]) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &start,
                        &process)) {
    say(L"cannot start " + std::wstring(argv[1]) + L": error " + std::to_wstring(::GetLastError()));
    return 1;
  }
  std::vector<HWND> seen;
  // Bounded: a program that hangs ends the test, not the suite.
  for (int waited = 0; ::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT; waited += 100) {
    if (waited > 240000) {
      say(L"timeout");
      ::TerminateProcess(process.hProcess, 99);
      return 1;
    }
    Search search{process.dwProcessId, {}};
    ::EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
      if (std::find(seen.begin(), seen.end(), box) != seen.end()) continue;
      seen.push_back(box);
      std::wstring text;
      ::EnumChildWindows(box, read_static, reinterpret_cast<LPARAM>(&text));
      for (wchar_t& c : text)
        if (c == L'\n' || c == L'\r') c = L' ';
      say(L"box: " + text_of(box) + L": " + text);
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  say(L"status: " + std::to_wstring(status));
  return 0;
}
