// The legacy binding: the prelude before the first text, and the frames,
// touches, gestures and recording events that reach the script's global
// functions.

#include "script_binding_fixture.hpp"

#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>

#include <zyk/types/touch.hpp>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using legacy_binding_test = script_binding_test<zyk::scripting::polyka_binding>;

TEST_F(legacy_binding_test, the_prelude_runs_once_before_the_first_text)
{
    // The fixture's first text ran after the prelude, in one evaluation:
    // what the prelude declares is there, and the text's first line ran.
    EXPECT_EQ(value_of("[ftk.count([1, 2, 3]), Array.isArray(calls)]"), "[3,true]");
    // Keeps the function object itself. If a later text ran the prelude again, ftk.count would be
    // a new function and the strict comparison in the next text would be false.
    engine->load_script("var count = ftk.count;");
    engine->load_script("calls.push(count === ftk.count);");
    EXPECT_EQ(calls(), "[true]");
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
}

TEST_F(legacy_binding_test, frames_call_the_global_handlers_only)
{
    // The listener is registered for the same event but must stay silent: frames go to the global
    // function alone.
    engine->load_script("function onUpdate() { calls.push(['u', arguments.length]); }"
                        "function onFTKUpdate(l, t) { calls.push(['f', l, t]); }"
                        "zyk.eventListener.on('onUpdate', function () { calls.push('listener'); });");
    frame_without_face();
    // The second argument comes from the tail of the 21 latents: elements 19 and 20 hold 1 and 2,
    // and the script gets [1,2]. The zeros before them would show a wrong offset.
    std::vector<float> latents(21, 0.0f);
    latents[19] = 1.0f;
    latents[20] = 2.0f;
    frame_with_face({0.5f, 1.5f}, latents);
    // The frame with a face adds no "u": it calls onFTKUpdate in place of onUpdate, and onUpdate
    // gets no arguments.
    EXPECT_EQ(calls(), R"([["u",0],["f",[0.5,1.5],[1,2]]])");
}

TEST_F(legacy_binding_test, input_calls_the_global_handlers)
{
    engine->load_script("function onTouchesBegan(t) { calls.push(['t', t.length, t[0].id]); }"
                        "function onSwipeGesture(x, y) { calls.push(['s', x, y]); }"
                        "zyk.eventListener.on('onTouchesBegan', function () { calls.push('listener'); });");
    // The touch map reaches the script as an array, so the entry with key 4 is t[0] and still
    // carries its id.
    engine->on_touch_event(
        std::make_shared<const zyk::touch_event>(zyk::touch_event::began, zyk::touch_map{{4, {1.0f, 2.0f, 4}}}));
    // The pair is spread into two arguments, x = 12 and y = -3, sign included.
    engine->on_gesture_event(std::make_shared<const zyk::gesture_event>(
        zyk::gesture_event::swipe, std::pair<std::int64_t, std::int64_t>{12, -3}));
    // An unknown kind has no handler.
    engine->on_gesture_event(std::make_shared<const zyk::gesture_event>(9, 1.0f));
    EXPECT_EQ(calls(), R"([["t",1,4],["s",12,-3]])");
    // An unknown gesture kind is dropped before a function name is looked up, so it is not
    // reported as a missing handler either.
    EXPECT_THAT(messages("polyka_binding"), ::testing::IsEmpty());
}

TEST_F(legacy_binding_test, recording_events_reach_the_listener_then_the_global_handler)
{
    // Unlike frames and touches, recording events reach both kinds of handler. The global
    // functions are defined first here, yet the listeners run first, so the order does not come
    // from the script.
    engine->load_script("function onVideoRecordStart() { calls.push('global start'); }"
                        "function onVideoRecordFinish() { calls.push('global finish'); }"
                        "zyk.eventListener.on('onVideoRecordStart', function () { calls.push('start'); });"
                        "zyk.eventListener.on('onVideoRecordFinish', function () { calls.push('finish'); });");
    engine->on_video_record_start();
    engine->on_video_record_finish();
    EXPECT_EQ(calls(), R"(["start","global start","finish","global finish"])");
}

TEST_F(legacy_binding_test, a_missing_handler_is_reported_once_per_name)
{
    // Three rounds make six calls without a handler, but two reports: one for each name, in the
    // order first missed. The empty touch map still counts as an event.
    for (int i = 0; i < 3; ++i) {
        frame_without_face();
        engine->on_touch_event(std::make_shared<const zyk::touch_event>(zyk::touch_event::ended, zyk::touch_map{}));
    }
    EXPECT_THAT(messages("polyka_binding"),
        ElementsAre(HasSubstr("no function onUpdate"), HasSubstr("no function onTouchesEnded")));
    // A handler defined later is called.
    engine->load_script("function onUpdate() { calls.push('u'); }");
    // The report is remembered, not the absence: the name is looked up again, so the new function
    // is found.
    frame_without_face();
    EXPECT_EQ(calls(), R"(["u"])");
}

TEST_F(legacy_binding_test, a_handler_past_the_time_limit_is_interrupted_and_the_next_frame_runs)
{
    // Bounds the endless loop below. Without a limit the first frame would not return and the test
    // would hang.
    engine->set_time_limit(std::chrono::milliseconds(50));
    // Loops in the first call alone, and records n before that, so the interrupted call still
    // leaves its 1.
    engine->load_script("var n = 0; function onUpdate() { n++; calls.push(n); if (n === 1) { for (;;) {} } }");
    frame_without_face();
    frame_without_face();
    // The 2 shows that the engine and its globals survive the interruption: n kept its value and
    // the next call ran to the end.
    EXPECT_EQ(calls(), "[1,2]");
    EXPECT_THAT(messages("java script"), ElementsAre(HasSubstr("interrupted")));
}

} // namespace
