// The scene API as effect scripts see it: every enumeration, class and value
// record under its "zyk." name. A class's method calls the virtual operation
// of the bound interface, so it reaches whatever implementation the script
// object holds; "create" factories and the functions of zyk.RenderInfo are
// static.

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/scene/internal/scripting/scene_interface_binding/scene_api_parts.hpp>

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/types.hpp>

#include <rttr/registration>

#include <cstdint>
#include <memory>

namespace zyk::scripting {

namespace {

using rttr::registration;
using rttr::value;
namespace i = zyk::interfaces;

// Pairs each string that scripts use with a C++ enumerator. The strings are the contract with
// effects: an enumerator can be renamed in C++ without a script noticing, but a changed string
// breaks the scripts that use it. An enumerator added to one of these types needs its own value
// entry here before scripts can name it.
void register_enumerations()
{
    registration::enumeration<i::texture_filtering_mode>("zyk.TextureFilteringMode")(
        value("POINT", i::texture_filtering_mode::point), value("LINEAR", i::texture_filtering_mode::linear),
        value("TRILINEAR", i::texture_filtering_mode::trilinear));
    // Scripts reach once_reversed as ONCE_RESERVED, so that exact string has to stay for effects
    // that use it.
    registration::enumeration<i::animation_mode>("zyk.AnimationMode")(value("OFF", i::animation_mode::off),
        value("LOOP", i::animation_mode::loop), value("ONCE", i::animation_mode::once),
        value("ONCE_RESERVED", i::animation_mode::once_reversed), value("FIXED", i::animation_mode::fixed));
    registration::enumeration<i::attachment_type>("zyk.AttachmentType")(
        value("COLOR", i::attachment_type::color), value("DEPTH", i::attachment_type::depth));
    // The type is also the first constructor argument of zyk.State, registered in
    // register_records.
    registration::enumeration<i::blending_mode>("zyk.BlendingMode")(value("OFF", i::blending_mode::off),
        value("ALPHA", i::blending_mode::alpha), value("PREMUL_ALPHA", i::blending_mode::premul_alpha),
        value("SCREEN", i::blending_mode::screen), value("ADD", i::blending_mode::add),
        value("MULTIPLY", i::blending_mode::multiply), value("MIN", i::blending_mode::min),
        value("MAX", i::blending_mode::max));
    registration::enumeration<i::component_type>("zyk.ComponentType")(
        value("FACE_TRACKER", i::component_type::face_tracker),
        value("TRANSFORMATION", i::component_type::transformation),
        value("MESH_INSTANCE", i::component_type::mesh_instance),
        value("FACE_MORPHING", i::component_type::face_morphing));
    registration::enumeration<i::morphing_type>("zyk.MorphingType")(
        value("BEAUTY", i::morphing_type::beauty), value("MESH", i::morphing_type::mesh));
    // The text texture (7) has no script name.
    registration::enumeration<i::image_type>("zyk.ImageType")(value("ATTACHMENT", i::image_type::attachment),
        value("CUBEMAP", i::image_type::cubemap), value("SEGM_MASK", i::image_type::segmentation_mask),
        value("TEXTURE", i::image_type::texture), value("VIDEO", i::image_type::video),
        value("LUT", i::image_type::weighted_lut), value("CAMERA_TEXTURE", i::image_type::camera_texture));
    // The type is also the first constructor argument of zyk.CameraParameters.
    registration::enumeration<i::projection_type>("zyk.ProjectionType")(
        value("ORTHOGRAPHIC", i::projection_type::orthographic),
        value("PERSPECTIVE", i::projection_type::perspective));
    registration::enumeration<i::camera_texture_format>("zyk.CameraTextureFormat")(
        value("Y", i::camera_texture_format::y), value("UV", i::camera_texture_format::uv),
        value("RGBA", i::camera_texture_format::rgba));
    // The eyes go by the short names L_EYE and R_EYE, unlike the other four, whose strings are the
    // enumerator names in capitals.
    registration::enumeration<i::segmentation_mask_type>("zyk.SegmentationMaskType")(
        value("BACKGROUND", i::segmentation_mask_type::background), value("HAIR", i::segmentation_mask_type::hair),
        value("SKIN", i::segmentation_mask_type::skin), value("LIPS", i::segmentation_mask_type::lips),
        value("L_EYE", i::segmentation_mask_type::left_eye), value("R_EYE", i::segmentation_mask_type::right_eye));
}

// A record built by a script with `new` is held through a shared pointer
// made by the record's factory (a constructor taking the fields in order);
// each field is a readable and writable property.
template<typename T, typename... Fields>
std::shared_ptr<T> make_record(Fields... fields)
{
    // The braces fill T's fields by position: make_record<vec3, float, float, float>(1, 2, 3)
    // builds T{1, 2, 3}. Too many arguments do not compile, but too few do, and leave the last
    // fields at their defaults. Braces also refuse narrowing, so a float listed for an integer
    // field is an error. The temporary T is needed because make_shared initializes with
    // parentheses, which do not work for aggregates before C++20.
    return std::make_shared<T>(T{fields...});
}

// Each record needs two things kept in step with its struct: the type list given to make_record,
// which must follow the order of the struct's fields, and one property for each field. Properties
// are found by name, so their order does not matter to scripts; constructor arguments are matched
// by position alone. The type lists are written out because the address of a function template
// needs a fixed signature.
void register_records()
{
    using f = float;
    // The last four arguments are all bool, so only their position tells them apart. Swapping two
    // of those fields in the struct would still compile, and scripts would then set the wrong one.
    registration::class_<i::state>("zyk.State")
        .constructor(&make_record<i::state, i::blending_mode, bool, bool, bool, bool>)
        .property("blending", &i::state::blending)
        .property("zWrite", &i::state::z_write)
        .property("zTest", &i::state::z_test)
        .property("colorWrite", &i::state::color_write)
        .property("backFaces", &i::state::back_faces);
    registration::class_<i::vec3>("zyk.Vec3")
        .constructor(&make_record<i::vec3, f, f, f>)
        .property("x", &i::vec3::x)
        .property("y", &i::vec3::y)
        .property("z", &i::vec3::z);
    registration::class_<i::vec4>("zyk.Vec4")
        .constructor(&make_record<i::vec4, f, f, f, f>)
        .property("x", &i::vec4::x)
        .property("y", &i::vec4::y)
        .property("z", &i::vec4::z)
        .property("w", &i::vec4::w);
    // Eight floats, four for each first digit. With the struct's fields in the order listed, m23
    // takes argument (2 - 1) * 4 + 3 = 7.
    registration::class_<i::mat2x4>("zyk.Mat2x4")
        .constructor(&make_record<i::mat2x4, f, f, f, f, f, f, f, f>)
        .property("m11", &i::mat2x4::m11)
        .property("m12", &i::mat2x4::m12)
        .property("m13", &i::mat2x4::m13)
        .property("m14", &i::mat2x4::m14)
        .property("m21", &i::mat2x4::m21)
        .property("m22", &i::mat2x4::m22)
        .property("m23", &i::mat2x4::m23)
        .property("m24", &i::mat2x4::m24);
    // Twelve floats by the same count: m32 takes argument (3 - 1) * 4 + 2 = 10. One f too few in
    // the list would compile and leave m34 out of the constructor.
    registration::class_<i::mat3x4>("zyk.Mat3x4")
        .constructor(&make_record<i::mat3x4, f, f, f, f, f, f, f, f, f, f, f, f>)
        .property("m11", &i::mat3x4::m11)
        .property("m12", &i::mat3x4::m12)
        .property("m13", &i::mat3x4::m13)
        .property("m14", &i::mat3x4::m14)
        .property("m21", &i::mat3x4::m21)
        .property("m22", &i::mat3x4::m22)
        .property("m23", &i::mat3x4::m23)
        .property("m24", &i::mat3x4::m24)
        .property("m31", &i::mat3x4::m31)
        .property("m32", &i::mat3x4::m32)
        .property("m33", &i::mat3x4::m33)
        .property("m34", &i::mat3x4::m34);
    // Sixteen floats, ending with m44 at (4 - 1) * 4 + 4 = 16. polyka_api::modelview returns this
    // type too, so its elements go by these names.
    registration::class_<i::mat4x4>("zyk.Mat4x4")
        .constructor(&make_record<i::mat4x4, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f>)
        .property("m11", &i::mat4x4::m11)
        .property("m12", &i::mat4x4::m12)
        .property("m13", &i::mat4x4::m13)
        .property("m14", &i::mat4x4::m14)
        .property("m21", &i::mat4x4::m21)
        .property("m22", &i::mat4x4::m22)
        .property("m23", &i::mat4x4::m23)
        .property("m24", &i::mat4x4::m24)
        .property("m31", &i::mat4x4::m31)
        .property("m32", &i::mat4x4::m32)
        .property("m33", &i::mat4x4::m33)
        .property("m34", &i::mat4x4::m34)
        .property("m41", &i::mat4x4::m41)
        .property("m42", &i::mat4x4::m42)
        .property("m43", &i::mat4x4::m43)
        .property("m44", &i::mat4x4::m44);
    // The one record with mixed number types: three floats, then two 32-bit integers for the frame
    // size. The three floats are told apart by position only.
    registration::class_<i::camera_parameters>("zyk.CameraParameters")
        .constructor(&make_record<i::camera_parameters, i::projection_type, f, f, f, std::int32_t, std::int32_t>)
        .property("projection", &i::camera_parameters::projection)
        .property("zNear", &i::camera_parameters::z_near)
        .property("zFar", &i::camera_parameters::z_far)
        .property("fov", &i::camera_parameters::fov)
        .property("frameWidth", &i::camera_parameters::frame_width)
        .property("frameHeight", &i::camera_parameters::frame_height);
    registration::class_<i::eyes_status>("zyk.EyesStatus")
        .constructor(&make_record<i::eyes_status, bool, bool>)
        .property("isLeftOpen", &i::eyes_status::is_left_open)
        .property("isRightOpen", &i::eyes_status::is_right_open);
}

} // namespace

// Puts the whole API into RTTR's registry, which is shared by the process, so the registration is
// not tied to one script context. The function keeps no flag of its own; calling it once is up to
// the caller. A new group of classes needs its call added here, or scripts will not find it.
void register_scene_api()
{
    register_enumerations();
    register_asset_classes();
    register_object_classes();
    register_graph_classes();
    register_records();
}

} // namespace zyk::scripting
