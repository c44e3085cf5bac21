// The printer's code pages to UTF-8.
#include "platform/encoding.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Encoding, CodePagesToUtf8) {
  struct Case {
    const char* bytes;
    uint32_t encoding;
    const char* utf8;  // nullptr: no text
  } cases[] = {
      {"Caf\xE9 \x80", kEncodingWindowsLatin1, "Café €"},
      {"\x8A\xE8", kEncodingWindowsLatin2, "Šč"},
      {"\xC0\xDF\x9F", kEncodingWindowsCyrillic, "АЯџ"},
      {"\xD0\xFE", kEncodingWindowsLatin5, "Ğş"},
      {"\x82\xA0\x8E\x86", kEncodingShiftJIS, "あ紙"},
      {"\x82", kEncodingShiftJIS, nullptr},  // a lead byte without its trail byte
      {"\"paper\"", kEncodingUTF8, "\"paper\""},
      {"\xC3\xA9", kEncodingUTF8, "é"},
      {"\xE9t\xE9", kEncodingUTF8, nullptr},  // said to be UTF-8, but is not
      {"text", kEncodingInvalidId, nullptr},
      {"text", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = ConvertToUtf8(c.bytes, c.encoding);
    if (c.utf8) {
      ASSERT_TRUE(got.has_value()) << c.bytes;
      EXPECT_EQ(*got, c.utf8);
    } else {
      EXPECT_FALSE(got.has_value()) << c.bytes;
    }
  }
}
