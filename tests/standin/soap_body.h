// Request bodies as the stand-in sees them: the SOAP import fields picked out by
// plain text search, with the two Base64 payloads decoded.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qdm_standin {

// Decodes Base64 text; line breaks and other white space are skipped. nullopt
// when the text is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

struct SoapFields {
  // Element texts; "File" and "ZipFile" hold the decoded bytes (only when the
  // body was kept).
  std::map<std::string, std::string> decoded;
  // Byte counts of the decoded "File" and "ZipFile" payloads.
  std::map<std::string, std::size_t> decoded_sizes;
};

// Takes a request body piece by piece. With `keep_body` the whole body is held
// and the payloads are decoded at the end; without it only a skeleton of the
// body (everything except the payload texts) is held, so a body of gigabytes
// costs no more memory than a small one, and the payload sizes are counted.
class SoapBodyRecorder {
 public:
  explicit SoapBodyRecorder(bool keep_body) : keep_body_(keep_body) {}

  struct Result {
    std::string body;  // empty unless the body was kept
    std::size_t size = 0;
    SoapFields fields;
  };

  // Room for a kept body of the announced length, to spare re-allocations.
  void expect(std::size_t length) {
    if (keep_body_) body_.reserve(length);
  }
  void append(std::string_view piece);
  // Ends the recording; the recorder is spent afterwards.
  Result finish();

 private:
  std::string_view scan_text(std::string_view piece);
  std::string_view scan_payload(std::string_view piece);

  bool keep_body_;
  std::size_t size_ = 0;
  std::string body_;
  std::string skeleton_;
  std::size_t search_from_ = 0;
  const char* payload_ = nullptr;  // element whose Base64 text is being counted
  std::size_t payload_chars_ = 0;
  std::map<std::string, std::size_t> payload_sizes_;
};

}  // namespace qdm_standin
