// Types keys into the focused window at planned moments (through "xdotool -",
// one command a line) and prints when each went, on the steady clock the
// game's pace log uses: "sent SECONDS KEY" a line.
//   varko_key_times AT:KEY...   (AT in seconds from the start)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  std::FILE* keys = popen("xdotool -", "w");
  if (!keys) return 1;
  const auto start = Clock::now();
  for (int k = 1; k < argc; ++k) {
    const std::string plan = argv[k];
    const std::size_t colon = plan.find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "usage: %s AT:KEY...\n", argv[0]);
      return 2;
    }
    const double at = std::atof(plan.substr(0, colon).c_str());
    const std::string key = plan.substr(colon + 1);
    std::this_thread::sleep_until(start +
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
    std::fprintf(keys, "key %s\n", key.c_str());
    std::fflush(keys);
    const double sent = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    std::printf("sent %.6f %s\n", sent, key.c_str());
    std::fflush(stdout);
  }
  return pclose(keys) == 0 ? 0 : 1;
}
