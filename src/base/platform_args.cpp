#include "base/platform_args.h"

#if defined(_WIN32)
#include "base/platform_windows.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "base/platform_wide.h"
#endif

namespace platform {

#if defined(_WIN32)
namespace {
struct LocalMemoryFree {
  void operator()(LPWSTR* block) const { LocalFree(block); }
};
}  // namespace

// The runtime's own argv stands in only when the system cannot split the
// command line.
Arguments::Arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalMemoryFree> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (wide) {
    for (int i = 0; i < count; ++i) texts_.push_back(argument_from_wide(wide.get()[i]));
  } else {
    texts_.assign(argv, argv + argc);
  }
  for (std::string& text : texts_) values_.push_back(text.data());
  values_.push_back(nullptr);
}
#else
Arguments::Arguments(int argc, char** argv) : values_(argv, argv + argc) {
  values_.push_back(nullptr);
}
#endif

}  // namespace platform
