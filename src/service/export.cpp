// The export command: one download, the optional conversions, one output file.
#include "service/export.h"

#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "cli/commands.h"
#include "base/diagnostics.h"
#include "cli/help.h"
#include "convert/conversion_stages.h"
#include "service/http_session.h"

namespace {

ByteBufferPtr download(HttpSession& session, const RunSettings& settings, const char* url) {
  CURL* handle = session.handle.get();
  // libcurl sends the credentials to the URL's host only, not to other hosts.
  http_session_set_target(session, url, RedirectScope::any_host);
  if (settings.username) curl_easy_setopt(handle, CURLOPT_USERNAME, settings.username->c_str());
  if (settings.password) curl_easy_setopt(handle, CURLOPT_PASSWORD, settings.password->c_str());
  ByteBufferPtr data = buffer_create(RESPONSE_BUFFER_CAPACITY);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, data.get());
  const CURLcode result = http_session_perform(session);
  if (result != CURLE_OK) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export data: %s",
                    http_session_error_text(session, result));
  }
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (!export_code_is_accepted(url, code)) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export (%d)", static_cast<int>(code));
  }
  buffer_finish_text(*data);
  return data;
}

// Unlike the import, the fix comes before the stylesheet here.
void apply_conversions(ByteBuffer& data, const RunSettings& settings) {
  if (settings.charset_from) stage_convert_charset(data, settings);
  if (settings.charset_fix) stage_fix_charset(data, settings);
  if (settings.xml_conv) stage_apply_stylesheet(data, settings);
}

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

bool export_url_is_http(const char* url) {
  return std::strncmp(url, "http://", 6) == 0 || std::strncmp(url, "https://", 7) == 0;
}

bool export_code_is_accepted(const char* url, long code) {
  return export_url_is_http(url) ? code == 200 : code == 0;
}

int command_export(RunSettings& settings) {
  if (settings.arg_count() != 2) {
    print_command_help("export");
    return 0;
  }
  const char* url = settings.args[0].c_str();
  ByteBufferPtr data = download(http_session(), settings, url);
  if (settings.verbose) std::printf("Data exported from %s\n", url);
  apply_conversions(*data, settings);
  const std::string output_path = output_path_for(settings.args[1].c_str());
  if (file_is_regular(output_path.c_str()) && !settings.force) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write file: %s (File already exists)",
                    output_path.c_str());
  }
  file_write_replace(*data, output_path.c_str());
  if (settings.verbose) std::printf("Data written to %s\n", output_path.c_str());
  return 0;
}
