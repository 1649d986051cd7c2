// Built and run on its own under ThreadSanitizer in CI (filter ValueConcurrency.*): any race on
// a shared count shows up there as a report, and here as a wrong destruction count.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {
namespace {

TEST(ValueConcurrency, CopiesOfOneMatcherMadeAndDestroyedOnEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // Written once, by whichever thread lets go last; read only after every thread has joined.
  int destroyed = 0;
  std::atomic<int> failures{0};
  {
    // Without a log the leaf keeps no state, so matching through it on several threads is
    // race-free too.
    VariantMatcher single = VariantMatcher::SingleMatcher(
        DynMatcher(new testmatchers::ScriptedMatcher("leaf", true, nullptr, {}, &destroyed)));
    VariantMatcher variadic = VariantMatcher::VariadicOperatorMatcher(
        DynMatcher::VariadicOperator::AllOf, {single, single});
    VariantValue value(variadic);
    std::optional<DynMatcher> handedOut = single.getDynMatcher();
    ASSERT_TRUE(handedOut);

    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread holds its own copies; they are released on that thread when it ends.
      threads.emplace_back([go, single, variadic, value, leaf = *handedOut, &failures] {
        go.wait();
        for (int round = 0; round < kRounds; ++round) {
          const VariantMatcher singleCopy = single;
          const VariantMatcher variadicCopy(variadic);
          const VariantValue valueCopy(value);
          const DynMatcher leafCopy = leaf;
          std::optional<DynMatcher> fromSingle = singleCopy.getDynMatcher();
          std::optional<DynMatcher> fromVariadic = variadicCopy.getDynMatcher();
          std::optional<DynMatcher> fromValue = valueCopy.getMatcher().getDynMatcher();
          const bool ok = fromSingle && fromVariadic && fromValue && leafCopy.match(nullptr) &&
                          fromSingle->match(nullptr) && fromVariadic->match(nullptr) &&
                          fromValue->match(nullptr);
          if (!ok) failures.fetch_add(1);
        }
      });
    }
    // Let go of this thread's shares first, so that the last release, and with it the delete,
    // happens on one of the workers.
    single.reset();
    variadic.reset();
    value.reset();
    handedOut.reset();
    EXPECT_EQ(destroyed, 0);
    start.set_value();
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace tavro::query::matcher
