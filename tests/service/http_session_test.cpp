#include "service/http_session.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "support/case_name.h"
#include "support/run_end.h"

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

struct HostAndPortCase {
  const char* first;
  const char* target;
  bool same;
};
const HostAndPortCase HOST_AND_PORT_CASES[] = {
    {"https://h:8443/a", "https://h:8443/b?c", true},
    {"https://h/a", "https://H:443/b", true},
    {"http://h/a", "https://h/b", true},
    {"http://h:80/a", "https://h:443/b", true},
    {"http://h:8080/a", "https://h:8080/b", true},
    {"http://127.0.0.1:18080/to", "http://127.0.0.1:18081/x", false},
    {"https://h:8443/a", "https://h/a", false},
    {"http://h/a", "https://h:8443/b", false},
    {"http://h:8080/a", "https://h/b", false},
    {"http://h/a", "http://g/a", false},
    {"http://h/a", "http://h.example/a", false},
    {"http://[::1]:8080/a", "http://[::1]:8081/a", false},
};

class SameHostAndPort : public testing::TestWithParam<HostAndPortCase> {};

TEST_P(SameHostAndPort, ComparesHostAndPortWithDefaultPortsAlike) {
  const HostAndPortCase& c = GetParam();
  EXPECT_EQ(is_same_host_and_port(c.first, c.target), c.same) << c.first << " -> " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameHostAndPort, testing::ValuesIn(HOST_AND_PORT_CASES), [](const auto& info) {
      return qdm_test::case_name(info.index, {info.param.first, info.param.target});
    });

TEST(SetCurlOption, AnOptionLibcurlRefusesEndsTheRunWithStatus2) {
  const CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(handle);
  set_curl_option(handle.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const RunEnd end =
      qdm_test::run_end_of([&] { set_curl_option(handle.get(), CURLOPT_SSLVERSION, 1000L); });
  EXPECT_EQ(end.status, 2);
  EXPECT_EQ(end.message, "Unable to initialize curl!");
}

constexpr long LONGEST = std::numeric_limits<long>::max();

struct RetryAfterCase {
  const char* value;
  std::optional<long> seconds;
};
const RetryAfterCase RETRY_AFTER_CASES[] = {
    {"120", 120},          {"0", 0},
    {" 7\t", 7},           {"99999999999999999999999", LONGEST},
    {"", std::nullopt},    {"-5", std::nullopt},
    {"+5", std::nullopt},  {"5s", std::nullopt},
    {"1.5", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
};

class RetryAfter : public testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfter, TakesOnlyTheSecondsForm) {
  EXPECT_EQ(parse_retry_after(GetParam().value), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryAfter, testing::ValuesIn(RETRY_AFTER_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name(info.index, {info.param.value});
                         });

}  // namespace
