#include "cli/run_log_writer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_interrupt.h"
#include "base/platform_process.h"
#include "base/secret_mask.h"
#include "cli/parser.h"
#include "service/http_session.h"
#include "service/import_reply.h"

namespace {

bool is_import(const CommandSpec* command) {
  return command != nullptr && std::strncmp(command->name, "import:", 7) == 0;
}

bool is_export(const CommandSpec* command) {
  return command != nullptr && std::strcmp(command->name, "export") == 0;
}

// The file the run really wrote, when it names one other than its arguments.
std::string noted_output;

// A run that imports several files writes a line for each of them, counted
// from the file's start, and none at its end.
bool lines_per_input = false;
std::time_t line_started_at = 0;
std::chrono::steady_clock::time_point line_started;
TransferTotals totals_before_line;

int64_t milliseconds_since_start() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               line_started)
      .count();
}

// `input_line`: the file of a line per input; nullptr for the run's own line.
RunLogRecord record_for(const RunSettings& settings, const CommandSpec* command,
                        const ImportArguments* input_line, int status, std::string_view error) {
  const SecretMasker masker = run_secret_masker(settings);
  RunLogRecord record;
  record.command = command != nullptr ? command->name : "";
  // Paths, type names and templates are the operator's to find again; only a
  // URL field and the error text carry secrets the run was given.
  if (is_import(command)) {
    const ImportArguments arguments = input_line ? *input_line : import_arguments(settings);
    record.type = masker.plain_field(arguments.type);
    record.input = masker.plain_field(arguments.input);
  } else if (is_export(command)) {
    const ExportArguments arguments = export_arguments(settings);
    record.input = masker.url_field(arguments.url);
    record.output = masker.plain_field(arguments.output);
  }
  record.status = status;
  record.error = masker.message(error);
  return record;
}

RunLogRecord record_of_run(const RunSettings& settings, const ImportArguments* input_line,
                           int status, std::string_view error) {
  RunLogRecord record = record_for(settings, selected_command(), input_line, status, error);
  if (!noted_output.empty()) record.output = run_secret_masker(settings).plain_field(noted_output);
  record.time = iso8601_local_time(line_started_at);
  record.pid = platform::process_id();
  if (is_import(selected_command())) record.delivery = import_delivery_word(import_delivery());
  record.bytes_read = transfer_totals().received - totals_before_line.received;
  record.bytes_sent = transfer_totals().sent - totals_before_line.sent;
  record.duration_ms = milliseconds_since_start();
  return record;
}

void append_line(const RunSettings& settings, const ImportArguments* input_line, int status,
                 std::string_view first_line);

// A run that a signal ends gets its line from the signal handler, which may
// not allocate: the line waits in pieces, and the handler fills in only the
// duration and the delivery.
struct InterruptedRunLine {
  std::string log_path;
  std::string head;                // up to "duration_ms="
  std::vector<std::string> tails;  // per signal: from "\tstatus=" up to "delivery="
  std::vector<char> scratch;
  bool is_import = false;
  volatile std::sig_atomic_t ready = 0;
};
InterruptedRunLine interrupted_line;

struct Interrupt {
  int signal;
  const char* name;
};
constexpr Interrupt INTERRUPTS[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
#if defined(SIGHUP)
    {SIGHUP, "SIGHUP"},
#endif
};

// Async-signal-safe: copies and one append.
void append_interrupted_run(int signal) {
  InterruptedRunLine& line = interrupted_line;
  if (!line.ready) return;
  line.ready = 0;
  size_t tail = 0;
  while (tail < std::size(INTERRUPTS) && INTERRUPTS[tail].signal != signal) ++tail;
  if (tail == std::size(INTERRUPTS)) return;
  char digits[24];
  size_t digit_count = 0;
  for (int64_t ms = milliseconds_since_start(); digit_count == 0 || ms > 0; ms /= 10) {
    digits[digit_count++] = static_cast<char>('0' + ms % 10);
  }
  const char* delivery = line.is_import ? import_delivery_word(import_delivery()) : "-";
  size_t used = 0;
  const auto put = [&scratch = line.scratch, &used](const char* bytes, size_t size) {
    if (used + size > scratch.size()) return;
    std::memcpy(scratch.data() + used, bytes, size);
    used += size;
  };
  put(line.head.data(), line.head.size());
  while (digit_count > 0) put(&digits[--digit_count], 1);
  put(line.tails[tail].data(), line.tails[tail].size());
  put(delivery, std::strlen(delivery));
  put("\n", 1);
  append_run_log_line(line.log_path.c_str(), std::string_view(line.scratch.data(), used));
}

// The pieces of the line of a run that `signal` ends.
void prepare_interrupted_line(const RunSettings& settings, const ImportArguments* input_line) {
  InterruptedRunLine prepared;
  prepared.log_path = *settings.log_file;
  prepared.is_import = is_import(selected_command());
  size_t longest = 0;
  for (const Interrupt& interrupt : INTERRUPTS) {
    RunLogRecord record = record_of_run(settings, input_line, 128 + interrupt.signal,
                                        std::string("Interrupted by ") + interrupt.name);
    record.duration_ms = 0;
    const std::string line = run_log_line(record);
    const size_t duration = line.find("\tduration_ms=0\t") + std::strlen("\tduration_ms=");
    const size_t delivery = line.rfind("\tdelivery=") + std::strlen("\tdelivery=");
    prepared.head = line.substr(0, duration);
    prepared.tails.push_back(line.substr(duration + 1, delivery - duration - 1));
    longest = std::max(longest, line.size());
  }
  prepared.scratch.resize(longest + 64);
  const platform::InterruptHold hold;
  interrupted_line.ready = 0;
  interrupted_line.log_path = std::move(prepared.log_path);
  interrupted_line.head = std::move(prepared.head);
  interrupted_line.tails = std::move(prepared.tails);
  interrupted_line.scratch = std::move(prepared.scratch);
  interrupted_line.is_import = prepared.is_import;
  interrupted_line.ready = 1;
}

// Once its line is written, a signal must not write it again.
void drop_interrupted_line() {
  const platform::InterruptHold hold;
  interrupted_line.ready = 0;
}

void prepare_line_for_interrupts(const RunSettings& settings, const ImportArguments* file) {
  if (!settings.log_file) return;
  try {
    prepare_interrupted_line(settings, file);
  } catch (const std::exception&) {
    // Without it a signal leaves no line, as it would without a log.
  }
}

// A log that cannot be written must not turn the run into a failure: the
// job's own result is what its exit status reports.
void append_run_end(int status, std::string_view first_line) {
  const RunSettings& settings = run_settings();
  if (!settings.log_file) return;
  drop_interrupted_line();
  if (!lines_per_input) append_line(settings, nullptr, status, first_line);
}

void append_line(const RunSettings& settings, const ImportArguments* input_line, int status,
                 std::string_view first_line) {
  try {
    const int error =
        append_run_log_line(settings.log_file->c_str(),
                            run_log_line(record_of_run(settings, input_line, status, first_line)));
    if (error == RUN_LOG_NOT_A_FILE) {
      print_warning("Unable to write log file: %s (Not a regular file)",
                    settings.log_file->c_str());
    } else if (error != 0) {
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
  line_started_at = std::time(nullptr);
  line_started = std::chrono::steady_clock::now();
  set_run_end_observer(append_run_end);
  set_error_text_filter(without_run_secrets);
  file_on_interrupt_also(append_interrupted_run);
}

void prepare_run_log_for_interrupts() { prepare_line_for_interrupts(run_settings(), nullptr); }

void begin_input_run_line(const RunSettings& settings, const ImportArguments& file) {
  lines_per_input = true;
  line_started_at = std::time(nullptr);
  line_started = std::chrono::steady_clock::now();
  totals_before_line = transfer_totals();
  noted_output.clear();
  prepare_line_for_interrupts(settings, &file);
}

void append_input_run_line(const RunSettings& settings, const ImportArguments& file, int status,
                           std::string_view error) {
  if (!settings.log_file) return;
  drop_interrupted_line();
  append_line(settings, &file, status, error.substr(0, error.find('\n')));
}

void note_run_output(const std::string& path) {
  noted_output = path;
  if (!lines_per_input) prepare_run_log_for_interrupts();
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
  return record_for(settings, command, nullptr, status, error);
}
