#include "cli/run_log_writer.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "base/diagnostics.h"
#include "base/platform_process.h"
#include "cli/parser.h"
#include "service/http_session.h"
#include "service/import_reply.h"
#include "service/transfer_trace.h"

namespace {

constexpr const char* SECRET_MASK = "********";

std::time_t run_started_at = 0;
std::chrono::steady_clock::time_point run_started;

void mask_all(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + std::strlen(SECRET_MASK))) {
    text.replace(at, secret.size(), SECRET_MASK);
  }
}

bool is_import(const CommandSpec* command) {
  return command != nullptr && std::strncmp(command->name, "import:", 7) == 0;
}

bool is_export(const CommandSpec* command) {
  return command != nullptr && std::strcmp(command->name, "export") == 0;
}

std::string arg_or_none(const RunSettings& settings, size_t index) {
  return index < settings.args.size() ? settings.args[index] : std::string();
}

// A log that cannot be written must not turn the run into a failure: the
// job's own result is what its exit status reports.
void append_run_end(int status, std::string_view first_line) {
  const RunSettings& settings = run_settings();
  if (!settings.log_file) return;
  try {
    RunLogRecord record = run_log_record(settings, selected_command(), status, first_line);
    record.time = iso8601_local_time(run_started_at);
    record.pid = platform::process_id();
    if (is_import(selected_command())) record.delivery = import_delivery_word(import_delivery());
    record.bytes_read = transfer_totals().received;
    record.bytes_sent = transfer_totals().sent;
    record.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - run_started)
                             .count();
    const int error = append_run_log_line(settings.log_file->c_str(), run_log_line(record));
    if (error != 0) {
      print_warning("Unable to write log file: %s (%s)", settings.log_file->c_str(),
                    std::strerror(error));
    }
  } catch (const std::exception&) {
    print_warning("Unable to write log file: %s", settings.log_file->c_str());
  }
}

}  // namespace

void start_run_log() {
  run_started_at = std::time(nullptr);
  run_started = std::chrono::steady_clock::now();
  set_run_end_observer(append_run_end);
}

std::string without_secrets(std::string text, const RunSettings& settings) {
  mask_url_credentials(text);
  // The whole proxy credentials first, so that none of it remains when only
  // their password part is masked.
  if (settings.proxy_auth) {
    mask_all(text, *settings.proxy_auth);
    const size_t colon = settings.proxy_auth->find(':');
    if (colon != std::string::npos) mask_all(text, settings.proxy_auth->substr(colon + 1));
  }
  if (settings.password) mask_all(text, *settings.password);
  return text;
}

RunLogRecord run_log_record(const RunSettings& settings, const CommandSpec* command, int status,
                            std::string_view error) {
  RunLogRecord record;
  record.command = command != nullptr ? command->name : "";
  if (is_import(command)) {
    record.type = without_secrets(arg_or_none(settings, 0), settings);
    record.input = without_secrets(arg_or_none(settings, 1), settings);
  } else if (is_export(command)) {
    record.input = without_secrets(arg_or_none(settings, 0), settings);
    record.output = without_secrets(arg_or_none(settings, 1), settings);
  }
  record.status = status;
  record.error = without_secrets(std::string(error), settings);
  return record;
}
