// The small stack is small enough: a walk of a chain of `overflowing_depth`
// links one call per level dies on it, while the same walk with a list of its
// own goes to the end. Tests that prove a walk keeps no frame per level rely
// on this.

#include <zyk/testing/small_stack.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct link {
    std::unique_ptr<link> next;
};

// Unlinked from the top down, so that the chain's own destructor recurses
// nowhere.
struct chain {
    std::unique_ptr<link> top;
    explicit chain(std::size_t depth)
    {
        for (std::size_t i = 0; i < depth; ++i) {
            auto l = std::make_unique<link>();
            l->next = std::move(top);
            top = std::move(l);
        }
    }
    ~chain()
    {
        while (top) {
            top = std::move(top->next);
        }
    }
};

// One call per level and not a tail call: the frame stays until the level
// below returns.
__attribute__((noinline)) std::size_t depth_recursively(const link* l)
{
    if (l == nullptr) {
        return 0;
    }
    volatile std::size_t below = depth_recursively(l->next.get());
    return below + 1;
}

std::size_t depth_in_a_loop(const link* l)
{
    std::size_t depth = 0;
    for (; l != nullptr; l = l->next.get()) {
        ++depth;
    }
    return depth;
}

TEST(small_stack, a_recursive_walk_of_the_chain_overflows_it_and_a_loop_does_not)
{
    const chain links(zyk::testing::overflowing_depth);
    std::size_t depth = 0;
    zyk::testing::on_small_stack([&] { depth = depth_in_a_loop(links.top.get()); });
    EXPECT_EQ(depth, zyk::testing::overflowing_depth);

    // Any death will do: AddressSanitizer reports a stack overflow, a build
    // without it dies of the signal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zyk::testing::on_small_stack([&] { depth = depth_recursively(links.top.get()); }), "");
}

TEST(small_stack, what_the_work_throws_reaches_the_caller)
{
    EXPECT_THROW(zyk::testing::on_small_stack([] { throw std::logic_error("from the small stack"); }),
        std::logic_error);
}

} // namespace
