#include "commands/inbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/wildcards.h"
#include "cli/run_log_writer.h"
#include "commands/import_pipeline.h"
#include "commands/input_claim.h"
#include "service/http_session.h"
#include "service/import_reply.h"

namespace {

// How one file's import ended.
struct ImportOutcome {
  int status = EXIT_STATUS_OK;
  std::string error;
  ImportDelivery delivery = ImportDelivery::not_sent;
  bool busy = false;  // the service was too busy to take anything
};

// The service may have the data, or has judged it: sent again by itself it
// would be imported twice or refused again.
bool must_not_run_again(const ImportOutcome& outcome) {
  if (outcome.delivery == ImportDelivery::unknown) return true;
  if (outcome.status == EXIT_STATUS_USAGE) return true;
  return outcome.status == EXIT_STATUS_TRANSFER && outcome.delivery == ImportDelivery::refused &&
         !outcome.busy;
}

// The service cannot be reached or is busy, or may have the file without
// having said so: the next file would fare no better.
bool ends_the_inbox(const ImportOutcome& outcome) {
  if (outcome.status != EXIT_STATUS_TRANSFER) return false;
  return outcome.delivery != ImportDelivery::refused || outcome.busy;
}

// A failure to move is a warning: the import's own status is what the run
// reports.
void move_failed_input(const RunSettings& settings, const std::string& input) {
  const std::string target =
      path_join(settings.failed_directory->c_str(), path_base_name(input.c_str()));
  if (file_is_regular(target.c_str())) {
    print_warning("Unable to move file %s to %s (File already exists)", input.c_str(),
                  target.c_str());
    return;
  }
  if (file_copy(input.c_str(), target.c_str()) != 0 || file_delete(input.c_str()) != 0) {
    print_warning("Unable to move file %s to %s (%s)", input.c_str(), target.c_str(),
                  std::strerror(errno));
    return;
  }
  note_run_output(target);
  if (settings.verbose) print_text("Moved file %s to %s\n", input.c_str(), target.c_str());
}

ImportOutcome import_claimed(const RunSettings& settings, const ImportArguments& file,
                             const char* category_word, const char* import_type) {
  ImportOutcome outcome;
  try {
    import_claimed_input(settings, file, category_word, import_type);
  } catch (const RunEnd& end) {
    flush_output();
    report_run_end(end);
    outcome.status = end.status;
    outcome.error = end.has_message ? end.message : std::string();
  }
  outcome.delivery = import_delivery();
  outcome.busy =
      outcome.delivery == ImportDelivery::refused && import_reply_was_busy(http_session());
  return outcome;
}

// The run's words with one of the matching files as the input.
ImportArguments arguments_for(const ImportArguments& arguments, const std::string& input) {
  ImportArguments file = arguments;
  file.input = input;
  return file;
}

// One file of the inbox, as its own run would import it; a file that another
// run holds or that is still being written waits for the next run.
ImportOutcome import_inbox_file(const RunSettings& settings, const ImportArguments& file,
                                const char* category_word, const char* import_type) {
  const std::string& input = file.input;
  begin_input_run_line(settings, file);
  reset_import_delivery();
  http_session_restart_transfer(http_session());
  InputClaim claim = claim_input(input, settings);
  ImportOutcome outcome;
  if (!file_is_readable(input.c_str())) {
    outcome.status = EXIT_STATUS_USAGE;
    outcome.error = "The specified file does not exist or is not readable: " + input;
    print_error("%s", outcome.error.c_str());
    append_input_run_line(settings, file, outcome.status, outcome.error);
    return outcome;
  }
  if (claim.refusal != InputRefusal::none) {
    print_warning("%s", claim.reason.c_str());
    append_input_run_line(settings, file, EXIT_STATUS_OK, claim.reason);
    return outcome;
  }
  outcome = import_claimed(settings, file, category_word, import_type);
  if (settings.failed_directory && must_not_run_again(outcome)) {
    move_failed_input(settings, input);
  }
  append_input_run_line(settings, file, outcome.status, outcome.error);
  return outcome;
}

}  // namespace

void run_import_inbox(const RunSettings& settings, const ImportArguments& arguments,
                      const char* category_word, const char* import_type) {
  const std::string& pattern = arguments.input;
  if (arguments.zip) {
    exit_with_error(EXIT_STATUS_USAGE, "A zip file cannot be sent with several files: %s",
                    pattern.c_str());
  }
  const std::vector<std::string> inputs =
      files_matching(pattern).value_or(std::vector<std::string>{});
  if (inputs.empty()) {
    if (settings.verbose) print_text("No file matches %s\n", pattern.c_str());
    begin_input_run_line(settings, arguments);
    append_input_run_line(settings, arguments, EXIT_STATUS_OK, "");
    end_run(EXIT_STATUS_OK);
  }
  http_session_keep_connections(http_session());
  int status = EXIT_STATUS_OK;
  for (const std::string& input : inputs) {
    const ImportOutcome outcome =
        import_inbox_file(settings, arguments_for(arguments, input), category_word, import_type);
    status = std::max(status, outcome.status);
    if (ends_the_inbox(outcome)) break;
  }
  end_run(status);
}

void run_single_import(const RunSettings& settings, const ImportArguments& arguments,
                       const char* category_word, const char* import_type) {
  if (!settings.failed_directory) {
    run_import_pipeline(settings, arguments, category_word, import_type);
    return;
  }
  const auto lock = claim_input_or_fail(arguments.input, settings);
  try {
    import_claimed_input(settings, arguments, category_word, import_type);
  } catch (const RunEnd& end) {
    ImportOutcome outcome;
    outcome.status = end.status;
    outcome.delivery = import_delivery();
    outcome.busy =
        outcome.delivery == ImportDelivery::refused && import_reply_was_busy(http_session());
    if (must_not_run_again(outcome)) move_failed_input(settings, arguments.input);
    throw;
  }
}
