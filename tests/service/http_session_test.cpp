#include "service/http_session.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlWithoutCredentials, DropsUserPasswordAndLoginOptionsOnly) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://bob:pw@host:8443/a/b?x=1", "https://host:8443/a/b?x=1"},
      {"http://bob@host/x", "http://host/x"},
      {"https://:pw@host/", "https://host/"},
      {"https://bob;auth=NTLM:pw@host/", "https://host/"},
      {"https://bob:p%40ss@host/x", "https://host/x"},
      // Without credentials the URL stays exactly as typed.
      {"HTTPS://Host:443//a/../b?q#frag", "HTTPS://Host:443//a/../b?q#frag"},
      {"file:///tmp/x.xml", "file:///tmp/x.xml"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_without_credentials(c.url), c.expected) << c.url;
}

}  // namespace
