/*
 * Checks walks over nested operations, regions and blocks, and the attribute list of a single
 * operation. buildTree makes a small tree with known names, and walkNames turns a walk into one
 * string that is compared with the expected order. The root's unique_ptr keeps the whole tree
 * alive, so the raw Operation pointers taken from it are usable only while that root exists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/Operation.h"
#include "tavro/Walk.h"

namespace {

using tavro::Operation;

// root
//   region 0: block 0: a(region: block: a1, a2)  b
//             block 1: c
//   region 1: block 0: d(region 0: empty block; region 1: block: d1)
std::unique_ptr<Operation> buildTree() {
  auto root = Operation::create("root");
  tavro::Region& r0 = root->addRegion();
  tavro::Block& b0 = r0.addBlock();
  Operation* a = b0.append("a");
  tavro::Block& inA = a->addRegion().addBlock();
  inA.append("a1");
  inA.append("a2");
  b0.append("b");
  r0.addBlock().append("c");
  Operation* d = root->addRegion().addBlock().append("d");
  // This block stays empty, so a walk has to pass through it and still reach d1 in the next
  // region.
  d->addRegion().addBlock();
  d->addRegion().addBlock().append("d1");
  return root;
}

std::string walkNames(Operation* root, tavro::WalkOrder order) {
  // A space follows each name, the last included, so expected strings end in one too.
  std::string names;
  tavro::detail::walk<tavro::ForwardIterator>(
      root, [&](Operation* op) { names += op->getName().str() + " "; }, order);
  return names;
}

TEST(Walk, VisitsRegionsBlocksAndOperationsInOrder) {
  auto root = buildTree();
  EXPECT_EQ(walkNames(root.get(), tavro::WalkOrder::PostOrder), "a1 a2 a b c d1 d root ");
  EXPECT_EQ(walkNames(root.get(), tavro::WalkOrder::PreOrder), "root a a1 a2 b c d d1 ");
  auto lone = Operation::create("lone");
  EXPECT_EQ(walkNames(lone.get(), tavro::WalkOrder::PostOrder), "lone ");
}

TEST(Walk, ParentLinksLeadBackToTheRoot) {
  auto root = buildTree();
  tavro::detail::walk<tavro::ForwardIterator>(
      root.get(),
      [&](Operation* op) {
        if (op == root.get()) {
          EXPECT_EQ(op->getParentOp(), nullptr);
          return;
        }
        // Climbs until an operation has no parent: d1 goes to d, then to root.
        Operation* up = op;
        while (up->getParentOp()) up = up->getParentOp();
        EXPECT_EQ(up, root.get()) << op->getName().str();
      },
      tavro::WalkOrder::PreOrder);
}

// A million nested levels would exhaust the stack of a recursive walk or a recursive
// destructor; both must run in loops.
TEST(Walk, HandlesAMillionNestedLevels) {
  constexpr size_t depth = 1000000;
  auto root = Operation::create("level");
  Operation* innermost = root.get();
  // Counting starts at 1 because root is already the first level, which makes exactly `depth`
  // operations.
  for (size_t i = 1; i < depth; ++i) innermost = innermost->addRegion().addBlock().append("level");
  for (auto order : {tavro::WalkOrder::PreOrder, tavro::WalkOrder::PostOrder}) {
    size_t visited = 0;
    Operation* first = nullptr;
    Operation* last = nullptr;
    tavro::detail::walk<tavro::ForwardIterator>(
        root.get(),
        [&](Operation* op) {
          if (!first) first = op;
          last = op;
          ++visited;
        },
        order);
    EXPECT_EQ(visited, depth);
    // Post-order ends at the root and starts at the deepest level; pre-order does the reverse.
    EXPECT_EQ(order == tavro::WalkOrder::PostOrder ? last : first, root.get());
    EXPECT_EQ(order == tavro::WalkOrder::PostOrder ? first : last, innermost);
  }
  // `innermost` dangles from here on.
  root.reset();
}

TEST(Operation, KeepsAttributesInFirstOrderAndReplacesValues) {
  auto op = Operation::create("arith.add");
  op->setAttr("b", "1");
  op->setAttr("a", "2");
  // Setting b again changes its value to 3 but keeps it at index 0, ahead of a.
  op->setAttr("b", "3");
  EXPECT_EQ(op->getAttr("b")->str(), "3");
  EXPECT_FALSE(op->getAttr("c").has_value());
  // An ASSERT, so that a wrong size ends the test before the list is indexed.
  ASSERT_EQ(op->getAttrs().size(), 2u);
  EXPECT_EQ(op->getAttrs()[0].key, "b");
  EXPECT_EQ(op->getAttrs()[1].key, "a");
}

}  // namespace
