#include <cstdio>
#include <exception>
#include <new>

#include "cli/diagnostics.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
  try {
    return run_process(argc, argv);
  } catch (const RunEnd& end) {
    std::fflush(stdout);
    report_run_end(end);
    return end.status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    report_run_end(RunEnd{EXIT_STATUS_USAGE, "Out of memory", true});
    return EXIT_STATUS_USAGE;
  } catch (const std::exception&) {
    // A library exception that no part of the program expects.
    std::fflush(stdout);
    report_run_end(RunEnd{EXIT_STATUS_USAGE, "Internal error", true});
    return EXIT_STATUS_USAGE;
  }
}
