#include <zyk/types/events.hpp>
#include <zyk/types/touch.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Each test uses event classes of its own, so it starts with a fresh pool.
template<int Tag>
struct probe : zyk::base_event<probe<Tag>, 6> {
    explicit probe(int v = 0, bool fail = false)
        : value(v)
    {
        if (fail) {
            throw std::runtime_error("construction failed");
        }
    }
    int value;
};

template<typename T>
std::optional<std::size_t> slot_of(const zyk::unique_event_ptr<T>& p)
{
    return T::allocator_type::slot_index(p.get());
}

TEST(event_pool, slots_are_given_out_from_the_top_then_the_heap)
{
    using event = probe<1>;
    std::vector<zyk::unique_event_ptr<event>> events;
    for (int i = 0; i < 7; ++i) {
        events.push_back(zyk::allocate_unique<event>(i));
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(slot_of(events[static_cast<std::size_t>(i)]), std::size_t(5 - i));
    }
    EXPECT_EQ(slot_of(events[6]), std::nullopt);
    EXPECT_EQ(event::allocator_type::free_slots(), 0u);

    // A freed slot is the next one given out.
    events[3].reset();
    EXPECT_EQ(slot_of(events[3] = zyk::allocate_unique<event>(30)), std::size_t(2));
    EXPECT_EQ(events[3]->value, 30);

    // A heap event goes back to the heap and leaves the stack alone.
    events[6].reset();
    EXPECT_EQ(event::allocator_type::free_slots(), 0u);
    EXPECT_EQ(slot_of(events[6] = zyk::allocate_unique<event>()), std::nullopt);

    events.clear();
    EXPECT_EQ(event::allocator_type::free_slots(), 6u);
}

TEST(event_pool, a_throwing_constructor_leaves_the_pool_as_it_was)
{
    using event = probe<2>;
    auto first = zyk::allocate_unique<event>(1);
    EXPECT_THROW((void)zyk::allocate_unique<event>(2, true), std::runtime_error);
    EXPECT_EQ(event::allocator_type::free_slots(), 5u);
    // The slot the failed construction took is the next one given out.
    EXPECT_EQ(slot_of(zyk::allocate_unique<event>(3)), std::size_t(4));

    // Also when the pool is exhausted and the memory came from the heap.
    std::vector<zyk::unique_event_ptr<event>> rest;
    for (int i = 0; i < 5; ++i) {
        rest.push_back(zyk::allocate_unique<event>(i));
    }
    EXPECT_THROW((void)zyk::allocate_unique<event>(2, true), std::runtime_error);
    EXPECT_EQ(event::allocator_type::free_slots(), 0u);
}

TEST(event_pool, events_released_on_other_threads_return_to_their_pool)
{
    using event = probe<3>;
    constexpr int threads = 8;
    constexpr int rounds = 2000;

    // Events made on one thread, dropped on others.
    {
        std::vector<zyk::event_ptr> made;
        for (int i = 0; i < 6; ++i) {
            made.emplace_back(zyk::allocate_unique<event>(i));
        }
        std::vector<std::thread> droppers;
        for (auto& e : made) {
            droppers.emplace_back([e = std::move(e)]() mutable { e.reset(); });
        }
        for (auto& t : droppers) {
            t.join();
        }
        EXPECT_EQ(event::allocator_type::free_slots(), 6u);
    }

    // Many threads making and dropping at once: no slot is ever given to two
    // live events, and every slot is back at the end.
    std::atomic<int> owners[6] = {};
    std::atomic<bool> shared_slot{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                std::vector<zyk::unique_event_ptr<event>> held;
                for (int k = 0; k < 2; ++k) {
                    auto e = zyk::allocate_unique<event>(t);
                    if (auto slot = slot_of(e)) {
                        if (owners[*slot].fetch_add(1) != 0) {
                            shared_slot = true;
                        }
                    }
                    held.push_back(std::move(e));
                }
                for (auto& e : held) {
                    if (auto slot = slot_of(e)) {
                        owners[*slot].fetch_sub(1);
                    }
                    if (e->value != t) {
                        shared_slot = true;
                    }
                    e.reset();
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_FALSE(shared_slot);
    EXPECT_EQ(event::allocator_type::free_slots(), 6u);
}

TEST(events, each_kind_has_its_own_type_id)
{
    using mouth_open = zyk::simple_event<bool, 385>;
    using smile = zyk::simple_event<bool, 386>;
    EXPECT_NE(static_cast<std::uint64_t>(mouth_open::id), static_cast<std::uint64_t>(smile::id));
    EXPECT_NE(static_cast<std::uint64_t>(probe<1>::id), static_cast<std::uint64_t>(probe<2>::id));
    EXPECT_NE(static_cast<std::uint64_t>(zyk::touch_event::id), static_cast<std::uint64_t>(zyk::gesture_event::id));

    // The event's own answer matches its class's id, also through the owning handle.
    zyk::event_ptr smiling = zyk::allocate_unique<smile>(true);
    EXPECT_EQ(smiling->get_type_id(), smile::id);
    EXPECT_NE(smiling->get_type_id(), 0u);
    const zyk::touch_event touched(zyk::touch_event::began, {{7, {1.5f, 2.5f, 7}}});
    EXPECT_EQ(static_cast<const zyk::base_event_iface&>(touched).get_type_id(), zyk::touch_event::id);
}

TEST(events, mask_from_a_host_record)
{
    using background = zyk::transformed_mask_event<zyk::byte_vector, 369>;
    zyk::interfaces::transformed_mask description;
    description.width = 2;
    description.height = 1;
    description.channel = 1;
    description.inverse = true;
    description.basis_transform = {2, 0, 1, 0, 2, 3, 0, 0, 1};

    auto mask = zyk::allocate_unique<background>(description, zyk::byte_vector{10, 20});
    // The host's inverse flag is kept.
    EXPECT_TRUE(mask->inverse);
    EXPECT_EQ(mask->mask, (zyk::byte_vector{10, 20}));
    EXPECT_EQ(mask->basis_transform.get_matrix(), description.basis_transform);
    const auto back = mask->describe();
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 1);
    EXPECT_EQ(back.channel, 1);
    EXPECT_TRUE(back.inverse);
    EXPECT_EQ(back.basis_transform, description.basis_transform);

    // A record with fewer than nine values is refused, and its pool slot comes back.
    description.basis_transform = {1, 0, 0, 0, 1};
    const auto free_before = background::allocator_type::free_slots();
    EXPECT_LOCATED_THROW((void)zyk::allocate_unique<background>(description, zyk::byte_vector{1, 2}), std::invalid_argument,
        "libs/types/zyk/types/events", "A mask transformation needs nine values, got 5");
    EXPECT_EQ(background::allocator_type::free_slots(), free_before);
}

} // namespace
