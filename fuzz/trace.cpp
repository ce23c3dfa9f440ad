// The HTTP transfer trace never shows the password, whatever its characters.
// An input is a script, one item per line; the first line gives the password.
//   A / a       header block line "Authorization: Basic <b64>" (a: lower case, no blank)
//   X / x       the same for "Proxy-Authorization"
//   H<text>     another header line
//   E           send the header block collected so far
//   I / J / K   info text "h2h3 [authorization: Basic <b64>]",
//               "[HTTP/2] [1] [authorization: Basic <b64>]",
//               "[HTTP/2] [1] [proxy-authorization: Basic <b64>]"
//   T<text>     another info text
//   U           info text "Issue another request to this URL: '<url>'"
//   L           received header line "Location: <url>"
//   G           header block line "Referer: <url>"
//   R<text>     a received header line
//   D<text>     text of the request body
//   S           "<AuthenticationKey>password</AuthenticationKey>" in the request body
//   C<number>   cut the request body at this offset (modulo its length)
// The request body is sent last, in the pieces the cuts give. <url> is
// "http://fuzz~user:<password>@h/x", the password's bytes that would end the
// URL's host part percent-encoded as in a URL libcurl shows.
//
// Every password and the URLs' user name contain "~", every Base64 credential
// ends in "=", and both characters are removed from the fuzzed texts: a
// password, user name or credential in the output can only come from a planted
// one that was not masked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_support.h"
#include "service/transfer_trace.h"

namespace {

constexpr size_t MAX_PASSWORD = 40;
// With "~" the user name, too, can only come from a planted credential: a URL
// whose user information is masked only in part still shows it.
constexpr const char* USER = "fuzz~user:";

struct Secrets {
  std::string password;
  std::string in_url;  // the password as a URL carries it
  std::string base64;  // of "fuzz~user:password"
};

bool ends_host_part(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '/' || c == '?' || c == '#' || byte <= 0x20 || byte == 0x7F;
}

std::string as_in_url(const std::string& password) {
  std::string encoded;
  for (char c : password) {
    encoded += ends_host_part(c) ? format_text("%%%02X", static_cast<unsigned char>(c))
                                 : std::string(1, c);
  }
  return encoded;
}

Secrets make_secrets(std::string_view first_line) {
  Secrets secrets;
  secrets.password = first_line.substr(0, MAX_PASSWORD);
  secrets.password += '~';
  // A credential length that is not a multiple of three ends in padding.
  while ((std::strlen(USER) + secrets.password.size()) % 3 == 0) secrets.password += 'x';
  const std::string credential = USER + secrets.password;
  const std::string encoded =
      base64_encode(credential.data(), static_cast<int32_t>(credential.size()));
  secrets.base64 = encoded.substr(0, encoded.find('\n'));
  secrets.in_url = as_in_url(secrets.password);
  return secrets;
}

std::string fuzzed_text(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '~' && c != '=') clean += c;
  }
  return clean;
}

// The writer of the input being run: one per input, as one per transfer.
TraceWriter* writer = nullptr;

void trace(curl_infotype type, std::string item) { writer->write(type, item.data(), item.size()); }

void send_body(const std::string& body, std::vector<size_t> cuts) {
  std::sort(cuts.begin(), cuts.end());
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut <= from) continue;
    trace(CURLINFO_DATA_OUT, body.substr(from, cut - from));
    from = cut;
  }
  if (from < body.size() || body.empty()) trace(CURLINFO_DATA_OUT, body.substr(from));
}

void run_script(const std::vector<std::string_view>& lines, const Secrets& secrets) {
  const std::string basic = "Basic " + secrets.base64;
  const std::string url = "http://" + std::string(USER) + secrets.in_url + "@h/x";
  std::string headers = "POST /import HTTP/1.1\r\n";
  std::string body;
  std::vector<size_t> cut_offsets;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    const std::string text = fuzzed_text(line.substr(1));
    switch (line[0]) {
      case 'A': headers += "Authorization: " + basic + "\r\n"; break;
      case 'a': headers += "authorization:" + basic + "\r\n"; break;
      case 'X': headers += "Proxy-Authorization: " + basic + "\r\n"; break;
      case 'x': headers += "proxy-authorization:" + basic + "\r\n"; break;
      case 'H': headers += text + "\r\n"; break;
      case 'E':
        trace(CURLINFO_HEADER_OUT, headers + "\r\n");
        headers.clear();
        break;
      case 'I': trace(CURLINFO_TEXT, "h2h3 [authorization: " + basic + "]\n"); break;
      case 'J': trace(CURLINFO_TEXT, "[HTTP/2] [1] [authorization: " + basic + "]\n"); break;
      case 'K': trace(CURLINFO_TEXT, "[HTTP/2] [1] [proxy-authorization: " + basic + "]\n"); break;
      case 'T': trace(CURLINFO_TEXT, text + "\n"); break;
      case 'U': trace(CURLINFO_TEXT, "Issue another request to this URL: '" + url + "'\n"); break;
      case 'L': trace(CURLINFO_HEADER_IN, "Location: " + url + "\r\n"); break;
      case 'G': headers += "Referer: " + url + "\r\n"; break;
      case 'R': trace(CURLINFO_HEADER_IN, text + "\r\n"); break;
      case 'D': body += text; break;
      case 'S': body += "<AuthenticationKey>" + secrets.password + "</AuthenticationKey>"; break;
      case 'C': cut_offsets.push_back(std::strtoul(text.c_str(), nullptr, 10)); break;
      default: break;
    }
  }
  for (size_t& cut : cut_offsets) cut = body.empty() ? 0 : cut % body.size();
  send_body(body, cut_offsets);
}

// The bytes of each kind of block, rebuilt from the hex columns of the dump,
// so that a secret split over two rows or two blocks is found too. Checks that
// every block shows as many bytes as its heading says.
std::map<std::string, std::string> dumped_bytes(std::string_view output) {
  std::map<std::string, std::string> streams;
  std::string* stream = nullptr;
  long expected = 0;
  size_t seen = 0;
  auto close_block = [&] {
    if (stream != nullptr && static_cast<long>(seen) != expected) {
      fuzz::finding("a trace block does not show its byte count");
    }
  };
  for (std::string_view line : fuzz::split(output, "\n")) {
    const size_t colon = line.find(": ");
    const bool is_row = colon != std::string_view::npos && colon >= 4 &&
                        line.find_first_not_of("0123456789abcdef") == colon;
    if (is_row && stream != nullptr) {
      for (size_t at = colon + 2; at + 2 < line.size() && seen < static_cast<size_t>(expected);
           at += 3) {
        if (line[at] == ' ') break;
        *stream +=
            static_cast<char>(std::strtoul(std::string(line.substr(at, 2)).c_str(), nullptr, 16));
        ++seen;
        if (seen % 32 == 0) break;
      }
      continue;
    }
    const size_t count = line.rfind(" bytes)");
    const size_t open = line.rfind(" (");
    if ((line.substr(0, 3) == ">>>" || line.substr(0, 3) == "<<<") && count != std::string::npos &&
        open != std::string::npos && open < count) {
      close_block();
      stream = &streams[std::string(line.substr(0, open))];
      expected = std::strtol(std::string(line.substr(open + 2)).c_str(), nullptr, 10);
      seen = 0;
    }
  }
  close_block();
  return streams;
}

void check_hidden(std::string_view where, std::string_view text, const Secrets& secrets) {
  if (text.find("fuzz~user") != std::string_view::npos) {
    fuzz::finding("the user information of a URL shows in the trace (" + std::string(where) + ")");
  }
  for (const std::string& password : {secrets.password, secrets.in_url}) {
    if (text.find(password) != std::string_view::npos) {
      fuzz::finding("the password shows in the trace (" + std::string(where) + ")");
    }
  }
  if (text.find(secrets.base64) != std::string_view::npos) {
    fuzz::finding("the Base64 credential shows in the trace (" + std::string(where) + ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> lines = fuzz::split(fuzz::as_text(data, size), "\n");
  const Secrets secrets = make_secrets(lines.front());
  std::string output;
  {
    fuzz::CapturedStdio captured;
    TraceWriter input_writer(stderr);
    input_writer.set_key_value(secrets.password);
    writer = &input_writer;
    run_script(lines, secrets);
    writer = nullptr;
    output = captured.err();
  }
  check_hidden("as printed", output, secrets);
  for (const auto& [label, bytes] : dumped_bytes(output)) check_hidden(label, bytes, secrets);
  return 0;
}
