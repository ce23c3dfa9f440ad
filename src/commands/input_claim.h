// Whether a run may take an input file at all: no other run works on it, and
// nothing has written it for the time the job asks.
#pragma once

#include <memory>
#include <string>

#include "base/platform_lock.h"
#include "cli/run_settings.h"

enum class InputRefusal { none, being_imported, still_written };

struct InputClaim {
  // Held until the file handling is done; other runs that ask for it are refused.
  std::unique_ptr<platform::FileLock> lock;
  InputRefusal refusal = InputRefusal::none;
  std::string reason;  // the refusal's message
};

// Locks the file at `path` and checks its age against --min-age, before
// anything of it is read. A file system that takes no locks leaves the
// file unlocked.
InputClaim claim_input(const std::string& path, const RunSettings& settings);

// claim_input, ending the run with status 1 when the file is refused.
std::unique_ptr<platform::FileLock> claim_input_or_fail(const std::string& path,
                                                        const RunSettings& settings);
