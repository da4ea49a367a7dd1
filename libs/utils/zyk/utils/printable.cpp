/*
 * Checks and escapes text by walking it one UTF-8 character at a time. Both public functions
 * advance by what printable_length returns, where 0 marks a byte to escape, so they agree on what
 * is printable. Text that passes the check is copied whole; otherwise a second walk builds the
 * escaped string.
 */
#include <zyk/utils/printable.hpp>

#include <cstddef>
#include <cstdint>

namespace zyk {

namespace {

// The length of the well-formed, printable UTF-8 character at text[at], or
// 0 when the byte there starts none (a control byte, a cut, overlong or
// out-of-range sequence, a surrogate, a C1 control character).
std::size_t printable_length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t low = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        low = 0xa0;  // 0x80 to 0x9f are the C1 controls
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    // Keeps the loop below inside the text when a sequence is cut at its end.
    if (text.size() - at < length) {
        return 0;
    }
    // Strips the length marker from the lead: for two bytes the mask is 0x1f, so 0xc3 0xa9 gives
    // 3, then 3 * 64 + 0x29 = 0xe9.
    std::uint32_t code = lead & (0x7fU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6U) | (next & 0x3fU);
    }
    if (code < low || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

void append_escape(std::string& out, std::uint8_t byte)
{
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    constexpr const char* digits = "0123456789abcdef";
    // The high half comes first: 0x1b splits into 1 and 11, giving \x1b.
    out += "\\x";
    out += digits[byte >> 4U];
    out += digits[byte & 0x0fU];
}

} // namespace

bool is_printable(std::string_view text) noexcept
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printable_length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string printable(std::string_view text)
{
    if (is_printable(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printable_length(text, at);
        if (length == 0) {
            // Only this one byte is escaped, so the bytes after it are judged afresh: 0xc2 0x41
            // becomes \xc2 followed by A.
            append_escape(out, static_cast<std::uint8_t>(text[at]));
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

} // namespace zyk
