#include "cli/run_log_writer.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "base/diagnostics.h"
#include "base/platform_process.h"
#include "base/secret_mask.h"
#include "cli/parser.h"
#include "service/http_session.h"

namespace {

std::time_t run_started_at = 0;
std::chrono::steady_clock::time_point run_started;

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

// Secrets typed where something else belongs ("-p pw" as the type too) come
// back in the messages that show the words as typed.
std::string without_run_secrets(const std::string& text) {
  try {
    return run_secret_masker(run_settings()).message_words(text);
  } catch (const std::exception&) {
    return "(message not shown)";
  }
}

}  // namespace

void start_run_log() {
  run_started_at = std::time(nullptr);
  run_started = std::chrono::steady_clock::now();
  set_run_end_observer(append_run_end);
  set_error_text_filter(without_run_secrets);
}

SecretMasker run_secret_masker(const RunSettings& settings) {
  std::vector<std::string> secrets;
  if (settings.password) secrets.push_back(*settings.password);
  if (settings.proxy_auth) {
    secrets.push_back(*settings.proxy_auth);
    const size_t colon = settings.proxy_auth->find(':');
    if (colon != std::string::npos) secrets.push_back(settings.proxy_auth->substr(colon + 1));
  }
  return SecretMasker(std::move(secrets));
}

RunLogRecord run_log_record(const RunSettings& settings, const CommandSpec* command, int status,
                            std::string_view error) {
  const SecretMasker masker = run_secret_masker(settings);
  RunLogRecord record;
  record.command = command != nullptr ? command->name : "";
  // Paths, type names and templates are the operator's to find again; only a
  // URL field and the error text carry secrets the run was given.
  if (is_import(command)) {
    record.type = masker.plain_field(arg_or_none(settings, 0));
    record.input = masker.plain_field(arg_or_none(settings, 1));
  } else if (is_export(command)) {
    record.input = masker.url_field(arg_or_none(settings, 0));
    record.output = masker.plain_field(arg_or_none(settings, 1));
  }
  record.status = status;
  record.error = masker.message(error);
  return record;
}
