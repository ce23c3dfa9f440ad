// The process entry: parse, set up the cipher and the HTTP session, run the
// selected command, tear down.
#pragma once

// Returns 0 when the command's handler returns; every other end is a RunEnd.
int run_process(int argc, char** argv);
