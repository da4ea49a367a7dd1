/*
 * Feeds touches and gestures to the input manager by hand and checks the events that come out. An
 * event takes two paths through one event manager: callbacks store it in `sent` during the call,
 * and a subscriber's queue holds it until take_events. The tests first make all their input calls,
 * then compare the two paths, so both the order of events and the identity of the event objects
 * are checked. The manager's record of active touches is checked apart from the events, because
 * the two can hold different positions for one touch.
 */
#include <zyk/effect_player/internal/haptic.hpp>
#include <zyk/effect_player/internal/input_manager.hpp>

#include <zyk/utils/event_manager.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using zyk::gesture_event;
using zyk::point2d;
using zyk::touch;
using zyk::touch_event;
using zyk::touch_map;

// Watches both deliveries of the input manager's events: the callbacks that
// run at once and the queue of a subscriber.
class input_fixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t subscriber = 7;

    input_fixture()
    {
        events.add_event_callback(touch_event::id, [this](const zyk::shared_event& e) { sent.push_back(e); });
        events.add_event_callback(gesture_event::id, [this](const zyk::shared_event& e) { sent.push_back(e); });
        events.add_handler(subscriber, {touch_event::id, false});
        events.add_handler(subscriber, {gesture_event::id, false});
    }

    // The touch events delivered so far, checking that each was also queued.
    std::vector<const touch_event*> touches()
    {
        // Compares the whole of `sent` with what one take_events call returns, so a test calls
        // this once, after its last input. The returned pointers own nothing: they are good while
        // `sent` still holds the events.
        std::vector<const touch_event*> result;
        auto queued = events.take_events(subscriber)[touch_event::id];
        for (const auto& e : sent) {
            if (e->get_type_id() == touch_event::id) {
                result.push_back(static_cast<const touch_event*>(e.get()));
            }
        }
        EXPECT_EQ(queued.size(), result.size());
        // EXPECT_EQ above does not stop the test on a mismatch, so the loop is bounded by the
        // shorter list to keep the indexing in range.
        for (std::size_t i = 0; i < std::min(queued.size(), result.size()); ++i) {
            EXPECT_EQ(queued[i].get(), result[i]) << "one event object serves both deliveries";
        }
        return result;
    }

    // Must be declared before `input`, which is constructed from it; members are initialized in
    // declaration order.
    zyk::event_manager events;
    zyk::input_manager input{events};
    std::vector<zyk::shared_event> sent;
};

const touch first{10.0f, 20.0f, 1};
const touch second{30.0f, 40.0f, 2};

// A move reaches the event but not the active record. Touch 2 begins at (30, 40) and moves to (99,
// 98), yet the closing event carries (30, 40). Touch 1 was ended by the host before, so it is
// absent from that event.
TEST_F(input_fixture, pausing_ends_only_the_touches_still_down_at_their_began_positions)
{
    input.on_touches_began({{1, first}, {2, second}});
    input.on_touches_moved({{2, touch{99.0f, 98.0f, 2}}});
    input.on_touches_ended({{1, first}});
    input.end_all_touches();

    const auto delivered = touches();
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0]->kind, touch_event::began);
    EXPECT_EQ(delivered[0]->touches, (touch_map{{1, first}, {2, second}}));
    EXPECT_EQ(delivered[1]->kind, touch_event::moved);
    EXPECT_EQ(delivered[1]->touches.at(2).x, 99.0f);
    EXPECT_EQ(delivered[2]->kind, touch_event::ended);
    EXPECT_EQ(delivered[3]->kind, touch_event::ended);
    EXPECT_EQ(delivered[3]->touches, (touch_map{{2, second}}));
    EXPECT_TRUE(input.active_touches().empty());
}

TEST_F(input_fixture, ending_with_nothing_active_still_delivers_an_empty_ended_event)
{
    input.end_all_touches();
    const auto delivered = touches();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->kind, touch_event::ended);
    EXPECT_TRUE(delivered[0]->touches.empty());
}

// The second began for touch 1, at (5, 6), is delivered as passed but does not replace the record
// at (10, 20). Ending the unknown touch 9 leaves the record alone and still sends an event. After
// touch 2 is cancelled only touch 1 remains.
TEST_F(input_fixture, active_touches_keep_their_first_record_and_ignore_unknown_ends)
{
    input.on_touches_began({{1, first}});
    input.on_touches_began({{1, touch{5.0f, 6.0f, 1}}, {2, second}});
    input.on_touches_ended({{9, touch{}}});
    input.on_touches_cancelled({{2, second}});

    EXPECT_EQ(input.active_touches(), (touch_map{{1, first}}));
    const auto delivered = touches();
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[1]->touches.at(1).x, 5.0f) << "the event carries what the host passed";
    EXPECT_EQ(delivered[2]->kind, touch_event::ended);
    EXPECT_EQ(delivered[2]->touches.count(9), 1u);
    EXPECT_EQ(delivered[3]->kind, touch_event::cancelled);
}

TEST_F(input_fixture, each_gesture_carries_its_kind_and_value)
{
    using pair = std::pair<std::int64_t, std::int64_t>;
    input.on_long_tap_gesture(point2d{1.5f, 2.5f});
    input.on_double_tap_gesture(point2d{3.0f, 4.0f});
    // Directions lose their fraction toward zero: 12.7 becomes 12, and -3.9 becomes -3 rather than
    // -4. The next call shows that a swipe cut down to (0, 0) is still delivered.
    input.on_swipe_gesture(12.7f, -3.9f);
    input.on_swipe_gesture(0.9f, -0.9f);
    input.on_scale_gesture(1.25f);
    input.on_rotation_gesture(-0.5f);
    input.on_gesture_ended("pinch");

    const std::vector<gesture_event> expected{
        {gesture_event::long_tap, point2d{1.5f, 2.5f}},
        {gesture_event::double_tap, point2d{3.0f, 4.0f}},
        {gesture_event::swipe, pair{12, -3}},
        {gesture_event::swipe, pair{0, 0}},
        {gesture_event::scale, 1.25f},
        {gesture_event::rotation, -0.5f},
        {gesture_event::ended, std::string("pinch")},
    };
    ASSERT_EQ(sent.size(), expected.size());
    const auto queued = events.take_events(subscriber)[gesture_event::id];
    ASSERT_EQ(queued.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The cast relies on this test making gesture calls only; `sent` would otherwise mix in
        // touch events.
        const auto& got = static_cast<const gesture_event&>(*sent[i]);
        EXPECT_EQ(got.kind, expected[i].kind) << i;
        EXPECT_EQ(got.value, expected[i].value) << i;
        EXPECT_EQ(queued[i], sent[i]) << i;
    }
    // The numbers are part of the script interface.
    EXPECT_EQ((std::vector<int>{gesture_event::long_tap, gesture_event::double_tap, gesture_event::swipe,
                  gesture_event::scale, gesture_event::rotation, gesture_event::ended}),
        (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(haptic, lives_with_its_own_channel)
{
    zyk::haptic h;
    EXPECT_EQ(h.get_logger().channel(), "haptic");
}

// Directions beyond the 64-bit range are clamped to it; a direction that is
// not a number is no swipe.
TEST_F(input_fixture, swipes_beyond_the_integer_range_are_clamped_and_not_a_number_is_refused)
{
    using pair = std::pair<std::int64_t, std::int64_t>;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    struct swipe_case {
        float x;
        float y;
        // Empty when the swipe must produce no event at all.
        std::optional<pair> carried;
    };
    // 9.3e18 lies just above the 64-bit maximum of about 9.22e18, so it is clamped. 1e18 fits and
    // passes through unclamped; the odd digits are the nearest value a float can hold. One
    // direction that is not a number is enough to refuse the whole swipe.
    const std::vector<swipe_case> cases{{1e30F, -1e30F, pair{most, least}}, {infinity, -infinity, pair{most, least}},
        {9.3e18F, -9.3e18F, pair{most, least}}, {-1e18F, 1e18F, pair{-999999984306749440, 999999984306749440}},
        {nan, 1.0F, std::nullopt}, {1.0F, -nan, std::nullopt}};
    for (const auto& [x, y, carried] : cases) {
        // Without this, sent[0] below would still be the event of an earlier case.
        sent.clear();
        input.on_swipe_gesture(x, y);
        (void)events.take_events(subscriber);
        if (!carried) {
            EXPECT_TRUE(sent.empty()) << x << ", " << y;
            continue;
        }
        ASSERT_EQ(sent.size(), 1U) << x << ", " << y;
        EXPECT_EQ(static_cast<const gesture_event&>(*sent[0]).value, gesture_event::value_t(*carried)) << x << ", " << y;
    }
}

} // namespace
