#include <gtest/gtest.h>
#include "ppl_context.h"
TEST(Pool, Smoke) { ppl_context *c = ppl_init(); ASSERT_NE(c, nullptr); EXPECT_TRUE(ppl_free(c)); }
