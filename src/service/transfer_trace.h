// The HTTP transfer trace of dump mode: libcurl's debug items as hex-dump
// blocks and info lines, every credential masked.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The libcurl debug callback of dump mode: hands every item to
// transfer_trace_writer().
int transfer_trace(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

// One labelled hex-dump block of the trace, written to `out`.
void trace_block(std::FILE* out, const char* label, const unsigned char* data, size_t size);

// Copy of outgoing bytes with the values of Authorization and
// Proxy-Authorization header lines, the user information of URLs and the
// value of the AuthenticationKey element masked (same length).
std::string mask_credentials(const char* data, size_t size);

// Copy of an info text item with the same length, where libcurl's lines for
// the request headers of HTTP/2 and HTTP/3 ("h2h3 [name: value]",
// "[HTTP/2] [1] [name: value]") show no Authorization or Proxy-Authorization
// value and no URL its user information.
std::string mask_info_text(const char* data, size_t size);

// Masks the user information of every URL in `text`, byte for byte.
void mask_url_credentials(std::string& text);
std::string with_url_credentials_masked(std::string text);
// The same for a text that is one URL as a whole, which may lack its scheme.
std::string with_url_field_credentials_masked(std::string_view url);

// Masks the value of one element in a byte stream that may arrive in pieces:
// the markers and the value may be split anywhere between two pieces. Told the
// value's length, it masks exactly that many bytes after each opening marker;
// otherwise it masks up to the closing marker.
class ElementMasker {
 public:
  ElementMasker(std::string_view open, std::string_view close) : open_(open), close_(close) {}

  void set_value_length(size_t length) { value_length_ = length; }
  void apply(std::string& piece);

 private:
  void track_open(char c);
  void apply_up_to_close(std::string& piece, size_t at, size_t& tentative);
  void mask_possible_close_at_end(std::string& piece, size_t tentative);

  std::string_view open_;
  std::string_view close_;
  size_t open_matched_ = 0;
  size_t close_matched_ = 0;
  bool inside_ = false;
  std::optional<size_t> value_length_;
  size_t value_left_ = 0;
};

// Writes the trace of one transfer to `out`, every credential masked. The
// request body is followed from one piece to the next, so one writer serves
// one transfer.
class TraceWriter {
 public:
  explicit TraceWriter(std::FILE* out);

  // The AuthenticationKey element's value exactly as the request body carries
  // it (escaped where the body escapes it): masked by its own length, so no
  // byte of it can end the mask early.
  void set_key_value(std::string_view value_as_sent);

  // One trace item as libcurl hands it over.
  void write(curl_infotype type, const char* data, size_t size);

 private:
  void write_block(curl_infotype type, const char* label, const char* data, size_t size);

  std::FILE* out_;
  ElementMasker sent_body_;
};

// The writer of the process's transfer trace, on stderr.
TraceWriter& transfer_trace_writer();
