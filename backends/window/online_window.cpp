#include "backends/window/online_window.h"

#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/quit_signal.h"

namespace varko {

std::optional<int> start_online(WindowHost& host, OnlinePlay& online) {
  host.set_title(online.is_host() ? "VARKO II, online, waiting for the other pilot" : "VARKO II, online, joining");
  host.present_now();
  bool closed = false;
  // While it waits the window stays alive: it can be moved and closed.
  const auto give_up = [&host, &closed] {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
        closed = true;
    }
    host.present_now();
    return closed || quit_signalled();
  };
  if (const auto status = online.start(give_up)) return status;
  host.set_run_unfocused(true);
  net::OnlineSession& session = online.session();
  host.set_hurry([&host, &session] { return session.behind(std::llround(host.now() * 1e9)); });
  host.timeline().set_router([&online](uint8_t byte) { online.local_key(byte); });
  online.set_delay_observer([&host](int64_t nanos) {
    host.set_title("VARKO II, online, delay " + std::to_string((nanos + 500'000) / 1'000'000) + " ms");
  });
  return std::nullopt;
}

}  // namespace varko
