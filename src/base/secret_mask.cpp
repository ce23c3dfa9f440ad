#include "base/secret_mask.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view FIXED_MASK = SECRET_MASK;
constexpr char MASK_CHAR = SECRET_MASK_CHAR;

// A URL in a field ends with the field; one in free text also where a blank,
// a quote or a bracket follows its host.
enum class Extent { FIELD, TEXT };

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_host_name_char(char c) {
  return is_letter_or_digit(c) || (c != '\0' && std::strchr(".-_~%", c) != nullptr);
}

bool is_host_char(char c) { return is_host_name_char(c) || c == '[' || c == ']' || c == ':'; }

bool is_blank_or_control(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool ends_host(char c, Extent extent) {
  if (c == '/' || c == '?' || c == '#') return true;
  if (extent == Extent::FIELD) return false;
  return is_blank_or_control(c) || std::strchr("'\"()<>,;", c) != nullptr;
}

// `rest` begins after the "//". Whether a host (and port) follows the "@" at
// `at` and ends where a host may end.
bool host_follows(std::string_view rest, size_t at, Extent extent) {
  size_t end = at + 1;
  while (end < rest.size() && is_host_char(rest[end])) ++end;
  if (end == at + 1) return false;
  return end == rest.size() || ends_host(rest[end], extent);
}

// An "@" in a query's "key=value" belongs to the value (an e-mail address).
bool in_query_value(std::string_view rest, size_t at) {
  const size_t query = rest.find_first_of("?#");
  if (query == std::string_view::npos || query > at) return false;
  const size_t piece = rest.find_last_of("?&#;", at);
  const size_t equals = rest.find('=', piece);
  return equals != std::string_view::npos && equals < at;
}

bool is_port(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host[:port] and nothing else: the URL reads the standard way, without user
// information.
bool is_plain_authority(std::string_view authority) {
  size_t host_end = 0;
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
    if (host_end == 0) return false;
    if (!std::all_of(authority.begin(), authority.begin() + static_cast<long>(host_end),
                     is_host_name_char)) {
      return false;
    }
  }
  const std::string_view after = authority.substr(host_end);
  return after.empty() || (after[0] == ':' && is_port(after.substr(1)));
}

// The standard end of the authority; in free text also a blank or a quote,
// but not the punctuation that may follow a host there: inside, it belongs to
// the user information.
size_t authority_end(std::string_view rest, Extent extent) {
  size_t end = 0;
  while (end < rest.size()) {
    const char c = rest[end];
    if (c == '/' || c == '?' || c == '#') break;
    if (extent == Extent::TEXT && (is_blank_or_control(c) || c == '\'' || c == '"')) break;
    ++end;
  }
  return end;
}

// The user information at the start of `rest` (what follows a URL's "//"):
// up to the last "@" that a host follows, or all of `rest` when a "@" is there
// but no host after any.
std::optional<TextRange> user_information(std::string_view rest, Extent extent) {
  if (rest.find('@') == std::string_view::npos) return std::nullopt;
  const size_t cut = authority_end(rest, extent);
  const std::string_view authority = rest.substr(0, cut);
  const size_t standard = authority.rfind('@');
  // A blank or a quote may stand inside a password: a host cut short by one
  // proves nothing.
  const bool cut_at_path =
      cut == rest.size() || rest[cut] == '/' || rest[cut] == '?' || rest[cut] == '#';
  if (standard == std::string_view::npos) {
    if (cut_at_path && is_plain_authority(authority)) return std::nullopt;
  } else if (extent == Extent::TEXT && cut_at_path && standard > 0 &&
             is_plain_authority(authority.substr(standard + 1))) {
    // In free text the standard reading wins when it gives a host and a
    // path: what follows may be other words with an "@" of their own.
    return TextRange{0, standard};
  }
  size_t last = std::string_view::npos;
  for (size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@', at + 1)) {
    if (host_follows(rest, at, extent) && !in_query_value(rest, at)) last = at;
  }
  if (last == 0) return std::nullopt;
  return TextRange{0, last == std::string_view::npos ? rest.size() : last};
}

bool is_scheme_char(char c) { return is_letter_or_digit(c) || c == '+' || c == '.' || c == '-'; }

// Where the text of a URL whose "//" ends at `after_slashes` ends: at the
// quote that opens it when it has one (the last on the line, as a password may
// hold one), else at the end of the line.
size_t url_text_end(std::string_view text, size_t scheme_start, size_t after_slashes) {
  const size_t line_end = std::min(text.find_first_of("\r\n", after_slashes), text.size());
  if (scheme_start == 0) return line_end;
  const char opening = text[scheme_start - 1];
  if (opening != '\'' && opening != '"') return line_end;
  const size_t closing = text.substr(0, line_end).rfind(opening);
  return closing != std::string_view::npos && closing >= after_slashes ? closing : line_end;
}

void add_shifted(std::vector<TextRange>& ranges, std::optional<TextRange> range, size_t by) {
  if (range) ranges.push_back({range->from + by, range->to + by});
}

// After "scheme://" at the start of `url`, or 0 when it has none.
size_t after_scheme(std::string_view url) {
  size_t end = 0;
  while (end < url.size() && is_scheme_char(url[end])) ++end;
  return end > 0 && url.substr(end, 3) == "://" ? end + 3 : 0;
}

std::optional<TextRange> own_user_information(std::string_view url) {
  const size_t start = after_scheme(url);
  std::optional<TextRange> range = user_information(url.substr(start), Extent::FIELD);
  if (range) {
    range->from += start;
    range->to += start;
  }
  return range;
}

std::vector<TextRange> merged(std::vector<TextRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.from < b.from; });
  std::vector<TextRange> result;
  for (const TextRange& range : ranges) {
    if (range.from >= range.to) continue;
    if (!result.empty() && range.from <= result.back().to) {
      result.back().to = std::max(result.back().to, range.to);
    } else {
      result.push_back(range);
    }
  }
  return result;
}

// libcurl quotes a value it cannot take ("Unsupported proxy syntax in
// 'agent:pw@host:1'"), and a proxy needs no scheme: from the first to the last
// quote of each line, such a value is read as a URL without one.
void add_quoted_user_information(std::string_view text, std::vector<TextRange>& ranges) {
  for (size_t line = 0; line < text.size();) {
    const size_t end = std::min(text.find('\n', line), text.size());
    const std::string_view whole = text.substr(line, end - line);
    const size_t open = whole.find('\'');
    const size_t close = whole.rfind('\'');
    if (open != close && whole.substr(open, close - open).find("://") == std::string_view::npos) {
      add_shifted(ranges, own_user_information(whole.substr(open + 1, close - open - 1)),
                  line + open + 1);
    }
    line = end + 1;
  }
}

}  // namespace

std::vector<TextRange> url_user_information_in_text(std::string_view text) {
  std::vector<TextRange> ranges;
  add_quoted_user_information(text, ranges);
  for (size_t slashes = text.find("://"); slashes != std::string_view::npos;
       slashes = text.find("://", slashes + 3)) {
    size_t scheme_start = slashes;
    while (scheme_start > 0 && is_scheme_char(text[scheme_start - 1])) --scheme_start;
    if (scheme_start == slashes) continue;
    const size_t rest = slashes + 3;
    const size_t end = url_text_end(text, scheme_start, rest);
    add_shifted(ranges, user_information(text.substr(rest, end - rest), Extent::TEXT), rest);
  }
  return ranges;
}

std::vector<TextRange> url_field_user_information(std::string_view url) {
  std::vector<TextRange> ranges = url_user_information_in_text(url);
  add_shifted(ranges, own_user_information(url), 0);
  return merged(std::move(ranges));
}

TextRange url_field_password(std::string_view url) {
  const std::optional<TextRange> range = own_user_information(url);
  if (!range) return {};
  const std::string_view info = url.substr(range->from, range->to - range->from);
  const size_t colon = info.find(':');
  // Without a host the URL cannot be read, and all of it may be the password.
  const bool readable = range->to < url.size();
  if (colon == std::string_view::npos) return readable ? TextRange{} : *range;
  return {range->from + colon + 1, range->to};
}

std::vector<TextRange> secret_places(std::string_view text, std::vector<std::string> secrets,
                                     SecretMatch match) {
  std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<TextRange> places;
  for (size_t at = 0; at < text.size(); ++at) {
    for (const std::string& secret : secrets) {
      const size_t end = at + secret.size();
      const bool bounded = (at == 0 || !is_letter_or_digit(text[at - 1])) &&
                           (end >= text.size() || !is_letter_or_digit(text[end]));
      if (text.substr(at).starts_with(secret) && (match == SecretMatch::ANYWHERE || bounded)) {
        places.push_back({at, at + secret.size()});
        break;
      }
    }
  }
  return places;
}

std::string text_with_ranges_masked(std::string_view text, std::vector<TextRange> ranges,
                                    MaskStyle style) {
  std::string result;
  result.reserve(text.size());
  size_t copied = 0;
  for (const TextRange& range : merged(std::move(ranges))) {
    const size_t to = std::min(range.to, text.size());
    if (range.from >= to) continue;
    result.append(text.substr(copied, range.from - copied));
    if (style == MaskStyle::FIXED) {
      result.append(FIXED_MASK);
    } else {
      result.append(to - range.from, MASK_CHAR);
    }
    copied = to;
  }
  result.append(text.substr(copied));
  return result;
}

SecretMasker::SecretMasker(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

std::string SecretMasker::url_field(std::string_view url) const {
  std::vector<TextRange> ranges = url_field_user_information(url);
  const std::vector<TextRange> places = secret_places(url, secrets_);
  ranges.insert(ranges.end(), places.begin(), places.end());
  return text_with_ranges_masked(url, std::move(ranges), MaskStyle::FIXED);
}

std::string SecretMasker::plain_field(std::string_view field) const {
  const bool is_secret = std::find(secrets_.begin(), secrets_.end(), field) != secrets_.end();
  return is_secret && !field.empty() ? std::string(FIXED_MASK) : std::string(field);
}

std::string SecretMasker::message(std::string_view text) const {
  return masked_message(text, SecretMatch::ANYWHERE);
}

std::string SecretMasker::message_words(std::string_view text) const {
  return masked_message(text, SecretMatch::WHOLE_WORDS);
}

std::string SecretMasker::masked_message(std::string_view text, SecretMatch match) const {
  std::vector<TextRange> ranges = url_user_information_in_text(text);
  const std::vector<TextRange> places = secret_places(text, secrets_, match);
  ranges.insert(ranges.end(), places.begin(), places.end());
  return text_with_ranges_masked(text, std::move(ranges), MaskStyle::FIXED);
}
