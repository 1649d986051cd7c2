/*
 * Checks the reading of an unsigned number off the front of a text. The function returns true on
 * failure, and only success moves the text past the digits and writes the value. Radix 0 lets the
 * prefix choose the base.
 */
#include <gtest/gtest.h>

#include <string>

#include "pelko/IntegerParsing.h"

namespace {

TEST(ConsumeUnsignedInteger, ReadsThePrefixRadixAndStopsAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    unsigned long long value;
    const char* rest;
  };
  // A leading 0 before another digit means octal: 0178 gives 1 * 8 + 7 = 15 and stops at the 8.
  const Case cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"12ab", 12, "ab"},
      {"0x1F)", 31, ")"},
      {"0XfF", 255, ""},
      {"0b101,", 5, ","},
      {"0B11", 3, ""},
      {"017", 15, ""},
      {"0178", 15, "8"},
      {"0)", 0, ")"},
      {"18446744073709551615", 18446744073709551615ULL, ""},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615ULL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pelko::StringRef text(c.text);
    unsigned long long value = 99;
    ASSERT_FALSE(pelko::consumeUnsignedInteger(text, 0, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(text.str(), c.rest);
  }
}

TEST(ConsumeUnsignedInteger, FailsLeavingTextAndValueUnchanged) {
  // 08 fails because no octal digit follows the prefix, and 18446744073709551616 is one above the
  // 64-bit maximum.
  const char* cases[] = {"",
                         "x",
                         "-1",
                         "08",
                         "0b2",
                         "0xz",
                         "18446744073709551616",
                         "99999999999999999999999",
                         "0x10000000000000000"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    pelko::StringRef text(c);
    unsigned long long value = 99;
    EXPECT_TRUE(pelko::consumeUnsignedInteger(text, 0, value));
    EXPECT_EQ(value, 99u);
    // Compares addresses: the text still starts at its first character.
    EXPECT_EQ(text.data(), c);
  }
}

TEST(ConsumeUnsignedInteger, AnExplicitRadixTakesNoPrefix) {
  pelko::StringRef text("0x10");
  unsigned long long value = 0;
  ASSERT_FALSE(pelko::consumeUnsignedInteger(text, 16, value));
  // Only the 0 is read, since x is no hexadecimal digit.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(text.str(), "x10");
}

}  // namespace
