// The tests' bad network as a program, for the scripts that measure online
// play between real processes (bench/window/rollback): relays UDP between
// one client and a host on 127.0.0.1 with a delay each way, jitter and loss.
//   varko_relay HOST_PORT DELAY_MS [JITTER_MS [DROP]]
// Says "relay port N" on stdout, where the client joins, and relays until a
// signal ends it (at most the relay's own lifetime, ten minutes).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/online_rig.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOST_PORT DELAY_MS [JITTER_MS [DROP]]\n", argv[0]);
    return 2;
  }
  const int host_port = std::atoi(argv[1]);
  varko::testing::RelayFaults faults;
  faults.delay_ms = std::atoi(argv[2]);
  faults.jitter_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  faults.drop = argc > 4 ? std::atof(argv[4]) : 0;
  if (host_port <= 0 || host_port > 65535 || faults.delay_ms < 0 || faults.jitter_ms < 0 || faults.drop < 0 ||
      faults.drop >= 1) {
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  varko::testing::UdpRelay relay(host_port, faults);
  std::printf("relay port %d\n", relay.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
