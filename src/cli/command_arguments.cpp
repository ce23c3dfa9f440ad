/*
 * Maps the words in the settings' `args` to named fields by index.
 */
#include "cli/command_arguments.h"

namespace {

std::string word_or_empty(const RunSettings& settings, size_t index) {
  return index < settings.args.size() ? settings.args[index] : std::string();
}

}  // namespace

ImportArguments import_arguments(const RunSettings& settings) {
  ImportArguments arguments;
  arguments.type = word_or_empty(settings, 0);
  arguments.input = word_or_empty(settings, 1);
  // Stays unset without a third word, which keeps a missing ZIP file distinct from an empty word.
  if (settings.args.size() > 2) arguments.zip = settings.args[2];
  return arguments;
}

ExportArguments export_arguments(const RunSettings& settings) {
  return ExportArguments{word_or_empty(settings, 0), word_or_empty(settings, 1)};
}

OptionalText help_topic(const RunSettings& settings) {
  // Only the first word counts; later ones are ignored here.
  if (settings.args.empty()) return std::nullopt;
  return settings.args[0];
}
