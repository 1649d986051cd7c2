// Inputs large enough to exhaust a limit on memory, shared by the shell's session tests.

#ifndef TESTS_SHELL_LARGEINPUTS_H
#define TESTS_SHELL_LARGEINPUTS_H

#include <string>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace tavro::query::shell::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Whether memory can be limited for the shell: neither a sanitizer's shadow memory nor valgrind,
// which the tests' children run under too, fits the limits the tests set.
inline bool limitsMemory() { return !kSanitized && RUNNING_ON_VALGRIND == 0; }

// A module of 1000 functions of 999 operations each, a million operations in all; the first
// operation of each function is named "op.x".
inline std::string millionOperations() {
  std::string function = "  func.def {\n    op.x\n";
  for (int i = 1; i < 999; ++i) function += "    op.y\n";
  function += "  }\n";
  std::string text = "module {\n";
  text.reserve(1000 * function.size() + 16);
  for (int i = 0; i < 1000; ++i) text += function;
  return text + "}\n";
}

// Twelve nested relations: each keeps a few words per operation for the walk, more than 100 MB
// in all over the million operations.
inline const char kNestedRelations[] =
    "match hasChild(hasDescendant(hasParent(hasAncestor(hasChild(hasDescendant(hasParent("
    "hasAncestor(hasChild(hasDescendant(hasParent(hasAncestor(hasName(\"op.x\")))))))))))))";

}  // namespace tavro::query::shell::testing

#endif  // TESTS_SHELL_LARGEINPUTS_H
