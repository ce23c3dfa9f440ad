#include "service/import_reply.h"

#include <gtest/gtest.h>

namespace {

struct RetriedCodeCase {
  long code;
  bool retried;
};
const RetriedCodeCase RETRIED_CODE_CASES[] = {
    {200, false}, {301, false}, {400, false}, {404, false}, {408, false}, {429, true},
    {500, false}, {502, false}, {503, true},  {504, false}, {599, false}, {600, false},
};

class ImportRetriedCode : public testing::TestWithParam<RetriedCodeCase> {};

TEST_P(ImportRetriedCode, OnlyWhereTheServiceTookNothing) {
  EXPECT_EQ(import_code_is_retried(GetParam().code), GetParam().retried) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportRetriedCode, testing::ValuesIn(RETRIED_CODE_CASES));

}  // namespace
