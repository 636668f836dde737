#include "backends/window/online_window.h"

#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/quit_signal.h"

namespace varko {

std::optional<int> start_online(WindowClock& window, OnlinePlay& online) {
  const std::string role = online.is_host() ? "hosting" : "joining";
  window.set_title("VARKO II, online, " + role);
  window.present_now();
  bool closed = false;
  // A game met by code says what it is doing in the title, and a joiner's
  // "connecting…" on the screen too while it waits.
  std::string said;
  online.set_status_observer([&window, &said, role](const std::string& text) {
    said = text;
    window.set_title("VARKO II, online, " + role + ": " + text);
  });
  // While it waits the window stays alive: it can be moved, and closing it
  // or Esc gives up.
  const auto give_up = [&window, &closed, &said] {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
          (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE))
        closed = true;
    }
    if (said.empty()) {
      window.present_now();
    } else if (window.wait_aside(said)) {
      closed = true;
    }
    return closed || quit_signalled();
  };
  // The host shows its title and menu as always; the other pilot may join
  // until a battle of two begins.
  const auto status = online.start(give_up, false);
  if (!said.empty()) window.wait_aside("");
  online.set_status_observer(nullptr);
  if (status) return status;
  window.set_run_unfocused(true);
  net::OnlineSession& session = online.session();
  window.set_hurry([&window, &session]() -> std::optional<double> {
    const int64_t now = std::llround(window.now() * 1e9);
    if (!session.behind(now)) return std::nullopt;
    return session.catch_up_share(now);
  });
  // The sides meet by the one ahead waiting, never by the other racing.
  window.set_meet(
      [&window, &session](double poll) { return session.wait_to_meet(std::llround(window.now() * 1e9), poll); });
  window.set_most_lag(kOnlineMostLag);
  window.set_keep_pace(true);
  window.set_prompt_keys([&session] { return session.margin_now() <= 0; });
  // The other side's words are read and answered as they come, not only
  // at the clock's gate: its round trip is the link's, not the window's.
  window.set_network([&session] { session.look_after(); }, session.socket());
  window.timeline().set_router([&online](uint8_t byte) { online.local_key(byte); });
  online.set_while_held([&window](const std::string& text) { return window.wait_aside(text); });
  // A host by code keeps its code in the title while it waits.
  const std::string code = online.game_code().empty() ? "" : " (game code " + online.game_code() + ")";
  online.set_delay_observer([&window, code](int64_t nanos, bool waiting) {
    window.set_title(waiting ? "VARKO II, online, hosting: waiting for an opponent" + code
                             : "VARKO II, online, delay " + std::to_string((nanos + 500'000) / 1'000'000) + " ms");
  });
  return std::nullopt;
}

}  // namespace varko
