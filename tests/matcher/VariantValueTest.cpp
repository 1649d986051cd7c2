/*
 * Checks a value that holds nothing, a boolean, a signed number, a string reference or a matcher,
 * through construction, getters, setters, copies and moves. Strings and matchers sit in a box that
 * belongs to one value, so the tests compare box addresses to tell a copy from a move, and
 * character or payload addresses to see what is shared. Matcher leaves count their destruction in
 * a local of the test, which shows when the last share was given up. The argument kinds with their
 * separate numbering and the parser's bundle of text, range and value are covered too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {
namespace {

using Kind = VariantValue::Kind;

// A matcher value whose leaf counts its destruction: it tells when the last value gave it up.
VariantMatcher tracked(int& destroyed) {
  // The leaf writes to the caller's counter when it dies, so the counter has to be declared before
  // the values that hold the leaf.
  return VariantMatcher::SingleMatcher(
      DynMatcher(new testmatchers::ScriptedMatcher("m", true, nullptr, {}, &destroyed)));
}

// Same kind and same content; a String or Matcher value must also hold its own allocation, which
// refers to the same characters or shares the same payload.
void expectCopyOf(const VariantValue& copy, const VariantValue& source) {
  // A failed ASSERT leaves this helper, so the getters below are not asked for a kind that copy
  // does not hold. The calling test still goes on.
  ASSERT_EQ(copy.getKind(), source.getKind());
  switch (source.getKind()) {
    case Kind::Boolean:
      EXPECT_EQ(copy.getBoolean(), source.getBoolean());
      break;
    case Kind::Signed:
      EXPECT_EQ(copy.getSigned(), source.getSigned());
      break;
    case Kind::String:
      // Two values with one box would both free it.
      EXPECT_NE(&copy.getString(), &source.getString());
      // Comparing addresses, not text, shows that the characters themselves were not duplicated.
      EXPECT_EQ(copy.getString().data(), source.getString().data());
      EXPECT_EQ(copy.getString().size(), source.getString().size());
      break;
    case Kind::Matcher:
      EXPECT_NE(&copy.getMatcher(), &source.getMatcher());
      EXPECT_EQ(copy.getMatcher().getPayload(), source.getMatcher().getPayload());
      break;
    case Kind::Nothing:
      break;
  }
}

TEST(VariantValue, KindsAndTypeTexts) {
  int destroyed = 0;
  const char* chars = "text";
  struct Case {
    VariantValue value;
    Kind kind;
    uint32_t number;
    const char* typeText;
  };
  // A plain C string must come out as String. A pointer converts to bool by a standard conversion,
  // which overload resolution prefers to a user-defined one to StringRef, so without a constructor
  // of its own it would become a Boolean.
  const Case cases[] = {
      {VariantValue(), Kind::Nothing, 2, "Nothing"},
      {VariantValue(true), Kind::Boolean, 0, "Boolean"},
      {VariantValue(false), Kind::Boolean, 0, "Boolean"},
      {VariantValue(int64_t{-5}), Kind::Signed, 3, "Signed"},
      {VariantValue(pelko::StringRef(chars)), Kind::String, 4, "String"},
      {VariantValue(chars), Kind::String, 4, "String"},
      {VariantValue(tracked(destroyed)), Kind::Matcher, 1, "Matcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeText);
    const VariantValue& v = c.value;
    EXPECT_EQ(v.getKind(), c.kind);
    EXPECT_EQ(static_cast<uint32_t>(v.getKind()), c.number);
    // Going through all five predicates for each value shows that exactly one of them holds.
    EXPECT_EQ(v.isNothing(), c.kind == Kind::Nothing);
    EXPECT_EQ(v.isBoolean(), c.kind == Kind::Boolean);
    EXPECT_EQ(v.isSigned(), c.kind == Kind::Signed);
    EXPECT_EQ(v.isString(), c.kind == Kind::String);
    EXPECT_EQ(v.isMatcher(), c.kind == Kind::Matcher);
    EXPECT_EQ(v.getTypeAsString(), c.typeText);
  }
}

TEST(VariantValue, PlainIntegerLiteralsAreSigned) {
  // An int converts to bool and to int64_t with equal rank, so these calls compile only because an
  // overload takes int itself.
  EXPECT_EQ(VariantValue(7).getKind(), Kind::Signed);
  EXPECT_EQ(VariantValue(7).getSigned(), 7);
  // 0 is also a null pointer constant, which the constructor from a C string would take.
  EXPECT_EQ(VariantValue(0).getKind(), Kind::Signed);
  EXPECT_EQ(VariantValue(0).getSigned(), 0);
}

TEST(VariantValue, ArgKindNamesFollowTheirOwnNumbering) {
  struct Case {
    ArgKind kind;
    int32_t number;
    const char* name;
  };
  // The value kinds have Nothing at 2, which has no counterpart here, so String is 3 in this
  // numbering and 4 in the other. Casting between the two would mix up kinds.
  const Case cases[] = {
      {ArgKind::Boolean, 0, "Boolean"},
      {ArgKind::Matcher, 1, "Matcher"},
      {ArgKind::Signed, 2, "Signed"},
      {ArgKind::String, 3, "String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int32_t>(c.kind), c.number);
    EXPECT_STREQ(argKindName(c.kind), c.name);
  }
}

// Signed is 2 as an ArgKind and 3 as a value kind: the check goes by meaning, not by number.
TEST(VariantValue, HoldsArgKindMatchesKindsByMeaning) {
  int destroyed = 0;
  const VariantValue values[] = {VariantValue(true), VariantValue(tracked(destroyed)),
                                 VariantValue(), VariantValue(int64_t{1}), VariantValue("s")};
  const ArgKind kinds[] = {ArgKind::Boolean, ArgKind::Matcher, ArgKind::Signed, ArgKind::String};
  // Runs parallel to values: the name of the one argument kind that each value satisfies. The
  // Nothing value satisfies none, so its entry equals no kind name. For the value holding 1, only
  // ArgKind::Signed may give true.
  const char* const expected[] = {"Boolean", "Matcher", "", "Signed", "String"};
  for (size_t v = 0; v < std::size(values); ++v)
    for (ArgKind kind : kinds) {
      SCOPED_TRACE(testing::Message()
                   << values[v].getTypeAsString() << " as " << argKindName(kind));
      EXPECT_EQ(holdsArgKind(values[v], kind), std::string(argKindName(kind)) == expected[v]);
    }
}

TEST(VariantValue, GettersReturnTheContent) {
  EXPECT_TRUE(VariantValue(true).getBoolean());
  EXPECT_FALSE(VariantValue(false).getBoolean());
  // The two limits show that the full 64 bits are kept, sign included.
  for (int64_t n : {std::numeric_limits<int64_t>::min(), int64_t{0}, int64_t{1},
                    std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(VariantValue(n).getSigned(), n);
  }

  // The characters are referred to, never copied.
  const std::string chars("a\0b", 3);
  // The length is passed because the text has a zero byte inside: all 3 characters count, where
  // reading it as a C string would stop after 1.
  const VariantValue string(pelko::StringRef(chars.data(), chars.size()));
  EXPECT_EQ(string.getString().data(), chars.data());
  EXPECT_EQ(string.getString().size(), 3u);

  int destroyed = 0;
  const VariantMatcher matcher = tracked(destroyed);
  const VariantValue held(matcher);
  EXPECT_EQ(held.getMatcher().getPayload(), matcher.getPayload());
}

TEST(VariantValue, CopyAndAssignmentBetweenAllKinds) {
  int destroyed = 0;
  const std::string chars = "characters";
  const VariantValue samples[] = {
      VariantValue(),
      VariantValue(true),
      VariantValue(int64_t{-42}),
      VariantValue(pelko::StringRef(chars)),
      VariantValue(tracked(destroyed)),
  };
  for (const VariantValue& source : samples) {
    SCOPED_TRACE(source.getTypeAsString());
    const VariantValue copy(source);
    expectCopyOf(copy, source);
    // Five kinds over five kinds give 25 assignments, among them those where old and new content
    // both own a box.
    for (const VariantValue& target : samples) {
      SCOPED_TRACE("over " + target.getTypeAsString());
      // A fresh copy takes the assignment, so the samples stay as they are for the next rounds and
      // keep the tracked matcher alive.
      VariantValue assigned(target);
      assigned = source;
      expectCopyOf(assigned, source);
    }
  }
  // Every copy of the matcher value shared the payload and gave its share back.
  EXPECT_EQ(destroyed, 0);
}

TEST(VariantValue, SelfAssignmentAndSelfSettingKeepTheContent) {
  int destroyed = 0;
  const std::string chars = "self";
  VariantValue string{pelko::StringRef(chars)};
  VariantValue matcher(tracked(destroyed));
  // Remembered to show that self-assignment leaves the very box in place. An assignment that freed
  // its target first would then read from freed memory.
  const pelko::StringRef* stringBox = &string.getString();
  const VariantMatcher* matcherBox = &matcher.getMatcher();
  const VariantMatcher::Payload* payload = matcher.getMatcher().getPayload();

  VariantValue& stringAlias = string;
  VariantValue& matcherAlias = matcher;
  string = stringAlias;
  matcher = matcherAlias;
  EXPECT_EQ(&string.getString(), stringBox);
  EXPECT_EQ(string.getString().data(), chars.data());
  EXPECT_EQ(&matcher.getMatcher(), matcherBox);
  EXPECT_EQ(matcher.getMatcher().getPayload(), payload);

  // Setting a value from its own content must copy it before freeing the old box.
  string.setString(string.getString());
  matcher.setMatcher(matcher.getMatcher());
  // Only the content is compared from here on: the setters put it in a new box, so stringBox and
  // matcherBox no longer point to anything valid.
  EXPECT_EQ(string.getString().data(), chars.data());
  EXPECT_EQ(string.getString().size(), chars.size());
  EXPECT_EQ(matcher.getMatcher().getPayload(), payload);
  EXPECT_EQ(destroyed, 0);
}

TEST(VariantValue, EveryChangeReleasesTheOldMatcherFirst) {
  const std::string chars = "new";
  int otherDestroyed = 0;
  const VariantMatcher other = tracked(otherDestroyed);
  struct Case {
    const char* name;
    std::function<void(VariantValue&)> change;
    Kind kind;
  };
  // Each way of changing a value must give up the matcher it held, whether or not the new content
  // needs a box as well.
  const Case cases[] = {
      {"reset", [](VariantValue& v) { v.reset(); }, Kind::Nothing},
      {"assign nothing", [](VariantValue& v) { v = VariantValue(); }, Kind::Nothing},
      {"setBoolean", [](VariantValue& v) { v.setBoolean(true); }, Kind::Boolean},
      {"setSigned", [](VariantValue& v) { v.setSigned(7); }, Kind::Signed},
      {"setString", [&](VariantValue& v) { v.setString(chars); }, Kind::String},
      {"setMatcher", [&](VariantValue& v) { v.setMatcher(other); }, Kind::Matcher},
      {"assign a string", [&](VariantValue& v) { v = VariantValue(chars); }, Kind::String},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 0 for each case and is declared before value, which may still hold the leaf when
    // the scope ends.
    int destroyed = 0;
    VariantValue value(tracked(destroyed));
    EXPECT_EQ(destroyed, 0);
    c.change(value);
    // value is still alive here, so the count comes from the change and not from its destructor.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(value.getKind(), c.kind);
  }
  // The setMatcher case took only a share of other, and giving it back leaves the original matcher
  // untouched.
  EXPECT_EQ(otherDestroyed, 0);
}

TEST(VariantValue, CopiesAreIndependentValues) {
  const std::string first = "first";
  const std::string second = "second";
  const VariantValue original{pelko::StringRef(first)};
  VariantValue copy(original);
  copy.setString(second);
  EXPECT_EQ(original.getString().data(), first.data());
  EXPECT_EQ(copy.getString().data(), second.data());

  int destroyed = 0;
  // Held by pointer so that the source value can be destroyed while its copy lives on. The reset
  // below is that of the pointer: it deletes the whole value.
  auto matcherValue = std::make_unique<VariantValue>(tracked(destroyed));
  const VariantValue survivor(*matcherValue);
  matcherValue.reset();
  EXPECT_EQ(destroyed, 0);
  std::optional<DynMatcher> dyn = survivor.getMatcher().getDynMatcher();
  ASSERT_TRUE(dyn);
  EXPECT_TRUE(dyn->match(nullptr));
}

// A move hands the very allocation over and leaves Nothing behind; the matcher lives on.
TEST(VariantValue, MovesTakeTheContentWithoutCopying) {
  const std::string text = "moved";
  VariantValue source{pelko::StringRef(text)};
  const pelko::StringRef* box = &source.getString();
  VariantValue target(std::move(source));
  // Reading a moved-from value is allowed here because Nothing is its promised state.
  EXPECT_TRUE(source.isNothing());
  EXPECT_EQ(&target.getString(), box);

  int destroyed = 0;
  VariantValue matcher(tracked(destroyed));
  // The target still owns the string box at this point, so the move has to free that one before or
  // after taking over the matcher's.
  target = std::move(matcher);
  EXPECT_TRUE(matcher.isNothing());
  ASSERT_TRUE(target.isMatcher());
  EXPECT_EQ(destroyed, 0);
  VariantValue& alias = target;
  // A move that cleared its target first would lose the content when source and target are the
  // same object.
  target = std::move(alias);
  EXPECT_TRUE(target.isMatcher());
  // The moves left a single share, so one reset destroys the leaf.
  target.reset();
  EXPECT_EQ(destroyed, 1);
}

// Asked of another kind, a getter asserts in debug builds; in release builds it gives a fixed
// empty result and never reads the storage as the member it asked for.
TEST(VariantValueDeathTest, GettersOnAnotherKind) {
  int destroyed = 0;
  const std::string chars = "x";
  // The numbers are not zero, so a getter that read the raw storage as a boolean or a pointer
  // would not pass for the empty result by chance.
  const VariantValue values[] = {
      VariantValue(),
      VariantValue(true),
      VariantValue(int64_t{1}),
      VariantValue(int64_t{-1}),
      VariantValue(pelko::StringRef(chars)),
      VariantValue(tracked(destroyed)),
  };
  for (const VariantValue& v : values) {
    SCOPED_TRACE(v.getTypeAsString());
    if (!v.isBoolean()) {
      // In debug builds the statement must die with this message. With NDEBUG it simply runs, and
      // then the inner expectation checks the fixed result.
      EXPECT_DEBUG_DEATH(EXPECT_FALSE(v.getBoolean()), "getBoolean on a value of another kind");
    }
    if (!v.isSigned()) {
      EXPECT_DEBUG_DEATH(EXPECT_EQ(v.getSigned(), 0), "getSigned on a value of another kind");
    }
    if (!v.isString()) {
      EXPECT_DEBUG_DEATH(
          {
            EXPECT_EQ(v.getString().data(), nullptr);
            EXPECT_EQ(v.getString().size(), 0u);
          },
          "getString on a value of another kind");
    }
    if (!v.isMatcher()) {
      EXPECT_DEBUG_DEATH(EXPECT_TRUE(v.getMatcher().isEmpty()),
                         "getMatcher on a value of another kind");
    }
  }
}

TEST(ParserValue, DefaultAndCopy) {
  const ParserValue empty;
  EXPECT_EQ(empty.text.data(), nullptr);
  EXPECT_EQ(empty.text.size(), 0u);
  // One sum covers all four positions, which start at 0.
  EXPECT_EQ(empty.range.start.line + empty.range.start.column + empty.range.end.line +
                empty.range.end.column,
            0u);
  EXPECT_TRUE(empty.value.isNothing());

  const std::string source = "name(\"arg\")";
  // Offset 5 is the opening quote, so the text is the 5 characters with both quotes, and the value
  // is the 3 between them. Columns count from 1 and the end is exclusive: 5 + 1 = 6 and 10 + 1 =
  // 11. Both parts refer into source, which has to outlive them.
  ParserValue original{pelko::StringRef(source).substr(5, 5),
                       {{1, 6}, {1, 11}},
                       VariantValue(pelko::StringRef(source).substr(6, 3))};
  ParserValue copy = original;
  EXPECT_EQ(copy.text.data(), original.text.data());
  EXPECT_EQ(copy.text.size(), 5u);
  EXPECT_EQ(copy.range.start.column, 6u);
  EXPECT_EQ(copy.range.end.column, 11u);
  expectCopyOf(copy.value, original.value);

  // Changing the copy frees only its own box, so the original still reads its string.
  copy.value.setSigned(3);
  EXPECT_EQ(original.value.getString(), "arg");
}

}  // namespace
}  // namespace tavro::query::matcher
