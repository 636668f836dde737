#pragma once
// The NAT test bed (tests/nat/bed) held by a test: made on construction, and
// taken down by the bed itself once the pipe the test holds closes, which it
// does as the object goes, or as the test process ends in any other way (a
// failed assertion, a crash, the test runner's kill on a timeout).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace varko::testing {

// The bed's cases: two players behind NATs of these kinds.
struct NatCase {
  const char* name;
  const char* first;  // the joining (offering) player's NAT
  const char* second;
  double loss;
  // Relay forced: the probes allow only relayed candidates, and the game is
  // given a bed whose routers cannot reach each other.
  bool relay_only;
  bool relayed;  // through the TURN server, either side's candidate
};
inline std::ostream& operator<<(std::ostream& out, const NatCase& c) { return out << c.name; }

inline const NatCase kNatCases[] = {
    {"ConeCone", "cone", "cone", 0, false, false},
    {"PortRestrictedBoth", "prc", "prc", 0, false, true},
    {"ConeSymmetric", "cone", "sym", 0, false, false},
    {"SymmetricBoth", "sym", "sym", 0, false, true},
    {"RelayForced", "cone", "cone", 0, true, true},
    {"ConeConeLossy", "cone", "cone", 0.025, false, false},
    {"SymmetricBothLossy", "sym", "sym", 0.025, false, true},
};

class NatBed {
 public:
  // One player behind a NAT of each kind ("cone", "prc", "sym"), in that
  // order: player1, player2, ...; `loss`, when not 0, is the share each
  // router drops; `apart`: the routers cannot reach each other, only the
  // public servers. The bed's own files go to `folder`.
  NatBed(const std::filesystem::path& folder, const std::vector<std::string>& kinds, double loss = 0,
         bool apart = false) {
    int to_bed[2], from_bed[2];
    if (::pipe2(to_bed, O_CLOEXEC) != 0) return;
    if (::pipe2(from_bed, O_CLOEXEC) != 0) {
      ::close(to_bed[0]);
      ::close(to_bed[1]);
      return;
    }
    std::vector<std::string> words = {"bash", std::string(VARKO_SOURCE_DIR) + "/tests/nat/bed", "--dir",
                                      folder.string()};
    if (loss > 0) {
      words.push_back("--loss");
      words.push_back(std::to_string(loss));
    }
    if (apart) words.push_back("--apart");
    words.insert(words.end(), kinds.begin(), kinds.end());
    const std::string errors = (folder / "bed.err").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(to_bed[0], 0);
      ::dup2(from_bed[1], 1);
      if (err >= 0) ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv("/bin/bash", argv.data());
      ::_exit(127);
    }
    ::close(to_bed[0]);
    ::close(from_bed[1]);
    hold_ = to_bed[1];
    read_description(from_bed[0]);
    ::close(from_bed[0]);
  }
  ~NatBed() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ <= 0) return;
    // Taking down is quick; the bound is only against a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  NatBed(const NatBed&) = delete;
  NatBed& operator=(const NatBed&) = delete;

  bool ready() const { return ready_; }
  // Why there is no bed: the machine cannot make one (a skip) ...
  std::string skipped() const { return get("skip"); }
  // ... or it failed to (a fault).
  std::string error() const {
    const std::string said = get("error");
    return said.empty() ? "the bed ended without saying why" : said;
  }
  // What the bed said it is: player1 (a namespace), player1_ip, router1_ip,
  // public, public_ip, stun, turn (ICE server URLs), rendezvous (a ws:// URL),
  // secret (the TURN secret).
  std::string get(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? "" : found->second;
  }

 private:
  void read_description(int fd) {
    std::string pending;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;  // ended: what it said says why
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        if (line == "ready") {
          ready_ = true;
          return;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    values_["error"] = "the bed was not ready within two minutes";
  }

  pid_t pid_ = -1;
  int hold_ = -1;
  bool ready_ = false;
  std::map<std::string, std::string> values_;
};

}  // namespace varko::testing
