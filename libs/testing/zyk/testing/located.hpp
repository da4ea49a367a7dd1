#pragma once

// Checks of located error texts ("At <path>:<line>. <body>") that ignore the
// line number.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zyk::testing {

// The text of the exception of type E raised by f, or "" (and a failure).
template<typename E, typename F>
std::string message_of(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Drops the line number of a located text: "At path:123. body" -> "At path:. body".
inline std::string without_line(const std::string& text)
{
    const auto colon = text.find(':');
    const auto dot = text.find(". ", colon);
    if (text.rfind("At ", 0) != 0 || colon == std::string::npos || dot == std::string::npos || dot == colon + 1) {
        return text;
    }
    for (auto i = colon + 1; i < dot; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return text;
        }
    }
    return text.substr(0, colon + 1) + text.substr(dot);
}

// "At <path>:. <body>", the expected form after without_line.
inline std::string located(const std::string& path, const std::string& body)
{
    return "At " + path + ":. " + body;
}

} // namespace zyk::testing

// Runs `statement` and checks that it raises `exception_type` whose text is
// the located form of `message` in the source `path` (any line).
#define EXPECT_LOCATED_THROW(statement, exception_type, path, message)                                      \
    EXPECT_EQ(::zyk::testing::without_line(::zyk::testing::message_of<exception_type>([&] { statement; })), \
        ::zyk::testing::located(path, message))
