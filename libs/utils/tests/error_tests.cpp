/*
 * Pins down the texts and types of the errors that the check and throw macros raise, and the path
 * shortening used for source locations. Expected texts are built from a fixed location prefix, and
 * the line number is taken out of the actual ones, so moving code within the file does not break
 * them. The domain error is caught by hand because its copy and its base class are examined too.
 */
#include <zyk/utils/error.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string here = "At libs/utils/tests/error_tests:";

using zyk::testing::message_of;
using zyk::testing::without_line;

TEST(error, located_texts_of_each_check)
{
    // The assertion's text quotes the condition as written, so renaming this variable or value
    // changes the expected strings below.
    int* m_image_data = nullptr;
    const int value = 7;
    struct row {
        std::string text;
        std::string expected;
    };
    const row rows[] = {
        {message_of<std::logic_error>([&] { ZYK_ASSERT(m_image_data != nullptr); }),
         here + ". m_image_data != nullptr"},
        {message_of<std::logic_error>([&] { ZYK_ASSERT_MSG(value == 3, "Values differ."); }),
         here + ". Values differ.: value == 3"},
        {message_of<std::runtime_error>([&] { ZYK_THROW(std::runtime_error, "Resource already opened"); }),
         here + ". Resource already opened"},
        {message_of<std::invalid_argument>(
             [&] { ZYK_THROW(std::invalid_argument, "Unexpected pixel format value: " << value); }),
         here + ". Unexpected pixel format value: 7"},
    };
    // The messages were all produced while the table was being built; the loop only compares them.
    for (const auto& r : rows) {
        EXPECT_EQ(without_line(r.text), r.expected);
    }
}

TEST(error, holding_condition_has_no_effect)
{
    int evaluated = 0;
    auto message = [&] {
        ++evaluated;
        return std::string("never");
    };
    // The message expression may be costly or have side effects: it must be evaluated only after
    // the condition has failed, hence the count of 0.
    EXPECT_NO_THROW(ZYK_ASSERT_MSG(1 + 1 == 2, message()));
    EXPECT_EQ(evaluated, 0);
}

TEST(error, assert_raises_logic_error_and_throw_the_given_type)
{
    EXPECT_THROW(ZYK_ASSERT(false), std::logic_error);
    EXPECT_THROW(ZYK_THROW(std::invalid_argument, "x"), std::invalid_argument);
    EXPECT_THROW(ZYK_THROW(std::runtime_error, "x"), std::runtime_error);
}

TEST(error, runtime_error_keeps_domain_and_message_through_copies)
{
    try {
        ZYK_THROW_DOMAIN("masks2cpu", "Invalid FBO");
    } catch (const zyk::runtime_error& e) {
        EXPECT_EQ(without_line(e.what()), here + ". Invalid FBO");
        EXPECT_EQ(e.domain(), "masks2cpu");
        const zyk::runtime_error copy = e;
        EXPECT_STREQ(copy.what(), e.what());
        EXPECT_EQ(copy.domain(), "masks2cpu");
        // The domain can also be read through the base class, so a handler need not know the
        // concrete error type.
        const auto& as_data = static_cast<const zyk::domain_specific_data&>(copy);
        EXPECT_EQ(as_data.domain(), "masks2cpu");
        // Leaving from the handler means that the failure below is reached only when nothing was
        // thrown.
        return;
    }
    FAIL() << "nothing was thrown";
}

TEST(error, source_path_drops_only_the_extension_and_leading_parent_folders)
{
    EXPECT_EQ(zyk::detail::source_path("../../libs/utils/zyk/utils/error.cpp"), "libs/utils/zyk/utils/error");
    EXPECT_EQ(zyk::detail::source_path("./libs/x.hpp"), "libs/x");
    EXPECT_EQ(zyk::detail::repo_path("../../libs/x.cpp"), "libs/x.cpp");
    EXPECT_EQ(zyk::detail::repo_path("libs/../x.cpp"), "libs/../x.cpp");
    EXPECT_EQ(zyk::detail::source_path("libs/utils/zyk/utils/scoped_singleton.hpp"),
              "libs/utils/zyk/utils/scoped_singleton");
    // A dot in a folder name does not start an extension; only one after the last slash does.
    EXPECT_EQ(zyk::detail::source_path("libs/a.b/file"), "libs/a.b/file");
    EXPECT_EQ(zyk::detail::source_path("file.cpp"), "file");
}

} // namespace
