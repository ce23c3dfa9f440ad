// Time-stamped name templates in both modes: first line the source name, the
// rest the template.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const size_t line_end = input.find('\n');
  // Both are C strings to the product: whatever follows a 0 byte is not seen.
  const std::string source(input.substr(0, line_end));
  const std::string name_template(line_end == std::string_view::npos ? std::string_view()
                                                                     : input.substr(line_end + 1));
  for (TemplateMode mode : {TemplateMode::path_mode, TemplateMode::name_mode}) {
    const std::optional<std::string> name =
        file_name_from_template(source.c_str(), name_template.c_str(), mode);
    if (name && mode == TemplateMode::path_mode && name->size() >= 1024) {
      fuzz::finding("a path template expanded to 1024 bytes or more");
    }
  }
  return 0;
}
