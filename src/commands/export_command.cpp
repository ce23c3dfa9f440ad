// The export command: one download, the optional conversions, one output file.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "base/files.h"
#include "cli/command_arguments.h"
#include "cli/help.h"
#include "cli/run_log_writer.h"
#include "commands/commands.h"
#include "commands/conversion_stages.h"
#include "convert/charset.h"
#include "service/export.h"
#include "service/http_session.h"

namespace {

const char* text_or_null(const OptionalText& text) { return text ? text->c_str() : nullptr; }

std::string output_path_for(const char* output_template) {
  std::optional<std::string> path =
      file_name_from_template(nullptr, output_template, TemplateMode::path_mode);
  if (!path) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write file: %s (Invalid file name template)",
                    output_template);
  }
  return *path;
}

}  // namespace

namespace {

// Standard output ends up in logs: the URL's password, and the run's own
// secrets in it (a token in the query), stay out of it.
void report_exported(const char* url, const RunSettings& settings) {
  if (!settings.verbose) return;
  print_text("Data exported from %s\n", run_secret_masker(settings).url_field(url).c_str());
}

bool refuses_existing(const std::string& path, const RunSettings& settings) {
  return file_is_regular(path.c_str()) && !settings.force;
}

void fail_existing(const std::string& path) {
  exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write file: %s (File already exists)",
                  path.c_str());
}

// The conversions need the whole download; their result is written at once.
void export_converted(const ExportArguments& arguments, const RunSettings& settings) {
  const char* url = arguments.url.c_str();
  ByteBufferPtr data = export_download(http_session(), url, text_or_null(settings.username),
                                       text_or_null(settings.password));
  report_exported(url, settings);
  run_stages(EXPORT_STAGES, *data, StageInput{settings});
  const std::string output_path = output_path_for(arguments.output.c_str());
  if (refuses_existing(output_path, settings)) fail_existing(output_path);
  file_write_replace(*data, output_path.c_str());
  note_run_output(output_path);
  if (settings.verbose) print_text("Data written to %s\n", output_path.c_str());
}

// Stages that convert piece by piece need no whole download. The dump shows
// the data before and after, so it needs the whole.
bool converts_while_downloading(const RunSettings& settings) {
  return !settings.dump_mode() && only_piecewise_stages_apply(EXPORT_STAGES, StageInput{settings});
}

// Where the downloaded bytes go: into the output file, through the character
// set conversion when there is one. Failures are held until the transfer has
// ended, so that they are reported in the order of a download held in memory.
class StreamedOutput {
 public:
  StreamedOutput(const std::optional<std::string>& path, const RunSettings& settings)
      : path_(path), settings_(settings) {
    start();
  }

  // A retried download starts from its first byte: whatever the file and the
  // conversion took of the broken one goes, the temporary file with it.
  void restart() {
    charset_.reset();
    file_.reset();
    conversion_failure_ = nullptr;
    file_failure_ = nullptr;
    start();
  }

  void take(const char* bytes, size_t size) {
    if (!charset_) return write(bytes, size);
    if (conversion_failure_) return;
    try {
      charset_->feed(bytes, size);
    } catch (const RunEnd&) {
      conversion_failure_ = std::current_exception();
    }
  }

  // The conversion's end and its failures, after the transfer's.
  void finish_conversion() {
    if (conversion_failure_) std::rethrow_exception(conversion_failure_);
    if (charset_) charset_->finish();
  }

  void commit() {
    if (file_failure_) std::rethrow_exception(file_failure_);
    file_->commit();
  }

 private:
  void start() {
    if (path_) file_.emplace(*path_);
    if (settings_.charset_from) {
      converter_ = open_charset_conversion(settings_);
      charset_.emplace(converter_, [this](const char* bytes, size_t size) { write(bytes, size); });
    }
  }

  void write(const char* bytes, size_t size) {
    if (!file_) return;
    try {
      file_->write(bytes, size);
    } catch (const RunEnd&) {
      file_failure_ = std::current_exception();
      file_.reset();
    }
  }

  const std::optional<std::string> path_;
  const RunSettings& settings_;
  std::optional<OutputFile> file_;
  IconvHandle converter_;
  std::optional<CharsetStream> charset_;
  std::exception_ptr conversion_failure_;
  std::exception_ptr file_failure_;
};

// The download goes straight into the output as it arrives. The failures keep
// the order of a download held in memory: the transfer's first, then the
// conversion's, then the output path's, then what went wrong writing the file.
void export_streamed(const ExportArguments& arguments, const RunSettings& settings) {
  const char* url = arguments.url.c_str();
  const char* output_template = arguments.output.c_str();
  const std::optional<std::string> planned_path =
      file_name_from_template(nullptr, output_template, TemplateMode::path_mode);
  const bool writable = planned_path && !refuses_existing(*planned_path, settings);
  StreamedOutput output(writable ? planned_path : std::nullopt, settings);
  const DownloadSink sink = [&output](const char* bytes, size_t size) { output.take(bytes, size); };
  export_download_into(http_session(), url, text_or_null(settings.username),
                       text_or_null(settings.password), sink, [&output] { output.restart(); });
  report_exported(url, settings);
  output.finish_conversion();
  const std::string output_path = planned_path ? *planned_path : output_path_for(output_template);
  // The file may also have appeared while the data arrived.
  if (!writable || refuses_existing(output_path, settings)) fail_existing(output_path);
  output.commit();
  note_run_output(output_path);
  if (settings.verbose) print_text("Data written to %s\n", output_path.c_str());
}

// An existing output whose name cannot change during the download is
// refused before anything is fetched; the check after the download stays for
// names with time fields and for a file that appears meanwhile.
void refuse_existing_fixed_output(const ExportArguments& arguments, const RunSettings& settings) {
  const char* output_template = arguments.output.c_str();
  if (!name_template_is_fixed(output_template)) return;
  const std::optional<std::string> path =
      file_name_from_template(nullptr, output_template, TemplateMode::path_mode);
  if (path && refuses_existing(*path, settings)) fail_existing(*path);
}

}  // namespace

int command_export(RunSettings& settings) {
  if (settings.asks_for_command_page()) {
    print_command_help("export");
    return 0;
  }
  if (settings.arg_count() != 2) fail_with_command_help("export", settings);
  const ExportArguments arguments = export_arguments(settings);
  refuse_existing_fixed_output(arguments, settings);
  if (any_stage_applies(EXPORT_STAGES, StageInput{settings}) &&
      !converts_while_downloading(settings)) {
    export_converted(arguments, settings);
  } else {
    export_streamed(arguments, settings);
  }
  return 0;
}
