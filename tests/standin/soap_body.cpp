/*
 * Works in one of two ways, chosen by keep_body_. A kept body is only collected, and finish()
 * searches and decodes it as a whole. Otherwise append() switches between two scans: scan_text()
 * stores text until an opening payload tag appears and sets payload_, and scan_payload() counts
 * characters until the next '<' and clears it. Each scan returns the part of the piece it left
 * over for the other one. finish() moves the body out, so it has to be the last call.
 */
#include "standin/soap_body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qdm_standin {
namespace {

constexpr std::array<const char*, 8> kTextElements = {
    "AuthenticationKey", "Title",          "Comments", "ImportType",
    "SendStatusMail",    "ApplicationUri", "Filename", "ZipFilename"};
constexpr std::array<const char*, 2> kPayloadElements = {"File", "ZipFile"};
// An opening payload tag may straddle two pieces; "<ZipFile>" is the longest.
constexpr std::size_t kTagOverlap = 8;
// EVP_DecodeUpdate takes an int length.
constexpr std::size_t kDecodeChunk = std::size_t{1} << 20;

std::string open_tag(const char* name) { return std::string("<") + name + ">"; }

// Finds the first element whose tag is written exactly as "<name>", without prefix or attributes.
// The result is raw text, with entities left as they are, and points into `body`, which must
// outlive it.
std::optional<std::string_view> element_text(std::string_view body, const char* name) {
  const std::string open = open_tag(name);
  const std::size_t start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t content = start + open.size();
  const std::size_t end = body.find(std::string("</") + name + ">", content);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(content, end - content);
}

// Payloads may be gigabytes, so the alphabet test is a table look-up.
constexpr std::array<bool, 256> kBase64Alphabet = [] {
  std::array<bool, 256> table{};
  for (const char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// Padding and line breaks are not in the table, so only characters that carry 6 bits of data are
// counted.
std::size_t count_base64_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += kBase64Alphabet[static_cast<unsigned char>(c)] ? 1 : 0;
  return count;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(),
                                                                          &EVP_ENCODE_CTX_free);
  if (!context) return std::nullopt;
  EVP_DecodeInit(context.get());
  // The decoder holds back at most one partial line, so this bounds the output.
  std::string decoded(text.size() / 4 * 3 + 80, '\0');
  auto* out = reinterpret_cast<unsigned char*>(decoded.data());
  std::size_t written = 0;
  // The context carries an unfinished group over to the next call, so a chunk need not end on a
  // multiple of 4 characters.
  for (std::size_t at = 0; at < text.size(); at += kDecodeChunk) {
    const int in_length = static_cast<int>(std::min(kDecodeChunk, text.size() - at));
    int out_length = 0;
    // A return of 0 means that padding has ended the data, which is a success; only a negative
    // value is an error.
    if (EVP_DecodeUpdate(context.get(), out + written, &out_length,
                         reinterpret_cast<const unsigned char*>(text.data() + at), in_length) < 0) {
      return std::nullopt;
    }
    written += static_cast<std::size_t>(out_length);
  }
  int out_length = 0;
  // Fails when the text stops in the middle of a group of 4 characters.
  if (EVP_DecodeFinal(context.get(), out + written, &out_length) < 0) return std::nullopt;
  decoded.resize(written + static_cast<std::size_t>(out_length));
  return decoded;
}

void SoapBodyRecorder::append(std::string_view piece) {
  size_ += piece.size();
  if (keep_body_) {
    body_.append(piece);
    return;
  }
  while (!piece.empty()) piece = payload_ != nullptr ? scan_payload(piece) : scan_text(piece);
}

std::string_view SoapBodyRecorder::scan_text(std::string_view piece) {
  const std::size_t old_size = skeleton_.size();
  skeleton_.append(piece);
  // Steps back 8 characters to catch a tag split between pieces: if "<ZipFi" ended the last piece,
  // "le>" completes it. search_from_ keeps the scan from finding a tag that was already handled.
  const std::size_t from =
      std::max(search_from_, old_size > kTagOverlap ? old_size - kTagOverlap : 0);
  std::size_t tag_start = std::string::npos;
  std::size_t tag_length = 0;
  for (const char* name : kPayloadElements) {
    const std::string tag = open_tag(name);
    const std::size_t found = skeleton_.find(tag, from);
    // npos is the largest value, so a tag that is absent never wins and the earlier of two tags
    // does.
    if (found < tag_start) {
      tag_start = found;
      tag_length = tag.size();
      payload_ = name;
    }
  }
  if (tag_start == std::string::npos) return {};
  // Earlier tags were found by earlier pieces, so the payload text after this
  // one comes from the current piece alone.
  const std::size_t content_start = tag_start + tag_length;
  // With an empty skeleton and the piece "<File>QUJD", content_start is 6 and payload_bytes is 4:
  // the skeleton keeps "<File>" and "QUJD" goes back to append() for counting.
  const std::size_t payload_bytes = skeleton_.size() - content_start;
  skeleton_.resize(content_start);
  search_from_ = content_start;
  payload_chars_ = 0;
  return piece.substr(piece.size() - payload_bytes);
}

std::string_view SoapBodyRecorder::scan_payload(std::string_view piece) {
  // Base64 text never holds '<', so the first one starts the closing tag.
  const std::size_t end = piece.find('<');
  const std::string_view text = piece.substr(0, end);
  payload_chars_ += count_base64_chars(text);
  if (end == std::string_view::npos) return {};
  // Four characters carry 3 bytes, and the division rounds a padded end down correctly: "QUI="
  // counts 3 characters, and 9 / 4 gives 2 bytes. emplace keeps the first of repeated elements, as
  // element_text() does.
  payload_sizes_.emplace(payload_, payload_chars_ * 3 / 4);
  payload_ = nullptr;
  // The '<' is handed back so that the closing tag reaches the skeleton.
  return piece.substr(end);
}

SoapBodyRecorder::Result SoapBodyRecorder::finish() {
  Result result;
  result.size = size_;
  const std::string& text = keep_body_ ? body_ : skeleton_;
  for (const char* name : kTextElements) {
    if (auto value = element_text(text, name)) result.fields.decoded.emplace(name, *value);
  }
  if (keep_body_) {
    for (const char* name : kPayloadElements) {
      const auto encoded = element_text(body_, name);
      if (!encoded) continue;
      // A payload that is not valid Base64 gets no entry in either map.
      if (auto decoded = base64_decode(*encoded)) {
        // The size is read first because the next line moves the bytes away.
        result.fields.decoded_sizes.emplace(name, decoded->size());
        result.fields.decoded.emplace(name, std::move(*decoded));
      }
    }
  } else {
    // A payload whose closing tag never began is missing here, since its size is entered only at
    // the '<'.
    result.fields.decoded_sizes = payload_sizes_;
  }
  result.body = std::move(body_);
  return result;
}

}  // namespace qdm_standin
