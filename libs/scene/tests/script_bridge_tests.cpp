// Script values to reflected native values and back, and calls of reflected
// methods with script arguments.

#include "script_api_fixture.hpp"

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/types.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <zyk/js_engine/exception.hpp>

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zyk::interfaces::mat2x4;
using zyk::interfaces::vec3;
using zyk::js::value;
namespace scripting = zyk::scripting;

// Passed to EXPECT_LOCATED_THROW as the expected origin of the cast errors below: the bridge lets
// the script engine's own exception through instead of raising one of its own.
const std::string value_source = "libs/js_engine/zyk/js_engine/js_engine_impl/quickjs_engine_impl/value";

class script_bridge_test : public exposed_scene_test {
protected:
    // Calls the conversion directly, without a reflected method around it, so a test can name a
    // target type that no script method takes, and a conversion error arrives here as a C++
    // exception. Tests that use run() go through the whole call path instead.
    rttr::variant to_native(const std::string& script, const rttr::type& wanted)
    {
        return scripting::convert_to_rttr(ctx.eval(script), wanted);
    }
};

TEST_F(script_bridge_test, numbers_reach_scripts_widened)
{
    // The value is stored as a float and read back as a double: the float nearest to 0.1 is
    // 0.10000000149011612 when widened, so the script does not get its 0.1 back.
    EXPECT_EQ(run("(p => { p.setReal(0.1); return p.getReal(); })(zyk.Parameter.create('p'))"), "0.10000000149011612");
    EXPECT_EQ(run("(p => { p.setInteger(-7); return p.getInteger(); })(zyk.Parameter.create('p'))"), "-7");
    EXPECT_EQ(run("(p => { p.setString('text'); return p.getString(); })(zyk.Parameter.create('p'))"), "text");
    // 5000000000 needs more than 32 bits (the largest unsigned value there is 4294967295), so a
    // narrower step on the way in or out would change it.
    EXPECT_EQ(run("(m => { m.setAnimationTimeOffsetNS(5000000000); return m.getAnimationTimeOffsetNS(); })"
                  "(zyk.MeshInstance.create())"),
        "5000000000");
}

TEST_F(script_bridge_test, enumerations_reach_scripts_as_numbers)
{
    EXPECT_EQ(run("zyk.MeshInstance.create().getAnimationMode()"), "0");
    run("globalThis.camera = zyk.scene.getAssetManager().createImage('cam', zyk.ImageType.CAMERA_TEXTURE)");
    // The enumerator's own number, not its position: CAMERA_TEXTURE is 4 although it is registered
    // last, after LUT with 6.
    EXPECT_EQ(run("camera.getType()"), "4");
    // The camera texture's format converts both ways.
    run("camera.asCameraTexture().setFormat(zyk.CameraTextureFormat.UV)");
    EXPECT_EQ(run("camera.asCameraTexture().getFormat()"), "1");
}

TEST_F(script_bridge_test, a_wrong_argument_count_is_logged_and_gives_null)
{
    // A wrong count raises no script exception. The call gives null, so the script goes on, and
    // the only trace is the log record checked below, one for each of the two calls.
    EXPECT_EQ(run("zyk.Parameter.create('p').getReal(1)"), "null");
    EXPECT_EQ(run("zyk.Parameter.create('p').setReal()"), "null");
    EXPECT_THAT(messages("scripting"), ElementsAre("Invalid argument count, correct signanture is getReal( )",
                                           "Invalid argument count, correct signanture is setReal( float )"));
}

TEST_F(script_bridge_test, vectors_from_arrays_and_records)
{
    // Reads the record's three fields into a plain array, so that run() gives them as simple JSON.
    const std::string scale = "(v => [v.x, v.y, v.z])(t.getScale())";
    run("globalThis.t = zyk.Transformation3D.create(); globalThis.u = zyk.Transformation3D.create(); "
        "u.setScale([1, 2, 3])");
    // Arrays (extra numbers ignored), a record built with new, a record
    // returned by value.
    for (const std::string argument : {"[1, 2, 3]", "[1, 2, 3, 4]", "new zyk.Vec3(1, 2, 3)", "u.getScale()"}) {
        // Starting from 9, 9, 9 keeps the result of the turn before, also 1, 2, 3, from passing
        // for a conversion that did nothing.
        run("t.setScale([9, 9, 9]); t.setScale(" + argument + ")");
        EXPECT_EQ(run(scale), "[1,2,3]") << argument;
    }
    // A record of another kind is handed on, and the call fails.
    EXPECT_EQ(run("t.setScale(new zyk.Vec4(1, 2, 3, 4))"), "null");
    EXPECT_THAT(messages("scripting"), ElementsAre(HasSubstr("Failed to invoke `setScale(")));
    // The failed call left the target alone: this is still the scale set by the last turn of the
    // loop.
    EXPECT_EQ(run(scale), "[1,2,3]");
}

TEST_F(script_bridge_test, values_that_make_no_record_throw)
{
    // A number, a plain object and a string. The object has the right field names but is no record
    // of the API, and the bridge does not read it by name; it falls to the array conversion and
    // fails there like the others.
    for (const std::string script : {"5", "({x: 1, y: 2, z: 3})", "'1,2,3'"}) {
        EXPECT_LOCATED_THROW(to_native(script, rttr::type::get<vec3>()), zyk::js::exception, value_source,
            "Bad js::value cast to std::vector<value>");
    }
    // A script sees the error as its own.
    EXPECT_THAT(error_of("zyk.Transformation3D.create().setScale(5)"),
        HasSubstr("Bad js::value cast to std::vector<value>"));
}

TEST_F(script_bridge_test, matrices_from_arrays_of_rows)
{
    const auto m = to_native("[[1, 2, 3, 4], [5, 6, 7, 8]]", rttr::type::get<mat2x4>()).get_value<mat2x4>();
    EXPECT_EQ(m, (mat2x4{1, 2, 3, 4, 5, 6, 7, 8}));
    run("globalThis.p = zyk.Parameter.create('m'); p.setMat2x4([[1, 2, 3, 4], [5, 6, 7, 8]])");
    // The four fields sit at the ends of the rows, so swapped rows and columns would show: m21
    // must be 5, the start of the second row, and not 2.
    EXPECT_EQ(run("(m => [m.m11, m.m14, m.m21, m.m24])(p.getMat2x4())"), "[1,4,5,8]");

    EXPECT_LOCATED_THROW(to_native("[[1, 2, 3, 4], 5]", rttr::type::get<mat2x4>()), zyk::js::exception, value_source,
        "Bad js::value cast to std::vector<value>");
    // A row that is no array is reported twice: by the exception above, which stops the
    // conversion, and by this log record. The valid matrices before it logged nothing.
    EXPECT_THAT(messages("scripting"), ElementsAre("js::value not an array of arrays"));
}

TEST_F(script_bridge_test, parameters_without_converter)
{
    // The script value itself.
    const auto same = to_native("globalThis.f = function () {}; f", rttr::type::get<value>());
    EXPECT_TRUE(same.get_value<value>() == ctx.get_global_object().get_property("f"));
    // Neither converted nor exposed: a null pointer.
    EXPECT_EQ(to_native("[1]", rttr::type::get<std::vector<int>>()).get_type(), rttr::type::get<std::nullptr_t>());
    // Exposed: the object's native value, or nothing.
    const auto root = to_native("zyk.scene.getRoot()", rttr::type::get<std::shared_ptr<zyk::interfaces::entity>>());
    EXPECT_EQ(root.get_value<std::shared_ptr<zyk::interfaces::entity>>(), scene->get_root());
    // An object without a native value gives an empty variant, unlike the unexposed type above,
    // whose variant is valid and holds a null pointer.
    EXPECT_FALSE(to_native("({})", rttr::type::get<std::shared_ptr<zyk::interfaces::entity>>()).is_valid());
    // Render task names: optional.
    using names = std::optional<std::vector<std::string>>;
    // Undefined becomes an empty optional inside a valid variant, so a caller can tell names left
    // out from a failed conversion.
    EXPECT_EQ(to_native("undefined", rttr::type::get<names>()).get_value<names>(), std::nullopt);
    EXPECT_EQ(to_native("['a', 'b']", rttr::type::get<names>()).get_value<names>(), (names{{"a", "b"}}));
}

TEST_F(script_bridge_test, native_values_to_scripts)
{
    EXPECT_EQ(scripting::convert_from_rttr(ctx, rttr::variant()).get_type(), zyk::js::value_kind::null);
    EXPECT_EQ(scripting::convert_from_rttr(ctx, std::shared_ptr<zyk::interfaces::entity>()).get_type(),
        zyk::js::value_kind::null);
    // Three kinds of nothing (an empty variant, a null shared pointer and a null raw pointer)
    // reach the script as the same null.
    EXPECT_EQ(scripting::convert_from_rttr(ctx, static_cast<zyk::interfaces::entity*>(nullptr)).get_type(),
        zyk::js::value_kind::null);
    const auto names = scripting::convert_from_rttr(ctx, std::vector<std::string>{"a", "b"});
    ctx.get_global_object().set_property("names", names);
    EXPECT_EQ(run("names"), R"(["a","b"])");
    // 4000000000 is above the largest signed 32-bit number, 2147483647; passed on as a signed one
    // it would arrive as -294967296.
    const auto unsigned_number = scripting::convert_from_rttr(ctx, std::uint32_t{4000000000u});
    EXPECT_EQ(unsigned_number.to_double(), 4000000000.0);
}

TEST_F(script_bridge_test, exposed_types)
{
    using zyk::interfaces::entity;
    EXPECT_TRUE(scripting::is_zyk_type(rttr::type::get<vec3>()));
    EXPECT_TRUE(scripting::is_zyk_type(rttr::type::get<entity>()));
    EXPECT_TRUE(scripting::is_zyk_type(rttr::type::get<std::shared_ptr<entity>>()));
    EXPECT_TRUE(scripting::is_zyk_type(rttr::type::get<zyk::interfaces::blending_mode>()));
    // Only the class itself and a shared pointer to it count as exposed. A raw pointer does not,
    // nor does a vector of exposed pointers, as the last check shows.
    EXPECT_FALSE(scripting::is_zyk_type(rttr::type::get<entity*>()));
    EXPECT_FALSE(scripting::is_zyk_type(rttr::type::get<std::string>()));
    EXPECT_FALSE(scripting::is_zyk_type(rttr::type::get<std::vector<std::shared_ptr<entity>>>()));
}

} // namespace
