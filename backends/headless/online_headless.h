#pragma once
#include "backends/app_options.h"
#include "backends/timeline/script.h"

namespace varko {

// A scripted run that plays online (--host, --join or --watch): the host
// waits for its opponent before its clock starts, so that both scripts
// share one timeline from virtual time 0. The script's keys are this
// machine's; its screenshots and its end stay its own. Returns the exit
// status: 1 also when the online game broke off (connection lost, desync,
// refused).
int run_headless_online(const AppOptions& options, Script script);

}  // namespace varko
