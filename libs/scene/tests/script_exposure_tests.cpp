// The script API published in a script context over a real scene: classes,
// enumerations, records, functions, zyk.scene, and what happens when scripts
// misuse them.

#include "script_api_fixture.hpp"

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/types.hpp>
#include <zyk/scene/internal/scripting/event_listener.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/api_exposure.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <rttr/registration>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zyk::severity_level;
namespace scripting = zyk::scripting;

const std::string exposure_source =
    "libs/scene/zyk/scene/internal/scripting/scene_interface_binding/script_exposing/api_exposure";

int plain_function_calls = 0;
void plain_function()
{
    ++plain_function_calls;
}

using script_exposure_test = exposed_scene_test;

TEST_F(script_exposure_test, publishes_the_scene_and_the_registry)
{
    EXPECT_EQ(run("zyk.scene.getName()"), "scene");
    EXPECT_EQ(run("typeof zyk.Scene"), "function");
    EXPECT_EQ(run("typeof zyk.Vec3"), "function");
    // Classes without a constructor are their prototypes, used through
    // their static methods.
    EXPECT_EQ(run("typeof zyk.Entity"), "object");
    EXPECT_EQ(run("zyk.Entity.create('made').getName()"), "made");
    EXPECT_EQ(run("zyk.BlendingMode.OFF + ',' + zyk.BlendingMode.ADD + ',' + zyk.ImageType.CAMERA_TEXTURE"), "0,4,4");
    EXPECT_EQ(run("zyk.RenderInfo.getFtkVersion() + ' ' + zyk.RenderInfo.getPlatform()"), "43 win32");
    // Single-instance classes wait for their host; the scripting types are
    // registered, so zyk.Touch and zyk.log are published too.
    EXPECT_EQ(run("typeof zyk.EventListener"), "undefined");
    EXPECT_EQ(run("typeof zyk.Touch + ' ' + typeof zyk.log"), "function function");
    EXPECT_EQ(run("typeof require"), "function");
    // The scene's changes made by a script are the scene's.
    run("zyk.scene.setName('renamed')");
    EXPECT_EQ(scene->get_name(), "renamed");
}

TEST_F(script_exposure_test, methods_on_a_prototype_have_no_object)
{
    EXPECT_EQ(run("zyk.Entity.getName()"), "null");
    EXPECT_THAT(messages("scripting"), ElementsAre("function: getName has no 'this' object"));
}

TEST_F(script_exposure_test, every_native_value_is_wrapped_anew)
{
    EXPECT_EQ(run("zyk.scene.getRoot() === zyk.scene.getRoot()"), "false");
    run("globalThis.a = zyk.scene.getRoot(); globalThis.b = zyk.scene.getRoot(); a.setName('top')");
    EXPECT_EQ(run("b.getName()"), "top");
    EXPECT_EQ(scene->get_root()->get_name(), "top");
}

TEST_F(script_exposure_test, children_arrays_and_missing_objects)
{
    run("zyk.scene.getRoot().addChild(zyk.Entity.create('a')); zyk.scene.getRoot().addChild(zyk.Entity.create('b'))");
    EXPECT_EQ(run("zyk.scene.getRoot().getChildren().map(e => e.getName())"), R"(["a","b"])");
    EXPECT_EQ(run("zyk.scene.getRoot().findChildByName('b').getParent().getName()"), "root");
    // A find that finds nothing gives null, not an object around nothing.
    EXPECT_EQ(run("zyk.scene.getRoot().findChildByName('none')"), "null");
}

TEST_F(script_exposure_test, log_cuts_long_texts)
{
    run("zyk.log('x'.repeat(1500))");
    const auto records = logs.at_least(severity_level::info, "SceneApi");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, severity_level::info);
    EXPECT_EQ(records[0].message, std::string(1023, 'x'));
}

TEST_F(script_exposure_test, records_built_by_scripts)
{
    EXPECT_EQ(run("(v => [v.x, v.y, v.z])(new zyk.Vec3(1, 2, 3))"), "[1,2,3]");
    EXPECT_EQ(run("(v => { v.y = 5; return [v.x, v.y, v.z]; })(new zyk.Vec3(1, 2, 3))"), "[1,5,3]");
    // A record built with new is passed by its value.
    run("globalThis.t = zyk.Transformation3D.create(); t.setScale(new zyk.Vec3(2, 3, 4))");
    EXPECT_EQ(run("(v => [v.x, v.y, v.z])(t.getScale())"), "[2,3,4]");
    run("globalThis.c = zyk.scene.getCamera(); c.setParameters(new zyk.CameraParameters(0, 1, 50, 45, 320, 240))");
    EXPECT_EQ(run("(p => [p.projection, p.zNear, p.zFar, p.fov, p.frameWidth, p.frameHeight])(c.getParameters())"),
        "[0,1,50,45,320,240]");
    // A record returned by value is a copy: writing it changes nothing native.
    run("globalThis.p = c.getParameters(); p.fov = 10");
    EXPECT_EQ(run("[p.fov, c.getParameters().fov]"), "[10,45]");
    EXPECT_EQ(run("(t => [t.x, t.y, t.id])(new zyk.Touch(1.5, 2.5, 7))"), "[1.5,2.5,7]");
    // A field name the record does not have is an ordinary property.
    EXPECT_EQ(run("typeof new zyk.Vec3(1, 2, 3).q"), "undefined");
}

TEST_F(script_exposure_test, global_functions_need_the_zyk_prefix)
{
    rttr::registration::method("plain_function", &plain_function);
    zyk::js::context other;
    other.init();
    scripting::expose_scene_api(other, scene.get());
    EXPECT_EQ(other.eval("typeof zyk.plain_function + typeof plain_function").to_string(), "undefinedundefined");
    other.shutdown();
}

TEST_F(script_exposure_test, the_zyk_object_is_made_when_not_truthy)
{
    for (const std::string before : {"0", "false", "undefined"}) {
        ctx.eval("zyk = " + before);
        scripting::get_zyk_object(ctx).set_property("mark", zyk::js::value::from_int(ctx, 1));
        EXPECT_EQ(run("zyk.mark"), "1") << before;
    }
    ctx.eval("zyk = {kept: 2}");
    EXPECT_EQ(scripting::get_zyk_object(ctx).get_property("kept").to_int(), 2);
}

TEST_F(script_exposure_test, a_single_instance_class_publishes_the_hosts_object)
{
    zyk::scripting::event_listener listener(ctx);
    scripting::expose_script_engine_types(
        ctx, rttr::type::get<zyk::scripting::event_listener>(), rttr::variant(&listener));
    run("zyk.eventListener = new zyk.EventListener(); globalThis.f = function () {}; "
        "zyk.eventListener.on('onUpdate', f); zyk.eventListener.once('onUpdate', f)");
    // A parameter of the script value type receives the value itself.
    const auto registrations = listener.get_registrations("onUpdate");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_TRUE(registrations[0].callback == ctx.get_global_object().get_property("f"));
    EXPECT_TRUE(registrations[1].once);
    run("zyk.eventListener.off('onUpdate', f)");
    EXPECT_TRUE(listener.get_registrations("onUpdate").empty());
}

// Script errors instead of reads and writes of memory the script does not
// own; ASan watches these.
TEST_F(script_exposure_test, misuse_is_a_script_error)
{
    struct hazard {
        std::string script;
        std::string error;
    };
    const std::vector<hazard> hazards{
        {"new zyk.Scene()", "zyk.Scene has one instance only"},
        {"zyk.Vec3.prototype.x", "property: x has no 'this' object"},
        {"zyk.Vec3.prototype.x = 1", "property: x has no 'this' object"},
        {"Object.getOwnPropertyDescriptor(zyk.Vec4.prototype, 'w').get.call({})", "property: w has no 'this' object"},
        {"new zyk.Vec3(1, 2, 3, 4)", "Invalid argument count, correct signanture is "},
        {"zyk.Transformation3D.create().setTranslation([1, 2])", "Expected an array of 3 numbers, got 2"},
        {"zyk.Parameter.create('p').setVector4([])", "Expected an array of 4 numbers, got 0"},
        {"zyk.Parameter.create('p').setMat2x4([[1, 2, 3, 4]])", "Expected an array of 2 rows, got 1"},
        {"zyk.Parameter.create('p').setMat3x4([[1, 2, 3, 4], [1, 2, 3], [1, 2, 3, 4]])",
            "Expected an array of 4 numbers, got 3"},
    };
    for (const auto& h : hazards) {
        EXPECT_THAT(error_of(h.script), HasSubstr(h.error)) << h.script;
    }
    // The scene is still the scene's.
    EXPECT_EQ(run("zyk.scene.getName()"), "scene");
}

TEST_F(script_exposure_test, enumerations_and_classes_are_told_apart)
{
    EXPECT_LOCATED_THROW(scripting::expose_enum(ctx, rttr::type::get<zyk::interfaces::vec3>()), std::logic_error,
        exposure_source, "Not an enum: type.is_enumeration()");
    EXPECT_LOCATED_THROW(scripting::extract_js_methods(rttr::type::get<zyk::interfaces::blending_mode>()),
        std::logic_error, exposure_source, "Not a \u0441lass: type_obj.is_class()");
    EXPECT_LOCATED_THROW(scripting::extract_js_properties(rttr::type::get<int>()), std::logic_error, exposure_source,
        "Not a \u0441lass: type_obj.is_class()");
    // Exposure tests the kind first: neither reaches them.
    zyk::js::object target(ctx);
    scripting::expose_zyk_class(ctx, target, rttr::type::get<int>(), nullptr, rttr::type::get<int>());
    scripting::expose_zyk_class(
        ctx, target, rttr::type::get<std::shared_ptr<zyk::interfaces::entity>>(), nullptr, rttr::type::get<int>());
    EXPECT_EQ(ctx.call(ctx.eval("(o => Object.keys(o).length)"), {target.to_value()}).to_int(), 0);
}

// A record whose field has a type that scripts cannot write: registered
// without the "zyk." prefix, so no context publishes it.
struct unwritable {
    std::vector<int> x{1, 2};
};

TEST_F(script_exposure_test, a_failed_property_write_is_a_script_error)
{
    rttr::registration::class_<unwritable>("script_test_unwritable").property("x", &unwritable::x);
    auto holder = std::make_unique<rttr::variant>(unwritable{});
    const auto instance = ctx.new_instance("Vec3", holder.release());
    ctx.get_global_object().set_property("box", instance.get_object().to_value());
    EXPECT_EQ(run("box.x"), "[1,2]");
    EXPECT_EQ(zyk::testing::without_line(error_of("box.x = [3]")),
        zyk::testing::located(exposure_source, "Failed to set property `x` of script_test_unwritable"));
}

} // namespace
