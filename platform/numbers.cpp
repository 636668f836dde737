/*
 * Gives the inline conversions of the header their out-of-range exit: a thrown RunError.
 */
#include "platform/numbers.h"

#include "platform/run_error.h"

namespace varko {

void raise_overflow() { raise_error(kOverflow); }

}  // namespace varko
