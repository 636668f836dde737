#pragma once
// The five letters of the title logo as drawing macros.
#include "core/shell_state.h"

namespace varko {

// Fills logo_glyph(0..5) and logo_eraser(1..5).
void store_logo_strings(Tuning& tuning);

}  // namespace varko
