#include "service/http_session.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

struct UrlCase {
  const char* url;
  const char* expected;
};
const UrlCase URL_CASES[] = {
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

class UrlWithoutCredentials : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlWithoutCredentials, DropsUserPasswordAndLoginOptionsOnly) {
  EXPECT_EQ(url_without_credentials(GetParam().url), GetParam().expected) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlWithoutCredentials, testing::ValuesIn(URL_CASES),
                         [](const auto& info) { return qdm_test::case_name({info.param.url}); });

}  // namespace
