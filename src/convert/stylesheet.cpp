// Placeholder, replaced by the real implementation.
#include "convert/stylesheet.h"

#include "cli/diagnostics.h"

void apply_stylesheet(ByteBuffer&, const char*, bool, PayloadCipher*) { exit_with_error(1, "not implemented"); }
