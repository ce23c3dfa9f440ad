#include "commands/import_pipeline.h"

#include <algorithm>
#include <cstdio>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/conversion_stages.h"
#include "commands/file_handling.h"
#include "commands/input_claim.h"
#include "convert/charset.h"
#include "convert/csv_to_xml.h"
#include "service/http_session.h"
#include "service/import_reply.h"
#include "service/import_request.h"

std::string send_name_after_csv_conversion(const char* input_path) {
  return text_replace_all_nocase(input_path, ".csv", ".xml").value_or(input_path);
}

namespace {

ImportOptions import_options(const RunSettings& settings, const ImportArguments& arguments) {
  ImportOptions options;
  options.username = settings.username;
  options.password = settings.password;
  options.server = settings.server;
  options.stage = settings.stage;
  options.service_url = settings.service_url;
  options.application_url = settings.application_url;
  options.title = settings.title;
  options.comment = settings.comment;
  options.status_mail = settings.status_mail != 0;
  options.input_path = arguments.input;
  options.zip_path = arguments.zip;
  options.dump = settings.dump_mode();
  options.dump_exit = (settings.dump_flags & DUMP_EXIT) != 0;
  return options;
}

}  // namespace

namespace {

// Runs the conversions in their fixed order on data.bytes; returns the path
// whose base name is sent.
std::string convert_file_data(ImportData& data, const RunSettings& settings,
                              const ImportArguments& arguments, const char* category_word) {
  ByteBuffer& file_data = *data.bytes;
  const char* input_path = arguments.input.c_str();
  if (settings.dump_mode()) {
    dump_info("Read file %s\n", input_path);
    dump_data("Data", file_data);
  }
  StageInput input{settings, category_word, arguments.type.c_str()};
  input.marked_order = strip_bom(file_data);
  // The XML may stay in two pieces when nothing reads it before it is sent.
  run_stages(IMPORT_STAGES, file_data, input, settings.dump_mode() ? nullptr : &data.more_bytes);
  return converts_csv(input) ? send_name_after_csv_conversion(input_path) : input_path;
}

// The longest run of byte order marks strip_bom takes off: UTF-8, then both
// UTF-16 ones.
constexpr int64_t MARKS_PREFIX = 7;

// The first bytes of the file, where strip_bom looks for byte order marks.
ByteBufferPtr read_marks_prefix(FileReader& file) {
  const int64_t length = std::min(file.size(), MARKS_PREFIX);
  ByteBufferPtr prefix = buffer_create(length);
  file.read_exactly(buffer_append_space(*prefix, length), length);
  buffer_finish_text(*prefix);
  return prefix;
}

// Without conversions the file is read while the request goes out, after the
// byte order marks strip_bom takes off.
void skip_marks(ImportData& data, ByteBuffer& prefix) {
  const int64_t length = prefix.text_length();
  strip_bom(prefix);
  data.start = length - prefix.text_length();
}

// The whole input file, and the file as it was read.
ByteBufferPtr read_input(const char* path, FileIdentity& identity) {
  FileReader file(path);
  identity = file.identity();
  return file_read_all(file);
}

// A CSV file without other conversions goes to the service as the XML of its
// rows, converted once to learn the XML's length and again while it is sent:
// the request's length is known before it starts, and memory stays flat
// whatever the size of the file.
bool converts_csv_alone(const StageInput& input) {
  return converts_csv(input) &&
         std::count_if(IMPORT_STAGES.begin(), IMPORT_STAGES.end(),
                       [&](const ConversionStage& stage) { return stage.applies(input); }) == 1;
}

// The file's XML from `start`, after the byte order marks.
ImportData streamed_csv(std::unique_ptr<FileReader> file, int64_t start,
                        const RunSettings& settings, const char* category_word,
                        const char* type_name) {
  ImportData data;
  data.csv = std::make_unique<CsvXmlStream>(std::move(file), start, category_word, type_name,
                                            settings.csv_delimiter);
  return data;
}

ImportData streamed_zip(const char* path) {
  ImportData data;
  data.file = std::make_unique<FileReader>(path);
  return data;
}

// The request holds the input and ZIP files open until it goes away, and
// Windows refuses to delete or replace a file that is open, so it must be
// gone before the file actions run.
void send_import(const RunSettings& settings, const ImportArguments& arguments, ImportInput input) {
  HttpSession& session = http_session();
  PreparedImport prepared =
      prepare_import_request(session, std::move(input), import_options(settings, arguments));
  if (settings.test_mode & TEST_MODE) {
    read_import_request_through(prepared);
  } else {
    send_import_request(session, prepared);
  }
}

}  // namespace

void run_import_pipeline(const RunSettings& settings, const ImportArguments& arguments,
                         const char* category_word, const char* import_type) {
  const auto input_lock = claim_input_or_fail(arguments.input, settings);
  import_claimed_input(settings, arguments, category_word, import_type);
}

void import_claimed_input(const RunSettings& settings, const ImportArguments& arguments,
                          const char* category_word, const char* import_type) {
  refuse_file_actions_bound_to_fail(settings, arguments.input);
  const char* input_path = arguments.input.c_str();
  const char* type_name = arguments.type.c_str();
  const bool has_zip = arguments.zip.has_value();
  const StageInput stages{settings, category_word, type_name};
  const bool streamed = !settings.dump_mode() && !any_stage_applies(IMPORT_STAGES, stages);
  const bool csv_streamed = !settings.dump_mode() && converts_csv_alone(stages);
  ImportData file_data;
  ImportData zip_data;
  std::string send_name_path = input_path;
  FileIdentity imported;
  if (streamed) {
    file_data.file = std::make_unique<FileReader>(input_path);
    imported = file_data.file->identity();
    const ByteBufferPtr prefix = read_marks_prefix(*file_data.file);
    if (has_zip) zip_data = streamed_zip(arguments.zip->c_str());
    skip_marks(file_data, *prefix);
  } else if (csv_streamed) {
    auto file = std::make_unique<FileReader>(input_path);
    imported = file->identity();
    const ByteBufferPtr prefix = read_marks_prefix(*file);
    if (has_zip) zip_data = streamed_zip(arguments.zip->c_str());
    skip_marks(file_data, *prefix);
    file_data = streamed_csv(std::move(file), file_data.start, settings, category_word, type_name);
    send_name_path = send_name_after_csv_conversion(input_path);
  } else {
    file_data.bytes = read_input(input_path, imported);
    if (has_zip && settings.dump_mode()) zip_data.bytes = file_read(arguments.zip->c_str());
    if (has_zip && !settings.dump_mode()) zip_data = streamed_zip(arguments.zip->c_str());
    send_name_path = convert_file_data(file_data, settings, arguments, category_word);
  }

  send_import(settings, arguments,
              ImportInput{category_word, import_type, std::move(file_data), std::move(zip_data),
                          send_name_path});
  if (settings.verbose) std::printf("File imported.\n");
  handle_input_file(settings, arguments.input, imported);
}
