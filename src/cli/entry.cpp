#include "cli/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diagnostics.h"
#include "base/platform_environment.h"
#include "base/platform_terminal.h"
#include "cli/parser.h"
#include "cli/run_log_writer.h"
#include "convert/payload_cipher.h"
#include "service/http_session.h"

namespace {

// QDM_NO_PROGRESS=1 turns the meter off for every run of a job, without
// touching each command line in it.
bool progress_turned_off_by_environment() {
  return platform::environment_value("QDM_NO_PROGRESS") == "1";
}

SessionOptions session_options(const RunSettings& settings) {
  SessionOptions options;
  options.proxy = settings.proxy;
  options.proxy_auth = settings.proxy_auth;
  options.connect_timeout_ms = settings.connect_timeout_ms;
  options.max_time_ms = settings.max_time_ms;
  options.retry.retries = settings.retries;
  options.retry.delay_seconds = settings.retry_delay_seconds.value_or(DEFAULT_RETRY_DELAY_SECONDS);
  options.trace = settings.dump_mode();
  // The meter is for a person watching: scripts and pipes never see it, and
  // it would break up the trace.
  options.progress = !settings.dump_mode() && settings.no_progress == 0 &&
                     !progress_turned_off_by_environment() && platform::is_terminal(stderr);
  return options;
}

}  // namespace

int run_process(int argc, char** argv) {
  // Before the parse: a command line that fails still gets its line once the
  // log file has been read from it.
  start_run_log();
  parse_command_line(argc, argv);
  prepare_run_log_for_interrupts();
  const CommandSpec* command = selected_command();
  if (command == nullptr) exit_with_error(EXIT_STATUS_USAGE, "Internal error");
  const CurlGlobalGuard curl_global;
  http_session_open(session_options(run_settings()));
  RunSettings copy = run_settings();
  command->handler(copy);
  payload_cipher_instance().reset();
  http_session_close();
  return EXIT_STATUS_OK;
}
