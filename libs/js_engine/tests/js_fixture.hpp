#pragma once

// A script context for a test, with every log record kept.

#include <zyk/js_engine/context.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk::test {

using zyk::testing::log_capture;
using zyk::testing::temp_folder;

inline const std::string impl_path = "libs/js_engine/zyk/js_engine/js_engine_impl/quickjs_engine_impl/";

class js_test : public ::testing::Test {
protected:
    js_test() { ctx.init(); }
    ~js_test() override { ctx.shutdown(); }

    // The error records of one channel ("java script", "scripting").
    [[nodiscard]] std::vector<std::string> errors(const std::string& channel) const
    {
        std::vector<std::string> result;
        for (const auto& e : logs.all()) {
            if (e.level == severity_level::error && e.channel == channel) {
                result.push_back(e.message);
            }
        }
        return result;
    }
    [[nodiscard]] std::vector<std::string> js_errors() const { return errors("java script"); }

    // Evaluates a script that must not fail and returns its result.
    js::value run(const std::string& script)
    {
        const auto before = js_errors().size();
        auto result = ctx.eval(script);
        EXPECT_EQ(js_errors().size(), before) << script << ": " << js_errors().back();
        return result;
    }
    std::string text_of(const std::string& script) { return run(script).to_string(); }

    log_capture logs;
    js::context ctx;
};

} // namespace zyk::test
