#include "cli/diagnostics.h"
#include "cli/entry.h"

int main(int argc, char** argv) { return run_reporting_failures(run_process, argc, argv); }
