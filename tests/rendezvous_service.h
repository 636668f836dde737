#pragma once
// The rendezvous service (scripts/meet) for a test: started in a temporary
// folder of its own on a port the system picks, its stderr in meet.log
// there, ended by its pid.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varko::testing {

class Service {
 public:
  explicit Service(const std::vector<std::string>& options = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varko-meet-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    std::vector<std::string> argv_text = {VARKO_SOURCE_DIR "/scripts/meet", "--port", "0"};
    argv_text.insert(argv_text.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder_.c_str()) != 0) ::_exit(120);
      if (!std::freopen("meet.log", "w", stderr)) ::_exit(121);
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(122);
    }
  }
  ~Service() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The URL it says it listens on; "" when it never says (within a bound
  // far beyond a start on a busy machine).
  std::string url() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string said = "rendezvous: listening on ";
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(folder_ / "meet.log");
      std::stringstream text;
      text << in.rdbuf();
      const std::string log = text.str();
      if (const auto at = log.find(said); at != std::string::npos) {
        const auto end = log.find_first_of(" \n", at + said.size());
        if (end != std::string::npos) return log.substr(at + said.size(), end - at - said.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace varko::testing
