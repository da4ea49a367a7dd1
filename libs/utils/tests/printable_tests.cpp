// The one escaping of texts shown on a terminal or written into a log.

#include <zyk/utils/printable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Broken UTF-8 is escaped byte by byte, and a valid sequence is escaped too when it encodes a
// control: C2 9B is shown as \xc2\x9b, while C2 A0, just past that range, is kept. A backslash
// stays as it is, so the result cannot be turned back: a real line end and a typed \n look alike.
TEST(printable, control_bytes_and_broken_utf8_are_escaped_and_text_is_kept)
{
    struct example {
        const char* what;
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape swallows the hex digits after it: "\x9b" "2Jb"
    // keeps the 2 apart. The row with a NUL passes its length, 5, or the text would end at the
    // NUL.
    const std::vector<example> examples{
        {"plain ASCII", "At libs/x:1. name (a ~ b) \\ \"q\"", "At libs/x:1. name (a ~ b) \\ \"q\""},
        {"empty", "", ""},
        {"an escape sequence", "\x1b[2J PNG chunk not known", "\\x1b[2J PNG chunk not known"},
        {"line ends and a tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"NUL, bell, delete", std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
        {"accented and other scripts", "Zoë, café, Ελένη, 名前, 😀", "Zoë, café, Ελένη, 名前, 😀"},
        {"a C1 control in UTF-8 (CSI)", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},
        {"no-break space, the first after the C1 range", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"a lone 8-bit byte", "caf\xe9!", "caf\\xe9!"},
        {"a stray continuation byte", "a\x80" "b", "a\\x80b"},
        {"a cut sequence at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"a cut sequence before ASCII", "\xe2\x82" "x", "\\xe2\\x82x"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"lead bytes that start nothing", "\xf5\xff", "\\xf5\\xff"},
    };
    for (const auto& e : examples) {
        EXPECT_EQ(zyk::printable(e.text), e.shown) << e.what;
        // is_printable must hold exactly where escaping changes nothing, so its expected value
        // comes from the same row.
        EXPECT_EQ(zyk::is_printable(e.text), e.text == e.shown) << e.what;
        // Escaping twice changes nothing more.
        EXPECT_EQ(zyk::printable(e.shown), e.shown) << e.what;
    }
}

} // namespace
