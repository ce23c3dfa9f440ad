#include "commands/import_pipeline.h"

#include <cstdio>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/conversion_stages.h"
#include "commands/file_handling.h"
#include "convert/charset.h"
#include "service/http_session.h"
#include "service/import_reply.h"
#include "service/import_request.h"

std::string send_name_after_csv_conversion(const char* input_path) {
  return text_replace_all_nocase(input_path, ".csv", ".xml").value_or(input_path);
}

namespace {

ImportOptions import_options(const RunSettings& settings) {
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
  options.input_path = settings.args[1];
  if (settings.arg_count() > 2) options.zip_path = settings.args[2];
  options.dump = settings.dump_mode();
  options.dump_exit = (settings.dump_flags & DUMP_EXIT) != 0;
  return options;
}

}  // namespace

void run_import_pipeline(const RunSettings& settings, const char* category_word,
                         const char* import_type) {
  const char* input_path = settings.args[1].c_str();
  const char* type_name = settings.args[0].c_str();
  ByteBufferPtr file_data = file_read(input_path);
  ByteBufferPtr zip_data;
  if (settings.arg_count() > 2) zip_data = file_read(settings.args[2].c_str());
  if (settings.dump_mode()) {
    dump_info("Read file %s\n", input_path);
    dump_data("Data", *file_data);
  }
  const ByteOrder marked_order = strip_bom(*file_data);
  if (settings.charset_from) stage_convert_charset(*file_data, settings, marked_order);

  std::string send_name_path = input_path;
  if (text_find(type_name, "-csv") != nullptr || settings.csv_conv) {
    stage_convert_csv(*file_data, settings, category_word, type_name);
    send_name_path = send_name_after_csv_conversion(input_path);
  }
  if (settings.xml_conv) stage_apply_stylesheet(*file_data, settings);
  if (settings.charset_fix) stage_fix_charset(*file_data, settings);

  HttpSession& session = http_session();
  PreparedImport prepared =
      prepare_import_request(session,
                             ImportInput{category_word, import_type, std::move(file_data),
                                         std::move(zip_data), send_name_path},
                             import_options(settings));
  if (!(settings.test_mode & TEST_MODE)) send_import_request(session, prepared);
  if (settings.verbose) std::printf("File imported.\n");
  handle_input_file(settings);
}
