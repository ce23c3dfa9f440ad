#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_args.h"
#include "base/platform_memory.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
  platform::tune_memory_allocator();
  file_remove_temporaries_on_interrupt();
  platform::Arguments arguments(argc, argv);
  return run_reporting_failures(run_process, arguments.count(), arguments.values());
}
