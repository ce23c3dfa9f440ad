// Placeholder, replaced by the real implementation.
#include "convert/csv_to_xml.h"

#include "cli/diagnostics.h"

void convert_csv_to_xml(ByteBuffer&, const char*, const char*, char) { exit_with_error(1, "not implemented"); }
