/*
 * Checks how recognition events are stored and read back, and that a copied color plane owns its
 * memory. Events are made through make_recognition_event, put into a frame and read through its
 * getters, or held directly while the pool of their type is counted. The pools are shared by the
 * tests in the process, so a count of six free slots holds only when no event of that type is
 * still alive.
 */
#include <zyk/recognizer/internal/algorithms/feature_results.hpp>
#include <zyk/types/frame_data.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace zyk::features {
namespace {

// Takes seven events of one type at once: the first six lie in the type's
// pool, the seventh on the heap; once all are gone the pool is whole again.
template<typename Make>
void expect_six_pooled_then_heap(Make make)
{
    using event_t = typename decltype(make())::element_type;
    using pool = typename event_t::allocator_type;
    // The counts below assume a full pool, so an event of this type still held elsewhere would
    // stop the helper here.
    ASSERT_EQ(pool::free_slots(), 6u);
    {
        // The inner scope ends the life of all seven events before the last count.
        std::vector<decltype(make())> events;
        for (int i = 0; i < 7; ++i) {
            events.push_back(make());
        }
        // Allocation order matters: events 0 to 5 must have a slot index, while event 6 finds the
        // pool used up and has none.
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(pool::slot_index(events[i].get()).has_value()) << "allocation " << i + 1;
        }
        EXPECT_FALSE(pool::slot_index(events[6].get()).has_value()) << "the seventh comes from the heap";
        EXPECT_EQ(pool::free_slots(), 0u);
        // Leaves five pooled events and the heap one, so exactly one slot is free and the next
        // event must take it.
        events.erase(events.begin()); // a pooled one goes back
        EXPECT_EQ(pool::free_slots(), 1u);
        events.push_back(make()); // and is the next one handed out
        EXPECT_TRUE(pool::slot_index(events.back().get()).has_value());
    }
    // Six again, not seven: releasing the heap event must not add a slot to the pool.
    EXPECT_EQ(pool::free_slots(), 6u);
}

TEST(feature_results, every_event_kind_starts_with_its_value_and_reads_back_from_the_frame)
{
    frame_data frame;
    // The defaults are checked before the event is moved into the frame, as the pointer is given
    // up there.
    auto eyes = make_recognition_event<eye_state>();
    EXPECT_TRUE(eyes->first_open);
    EXPECT_TRUE(eyes->second_open);
    frame.add_event(std::move(eyes));
    frame.add_event(make_recognition_event<ruler_event>(61.5f));
    frame.add_event(make_recognition_event<light_direction_event>(true));
    frame.add_event(make_recognition_event<mouth_open_event>(true));
    frame.add_event(make_recognition_event<smile_event>(false));
    frame.add_event(make_recognition_event<brows_raised_event>(true));
    frame.add_event(make_recognition_event<brows_shifted_event>(false));
    frame.add_event(make_recognition_event<action_units_data>());

    EXPECT_TRUE(frame.get_eyes_state().is_left_open);
    EXPECT_TRUE(frame.get_eyes_state().is_right_open);
    // 61.5 has an exact float form, so plain equality is enough.
    EXPECT_EQ(frame.get_ruler(), 61.5f);
    EXPECT_TRUE(frame.get_event<light_direction_event>().value);
    EXPECT_TRUE(frame.get_is_mouth_open());
    EXPECT_FALSE(frame.get_is_smile());
    EXPECT_TRUE(frame.get_is_brows_raised());
    EXPECT_FALSE(frame.get_is_brows_shifted());
    EXPECT_TRUE(frame.get_action_units().empty());
}

TEST(feature_results, each_kind_takes_six_events_from_its_pool_and_the_seventh_from_the_heap)
{
    // The kinds have pools of their own: filling one leaves the others free.
    expect_six_pooled_then_heap([] { return make_recognition_event<eye_state>(); });
    expect_six_pooled_then_heap([] { return make_recognition_event<ruler_event>(1.0f); });
    expect_six_pooled_then_heap([] { return make_recognition_event<light_direction_event>(true); });
    expect_six_pooled_then_heap([] { return make_recognition_event<mouth_open_event>(true); });
    expect_six_pooled_then_heap([] { return make_recognition_event<smile_event>(true); });
    expect_six_pooled_then_heap([] { return make_recognition_event<brows_raised_event>(true); });
    expect_six_pooled_then_heap([] { return make_recognition_event<brows_shifted_event>(true); });
    expect_six_pooled_then_heap([] { return make_recognition_event<action_units_data>(); });
}

TEST(feature_results, events_made_and_dropped_on_several_threads_leave_the_pool_whole)
{
    std::vector<std::thread> threads;
    // Each thread holds its first event while making the second, so up to eight can be alive
    // against six slots, and both the pool and the heap may serve them at once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                frame_data frame;
                frame.add_event(make_recognition_event<smile_event>((i + t) % 2 == 0));
                // When i + t is odd the first event holds false, so reading true shows that the
                // later event is the one found.
                frame.add_event(make_recognition_event<smile_event>(true));
                EXPECT_TRUE(frame.get_is_smile());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Counted only after the joins, when every frame and its events are gone; a slot lost or
    // returned twice in a race would show up here.
    EXPECT_EQ(smile_event::allocator_type::free_slots(), 6u);
}

TEST(feature_results, a_color_plane_copy_owns_its_bytes)
{
    std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    const color_plane plane = make_color_plane_copy(pixels.data(), pixels.size());
    ASSERT_NE(plane.get(), pixels.data());
    // The source is overwritten and then given up, so a plane that still pointed into it could not
    // be relied on to show 1 to 8.
    pixels.assign(pixels.size(), 0);
    pixels.clear();
    pixels.shrink_to_fit();
    EXPECT_EQ(std::vector<std::uint8_t>(plane.get(), plane.get() + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // The plane keeps its copy alive for every holder.
    color_plane held = plane;
    EXPECT_EQ(held.get()[7], 8);

    // Nothing to copy: a plane over an empty vector, even without a source.
    const color_plane empty = make_color_plane_copy(nullptr, 0);
    // A count of 1 tells an owning plane from a null one, whose count would be 0.
    EXPECT_EQ(empty.use_count(), 1);
}

} // namespace
} // namespace zyk::features
