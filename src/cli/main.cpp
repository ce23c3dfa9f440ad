#include "base/files.h"
#include "base/diagnostics.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
  file_remove_temporaries_on_interrupt();
  return run_reporting_failures(run_process, argc, argv);
}
