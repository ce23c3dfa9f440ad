// The masking of secrets over fuzzed texts and secrets. An input is the
// password on its first line, the proxy password on its second, and the text
// after them. Properties:
//   - no secret (without a '*', the mask's own character) is left in a masked
//     text, and the order in which the secrets are given changes nothing;
//   - a URL "http://fuzz~user:PASSWORD@h/x" shows no "fuzz~user" when masked as
//     a field, inside quotes in a line, or at the end of a line.
// The fuzzed texts lose their '~', so "fuzz~user" can only come from the URL.
#include "base/secret_mask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::string without(std::string_view text, std::string_view dropped) {
  std::string kept;
  for (const char c : text) {
    if (dropped.find(c) == std::string_view::npos) kept += c;
  }
  return kept;
}

void check_no_secret(const std::string& shown, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (!secret.empty() && shown.find(secret) != std::string::npos) {
      fuzz::finding("a secret shows in the masked text");
    }
  }
}

// A password whose first '/', '?' or '#' follows digits alone reads as the
// port of a host named like the user: that URL has no user information.
bool reads_as_a_port(std::string_view password) {
  const size_t end = password.find_first_of("/?#");
  return end != std::string_view::npos &&
         std::all_of(password.begin(), password.begin() + static_cast<long>(end),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void check_url_user_hidden(const std::string& password, const std::string& text) {
  const std::string for_url = without(password, "~\r\n") + "~";
  if (reads_as_a_port(for_url)) return;
  const std::string url = "http://fuzz~user:" + for_url + "@h/x";
  const SecretMasker masker({});
  for (const std::string& shown :
       {masker.url_field(url), masker.message(text + " '" + url + "'\n" + text),
        masker.message(text + " " + url + "\n" + text)}) {
    if (shown.find("fuzz~user") != std::string::npos) {
      fuzz::finding("the user information of a URL shows");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> lines = fuzz::split(fuzz::as_text(data, size), "\n");
  const std::string password = without(lines[0], "*");
  const std::string proxy_password = lines.size() > 1 ? without(lines[1], "*") : "";
  std::string text;
  for (size_t i = 2; i < lines.size(); ++i) text += std::string(lines[i]) + "\n";
  text = without(text, "~");

  const std::vector<std::string> secrets{password, "agent:" + proxy_password, proxy_password};
  std::vector<std::string> reversed(secrets.rbegin(), secrets.rend());
  const SecretMasker masker(secrets);
  const std::string as_message = masker.message(text);
  const std::string as_field = masker.url_field(text);
  check_no_secret(as_message, secrets);
  check_no_secret(as_field, secrets);
  check_no_secret(masker.message_words(text), {});
  if (SecretMasker(reversed).message(text) != as_message ||
      SecretMasker(reversed).url_field(text) != as_field) {
    fuzz::finding("the order of the secrets changes the masked text");
  }
  check_url_user_hidden(password, text);
  return 0;
}
