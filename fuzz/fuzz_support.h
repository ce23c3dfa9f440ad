// Shared pieces of the fuzz targets: quiet standard streams, orderly run ends,
// and reporting a broken property so that libFuzzer records the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/diagnostics.h"

namespace fuzz {

// Swaps the stdout and stderr streams for in-memory ones while it lives, so
// that what the product prints can be inspected and does not flood the
// fuzzer's log. The sanitizers write to descriptor 2 directly and stay visible.
class CapturedStdio {
 public:
  CapturedStdio() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = stdout;
    saved_err_ = stderr;
    stdout = open_memstream(&out_text_, &out_size_);
    stderr = open_memstream(&err_text_, &err_size_);
    if (stdout == nullptr || stderr == nullptr) std::abort();
  }
  CapturedStdio(const CapturedStdio&) = delete;
  CapturedStdio& operator=(const CapturedStdio&) = delete;
  ~CapturedStdio() {
    restore();
    std::free(out_text_);
    std::free(err_text_);
  }

  // Everything written to stderr so far.
  std::string_view err() {
    if (stderr != saved_err_) std::fflush(stderr);
    return {err_text_, err_size_};
  }

  // Puts the real streams back (before reporting a finding).
  void restore() {
    if (stdout == saved_out_) return;
    std::fclose(stdout);
    std::fclose(stderr);
    stdout = saved_out_;
    stderr = saved_err_;
  }

 private:
  std::FILE* saved_out_ = nullptr;
  std::FILE* saved_err_ = nullptr;
  char* out_text_ = nullptr;
  size_t out_size_ = 0;
  char* err_text_ = nullptr;
  size_t err_size_ = 0;
};

// A broken property: printed on descriptor 2 (whatever stream is captured),
// then libFuzzer sees the abort and keeps the input.
[[noreturn]] inline void finding(const std::string& what) {
  dprintf(2, "FUZZ FINDING: %s\n", what.c_str());
  std::abort();
}

// Runs `body`; a RunEnd is the product's orderly way of refusing an input.
template <typename Body>
void allowing_run_end(Body body) {
  try {
    body();
  } catch (const RunEnd&) {
  }
}

inline ByteBufferPtr text_buffer(std::string_view text) {
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, text.data(), static_cast<int32_t>(text.size()));
  return buffer;
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between occurrences of `separator`.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// The buffer follows the text convention: a 0 byte at capacity - 1.
inline void check_text_convention(const ByteBuffer& buffer, const char* stage) {
  if (buffer.capacity < 1 || buffer.data == nullptr || buffer.data[buffer.capacity - 1] != '\0') {
    finding(std::string(stage) + " left its buffer without the text convention");
  }
}

}  // namespace fuzz
