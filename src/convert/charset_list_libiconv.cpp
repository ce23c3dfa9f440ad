/*
 * Forwards iconvlist's name groups to the sink, whose address travels as the callback's user
 * pointer.
 */
#include <iconv.h>

#include "convert/charset_list_platform.h"

namespace {

int forward_group(unsigned int count, const char* const* names, void* sink) {
  (*static_cast<CharsetGroupSink*>(sink))(names, count);
  // A nonzero result would stop iconvlist early.
  return 0;
}

}  // namespace

void platform_list_charsets(CharsetGroupSink sink) { iconvlist(forward_group, &sink); }
