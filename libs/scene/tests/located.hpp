#pragma once

#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Runs `statement` and checks that it raises `exception_type` whose text is
// the located form of `message` in the source `path` (any line).
#define EXPECT_LOCATED_THROW(statement, exception_type, path, message)                                  \
    EXPECT_EQ(::zyk::testing::without_line(::zyk::testing::message_of<exception_type>([&] { statement; })), \
        ::zyk::testing::located(path, message))
