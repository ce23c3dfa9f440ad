#include "standin/basic_auth.h"

#include <string>

#include "base/text.h"
#include "standin/soap_body.h"

namespace qdm_standin {

bool basic_credentials_match(std::string_view header_value, std::string_view user,
                             std::string_view password) {
  constexpr std::string_view kScheme = "Basic ";
  if (header_value.size() < kScheme.size() ||
      !text_equals_nocase(header_value.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  const auto decoded = base64_decode(header_value.substr(kScheme.size()));
  return decoded && *decoded == std::string(user) + ":" + std::string(password);
}

}  // namespace qdm_standin
