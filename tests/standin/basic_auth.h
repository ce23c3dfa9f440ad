// Checks of HTTP Basic credentials, shared by the stand-in's files and the proxy.
#pragma once

#include <string_view>

namespace qdm_standin {

// Whether `header_value` (of Authorization or Proxy-Authorization) carries
// exactly these Basic credentials.
bool basic_credentials_match(std::string_view header_value, std::string_view user,
                             std::string_view password);

}  // namespace qdm_standin
