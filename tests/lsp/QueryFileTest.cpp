/*
 * Checks that irDirective takes a trimmed path from the first line's comment, whatever the
 * spacing, and yields nothing for other text.
 */
#include <gtest/gtest.h>

#include "QueryFile.h"

namespace tavro::query::lsp {
namespace {

TEST(QueryFileTest, TheIRFileIsNamedOnTheFirstLine) {
  EXPECT_EQ(irDirective("# ir: examples/loops.ir  \nm isLeaf()"), "examples/loops.ir");
  EXPECT_EQ(irDirective("#ir:a.ir"), "a.ir");
  EXPECT_FALSE(irDirective("# ir:   \n"));
  EXPECT_FALSE(irDirective("m isLeaf()\n# ir: a.ir"));
  EXPECT_FALSE(irDirective("# irx: a.ir"));
}

}  // namespace
}  // namespace tavro::query::lsp
