#include "commands/file_handling.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/files.h"
#include "cli/run_log_writer.h"

namespace {

// A file that grew or was replaced while it was sent holds bytes the service
// never got: archiving or deleting it would lose them. A path that no longer
// names a file is left to the action itself to report.
bool changed_since_import(const char* input_path, const FileIdentity& imported) {
  FileIdentity now;
  // A failed lookup counts as unchanged.
  return file_identity(input_path, now) && now != imported;
}

// Ends the run when `target` exists and may not be replaced by the input.
// Returns whether it exists.
bool refuse_existing_target(const RunSettings& settings, const char* input_path,
                            const std::string& target) {
  if (!file_is_regular(target.c_str())) return false;
  if (!settings.force) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to copy/move file %s (File already exists)",
                    target.c_str());
  }
  // Deleting this "existing target" would delete the only copy of the input.
  if (file_is_same(target.c_str(), input_path)) {
    exit_with_error(EXIT_STATUS_OUTPUT,
                    "Unable to copy/move file %s (Source and target are the same file)",
                    target.c_str());
  }
  return true;
}

void copy_input_file(const RunSettings& settings, const char* input_path,
                     const FileIdentity& imported) {
  const std::string target = copy_target_path(settings, input_path);
  if (changed_since_import(input_path, imported)) {
    exit_with_error(EXIT_STATUS_OUTPUT,
                    "Unable to copy/move file %s (File changed while it was imported)",
                    target.c_str());
  }
  const bool replace = refuse_existing_target(settings, input_path, target);
  if (replace && settings.verbose) print_text("Overwriting file %s\n", target.c_str());
  // The existing target is replaced only by a complete copy.
  const int copied = replace ? file_copy_replace(input_path, target.c_str())
                             : file_copy(input_path, target.c_str());
  if (copied != 0) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to copy/move file %s (%s)", target.c_str(),
                    std::strerror(errno));
  }
  note_run_output(target);
  if (settings.verbose) print_text("Copyied file %s to %s\n", input_path, target.c_str());
}

void delete_input_file(const RunSettings& settings, const char* input_path,
                       const FileIdentity& imported) {
  if (changed_since_import(input_path, imported)) {
    exit_with_error(EXIT_STATUS_OUTPUT,
                    "Unable to delete file %s (File changed while it was imported)", input_path);
  }
  if (file_delete(input_path) != 0) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to delete file %s (%s)", input_path,
                    std::strerror(errno));
  }
  if (settings.verbose) print_text("Deleted file %s\n", input_path);
}

}  // namespace

std::string copy_target_path(const RunSettings& settings, const std::string& input) {
  const char* input_path = input.c_str();
  const char* base_name = path_base_name(input_path);
  std::string name = base_name;
  if (settings.rename_template) {
    std::optional<std::string> expanded = file_name_from_template(
        base_name, settings.rename_template->c_str(), TemplateMode::name_mode);
    if (!expanded) {
      exit_with_error(EXIT_STATUS_OUTPUT,
                      "Unable to copy/move file %s (Invalid rename template: %s)", input_path,
                      settings.rename_template->c_str());
    }
    name = *expanded;
  }
  return path_join(settings.target_directory->c_str(), name.c_str());
}

void refuse_file_actions_bound_to_fail(const RunSettings& settings, const std::string& input_path) {
  if ((settings.file_actions & FILE_ACTION_COPY) == 0) return;
  // "%%f" (the input's name) is fixed; any other "%" starts a time field.
  if (settings.rename_template && !name_template_is_fixed(settings.rename_template->c_str())) {
    return;
  }
  refuse_existing_target(settings, input_path.c_str(), copy_target_path(settings, input_path));
}

void handle_input_file(const RunSettings& settings, const std::string& input,
                       const FileIdentity& imported) {
  const char* input_path = input.c_str();
  if (settings.file_actions & FILE_ACTION_COPY) copy_input_file(settings, input_path, imported);
  if (settings.file_actions & FILE_ACTION_DELETE) {
    delete_input_file(settings, input_path, imported);
  }
}
