#pragma once
#include <cstdint>

#include "backends/app_options.h"

namespace varko {

// Runs the game in an SDL2 window with sound; returns the exit status.
int run_window(const AppOptions& options);

// With VARKO_PRESENT_LOG set, writes the count of presented frames there.
void write_present_log(uint64_t frames);

// --keys: prints the layout in force; 2 when --config names no readable file.
int print_keys(const AppOptions& options);

}  // namespace varko
