#pragma once

// The one escaping of text that reaches a terminal or a log: what outside
// input (a file's bytes, a file name, an effect's configuration) puts into a
// message must not move the cursor, clear the screen or start a line of its
// own. Every log record and every message built from outside input goes
// through printable() before it is shown or written.

#include <string>
#include <string_view>

namespace zyk {

// `text` with every byte that is not printable written as an escape:
// - a newline, a carriage return and a tab as "\n", "\r" and "\t";
// - the other control bytes (0x00 to 0x1f, 0x7f) as "\x" and two lower-case
//   hex digits (ESC as "\x1b"), the C1 controls 0x80 to 0x9f as their two
//   UTF-8 bytes ("\xc2\x9b");
// - every byte that is not part of a well-formed UTF-8 character (a stray
//   continuation byte, a cut or overlong sequence, a surrogate, a value above
//   U+10FFFF) as "\x" and two hex digits.
// Printable ASCII and well-formed UTF-8 text stay as they are, the backslash
// included: an escaped text is left unchanged by a second escaping.
[[nodiscard]] std::string printable(std::string_view text);

// Whether printable(text) is `text` itself.
[[nodiscard]] bool is_printable(std::string_view text) noexcept;

} // namespace zyk
