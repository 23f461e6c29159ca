// What the render tool's messages show of text from a file: every byte that
// is not valid UTF-8 and every control character escaped, the rest as is.
#include <gtest/gtest.h>

#include <string>

#include "tools/render/settings.h"

namespace {

TEST(RenderMessages, ShowEveryByteOfTextAndNoneRaw) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "width=150", "width=150"},
      {"letters beyond ASCII", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB9", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
      {"a NUL inside", std::string("wid\0th", 6), "wid\\u0000th"},
      {"an escape sequence", "\x1B[31mred", "\\u001B[31mred"},
      {"a line break and a tab", "a\nb\tc", "a\\u000Ab\\u0009c"},
      {"DEL and a C1 control", "\x7F \xC2\x9B", "\\u007F \\u009B"},
      {"a byte that starts nothing", "\xFF", "\\xFF"},
      {"a sequence cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
      {"a lead byte without its continuation", "\xC3(", "\\xC3("},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::printable(c.text), c.shown) << c.what;
    EXPECT_EQ(render::printable(c.shown), c.shown) << c.what << ": shown once more";
  }
}

}  // namespace
