#include "service/export.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

struct ResponseCodeCase {
  const char* url;
  long code;
  bool accepted;
};
const ResponseCodeCase RESPONSE_CODE_CASES[] = {
    {"http://h/x", 200, true},   {"http://h/x", 204, false}, {"https://h/x", 200, true},
    {"https://h/x", 404, false}, {"file:///tmp/x", 0, true}, {"file:///tmp/x", 200, false},
    {"http:/x", 200, true},   // six characters "http:/" are enough
    {"https:/x", 200, true},  // seven characters "https:/" are enough
    {"HTTP://h/x", 0, true},  // the comparison is case-sensitive
    {"ftp://h/x", 0, true},
};

class ExportResponseCode : public testing::TestWithParam<ResponseCodeCase> {};

TEST_P(ExportResponseCode, SixAndSevenCharacterPrefixesDecideWhatCountsAsHttp) {
  const ResponseCodeCase& c = GetParam();
  EXPECT_EQ(export_code_is_accepted(c.url, c.code), c.accepted) << c.url << " " << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportResponseCode, testing::ValuesIn(RESPONSE_CODE_CASES), [](const auto& info) {
      return qdm_test::case_name({info.param.url, "code", std::to_string(info.param.code)});
    });

struct RetriedCodeCase {
  long code;
  bool retried;
};
const RetriedCodeCase RETRIED_CODE_CASES[] = {
    {200, false}, {301, false}, {400, false}, {404, false}, {408, true}, {429, true},
    {500, true},  {502, true},  {503, true},  {504, true},  {599, true}, {600, false},
};

class ExportRetriedCode : public testing::TestWithParam<RetriedCodeCase> {};

TEST_P(ExportRetriedCode, AGetIsRepeatedAfterAnyTemporaryRefusal) {
  EXPECT_EQ(export_code_is_retried(GetParam().code), GetParam().retried) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportRetriedCode, testing::ValuesIn(RETRIED_CODE_CASES));

}  // namespace
