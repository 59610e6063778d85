/*
 * Tests small text helpers: reading one element's text by tag name, escaping of '<', atoi-style
 * integers, a 16-bit checksum, random ids and numbered messages.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

TEST(Text, ElementReadingTakesFirstOpenAndFirstCloseAfterIt) {
  // ReadElement needs the exact opening tag, letter case included, and takes the first closing tag
  // after it with no nesting.
  struct Case {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"<a>1</a><a>2</a>", "a", true, "1"},
      {"<ab>x</ab><a>y</a>", "a", true, "y"},    // complete opening tag only
      {"</a><a>v</a>", "a", true, "v"},          // close must follow open
      {"<a><a>in</a></a>", "a", true, "<a>in"},  // no nesting
      {"<A>v</A>", "a", false, ""},              // case-sensitive
      {"<a>open", "a", false, ""},
      {"<a></a>", "a", true, ""},
      {"", "a", false, ""},
      // names longer than the tag buffer kept on the stack
      {"<n234567890123456789012345678901234567890123456789012345678901234567890>v"
       "</n234567890123456789012345678901234567890123456789012345678901234567890>",
       "n234567890123456789012345678901234567890123456789012345678901234567890", true, "v"},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(ReadElement(c.text, c.name, &value), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(Text, EscapeRoundTripsAndIsPlain) {
  // Each '<' becomes "<>"; in "<<>" the first '<' has no '>' after it and is kept, then "<>" turns
  // back into '<'.
  EXPECT_EQ(Escape("a<b<<c>"), "a<>b<><>c>");
  EXPECT_EQ(Unescape("a<>b<><>c>"), "a<b<<c>");
  for (const char* s : {"", "<", "<>", "<<>>", "x<>y", "<test>"}) {
    EXPECT_EQ(Unescape(Escape(s)), s);
  }
  EXPECT_EQ(Unescape("<<>"), "<<");  // left to right
}

TEST(Text, ReadIntIsAtoiLike) {
  EXPECT_EQ(ReadInt("42abc"), 42);
  EXPECT_EQ(ReadInt("  -7"), -7);
  EXPECT_EQ(ReadInt("abc"), 0);
  EXPECT_EQ(ReadInt(""), 0);
  // Values beyond int range clamp to the largest and smallest int.
  EXPECT_EQ(ReadInt("99999999999"), 2147483647);
  EXPECT_EQ(ReadInt("-99999999999"), -2147483647 - 1);
}

TEST(Crc16, PublishedCheckValue) {
  EXPECT_EQ(Crc16Arc("123456789"), 0xBB3D);
  EXPECT_EQ(Crc16Arc(""), 0);
}

TEST(Uuid, StandardLowerCaseForm) {
  const std::string id = NewId();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    // Hyphens at 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 lower-case hex digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  EXPECT_NE(NewId(), NewId());
}

TEST(Messages, LookUpByNumber) {
  EXPECT_STREQ(Message(msg::kFileChanged), "File changed!");
  // A number with no message gives an empty string, not a null pointer.
  EXPECT_STREQ(Message(1), "");
  EXPECT_EQ(FormatMessage(msg::kImportSaved, "x"), "Success: Saved the alert x.");
}

}  // namespace
}  // namespace vlm
