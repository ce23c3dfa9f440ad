// XSLT over fuzzed documents and fuzzed stylesheets. An input is the document,
// a line "====", and the stylesheet; a stylesheet whose first line is
// "#protected" is stored encrypted as a protected (".cslt") stylesheet.
//
// A transformation may neither reach the network nor write files: the target
// runs in an empty working directory and checks after each input that it is
// still empty, and that nothing but the stylesheet is beside the stylesheet.
#include "convert/stylesheet.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/files.h"
#include "convert/payload_cipher.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view SEPARATOR = "\n====\n";
constexpr std::string_view PROTECTED_LINE = "#protected\n";

std::string working_directory;
std::string stylesheet_directory;

std::string make_temporary_directory(const char* pattern) {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + pattern;
  if (mkdtemp(path.data()) == nullptr) fuzz::finding("cannot create a temporary directory");
  return path;
}

// Names in `directory` other than "." and `allowed`.
std::string unexpected_entry(const std::string& directory, const char* allowed) {
  std::unique_ptr<DIR, decltype(&closedir)> listing(opendir(directory.c_str()), &closedir);
  if (!listing) return "(directory gone)";
  while (const dirent* entry = readdir(listing.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (allowed != nullptr && std::strcmp(name, allowed) == 0) continue;
    return name;
  }
  return {};
}

std::string write_stylesheet(std::string_view text) {
  const bool is_protected = text.substr(0, PROTECTED_LINE.size()) == PROTECTED_LINE;
  if (is_protected) text.remove_prefix(PROTECTED_LINE.size());
  ByteBufferPtr buffer = fuzz::text_buffer(text);
  if (is_protected)
    payload_cipher_encrypt_buffer(payload_cipher_required(payload_cipher_instance().get()),
                                  *buffer);
  const std::string path = stylesheet_directory + (is_protected ? "/style.cslt" : "/style.xsl");
  file_write(*buffer, path.c_str());
  return path;
}

void remove_directories() {
  rmdir(working_directory.c_str());
  rmdir(stylesheet_directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  payload_cipher_instance() = payload_cipher_from_key_material(payload_key_material());
  working_directory = make_temporary_directory("/qdm-fuzz-xslt-cwd-XXXXXX");
  stylesheet_directory = make_temporary_directory("/qdm-fuzz-xslt-style-XXXXXX");
  std::atexit(&remove_directories);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const size_t at = input.find(SEPARATOR);
  if (at == std::string_view::npos) return 0;
  const std::string path = write_stylesheet(input.substr(at + SEPARATOR.size()));
  ByteBufferPtr document = fuzz::text_buffer(input.substr(0, at));

  // Only the transformation runs in the working directory: libFuzzer reads
  // and writes its inputs relative to where it was started.
  const int started_in = open(".", O_RDONLY | O_DIRECTORY);
  if (started_in < 0 || chdir(working_directory.c_str()) != 0) {
    fuzz::finding("cannot enter the working directory");
  }
  fuzz::CapturedStdio quiet;
  fuzz::allowing_run_end([&] {
    apply_stylesheet(*document, path.c_str(), false,
                     &payload_cipher_required(payload_cipher_instance().get()));
    fuzz::check_text_convention(*document, "the transformation");
  });
  quiet.restore();
  if (fchdir(started_in) != 0) fuzz::finding("cannot return to the start directory");
  close(started_in);

  // xsl:document, exsl:document and the other writing extensions must all
  // have been refused.
  std::string written = unexpected_entry(working_directory, nullptr);
  if (written.empty())
    written = unexpected_entry(stylesheet_directory, path.substr(path.rfind('/') + 1).c_str());
  if (!written.empty()) {
    std::remove((working_directory + "/" + written).c_str());
    fuzz::finding("a stylesheet wrote the file " + written);
  }
  std::remove(path.c_str());
  return 0;
}
