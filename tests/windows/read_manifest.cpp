// Prints the application manifest built into a program (its resource of
// type 24, number 1), as Windows's loader finds it, for the tests under wine:
//   read_manifest PROGRAM
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: read_manifest PROGRAM\n", stderr);
    return 2;
  }
  HMODULE module = ::LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::fprintf(stderr, "read_manifest: cannot load the program (error %lu)\n", ::GetLastError());
    return 1;
  }
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) {
    std::fputs("read_manifest: no manifest\n", stderr);
    return 1;
  }
  const void* bytes = ::LockResource(::LoadResource(module, found));
  const DWORD size = ::SizeofResource(module, found);
  std::fwrite(bytes, 1, size, stdout);
  return 0;
}
