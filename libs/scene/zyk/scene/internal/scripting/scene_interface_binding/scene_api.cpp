// The scene API as effect scripts see it: every enumeration, class and value
// record under its "zyk." name. A class's method calls the virtual operation
// of the bound interface, so it reaches whatever implementation the script
// object holds; "create" factories and the functions of zyk.RenderInfo are
// static.

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/render_info.hpp>

#include <rttr/registration>

#include <cstdint>
#include <memory>

namespace zyk::scripting {

namespace {

using rttr::registration;
using rttr::value;
namespace i = zyk::interfaces;

void register_enumerations()
{
    registration::enumeration<i::texture_filtering_mode>("zyk.TextureFilteringMode")(
        value("POINT", i::texture_filtering_mode::point), value("LINEAR", i::texture_filtering_mode::linear),
        value("TRILINEAR", i::texture_filtering_mode::trilinear));
    registration::enumeration<i::animation_mode>("zyk.AnimationMode")(value("OFF", i::animation_mode::off),
        value("LOOP", i::animation_mode::loop), value("ONCE", i::animation_mode::once),
        value("ONCE_RESERVED", i::animation_mode::once_reversed), value("FIXED", i::animation_mode::fixed));
    registration::enumeration<i::attachment_type>("zyk.AttachmentType")(
        value("COLOR", i::attachment_type::color), value("DEPTH", i::attachment_type::depth));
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
    registration::enumeration<i::projection_type>("zyk.ProjectionType")(
        value("ORTHOGRAPHIC", i::projection_type::orthographic),
        value("PERSPECTIVE", i::projection_type::perspective));
    registration::enumeration<i::camera_texture_format>("zyk.CameraTextureFormat")(
        value("Y", i::camera_texture_format::y), value("UV", i::camera_texture_format::uv),
        value("RGBA", i::camera_texture_format::rgba));
    registration::enumeration<i::segmentation_mask_type>("zyk.SegmentationMaskType")(
        value("BACKGROUND", i::segmentation_mask_type::background), value("HAIR", i::segmentation_mask_type::hair),
        value("SKIN", i::segmentation_mask_type::skin), value("LIPS", i::segmentation_mask_type::lips),
        value("L_EYE", i::segmentation_mask_type::left_eye), value("R_EYE", i::segmentation_mask_type::right_eye));
}

void register_assets()
{
    registration::class_<i::media>("zyk.Media")
        .method("setStartPosition", &i::media::set_start_position)
        .method("setEndPosition", &i::media::set_end_position)
        .method("setLooped", &i::media::set_looped)
        .method("isLooped", &i::media::is_looped)
        .method("getStartPosition", &i::media::get_start_position)
        .method("getEndPosition", &i::media::get_end_position)
        .method("isPlaying", &i::media::is_playing)
        .method("play", &i::media::play)
        .method("pause", &i::media::pause)
        .method("stop", &i::media::stop)
        .method("resume", &i::media::resume);

    registration::class_<i::audio_track>("zyk.AudioTrack")
        .method("setVolume", &i::audio_track::set_volume)
        .method("getVolume", &i::audio_track::get_volume)
        .method("load", &i::audio_track::load)
        .method("getCurrentTrack", &i::audio_track::get_current_track)
        .method("asMedia", &i::audio_track::as_media);

    registration::class_<i::video>("zyk.Video")
        .method("getCurrentVideo", &i::video::get_current_video)
        .method("getWidth", &i::video::get_width)
        .method("getHeight", &i::video::get_height)
        .method("load", &i::video::load)
        .method("asMedia", &i::video::as_media);

    registration::class_<i::asset_manager>("zyk.AssetManager")
        .method("createImage", &i::asset_manager::create_image)
        .method("createSegmentationMask", &i::asset_manager::create_segmentation_mask)
        .method("createRenderTarget", &i::asset_manager::create_render_target)
        .method("createAudioTrack", &i::asset_manager::create_audio_track)
        .method("createFace", &i::asset_manager::create_face)
        .method("createMorph", &i::asset_manager::create_morph)
        .method("createMesh", &i::asset_manager::create_mesh)
        .method("uploadMeshData", &i::asset_manager::upload_mesh_data)
        .method("createMaterial", &i::asset_manager::create_material)
        .method("uploadMaterialData", &i::asset_manager::upload_material_data)
        .method("findImage", &i::asset_manager::find_image)
        .method("findRenderTarget", &i::asset_manager::find_render_target)
        .method("findAudioTrack", &i::asset_manager::find_audio_track)
        .method("findFace", &i::asset_manager::find_face)
        .method("findMorph", &i::asset_manager::find_morph)
        .method("findMesh", &i::asset_manager::find_mesh)
        .method("findMaterial", &i::asset_manager::find_material);

    registration::class_<i::parameter>("zyk.Parameter")
        .method("create", &i::parameter::create)
        .method("getName", &i::parameter::get_name)
        .method("setInteger", &i::parameter::set_integer)
        .method("getInteger", &i::parameter::get_integer)
        .method("setReal", &i::parameter::set_real)
        .method("getReal", &i::parameter::get_real)
        .method("setString", &i::parameter::set_string)
        .method("getString", &i::parameter::get_string)
        .method("setVector3", &i::parameter::set_vector3)
        .method("getVector3", &i::parameter::get_vector3)
        .method("setVector4", &i::parameter::set_vector4)
        .method("getVector4", &i::parameter::get_vector4)
        .method("setMat2x4", &i::parameter::set_mat2x4)
        .method("getMat2x4", &i::parameter::get_mat2x4)
        .method("setMat3x4", &i::parameter::set_mat3x4)
        .method("getMat3x4", &i::parameter::get_mat3x4)
        .method("setMat4x4", &i::parameter::set_mat4x4)
        .method("getMat4x4", &i::parameter::get_mat4x4);

    registration::class_<i::camera>("zyk.Camera")
        .method("setParameters", &i::camera::set_parameters)
        .method("getParameters", &i::camera::get_parameters);

    // The attachment's filtering is not for scripts.
    registration::class_<i::attachment>("zyk.Attachment")
        .method("getAttachmentType", &i::attachment::get_attachment_type)
        .method("setClearColor", &i::attachment::set_clear_color)
        .method("getClearColor", &i::attachment::get_clear_color)
        .method("setWidth", &i::attachment::set_width)
        .method("getWidth", &i::attachment::get_width)
        .method("setHeight", &i::attachment::set_height)
        .method("getHeight", &i::attachment::get_height);

    registration::class_<i::face>("zyk.Face")
        .method("getName", &i::face::get_name)
        .method("setIndex", &i::face::set_index)
        .method("getIndex", &i::face::get_index)
        .method("setFaceMesh", &i::face::set_face_mesh)
        .method("getFaceMesh", &i::face::get_face_mesh);
}

void register_scene_model()
{
    registration::class_<i::component>("zyk.Component")
        .method("getComponentType", &i::component::get_component_type)
        .method("asFaceTracker", &i::component::as_face_tracker)
        .method("asMeshInstance", &i::component::as_mesh_instance)
        .method("asFaceMorphing", &i::component::as_face_morphing)
        .method("asTransformation", &i::component::as_transformation);

    registration::class_<i::cubemap>("zyk.Cubemap").method("load", &i::cubemap::load);

    // is_active and has_component are not for scripts.
    registration::class_<i::entity>("zyk.Entity")
        .method("create", &i::entity::create)
        .method("setName", &i::entity::set_name)
        .method("getName", &i::entity::get_name)
        .method("addChild", &i::entity::add_child)
        .method("removeChild", &i::entity::remove_child)
        .method("getChildren", &i::entity::get_children)
        .method("clearChildren", &i::entity::clear_children)
        .method("findChildByName", &i::entity::find_child_by_name)
        .method("getParent", &i::entity::get_parent)
        .method("setActive", &i::entity::set_active)
        .method("addIntoLayer", &i::entity::add_into_layer)
        .method("removeFromLayer", &i::entity::remove_from_layer)
        .method("getLayers", &i::entity::get_layers)
        .method("addComponent", &i::entity::add_component)
        .method("getComponent", &i::entity::get_component)
        .method("removeComponent", &i::entity::remove_component);

    registration::class_<i::morphing>("zyk.Morphing")
        .method("setType", &i::morphing::set_type)
        .method("getType", &i::morphing::get_type)
        .method("getName", &i::morphing::get_name)
        .method("setWarpMesh", &i::morphing::set_warp_mesh)
        .method("getWarpMesh", &i::morphing::get_warp_mesh);

    registration::class_<i::beauty_morphing>("zyk.BeautyMorphing")
        .method("setFaceWeight", &i::beauty_morphing::set_face_weight)
        .method("getFaceWeight", &i::beauty_morphing::get_face_weight)
        .method("setNoseWeight", &i::beauty_morphing::set_nose_weight)
        .method("getNoseWeight", &i::beauty_morphing::get_nose_weight)
        .method("setEyesWeight", &i::beauty_morphing::set_eyes_weight)
        .method("getEyesWeight", &i::beauty_morphing::get_eyes_weight);

    // Enabling and weighting a face morphing are not for scripts.
    registration::class_<i::face_morphing>("zyk.FaceMorphing")
        .method("create", &i::face_morphing::create)
        .method("setMorphing", &i::face_morphing::set_morphing)
        .method("getMorphing", &i::face_morphing::get_morphing)
        .method("asBeautyMorphing", &i::face_morphing::as_beauty_morphing);

    registration::class_<i::face_tracker>("zyk.FaceTracker")
        .method("create", &i::face_tracker::create)
        .method("setFace", &i::face_tracker::set_face)
        .method("getFace", &i::face_tracker::get_face)
        .method("hasFace", &i::face_tracker::has_face)
        .method("isMouthOpen", &i::face_tracker::is_mouth_open)
        .method("isSmiling", &i::face_tracker::is_smiling)
        .method("isEyebrowsUp", &i::face_tracker::is_eyebrows_up)
        .method("isDisgust", &i::face_tracker::is_disgust)
        .method("getEyesStatus", &i::face_tracker::get_eyes_status);

    // An image reaches scripts as zyk.Image whatever its kind; the casts give
    // the kind's view. The text texture's is not for scripts.
    registration::class_<i::image>("zyk.Image")
        .method("getName", &i::image::get_name)
        .method("getType", &i::image::get_type)
        .method("asAttachment", &i::image::as_attachment)
        .method("asCubemap", &i::image::as_cubemap)
        .method("asSegmentationMask", &i::image::as_segmentation_mask)
        .method("asTexture", &i::image::as_texture)
        .method("asVideo", &i::image::as_video)
        .method("asWeightedLut", &i::image::as_weighted_lut)
        .method("asCameraTexture", &i::image::as_camera_texture);

    registration::class_<i::camera_texture>("zyk.CameraTexture")
        .method("getFormat", &i::camera_texture::get_format)
        .method("setFormat", &i::camera_texture::set_format);

    registration::class_<i::mesh>("zyk.Mesh")
        .method("getName", &i::mesh::get_name)
        .method("getSubGeometries", &i::mesh::get_sub_geometries)
        .method("getAnimations", &i::mesh::get_animations);

    registration::class_<i::texture>("zyk.Texture")
        .method("load", &i::texture::load)
        .method("getWidth", &i::texture::get_width)
        .method("getHeight", &i::texture::get_height)
        .method("getLayers", &i::texture::get_layers)
        .method("setMips", &i::texture::set_mips)
        .method("hasMips", &i::texture::has_mips)
        .method("setTiling", &i::texture::set_tiling)
        .method("getTiling", &i::texture::get_tiling)
        .method("setFiltering", &i::texture::set_filtering)
        .method("getFilteringMode", &i::texture::get_filtering_mode);

    // The geometry topology, the state read and image removal are not for
    // scripts.
    registration::class_<i::material>("zyk.Material")
        .method("getName", &i::material::get_name)
        .method("addParameter", &i::material::add_parameter)
        .method("getParameters", &i::material::get_parameters)
        .method("findParameter", &i::material::find_parameter)
        .method("removeParameter", &i::material::remove_parameter)
        .method("setState", &i::material::set_state)
        .method("addImage", &i::material::add_image)
        .method("getSamplers", &i::material::get_samplers)
        .method("getImages", &i::material::get_images);

    registration::class_<i::layer>("zyk.Layer")
        .method("create", &i::layer::create)
        .method("setName", &i::layer::set_name)
        .method("getName", &i::layer::get_name)
        .method("setActive", &i::layer::set_active)
        .method("isActive", &i::layer::is_active)
        .method("enableMorphing", &i::layer::enable_morphing)
        .method("isMorphingEnabled", &i::layer::is_morphing_enabled);

    // No script method returns a physics simulator.
    registration::class_<i::physics_simulator>("zyk.PhysicsSimulator")
        .method("setInvMass", &i::physics_simulator::set_inv_mass)
        .method("setConstraint", &i::physics_simulator::set_constraint)
        .method("setDamping", &i::physics_simulator::set_damping)
        .method("setSphereCollider", &i::physics_simulator::set_sphere_collider)
        .method("setGravity", &i::physics_simulator::set_gravity)
        .method("reset", &i::physics_simulator::reset);

    // Whether an animation finished and the physics simulator are not for
    // scripts.
    registration::class_<i::mesh_instance>("zyk.MeshInstance")
        .method("create", &i::mesh_instance::create)
        .method("setVisible", &i::mesh_instance::set_visible)
        .method("isVisible", &i::mesh_instance::is_visible)
        .method("setSubGeometryMaterial", &i::mesh_instance::set_sub_geometry_material)
        .method("getSubGeometryMaterial", &i::mesh_instance::get_sub_geometry_material)
        .method("setMesh", &i::mesh_instance::set_mesh)
        .method("getMesh", &i::mesh_instance::get_mesh)
        .method("animationChange", &i::mesh_instance::animation_change)
        .method("animationPlay", &i::mesh_instance::animation_play)
        .method("animationPause", &i::mesh_instance::animation_pause)
        .method("animationSeek", &i::mesh_instance::animation_seek)
        .method("getAnimation", &i::mesh_instance::get_animation)
        .method("getAnimationMode", &i::mesh_instance::get_animation_mode)
        .method("getAnimationPosNS", &i::mesh_instance::get_animation_pos_ns)
        .method("isAnimationPlaying", &i::mesh_instance::is_animation_playing)
        .method("getAnimationDurationNS", &i::mesh_instance::get_animation_duration_ns)
        .method("getAnimationTimeOffsetNS", &i::mesh_instance::get_animation_time_offset_ns)
        .method("setAnimationTimeOffsetNS", &i::mesh_instance::set_animation_time_offset_ns);

    registration::class_<i::render_list>("zyk.RenderList")
        .method("create", &i::render_list::create)
        .method("setName", &i::render_list::set_name)
        .method("getName", &i::render_list::get_name)
        .method("addTask", &i::render_list::add_task)
        .method("getTaskLayer", &i::render_list::get_task_layer)
        .method("getTaskTarget", &i::render_list::get_task_target)
        .method("clear", &i::render_list::clear);

    // Effects call the scale getter "geScale".
    registration::class_<i::render_target>("zyk.RenderTarget")
        .method("getName", &i::render_target::get_name)
        .method("setSamplesCount", &i::render_target::set_samples_count)
        .method("getSamplesCount", &i::render_target::get_samples_count)
        .method("setExtent", &i::render_target::set_extent)
        .method("getWidth", &i::render_target::get_width)
        .method("getHeight", &i::render_target::get_height)
        .method("setScale", &i::render_target::set_scale)
        .method("geScale", &i::render_target::get_scale)
        .method("addAttachment", &i::render_target::add_attachment)
        .method("removeAttachment", &i::render_target::remove_attachment)
        .method("getAttachments", &i::render_target::get_attachments);

    // No reflected constructor: the one scene of a script is `zyk.scene`.
    registration::class_<i::scene>("zyk.Scene")
        .method("setName", &i::scene::set_name)
        .method("getName", &i::scene::get_name)
        .method("getRoot", &i::scene::get_root)
        .method("getAssetManager", &i::scene::get_asset_manager)
        .method("addLayer", &i::scene::add_layer)
        .method("getLayers", &i::scene::get_layers)
        .method("getComponents", &i::scene::get_components)
        .method("getLayer", &i::scene::get_layer)
        .method("setRenderList", &i::scene::set_render_list)
        .method("removeLayer", &i::scene::remove_layer)
        .method("clearRenderList", &i::scene::clear_render_list)
        .method("getCamera", &i::scene::get_camera);

    registration::class_<i::segmentation_mask>("zyk.SegmentationMask")
        .method("getMaskType", &i::segmentation_mask::get_mask_type)
        .method("setActive", &i::segmentation_mask::set_active)
        .method("isActive", &i::segmentation_mask::is_active);

    registration::class_<i::transformation_3d>("zyk.Transformation3D")
        .method("create", &i::transformation_3d::create)
        .method("setTranslation", &i::transformation_3d::set_translation)
        .method("getTranslation", &i::transformation_3d::get_translation)
        .method("setRotation", &i::transformation_3d::set_rotation)
        .method("getRotation", &i::transformation_3d::get_rotation)
        .method("setScale", &i::transformation_3d::set_scale)
        .method("getScale", &i::transformation_3d::get_scale);

    registration::class_<i::weighted_lut>("zyk.WeightedLut")
        .method("setWeight", &i::weighted_lut::set_weight)
        .method("getWeight", &i::weighted_lut::get_weight)
        .method("load", &i::weighted_lut::load);

    registration::class_<i::render_info>("zyk.RenderInfo")
        .method("getFtkVersion", &i::render_info::get_ftk_version)
        .method("getPlatform", &i::render_info::get_platform);
}

// A record built by a script with `new` is held through a shared pointer
// made by the record's factory (a constructor taking the fields in order);
// each field is a readable and writable property.
template<typename T, typename... Fields>
std::shared_ptr<T> make_record(Fields... fields)
{
    return std::make_shared<T>(T{fields...});
}

void register_records()
{
    using f = float;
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

void register_scene_api()
{
    register_enumerations();
    register_assets();
    register_scene_model();
    register_records();
}

} // namespace zyk::scripting
