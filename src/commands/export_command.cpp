// The export command: one download, the optional conversions, one output file.
#include <cstdio>

#include "base/diagnostics.h"
#include "base/files.h"
#include "cli/help.h"
#include "commands/commands.h"
#include "commands/conversion_stages.h"
#include "service/export.h"
#include "service/http_session.h"

namespace {

const char* text_or_null(const OptionalText& text) { return text ? text->c_str() : nullptr; }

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

int command_export(RunSettings& settings) {
  if (settings.arg_count() != 2) {
    print_command_help("export");
    return 0;
  }
  const char* url = settings.args[0].c_str();
  ByteBufferPtr data = export_download(http_session(), url, text_or_null(settings.username),
                                       text_or_null(settings.password));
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
