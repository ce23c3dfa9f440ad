// Where secrets stand in a text, and the text with them hidden, as the run
// log, the request dump, the transfer trace and the error lines show it. Every masking
// works on the original text: all the places are found first, then hidden at
// once, so that hiding one secret never splits or reveals another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// In place of a whole secret: the same text whatever its length, so that the
// length does not show either.
inline constexpr std::string_view SECRET_MASK = "********";
// In place of each byte of a secret, where every byte must keep its place
// (the hex dump of the trace counts them).
inline constexpr char SECRET_MASK_CHAR = SECRET_MASK[0];

// The bytes from `from` up to (not including) `to`.
struct TextRange {
  size_t from = 0;
  size_t to = 0;
};

// The user information of the URL that `url` holds as a whole (a field that
// is one URL; "user:pw@host/x" without a scheme as libcurl takes it): from
// after the scheme's "//" (or the start) to the last "@" before the host, or
// everything after the "//" when the URL has no readable host. Empty when the
// URL carries none.
std::vector<TextRange> url_field_user_information(std::string_view url);

// The user information of every URL that stands in free text (a message, a
// line of libcurl's): each URL reaches to the end of its line, or to the
// quote that closes it when one opens it.
std::vector<TextRange> url_user_information_in_text(std::string_view text);

// The password part (after the first ':') of a URL field's user information;
// empty when it has none.
TextRange url_field_password(std::string_view url);

enum class SecretMatch {
  ANYWHERE,
  WHOLE_WORDS,  // not inside a run of letters and digits
};

// Every place where one of `secrets` stands; where several begin at the same
// byte, the longest counts.
std::vector<TextRange> secret_places(std::string_view text, std::vector<std::string> secrets,
                                     SecretMatch match = SecretMatch::ANYWHERE);

enum class MaskStyle {
  FIXED,        // every hidden run becomes "********", whatever its length
  SAME_LENGTH,  // every hidden byte becomes '*': counts and layout stay
};

// `text` with the bytes of all `ranges` (which may overlap) hidden.
std::string text_with_ranges_masked(std::string_view text, std::vector<TextRange> ranges,
                                    MaskStyle style);

// The run's own secrets (passwords, proxy credentials) and how the texts that
// may hold them are shown.
class SecretMasker {
 public:
  explicit SecretMasker(std::vector<std::string> secrets);

  // A field that holds one URL: its user information, those of URLs inside
  // it, and every secret's text (a token in a query) hidden.
  std::string url_field(std::string_view url) const;
  // A field that is a path, a type name or a template: shown as given, as it
  // names what the operator looks for, unless it is all one secret (the
  // password typed where the type belongs).
  std::string plain_field(std::string_view field) const;
  // Free text such as an error message: the user information of the URLs in
  // it and every secret's text hidden.
  std::string message(std::string_view text) const;
  // The same, with a secret hidden only where it stands as a word of its own:
  // for the lines a person reads, which a one-letter secret must not break
  // apart.
  std::string message_words(std::string_view text) const;

 private:
  std::string masked_message(std::string_view text, SecretMatch match) const;

  std::vector<std::string> secrets_;
};
