// The event manager of utils, driven with this library's touch and gesture
// events.

#include <zyk/utils/event_manager.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/touch.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using zyk::event_manager;
using namespace std::chrono_literals;

// Handed to EXPECT_LOCATED_THROW together with the text of the failed condition, so rewording one
// of those checks in the manager means changing the expectations here too.
const std::string source = "libs/utils/zyk/utils/event_manager";
const std::uint64_t touches = zyk::touch_event::id;
const std::uint64_t gestures = zyk::gesture_event::id;

zyk::shared_event touch(std::int32_t kind)
{
    return std::make_shared<const zyk::touch_event>(kind, zyk::touch_map{});
}

zyk::shared_event gesture(float value)
{
    return std::make_shared<const zyk::gesture_event>(zyk::gesture_event::scale, value);
}

// The cast is unchecked: only events made by touch() may be passed, since a gesture event here
// would be undefined behaviour.
int kind_of(const zyk::shared_event& e)
{
    return static_cast<const zyk::touch_event&>(*e).kind;
}

TEST(event_manager, subscriptions)
{
    event_manager events;
    events.add_handler(1, {touches, false});
    // A handler may subscribe to a type once. The second call differs only in its awaited flag,
    // and that does not make it a new subscription.
    EXPECT_LOCATED_THROW(events.add_handler(1, {touches, true}), std::logic_error,
        source, "std::find(handlers.begin(), handlers.end(), h_id) == handlers.end()");
    EXPECT_NO_THROW(events.add_handler(1, {gestures, false}));
    EXPECT_NO_THROW(events.add_handler(2, {touches, false}));

    events.stop();
    EXPECT_TRUE(events.stopped());
    // Handler 3 is new, so the duplicate check cannot be what throws; the stop alone closes the
    // manager to subscriptions.
    EXPECT_LOCATED_THROW(events.add_handler(3, {touches, false}), std::logic_error, source, "!m_stopped");

    // Another manager (another player's) is not stopped by this one's stop.
    event_manager other;
    EXPECT_FALSE(other.stopped());
    EXPECT_NO_THROW(other.add_handler(4, {touches, false}));
}

TEST(event_manager, callbacks_run_at_once_in_order)
{
    event_manager events;
    std::vector<std::string> calls;
    events.add_event_callback(touches, [&](const zyk::shared_event& e) {
        calls.push_back("first " + std::to_string(kind_of(e)));
        // A callback may dispatch further events.
        events.send_event(gesture(2.0f), gestures);
    });
    events.add_event_callback(touches, [&](const zyk::shared_event&) { calls.push_back("second"); });
    events.add_event_callback(gestures, [&](const zyk::shared_event&) { calls.push_back("gesture"); });

    // The nested gesture is dispatched inside the first touch callback and finishes before the
    // second one starts, hence "gesture" between "first 1" and "second".
    events.send_event(touch(zyk::touch_event::began), touches);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "gesture", "second"}));

    // Nobody registered: nothing happens.
    events.send_event(touch(1), zyk::touch_event::id + 1);
    events.post_event(touch(1), zyk::touch_event::id + 1);

    // A null callback becomes an empty std::function. Registering it succeeds; the failure comes
    // only when an event of that type is sent.
    events.add_event_callback(gestures, nullptr);
    EXPECT_THROW(events.send_event(gesture(1.0f), gestures), std::bad_function_call);
}

TEST(event_manager, queues_without_awaited_types_never_wait)
{
    event_manager events;
    events.add_handler(7, {touches, false});
    EXPECT_TRUE(events.take_events(7).empty());
    EXPECT_TRUE(events.take_events(8).empty()); // never subscribed

    // Handler 7 gets both touches in one list under their type, in posting order, and the take
    // empties its queue. The map's size counts types, not events.
    events.post_event(touch(1), touches);
    events.post_event(touch(2), touches);
    const auto taken = events.take_events(7);
    ASSERT_EQ(taken.size(), 1u);
    const auto& list = taken.at(touches);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(kind_of(list[0]), 1);
    EXPECT_EQ(kind_of(list[1]), 2);
    EXPECT_TRUE(events.take_events(7).empty());
}

TEST(event_manager, a_take_awaiting_two_types_waits_for_both)
{
    event_manager events;
    // With the flag true the type is awaited: a take blocks until each awaited type has at least
    // one event queued. Three touches and no gesture therefore do not release it.
    events.add_handler(1, {touches, true});
    events.add_handler(1, {gestures, true});
    for (int kind = 1; kind <= 3; ++kind) {
        events.post_event(touch(kind), touches);
    }

    auto taker = std::async(std::launch::async, [&] { return events.take_events(1); });
    // A timeout is the expected result here: it shows that the take is still blocked.
    EXPECT_EQ(taker.wait_for(100ms), std::future_status::timeout);

    // One shared event, both deliveries.
    const auto scale = gesture(1.5f);
    // Sending reaches callbacks and posting reaches queues, so the handler receives this event
    // once, not twice.
    events.send_event(scale, gestures);
    events.post_event(scale, gestures);
    ASSERT_EQ(taker.wait_for(10s), std::future_status::ready);
    const auto taken = taker.get();
    ASSERT_EQ(taken.at(touches).size(), 3u);
    EXPECT_EQ(kind_of(taken.at(touches)[2]), 3);
    ASSERT_EQ(taken.at(gestures).size(), 1u);
    // Compares the shared pointers, so the queue must deliver the very object that was posted, not
    // an equal copy.
    EXPECT_EQ(taken.at(gestures)[0], scale);

    // Ready again only when both have arrived again.
    events.post_event(touch(4), touches);
    auto again = std::async(std::launch::async, [&] { return events.take_events(1); });
    EXPECT_EQ(again.wait_for(50ms), std::future_status::timeout);
    events.post_event(gesture(2.0f), gestures);
    ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(again.get().size(), 2u);
}

TEST(event_manager, stop_wakes_a_blocked_take)
{
    // The periodic look at the flag comes too late to end the wait: only
    // the wake-up can.
    event_manager events(std::chrono::hours(1));
    events.add_handler(1, {touches, true});
    events.add_handler(1, {gestures, true});
    // Only one of the two awaited types is present, so the take blocks with a touch already
    // queued.
    events.post_event(touch(1), touches);
    auto taker = std::async(std::launch::async, [&] { return events.take_events(1); });
    EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);

    events.stop();
    // The limit of 30 seconds is far below the one-hour period, so a take released by the periodic
    // look would fail here.
    ASSERT_EQ(taker.wait_for(30s), std::future_status::ready);
    // Whatever was pending comes along.
    EXPECT_EQ(taker.get().at(touches).size(), 1u);
}

TEST(event_manager, a_wait_ends_at_its_own_managers_stop_only)
{
    event_manager events;
    events.add_handler(1, {touches, true});
    auto taker = std::async(std::launch::async, [&] { return events.take_events(1); });
    EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);
    {
        event_manager other;
        other.stop();
    }
    EXPECT_EQ(taker.wait_for(400ms), std::future_status::timeout) << "past the periodic look at the flag";
    events.stop();
    EXPECT_EQ(taker.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(taker.get().empty());
}

TEST(event_manager, destruction_waits_for_a_blocked_taker)
{
    // Declared outside the block so that the manager is destroyed first. Inside it, after the
    // manager, the future's own destructor would wait for the take before the manager's destructor
    // ran.
    std::future<zyk::event_map> taker;
    {
        event_manager events;
        events.add_handler(1, {touches, true});
        taker = std::async(std::launch::async, [&] { return events.take_events(1); });
        // Also gives the other thread time to enter the take; it holds the manager by reference
        // and must not start after its destruction.
        EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);
    }
    // The taker has left the manager before it went away (a use after free
    // would show under the sanitizers).
    ASSERT_EQ(taker.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(taker.get().empty());
}

TEST(event_manager, producers_and_a_taker_on_many_threads)
{
    event_manager events;
    // Not awaited, so each take returns at once and the taker's loop gets back to reading the done
    // flag.
    events.add_handler(1, {touches, false});
    // Atomic because callbacks run inside send_event, here on four producer threads at once.
    std::atomic<int> called{0};
    events.add_event_callback(touches, [&](const zyk::shared_event&) { ++called; });

    constexpr int producers = 4;
    constexpr int each = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                const auto e = touch(i);
                events.send_event(e, touches);
                events.post_event(e, touches);
            }
        });
    }
    // Needs no atomic: the taker alone writes it until the join, and this thread only afterwards.
    std::size_t received = 0;
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            for (const auto& [type, list] : events.take_events(1)) {
                received += list.size();
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    done = true;
    taker.join();
    // The taker may see the flag after its last take missed some late posts. This final take
    // collects them, so the total reaches 4 * 500 = 2000.
    for (const auto& [type, list] : events.take_events(1)) {
        received += list.size();
    }
    EXPECT_EQ(received, std::size_t(producers * each));
    EXPECT_EQ(called, producers * each);
}

} // namespace
