/*
 * Locks an input before looking at its age and returns lock and verdict together, so that the
 * caller holds the file for as long as it keeps the claim.
 */
#include "commands/input_claim.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/diagnostics.h"

namespace {

// The seconds since the file was last written; nothing when it cannot be
// examined (the reading that follows reports that).
std::optional<long long> seconds_since_written(const std::string& path) {
  // The char8_t view makes the path be read as UTF-8 on every platform.
  const std::u8string name(reinterpret_cast<const char8_t*>(path.data()), path.size());
  std::error_code error;
  const auto written = std::filesystem::last_write_time(std::filesystem::path(name), error);
  if (error) return std::nullopt;
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  // The cast drops fractions: 59.9 s counts as 59 and still fails a minimum of 60.
  return std::chrono::duration_cast<std::chrono::seconds>(age).count();
}

}  // namespace

InputClaim claim_input(const std::string& path, const RunSettings& settings) {
  InputClaim claim;
  claim.lock = std::make_unique<platform::FileLock>(path);
  if (claim.lock->state() == platform::LockState::held_elsewhere) {
    claim.refusal = InputRefusal::being_imported;
    claim.reason =
        format_text("The specified file is being imported by another run: %s", path.c_str());
    return claim;
  }
  // A minimum of zero or less turns the age check off, and the file time is not read.
  if (settings.min_age_seconds <= 0) return claim;
  const std::optional<long long> age = seconds_since_written(path);
  // A time ahead of the clock is a file that is being written now.
  if (age && *age < settings.min_age_seconds) {
    claim.refusal = InputRefusal::still_written;
    // An age of -5 is reported as 0 s.
    claim.reason = format_text("The specified file is still being written: %s (changed %lld s ago)",
                               path.c_str(), *age < 0 ? 0LL : *age);
  }
  return claim;
}

std::unique_ptr<platform::FileLock> claim_input_or_fail(const std::string& path,
                                                        const RunSettings& settings) {
  InputClaim claim = claim_input(path, settings);
  // run_single_import calls this outside its try block, so a refused input is not moved to the
  // failed directory.
  if (claim.refusal != InputRefusal::none) {
    exit_with_error(EXIT_STATUS_USAGE, "%s", claim.reason.c_str());
  }
  return std::move(claim.lock);
}
