// Placeholder, replaced by the real implementation.
#include "convert/charset.h"

#include "cli/diagnostics.h"

void IconvCloser::operator()(iconv_t handle) const { iconv_close(handle); }
IconvHandle charset_open(const char* to, const char* from) {
  iconv_t handle = iconv_open(to, from);
  return IconvHandle(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}
bool charset_is_valid(const char* name) { return static_cast<bool>(charset_open(name, name)); }
IconvHandle& charset_converter() {
  static IconvHandle converter;
  return converter;
}
void strip_bom(ByteBuffer&) {}
void convert_charset(ByteBuffer&, IconvHandle&) { exit_with_error(1, "not implemented"); }
void fix_charset(ByteBuffer&, const char*) { exit_with_error(1, "not implemented"); }
void print_charset_list() {}
