#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

// Matches the text of a located error: "At <path>:<line>. <message>".
MATCHER_P2(located_at, path, message, "a located error text in " + std::string(path) + " ending in " + std::string(message))
{
    const std::string text(arg);
    const std::string prefix = "At " + std::string(path) + ":";
    if (text.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::regex line_then_message(R"(^\d+\. )");
    const std::string rest = text.substr(prefix.size());
    std::smatch m;
    if (!std::regex_search(rest, m, line_then_message)) {
        return false;
    }
    return rest.substr(m.length()) == std::string(message);
}

// Runs `statement` and checks that it raises `exception_type` whose what() is
// a located text in `path` with exactly `message`.
#define EXPECT_LOCATED_THROW(statement, exception_type, path, message)                 \
    do {                                                                               \
        try {                                                                          \
            statement;                                                                 \
            ADD_FAILURE() << "no exception from " #statement;                         \
        } catch (const exception_type& e) {                                            \
            EXPECT_THAT(e.what(), located_at(path, message));                          \
        } catch (const std::exception& e) {                                            \
            ADD_FAILURE() << "wrong exception type from " #statement ": " << e.what(); \
        }                                                                              \
    } while (false)
