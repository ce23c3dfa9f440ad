#include "base/checked_narrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct NarrowCase {
  int64_t value;
  bool fits_int32;
};
const NarrowCase NARROW_CASES[] = {
    {0, true},
    {std::numeric_limits<int32_t>::max(), true},
    {std::numeric_limits<int32_t>::min(), true},
    // One past either end: a plain cast would give a length of the other sign.
    {int64_t{std::numeric_limits<int32_t>::max()} + 1, false},
    {int64_t{std::numeric_limits<int32_t>::min()} - 1, false},
    // The low half alone would be a small, plausible length.
    {(int64_t{1} << 32) + 5, false},
};

class Narrowed : public testing::TestWithParam<NarrowCase> {};

TEST_P(Narrowed, GivesTheValueOnlyWhenTheNarrowerTypeHoldsIt) {
  const NarrowCase& c = GetParam();
  const std::optional<int32_t> narrow = narrowed<int32_t>(c.value);
  ASSERT_EQ(narrow.has_value(), c.fits_int32) << c.value;
  if (narrow) {
    EXPECT_EQ(*narrow, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Narrowed, testing::ValuesIn(NARROW_CASES));

TEST(Narrowed, ANegativeValueFitsNoUnsignedType) {
  EXPECT_FALSE(narrowed<uint32_t>(int64_t{-1}));
  EXPECT_EQ(narrowed<uint32_t>(int64_t{std::numeric_limits<uint32_t>::max()}),
            std::numeric_limits<uint32_t>::max());
}

}  // namespace
