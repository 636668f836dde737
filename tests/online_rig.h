#pragma once
// Online games between real varko processes on the loopback: each side in a
// folder of its own, its stderr in a log there, and a UDP relay that plays a
// bad network between them. Everything stops by itself: the processes under
// a wall-time limit, the relay after a bounded time and packet count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varko::testing {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder with the game's data files, removed at the end.
class SideFolder {
 public:
  SideFolder() {
    std::string pattern = (fs::temp_directory_path() / "varko-online-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    const fs::path data = VARKO_DATA_DIR;
    if (fs::exists(data)) fs::copy(data, path_ / "DATA", fs::copy_options::recursive);
  }
  ~SideFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  SideFolder(const SideFolder&) = delete;
  SideFolder& operator=(const SideFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string log() const { return read_all(path_ / "run.log"); }

 private:
  fs::path path_;
};

// A shell command line for a Side to run in its folder: it says itself where
// its output goes (a window under its own Xvfb, driven by xdotool).
struct ShellCommand {
  std::string text;
};

// The program run in a folder, its output in run.log there; or a shell
// command run there. The one child process of the tests that run sides.
class Side {
 public:
  // With `netns`, it runs in that network namespace (made by the test).
  Side(const SideFolder& folder, const std::vector<std::string>& arguments,
       const std::map<std::string, std::string>& environment = {}, const std::string& netns = "")
      : folder_(folder) {
    std::vector<std::string> all = {VARKO_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    start(VARKO_BINARY, all, environment, netns, true);
  }
  Side(const SideFolder& folder, const ShellCommand& command) : folder_(folder) {
    start("/bin/sh", {"sh", "-c", command.text}, {}, "", false);
  }
  ~Side() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  // The exit status, or -1 when it had to be killed after `seconds`. The
  // guard is for a hang only: a duel over a bad network takes a minute and
  // more of the wall on a quiet machine, and longer on a busy one.
  int wait(double seconds = 480) {
    if (status_) return *status_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
        return *status_;
      }
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void signal(int number) const { ::kill(pid_, number); }

  // The port a host says it listens on, once it says it.
  std::optional<int> port(double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const std::string log = folder_.log();
      const auto at = log.find("hosting on port ");
      if (at != std::string::npos) return std::atoi(log.c_str() + at + 16);
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  // Forks, and in the child goes to the folder (and the namespace), points
  // its output at run.log when `log`, and runs `program`.
  void start(const char* program, std::vector<std::string> argv_text,
             const std::map<std::string, std::string>& environment, const std::string& netns, bool log) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (!netns.empty()) {
      const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(123);
      ::close(fd);
    }
    if (::chdir(folder_.path().c_str()) != 0) ::_exit(120);
    if (log) {
      const int out = ::open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ::_exit(121);
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(122);
  }

  const SideFolder& folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A bad network between one client and the host, on 127.0.0.1: each packet
// is dropped, delayed (with jitter, so that packets pass each other) or sent
// twice. Stops when destroyed, after `lifetime` or after `most_packets`.
// The client is the first to send (the first after new_client()): anything
// else that reaches either end (a stray peer of another run, knocking on a
// port the system has since given this relay) is not passed on.
struct RelayFaults {
  int delay_ms = 0;   // added to each packet
  int jitter_ms = 0;  // up to this much more, at random
  double drop = 0;    // share of packets lost
  double duplicate = 0;
};

class UdpRelay {
 public:
  UdpRelay(int host_port, RelayFaults faults, unsigned seed = 1)
      : faults_(faults), random_(seed), host_port_(host_port) {
    client_side_ = bound_socket(&port_);
    int unused = 0;
    host_side_ = bound_socket(&unused);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() { stop(); }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  int port() const { return port_; }
  // While cut, every packet either way is lost, as on a link gone down.
  void cut(bool down) { cut_ = down; }
  // Stops relaying: both ends hear nothing more from each other.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_side_ >= 0) ::close(client_side_);
    if (host_side_ >= 0) ::close(host_side_);
    client_side_ = host_side_ = -1;
  }
  uint64_t packets() const { return packets_; }
  // The next to send is the client: a program started again on the
  // client's machine, which goes out from another port.
  void new_client() { new_client_ = true; }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    bool to_host;
    std::vector<uint8_t> bytes;
  };

  static int bound_socket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
  }

  void run() {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(600);
    constexpr uint64_t kMostPackets = 2'000'000;
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Held> held;
    sockaddr_in client{};
    bool have_client = false;
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(static_cast<uint16_t>(host_port_));
    uint8_t buffer[2048];
    while (!stopping_ && clock::now() < end && packets_ < kMostPackets) {
      pollfd fds[2] = {{client_side_, POLLIN, 0}, {host_side_, POLLIN, 0}};
      ::poll(fds, 2, 1);
      for (int k = 0; k < 2; ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fds[k].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) continue;
        ++packets_;
        if (k == 0) {
          if (!have_client || new_client_.exchange(false)) client = from;
          have_client = true;
          if (from.sin_addr.s_addr != client.sin_addr.s_addr || from.sin_port != client.sin_port) continue;
        } else if (from.sin_addr.s_addr != host.sin_addr.s_addr || from.sin_port != host.sin_port) {
          continue;
        }
        if (cut_ || unit(random_) < faults_.drop) continue;
        const int copies = unit(random_) < faults_.duplicate ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
          const double ms = faults_.delay_ms + unit(random_) * faults_.jitter_ms;
          held.push_back({clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000)), k == 0,
                          std::vector<uint8_t>(buffer, buffer + n)});
        }
      }
      const auto now = clock::now();
      for (std::size_t i = 0; i < held.size();) {
        if (held[i].due > now) {
          ++i;
          continue;
        }
        const Held& h = held[i];
        if (h.to_host) {
          ::sendto(host_side_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&host),
                   sizeof host);
        } else if (have_client) {
          ::sendto(client_side_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
                   sizeof client);
        }
        held[i] = std::move(held.back());
        held.pop_back();
      }
    }
  }

  RelayFaults faults_;
  std::mt19937 random_;
  int host_port_;
  int port_ = 0;
  int client_side_ = -1, host_side_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> new_client_{false};
  std::atomic<uint64_t> packets_{0};
  std::thread thread_;
};

// A recording with a "shot NAME" line at each virtual time (in
// nanoseconds) among its own lines: a headless run of it writes the screen
// it shows there. Its "start" and other head lines stay as they are.
inline std::string recording_with_shots(const std::string& recording,
                                        const std::vector<std::pair<int64_t, std::string>>& shots) {
  struct Line {
    int64_t at;
    std::string text;
  };
  std::vector<Line> lines;
  std::string head;
  int64_t cursor = 0;
  std::istringstream in(recording);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("wait ", 0) == 0) {
      cursor += std::llround(std::stod(text.substr(5)) * 1e6);
    } else if (text.rfind("press ", 0) == 0 || text.rfind("release ", 0) == 0 || text == "quit" || text == "title") {
      lines.push_back({cursor, text});
    } else {
      head += text + "\n";
    }
  }
  const int64_t end = cursor;
  // A shot at the time of a line of the recording goes after it, as a
  // script's shot at the time of a key does.
  for (const auto& [at, name] : shots) lines.push_back({at, "shot " + name});
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
  std::string text = head;
  int64_t at = 0;
  char wait[64];
  const auto wait_to = [&](int64_t to) {
    std::snprintf(wait, sizeof wait, "wait %lld.%06lld\n", static_cast<long long>((to - at) / 1'000'000),
                  static_cast<long long>((to - at) % 1'000'000));
    text += wait;
    at = to;
  };
  for (const Line& line : lines) {
    if (line.at > at) wait_to(line.at);
    text += line.text + "\n";
  }
  if (end > at) wait_to(end);
  return text;
}

// A script from commands at times in milliseconds, put in time order
// (those of one time as given): a command listed after later ones still
// comes at its own time.
inline std::string timed_script(std::vector<std::pair<int, std::string>> commands, int end_ms) {
  std::stable_sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  int at = 0;
  for (const auto& [time, command] : commands) {
    if (time > at) text += "wait " + std::to_string(time - at) + "\n";
    at = std::max(at, time);
    text += command + "\n";
  }
  if (end_ms > at) text += "wait " + std::to_string(end_ms - at) + "\n";
  return text;
}

}  // namespace varko::testing
