// The script engine of an effect with the scene binding: the event listener
// (on, once, off, dispatch), the per-frame update and the conversion of
// touches, gestures and faces into script arguments.

#include "script_binding_fixture.hpp"

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/internal/scripting/event_listener.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/touch.hpp>

#include <gmock/gmock.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zyk::severity_level;

using script_engine_test = script_binding_test<zyk::scripting::scene_js_binding>;

TEST_F(script_engine_test, publishes_the_listener_touch_log_and_scene)
{
    EXPECT_EQ(value_of("[typeof zyk.eventListener.on, typeof zyk.eventListener.once, typeof zyk.eventListener.off, "
                       "typeof zyk.log, typeof zyk.Touch, typeof zyk.scene]"),
        R"(["function","function","function","function","function","object"])");
    // The listener is the engine's own, and it is the only one.
    engine->load_script("zyk.eventListener.on('onUpdate', function () { calls.push('u'); })");
    EXPECT_EQ(engine->listener().get_registrations("onUpdate").size(), 1u);
    engine->load_script("new zyk.EventListener()");
    EXPECT_THAT(messages("java script"), ElementsAre(HasSubstr("has one instance only")));
}

TEST_F(script_engine_test, each_frame_fires_update_or_face_update_exactly_once)
{
    engine->load_script("zyk.eventListener.on('onUpdate', function () { calls.push(['u', arguments.length]); });"
                        "zyk.eventListener.on('onFTKUpdate', function (l, t) { calls.push(['f', l, t]); });"
                        "function onUpdate() { calls.push('global'); }");
    frame_without_face();
    EXPECT_EQ(calls(), R"([["u",0]])");
    clear_calls();
    frame_with_face({1.5f, 2.0f, 3.0f, 4.0f}, std::vector<float>(19, 0.25f));
    EXPECT_EQ(calls(), R"([["f",[1.5,2,3,4],[]]])");
    clear_calls();
    std::vector<float> latents(20, 0.0f);
    latents[19] = 0.5f;
    frame_with_face({}, latents);
    EXPECT_EQ(calls(), R"([["f",[],[0.5]]])");

    // Only the first face counts: a present second face does not make one.
    clear_calls();
    zyk::frame_data frame;
    add_faces(frame, {face(0, {}, {}), face(1, {1.0f}, {})});
    engine->update(frame, 0);
    EXPECT_EQ(calls(), R"([["u",0]])");
}

TEST_F(script_engine_test, registrations_follow_on_once_and_off)
{
    engine->load_script("function f() { calls.push('f'); } function g() { calls.push('g'); }"
                        "var L = zyk.eventListener;");
    // on twice calls twice and one off removes both.
    engine->load_script("L.on('onUpdate', f); L.on('onUpdate', f);");
    frame_without_face();
    EXPECT_EQ(calls(), R"(["f","f"])");
    engine->load_script("L.off('onUpdate', f);");
    clear_calls();
    frame_without_face();
    EXPECT_EQ(calls(), "[]");

    // [once f, on g, on f]: f and g once, then only g.
    engine->load_script("L.once('onUpdate', f); L.on('onUpdate', g); L.on('onUpdate', f);");
    frame_without_face();
    EXPECT_EQ(calls(), R"(["f","g"])");
    clear_calls();
    frame_without_face();
    EXPECT_EQ(calls(), R"(["g"])");

    // Off of what has no registration, and events that nothing fires, are
    // accepted silently.
    engine->load_script("L.off('onTouchesBegan', f); L.off('nothing', g);"
                        "['onUpdateOrientation', 'onVideoRecordDiscard', 'onStart', 'onStop', 'onPause', 'onFinish']"
                        ".forEach(function (n) { L.on(n, f); });");
    EXPECT_THAT(messages("event_listener"), ::testing::IsEmpty());
}

TEST_F(script_engine_test, an_unknown_event_is_logged_and_never_registered)
{
    engine->load_script("zyk.eventListener.on('onUpdat', function () { calls.push('x'); });"
                        "zyk.eventListener.once('onupdate', function () { calls.push('y'); });");
    EXPECT_THAT(messages("event_listener"), ElementsAre("Unknown event: onUpdat", "Unknown event: onupdate"));
    frame_without_face();
    EXPECT_EQ(calls(), "[]");
}

// What callbacks do to the registrations during a dispatch shows from the
// next registration on (removals) or the next dispatch (additions).
TEST_F(script_engine_test, a_dispatch_walks_the_registrations_it_began_with)
{
    engine->load_script("var L = zyk.eventListener;"
                        "function h() { calls.push('h'); }"
                        "function a() { calls.push('a'); L.off('onUpdate', b); L.on('onUpdate', h); }"
                        "function b() { calls.push('b'); }"
                        "L.on('onUpdate', a); L.on('onUpdate', b);");
    frame_without_face();
    EXPECT_EQ(calls(), R"(["a"])");
    clear_calls();
    frame_without_face();
    EXPECT_EQ(calls(), R"(["a","h"])");
}

TEST_F(script_engine_test, a_failing_callback_is_logged_and_later_frames_still_dispatch)
{
    engine->load_script("var n = 0; zyk.eventListener.on('onUpdate', function () { n++; throw new Error('boom'); });"
                        "zyk.eventListener.on('onUpdate', 42);"
                        "zyk.eventListener.on('onUpdate', function () { calls.push(n); });");
    frame_without_face();
    frame_without_face();
    EXPECT_EQ(calls(), "[1,2]");
    const auto errors = messages("java script");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("QJS exception: "));
    EXPECT_THAT(errors[0], HasSubstr("boom"));
}

// The callbacks of one frame are one run with one time limit: once it is
// interrupted, the frame's later callbacks are not called (a thousand
// callbacks that each loop would otherwise hold one frame for a thousand
// limits). The next frame calls them all again.
TEST_F(script_engine_test, a_callback_that_never_returns_is_interrupted_with_the_rest_of_its_frame)
{
    engine->load_script("var frames = 0; zyk.eventListener.on('onUpdate', function () { if (frames++ === 0) for (;;) {} });"
                        "zyk.eventListener.on('onUpdate', function () { calls.push(frames); });"
                        "for (let i = 0; i < 1000; i++) zyk.eventListener.on('onUpdate', function () { for (;;) {} });");
    engine->set_time_limit(std::chrono::milliseconds(50));
    frame_without_face();
    EXPECT_EQ(calls(), "[]");
    EXPECT_THAT(messages("java script"), ElementsAre("QJS exception: InternalError: interrupted"));
    frame_without_face();
    EXPECT_EQ(calls(), "[2]");
    EXPECT_THAT(messages("java script"), ElementsAre("QJS exception: InternalError: interrupted",
                                             "QJS exception: InternalError: interrupted"));
}

// Callbacks that register callbacks cannot make the frames' dispatch grow
// without bound: the listener keeps at most max_registrations, a
// registration past it fails as a script error, and what a frame registers
// is first called by the next frame. Once callbacks in the tens of
// thousands each go after their one call.
TEST_F(script_engine_test, registrations_made_by_callbacks_are_capped_and_run_from_the_next_frame)
{
    using zyk::scripting::event_listener;
    engine->load_script("var L = zyk.eventListener; var n = 0; function f() { n++; }"
                        "function g() { try { for (;;) L.on('onUpdate', f); } catch (e) { calls.push(e.message); } }"
                        "L.on('onUpdate', g);");
    frame_without_face();
    EXPECT_EQ(engine->listener().registration_count(), event_listener::max_registrations);
    EXPECT_EQ(engine->script_context().get_global_object().get_property("n").to_int(), 0);
    const std::string refused = calls();
    EXPECT_THAT(refused, HasSubstr("zyk.eventListener keeps at most 65536 callbacks; onUpdate is not registered"));
    frame_without_face();
    EXPECT_EQ(engine->script_context().get_global_object().get_property("n").to_int(),
        static_cast<int>(event_listener::max_registrations) - 1);
    // Removed, they make room again.
    engine->load_script("L.off('onUpdate', f); L.off('onUpdate', g);"
                        "for (let i = 0; i < 20000; i++) L.once('onUpdate', function () { n++; });");
    EXPECT_EQ(engine->listener().registration_count(), 20000U);
    engine->load_script("n = 0;");
    frame_without_face();
    frame_without_face();
    EXPECT_EQ(engine->script_context().get_global_object().get_property("n").to_int(), 20000);
    EXPECT_EQ(engine->listener().registration_count(), 0U);
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
}

// What a script's calls make counts against its memory limit beside its
// heap, for as long as it lives, whoever holds it: the script, or the scene
// it was added to. Past the limit the call fails with the heap's "out of
// memory" and the effect goes on; what is let go counts no more. (A heap
// filled to the limit leaves no room to run a script: native code reads
// the counts and lets go.)
TEST_F(script_engine_test, native_objects_a_script_makes_count_against_its_memory_limit)
{
    constexpr std::size_t limit = 1 << 20;
    // A render target of one pixel, made before the limit.
    engine->load_script("var target = zyk.scene.getAssetManager().createRenderTarget('t'); target.setExtent(1, 1);");
    engine->set_memory_limit(limit);
    auto global = engine->script_context().get_global_object();
    const auto made_until_full = [&](const std::string& loop) {
        SCOPED_TRACE(loop);
        logs.clear();
        engine->load_script(loop);
        EXPECT_THAT(messages("java script"), ElementsAre("QJS exception: InternalError: out of memory"));
        return static_cast<std::size_t>(global.get_property("n").to_int());
    };
    const auto fine = [&](const std::string& script) {
        SCOPED_TRACE(script);
        logs.clear();
        engine->load_script(script);
        EXPECT_THAT(messages("java script"), ElementsAre());
    };
    const std::size_t most = limit / zyk::memory_bounds::script_object_bytes;
    fine("var n = 0; var keep = []; var root = zyk.scene.getRoot(); var assets = zyk.scene.getAssetManager();"
         "var list = zyk.RenderList.create('l'); var layer = zyk.Layer.create('x');");
    const auto within_bound = [&](std::size_t made) {
        EXPECT_GT(made, most / 2);
        EXPECT_LT(made, most);
    };
    const std::size_t kept = made_until_full("for (;;) { keep.push(zyk.Entity.create('e' + n)); n++; }");
    within_bound(kept);
    global.set_property("keep", zyk::js::value::null(engine->script_context()));
    within_bound(made_until_full("n = 0; for (;;) { root.addChild(zyk.Entity.create('c')); n++; }"));
    scene->get_root()->clear_children();
    const std::size_t tasks = made_until_full("n = 0; for (;;) { list.addTask(layer, target, null); n++; }");
    const std::size_t records_per_object =
        zyk::memory_bounds::script_object_bytes / zyk::memory_bounds::script_record_bytes;
    EXPECT_GT(tasks, kept * records_per_object / 2);
    EXPECT_LT(tasks, most * records_per_object);
    global.set_property("list", zyk::js::value::null(engine->script_context()));
    // Let go, the entities and tasks count no more: as many can be made
    // again.
    fine("n = 0; var again = []; for (let i = 0; i < " + std::to_string(kept * 9 / 10) +
         "; i++) again.push(zyk.Entity.create('e'));");
    fine("again = null;");
    // The asset manager keeps what it makes; one name is one material, so
    // asking for it again costs nothing more.
    fine("for (let i = 0; i < " + std::to_string(2 * most) + "; i++) assets.createMaterial('m');");
    within_bound(made_until_full("n = 0; for (;;) { assets.createMaterial('m' + n); n++; }"));
}

// What a script copies into native objects counts by its size: texts it
// gives entities, layers, parameters, render lists and materials, and the
// pixels of the render targets and masks it makes. Kept, they end in "out
// of memory" at the limit however few objects hold them; a text set again
// in place of another counts once.
TEST_F(script_engine_test, texts_and_pixels_that_a_script_copies_into_native_objects_count_by_their_size)
{
    // Each row starts afresh (the asset manager keeps what it made) and
    // keeps a quarter of a megabyte a turn against a limit of 6 MB (an
    // asset's name twice, with the asset manager's own copy), or a render
    // target (720 x 1280 pixels of four bytes) against 24 MB, or a mask
    // (256 x 256 of one byte) against 6 MB.
    const auto fresh_engine = [&](std::size_t limit) {
        engine.reset();
        assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        scene = std::make_shared<zyk::scene>("scene", assets, std::make_unique<recording_render_engine>());
        engine = std::make_unique<zyk::scripting::scene_js_binding>(scene);
        engine->load_script("var n = 0; var keep = []; var big = 'x'.repeat(1 << 18);"
                            "var assets = zyk.scene.getAssetManager(); var layer = zyk.Layer.create('l');"
                            "var material = assets.createMaterial('m'); var e = zyk.Entity.create('e');"
                            "var target = assets.createRenderTarget('t'); target.setExtent(1, 1);"
                            "var image = assets.createImage('i', zyk.ImageType.TEXTURE);");
        engine->set_memory_limit(limit);
        // A row that ran out of memory nowhere would loop for good.
        engine->set_time_limit(std::chrono::seconds(30));
    };
    constexpr std::size_t small = std::size_t{6} << 20;
    const struct {
        const char* name;
        const char* turn;
        std::size_t limit;
        std::size_t most;
    } rows[] = {
        {"parameters", "const p = zyk.Parameter.create('p'); p.setString(big); keep.push(p);", small, 24},
        {"parameter names", "keep.push(zyk.Parameter.create(big));", small, 24},
        {"entity names", "const c = zyk.Entity.create('c'); c.setName(big); keep.push(c);", small, 24},
        {"layer names", "keep.push(zyk.Layer.create(big));", small, 24},
        {"render lists", "const r = zyk.RenderList.create('r'); r.addTask(layer, target, [big]); keep.push(r);", small,
            24},
        {"sampler names", "material.addImage(big + n, image);", small, 24},
        {"asset names", "keep.push(assets.createFace(big + n));", small, 12},
        {"render targets", "keep.push(assets.createRenderTarget('t' + n));", small * 4, 7},
        {"masks", "keep.push(assets.createSegmentationMask('m' + n, zyk.SegmentationMaskType.HAIR));", small, 96},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_engine(r.limit);
        logs.clear();
        engine->load_script(std::string("for (;;) { ") + r.turn + " n++; }");
        EXPECT_THAT(messages("java script"), ElementsAre("QJS exception: InternalError: out of memory"));
        const auto made =
            static_cast<std::size_t>(engine->script_context().get_global_object().get_property("n").to_int());
        EXPECT_GT(made, r.most / 4);
        EXPECT_LE(made, r.most);
    }
    // One entity named again and again holds one name, and what is let go
    // counts no more.
    fresh_engine(small);
    logs.clear();
    engine->load_script("for (let i = 0; i < 40; i++) e.setName(big + i);"
                        "for (let i = 0; i < 40; i++) zyk.Entity.create('c').setName(big + i);");
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
    // A size that no back end draws makes no surface (the device refuses
    // it), so it holds no pixels; a drawable one past the limit does.
    logs.clear();
    engine->load_script("target.setExtent(1 << 20, 1 << 20); keep.push(zyk.Entity.create('after'));");
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
    engine->load_script("target.setExtent(4096, 4096);");
    EXPECT_THAT(messages("java script"), ElementsAre("QJS exception: InternalError: out of memory"));
}

TEST_F(script_engine_test, touches_arrive_as_an_array_of_touch_objects)
{
    engine->load_script("['onTouchesBegan', 'onTouchesMoved', 'onTouchesEnded', 'onTouchesCancelled'].forEach("
                        "function (n) { zyk.eventListener.on(n, function (t) { calls.push([n, t.map(function (x) {"
                        "  return [x instanceof zyk.Touch, x.x, x.y, x.id]; }).sort()]); }); });");
    const zyk::touch_map three{{7, {1.5f, 2.0f, 7}}, {8, {3.0f, 4.0f, 8}}, {9, {5.0f, 6.0f, 9}}};
    engine->on_touch_event(std::make_shared<const zyk::touch_event>(zyk::touch_event::began, three));
    EXPECT_EQ(calls(), R"([["onTouchesBegan",[[true,1.5,2,7],[true,3,4,8],[true,5,6,9]]]])");
    clear_calls();
    for (const std::int32_t kind : {2, 3, 4}) {
        engine->on_touch_event(std::make_shared<const zyk::touch_event>(kind, zyk::touch_map{}));
    }
    // An unknown kind reaches nobody.
    engine->on_touch_event(std::make_shared<const zyk::touch_event>(5, three));
    EXPECT_EQ(calls(), R"([["onTouchesMoved",[]],["onTouchesEnded",[]],["onTouchesCancelled",[]]])");
}

TEST_F(script_engine_test, gestures_arrive_as_numbers_or_a_name)
{
    engine->load_script("['onLongTapGesture', 'onDoubleTapGesture', 'onSwipeGesture', 'onScaleGesture',"
                        " 'onRotationGesture', 'onGestureEnded'].forEach(function (n) {"
                        " zyk.eventListener.on(n, function () { calls.push([n].concat(Array.from(arguments))); }); });");
    using zyk::gesture_event;
    const std::vector<gesture_event> gestures{
        {gesture_event::long_tap, zyk::point2d{1.5f, 2.5f}},
        {gesture_event::double_tap, zyk::point2d{3.0f, 4.0f}},
        // The input manager truncates a swipe of 12.7, -3.2 to 12, -3.
        {gesture_event::swipe, std::pair<std::int64_t, std::int64_t>{12, -3}},
        {gesture_event::scale, 0.5f},
        {gesture_event::rotation, -1.25f},
        {gesture_event::ended, std::string("pinch")},
        {7, 1.0f},
    };
    for (const auto& g : gestures) {
        engine->on_gesture_event(std::make_shared<const gesture_event>(g));
    }
    EXPECT_EQ(calls(), R"([["onLongTapGesture",1.5,2.5],["onDoubleTapGesture",3,4],["onSwipeGesture",12,-3],)"
                       R"(["onScaleGesture",0.5],["onRotationGesture",-1.25],["onGestureEnded","pinch"]])");

    // A value that does not match its kind is a fault of the caller.
    EXPECT_THROW(engine->on_gesture_event(std::make_shared<const gesture_event>(gesture_event::swipe, 1.0f)),
        std::logic_error);
}

TEST_F(script_engine_test, recording_events_reach_the_listener)
{
    engine->load_script("zyk.eventListener.on('onVideoRecordStart', function () { calls.push('start'); });"
                        "zyk.eventListener.on('onVideoRecordFinish', function () { calls.push('finish'); });");
    engine->on_video_record_start();
    engine->on_video_record_finish();
    EXPECT_EQ(calls(), R"(["start","finish"])");
}

TEST_F(script_engine_test, a_script_error_at_load_leaves_the_earlier_listeners)
{
    engine->load_script("zyk.eventListener.on('onUpdate', function () { calls.push('u'); });");
    engine->load_script("this is not a script");
    engine->load_script("undefinedFunction();");
    frame_without_face();
    EXPECT_EQ(calls(), R"(["u"])");
    EXPECT_EQ(messages("java script").size(), 2u);
}

} // namespace
