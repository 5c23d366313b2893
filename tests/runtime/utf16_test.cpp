// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 and back: every script, pairs, surrogates on their own,
// invalid bytes, and the sizes given when the room is short.
#include "runtime/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string to16(const std::string& text) {
  const std::size_t units = utf16_from_utf8(text.c_str(), nullptr, 0);
  std::u16string out(units, u'?');
  EXPECT_EQ(utf16_from_utf8(text.c_str(), out.data(), units), units);
  EXPECT_EQ(out.back(), u'\0');
  out.pop_back();
  return out;
}

std::string to8(const std::u16string& text) {
  const std::size_t bytes = utf8_from_utf16(text.c_str(), nullptr, 0);
  std::string out(bytes, '?');
  EXPECT_EQ(utf8_from_utf16(text.c_str(), out.data(), bytes), bytes);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

TEST(Utf16, ValidTextGoesBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain ascii\x7F", u"plain ascii\x7F"},
      {"caf\xC3\xA9 \xC2\x80", u"caf\u00E9 \u0080"},                       // two bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},    // three
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x8E\x89!", u"\xD83C\xDF89!"},                             // four: a pair
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF"},  // the first and last pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(to8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16, SurrogatesOnTheirOwnComeBackUnchanged) {
  // Windows names may hold them; each must name the same file again.
  const std::u16string cases[] = {
      u"a\xD800z", u"\xDC00", u"end\xDBFF", u"\xDFFF\xD800", u"\xD83C\xD83C\xDF89",
  };
  for (const std::u16string& c : cases) {
    const std::string utf8 = to8(c);
    EXPECT_EQ(to16(utf8), c);
  }
  EXPECT_EQ(to8(u"a\xD800z"), "a\xED\xA0\x80z");
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"\x80x", u"\uFFFDx"},                      // a continuation byte first
      {"\xC3", u"\uFFFD"},                        // cut by the terminator
      {"\xE6\x97z", u"\uFFFD\uFFFDz"},            // cut by another byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},              // an overlong zero
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},    // overlong slash
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(to16(c.utf8), c.utf16);
}

TEST(Utf16, ShortRoomStoresNothingAndGivesTheSize) {
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(utf16_from_utf8("abcd", wide, 4), 5u);
  EXPECT_EQ(wide[0], u'x');
  EXPECT_EQ(utf16_from_utf8("abc", wide, 4), 4u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(utf8_from_utf16(u"\u00E9\u00E9", narrow, 4), 5u);
  EXPECT_EQ(narrow[0], 'x');
  EXPECT_EQ(utf8_from_utf16(u"\u65E5", narrow, 4), 4u);
  EXPECT_EQ(std::string(narrow), "\xE6\x97\xA5");
}

}  // namespace
