#include <cstdio>

int main() {
  std::puts("VARKO II " VARKO_VERSION);
  return 0;
}
