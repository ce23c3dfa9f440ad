#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_args.h"
#include "base/platform_memory.h"
#include "base/platform_signals.h"
#include "cli/entry.h"

#if defined(__MINGW32__)
// The program expands the wildcards of an inbox argument itself, in the same
// way on every platform: the C runtime passes them on as typed.
extern "C" {
int _dowildcard = 0;
}
#endif

int main(int argc, char** argv) {
  platform::tune_memory_allocator();
  file_remove_temporaries_on_interrupt();
  platform::ignore_broken_pipes();
  platform::Arguments arguments(argc, argv);
  return run_reporting_failures(run_process, arguments.count(), arguments.values());
}
