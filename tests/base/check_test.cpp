/*
 * Checks that OSTREL_DCHECK aborts with the condition's text and evaluates it once when
 * OSTREL_DCHECKS is defined, and does not evaluate it otherwise.
 */
#include "base/check.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

#if defined(OSTREL_DCHECKS)
TEST(DcheckTest, FailedCheckAbortsNamingTheCondition) {
  const int rows = 3;
  EXPECT_DEATH(OSTREL_DCHECK(rows < 2), "internal check failed: rows < 2");
}

TEST(DcheckTest, HoldingCheckEvaluatesOnce) {
  int calls = 0;
  OSTREL_DCHECK(++calls == 1);
  EXPECT_EQ(calls, 1);
}
#else
TEST(DcheckTest, ReleaseBuildsNeverEvaluateTheCondition) {
  int calls = 0;
  OSTREL_DCHECK(++calls == 5);
  EXPECT_EQ(calls, 0);
}
#endif

}  // namespace
}  // namespace ostrel
