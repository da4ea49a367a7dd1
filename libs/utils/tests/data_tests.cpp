/*
 * Checks who releases the bytes behind a data_t. Deleters that count their calls show that a move
 * hands the duty over, that assignment releases the old bytes at once, and that a non-owning view
 * releases nothing. The arrays live on the stack, so the deleters only count and free no memory.
 */
#include <zyk/utils/data.hpp>

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace {

TEST(data, the_deleter_runs_once_when_the_bytes_are_replaced_or_destroyed)
{
    int released = 0;
    std::array<std::uint8_t, 4> first{};
    std::array<std::uint8_t, 2> second{};
    {
        zyk::data_t data(first.data(), first.size(), [&](std::uint8_t* p) {
            EXPECT_EQ(p, first.data());
            ++released;
        });
        zyk::data_t moved = std::move(data);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(data.data(), nullptr);
        EXPECT_EQ(moved.size(), 4u);
        EXPECT_EQ(released, 0);

        moved = zyk::data_t(second.data(), second.size(), [&](std::uint8_t*) { released += 10; });
        // The second deleter adds 10, so exactly 1 means that only the first has run and that the
        // moved-from temporary released nothing.
        EXPECT_EQ(released, 1);
        EXPECT_EQ(moved.data(), second.data());
    }
    EXPECT_EQ(released, 11);
}

TEST(data, a_non_owning_view_leaves_the_bytes_to_their_holder)
{
    std::array<std::uint8_t, 3> bytes{1, 2, 3};
    {
        const auto view = zyk::data_t::create_non_owning(bytes.data(), bytes.size());
        EXPECT_EQ(view.data(), bytes.data());
        EXPECT_EQ(view.size(), 3u);
    }
    EXPECT_EQ(bytes[2], 3);
    EXPECT_TRUE(zyk::data_t::create_non_owning(nullptr, 0).empty());
}

TEST(data, a_view_that_replaces_owned_bytes_releases_them_once_and_nothing_more)
{
    int released = 0;
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    {
        zyk::data_t owned(bytes, 4, [&](std::uint8_t* p) {
            EXPECT_EQ(p, bytes);
            ++released;
        });
        zyk::data_t moved = std::move(owned);
        EXPECT_EQ(owned.data(), nullptr);
        EXPECT_EQ(moved.size(), 4u);
        EXPECT_EQ(released, 0);
        // Replacing the data releases the old bytes once.
        moved = zyk::data_t::create_non_owning(bytes, 2);
        // The view points at the very bytes just released, so the count, not the address, tells
        // the two holders apart. It stays at 1 once the view is gone too.
        EXPECT_EQ(released, 1);
        EXPECT_EQ(moved.data(), bytes);
    }
    EXPECT_EQ(released, 1);
}

} // namespace
