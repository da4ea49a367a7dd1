// The script API catalogue: the enumerations, classes, methods and records
// registered under "zyk." names, and every method reaching its interface
// operation with converted arguments (over recording objects).

#include "recording_scene_api.hpp"
#include "script_api_fixture.hpp"

#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <rttr/type>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace scripting = zyk::scripting;

// One script method: the script call's arguments, the operation it reaches
// with the arguments as the recording object got them ("" for a static
// function, which reaches no recording object) and the script's result
// (Class{field:value,...} for objects, JSON for the rest).
struct method_row {
    // The name without its "zyk." prefix. It is used as the key of the class list, after "zyk."
    // for static functions, and after "fakes." for the rest, so a class with any non-static row
    // also needs an object of this name in the fixture's `fakes`. RenderInfo has none because both
    // its rows are static.
    std::string klass;
    std::string method;
    // Script source pasted as it is between the call's parentheses: strings need their own quotes,
    // several arguments are separated by commas, and `zyk` and `fakes` can be used. Empty text
    // makes a call without arguments.
    std::string arguments;
    // Arguments appear in the recording object's notation: enumerators as numbers, vectors and
    // matrices as flat lists in parentheses, objects by their recorded name. Empty text does more
    // than skip the check: it also selects the class as receiver and states that the reflected
    // method is static, so it must not be used for a method whose call is merely hard to write
    // down.
    std::string call;
    // What describe() of the fixture returns for the call's value. Strings therefore keep their
    // JSON quotes, and an operation that returns nothing reads as null.
    std::string result;
};

// In registration order: the classes, and their methods in the order of
// their tables.
const std::vector<method_row>& method_rows()
{
    // The order within a class is checked against the reflection tables, so a new method's row
    // goes where the method is registered. The numbers are chosen to print the same after passing
    // through a float: 0.25, 0.5 and -9.5 are exact in binary, where 0.1 would come back as
    // 0.10000000149011612. Times such as 6000000000 do not fit 32 bits and so show that the whole
    // path keeps 64. File names carry the mark of the fixture's resolver, as in file:a.ogg.
    static const std::vector<method_row> rows{
        {"Media", "setStartPosition", "1.5", "media.set_start_position(1.5)", "null"},
        {"Media", "setEndPosition", "-1", "media.set_end_position(-1)", "null"},
        {"Media", "setLooped", "true", "media.set_looped(true)", "null"},
        {"Media", "isLooped", "", "media.is_looped()", "true"},
        {"Media", "getStartPosition", "", "media.get_start_position()", "0.25"},
        {"Media", "getEndPosition", "", "media.get_end_position()", "0.25"},
        {"Media", "isPlaying", "", "media.is_playing()", "true"},
        {"Media", "play", "", "media.play()", "null"},
        {"Media", "pause", "", "media.pause()", "null"},
        {"Media", "stop", "", "media.stop()", "null"},
        {"Media", "resume", "", "media.resume()", "null"},

        {"AudioTrack", "setVolume", "0.5", "audio_track.set_volume(0.5)", "null"},
        {"AudioTrack", "getVolume", "", "audio_track.get_volume()", "0.25"},
        {"AudioTrack", "load", "'a.ogg'", "audio_track.load(file:a.ogg)", "null"},
        {"AudioTrack", "getCurrentTrack", "", "audio_track.get_current_track()", "\"text\""},
        {"AudioTrack", "asMedia", "", "audio_track.as_media()", "Media"},

        {"Video", "getCurrentVideo", "", "video.get_current_video()", "\"text\""},
        {"Video", "getWidth", "", "video.get_width()", "9"},
        {"Video", "getHeight", "", "video.get_height()", "9"},
        {"Video", "load", "'v.mp4'", "video.load(file:v.mp4)", "null"},
        {"Video", "asMedia", "", "video.as_media()", "Media"},

        {"AssetManager", "createImage", "'i', zyk.ImageType.LUT", "asset_manager.create_image(i,6)", "Image"},
        {"AssetManager", "createSegmentationMask", "'m', zyk.SegmentationMaskType.R_EYE",
            "asset_manager.create_segmentation_mask(m,5)", "Image"},
        {"AssetManager", "createRenderTarget", "'rt'", "asset_manager.create_render_target(rt)", "RenderTarget"},
        {"AssetManager", "createAudioTrack", "'a'", "asset_manager.create_audio_track(a)", "AudioTrack"},
        {"AssetManager", "createFace", "'f'", "asset_manager.create_face(f)", "Face"},
        {"AssetManager", "createMorph", "'m'", "asset_manager.create_morph(m)", "Morphing"},
        {"AssetManager", "createMesh", "'m'", "asset_manager.create_mesh(m)", "Mesh"},
        {"AssetManager", "uploadMeshData", "fakes.Mesh, 'm.ksm2'", "asset_manager.upload_mesh_data(mesh,asset:m.ksm2)",
            "null"},
        {"AssetManager", "createMaterial", "'s'", "asset_manager.create_material(s)", "Material"},
        {"AssetManager", "uploadMaterialData", "fakes.Material, 's'", "asset_manager.upload_material_data(material,shaders:s)",
            "null"},
        {"AssetManager", "findImage", "'i'", "asset_manager.find_image(i)", "Image"},
        {"AssetManager", "findRenderTarget", "'rt'", "asset_manager.find_render_target(rt)", "RenderTarget"},
        {"AssetManager", "findAudioTrack", "'a'", "asset_manager.find_audio_track(a)", "AudioTrack"},
        {"AssetManager", "findFace", "'f'", "asset_manager.find_face(f)", "Face"},
        {"AssetManager", "findMorph", "'m'", "asset_manager.find_morph(m)", "Morphing"},
        {"AssetManager", "findMesh", "'m'", "asset_manager.find_mesh(m)", "Mesh"},
        {"AssetManager", "findMaterial", "'s'", "asset_manager.find_material(s)", "Material"},

        {"Parameter", "create", "'p'", "", "Parameter"},
        {"Parameter", "getName", "", "parameter.get_name()", "\"parameter\""},
        {"Parameter", "setInteger", "-3", "parameter.set_integer(-3)", "null"},
        {"Parameter", "getInteger", "", "parameter.get_integer()", "7"},
        {"Parameter", "setReal", "0.5", "parameter.set_real(0.5)", "null"},
        {"Parameter", "getReal", "", "parameter.get_real()", "0.25"},
        {"Parameter", "setString", "'s'", "parameter.set_string(s)", "null"},
        {"Parameter", "getString", "", "parameter.get_string()", "\"text\""},
        {"Parameter", "setVector3", "[1, 2, 3]", "parameter.set_vector3((1,2,3))", "null"},
        {"Parameter", "getVector3", "", "parameter.get_vector3()", "Vec3{x:1,y:2,z:3}"},
        {"Parameter", "setVector4", "new zyk.Vec4(1, 2, 3, 4)", "parameter.set_vector4((1,2,3,4))", "null"},
        {"Parameter", "getVector4", "", "parameter.get_vector4()", "Vec4{x:1,y:2,z:3,w:4}"},
        {"Parameter", "setMat2x4", "[[1, 2, 3, 4], [5, 6, 7, 8]]", "parameter.set_mat2x4((1,2,3,4,5,6,7,8))", "null"},
        {"Parameter", "getMat2x4", "", "parameter.get_mat2x4()",
            "Mat2x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8}"},
        {"Parameter", "setMat3x4", "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]",
            "parameter.set_mat3x4((1,2,3,4,5,6,7,8,9,10,11,12))", "null"},
        {"Parameter", "getMat3x4", "", "parameter.get_mat3x4()",
            "Mat3x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8,m31:9,m32:10,m33:11,m34:12}"},
        {"Parameter", "setMat4x4", "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]",
            "parameter.set_mat4x4((1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16))", "null"},
        {"Parameter", "getMat4x4", "", "parameter.get_mat4x4()",
            "Mat4x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8,m31:9,m32:10,m33:11,m34:12,m41:13,m42:14,m43:15,"
            "m44:16}"},

        {"Camera", "setParameters", "new zyk.CameraParameters(zyk.ProjectionType.PERSPECTIVE, 0.5, 50, 45, 320, 240)",
            "camera.set_parameters(camera(1,0.5,50,45,320,240))", "null"},
        {"Camera", "getParameters", "", "camera.get_parameters()",
            "CameraParameters{projection:0,zNear:1,zFar:100,fov:60,frameWidth:640,frameHeight:480}"},

        {"Attachment", "getAttachmentType", "", "attachment.get_attachment_type()", "1"},
        {"Attachment", "setClearColor", "[0.5, 0.25, 1]", "attachment.set_clear_color((0.5,0.25,1))", "null"},
        {"Attachment", "getClearColor", "", "attachment.get_clear_color()", "Vec3{x:1,y:2,z:3}"},
        {"Attachment", "setWidth", "64", "attachment.set_width(64)", "null"},
        {"Attachment", "getWidth", "", "attachment.get_width()", "7"},
        {"Attachment", "setHeight", "32", "attachment.set_height(32)", "null"},
        {"Attachment", "getHeight", "", "attachment.get_height()", "7"},

        {"Face", "getName", "", "face.get_name()", "\"face\""},
        {"Face", "setIndex", "1", "face.set_index(1)", "null"},
        {"Face", "getIndex", "", "face.get_index()", "9"},
        {"Face", "setFaceMesh", "fakes.Mesh", "face.set_face_mesh(mesh)", "null"},
        {"Face", "getFaceMesh", "", "face.get_face_mesh()", "Mesh"},

        {"Component", "getComponentType", "", "component.get_component_type()", "2"},
        {"Component", "asFaceTracker", "", "component.as_face_tracker()", "FaceTracker"},
        {"Component", "asMeshInstance", "", "component.as_mesh_instance()", "MeshInstance"},
        {"Component", "asFaceMorphing", "", "component.as_face_morphing()", "FaceMorphing"},
        {"Component", "asTransformation", "", "component.as_transformation()", "Transformation3D"},

        {"Cubemap", "load", "'sky.ktx'", "cubemap.load(file:sky.ktx)", "null"},

        {"Entity", "create", "'e'", "", "Entity"},
        {"Entity", "setName", "'e'", "entity.set_name(e)", "null"},
        {"Entity", "getName", "", "entity.get_name()", "\"entity\""},
        {"Entity", "addChild", "fakes.Entity", "entity.add_child(entity)", "null"},
        {"Entity", "removeChild", "fakes.Entity", "entity.remove_child(entity)", "null"},
        {"Entity", "getChildren", "", "entity.get_children()", "[Entity]"},
        {"Entity", "clearChildren", "", "entity.clear_children()", "null"},
        {"Entity", "findChildByName", "'c'", "entity.find_child_by_name(c)", "Entity"},
        {"Entity", "getParent", "", "entity.get_parent()", "Entity"},
        {"Entity", "setActive", "false", "entity.set_active(false)", "null"},
        {"Entity", "addIntoLayer", "fakes.Layer", "entity.add_into_layer(layer)", "null"},
        {"Entity", "removeFromLayer", "fakes.Layer", "entity.remove_from_layer(layer)", "null"},
        {"Entity", "getLayers", "", "entity.get_layers()", "[Layer]"},
        {"Entity", "addComponent", "fakes.Component", "entity.add_component(component)", "null"},
        {"Entity", "getComponent", "zyk.ComponentType.FACE_MORPHING", "entity.get_component(3)", "Component"},
        {"Entity", "removeComponent", "fakes.Component", "entity.remove_component(component)", "null"},

        {"Morphing", "setType", "zyk.MorphingType.BEAUTY", "morphing.set_type(0)", "null"},
        {"Morphing", "getType", "", "morphing.get_type()", "1"},
        {"Morphing", "getName", "", "morphing.get_name()", "\"morphing\""},
        {"Morphing", "setWarpMesh", "fakes.Mesh", "morphing.set_warp_mesh(mesh)", "null"},
        {"Morphing", "getWarpMesh", "", "morphing.get_warp_mesh()", "Mesh"},

        {"BeautyMorphing", "setFaceWeight", "0.5", "beauty_morphing.set_face_weight(0.5)", "null"},
        {"BeautyMorphing", "getFaceWeight", "", "beauty_morphing.get_face_weight()", "0.25"},
        {"BeautyMorphing", "setNoseWeight", "0.5", "beauty_morphing.set_nose_weight(0.5)", "null"},
        {"BeautyMorphing", "getNoseWeight", "", "beauty_morphing.get_nose_weight()", "0.25"},
        {"BeautyMorphing", "setEyesWeight", "0.5", "beauty_morphing.set_eyes_weight(0.5)", "null"},
        {"BeautyMorphing", "getEyesWeight", "", "beauty_morphing.get_eyes_weight()", "0.25"},

        {"FaceMorphing", "create", "zyk.MorphingType.BEAUTY", "", "FaceMorphing"},
        {"FaceMorphing", "setMorphing", "fakes.Morphing", "face_morphing.set_morphing(morphing)", "null"},
        {"FaceMorphing", "getMorphing", "", "face_morphing.get_morphing()", "Morphing"},
        {"FaceMorphing", "asBeautyMorphing", "", "face_morphing.as_beauty_morphing()", "BeautyMorphing"},

        {"FaceTracker", "create", "", "", "FaceTracker"},
        {"FaceTracker", "setFace", "fakes.Face", "face_tracker.set_face(face)", "null"},
        {"FaceTracker", "getFace", "", "face_tracker.get_face()", "Face"},
        {"FaceTracker", "hasFace", "", "face_tracker.has_face()", "true"},
        {"FaceTracker", "isMouthOpen", "", "face_tracker.is_mouth_open()", "true"},
        {"FaceTracker", "isSmiling", "", "face_tracker.is_smiling()", "true"},
        {"FaceTracker", "isEyebrowsUp", "", "face_tracker.is_eyebrows_up()", "true"},
        {"FaceTracker", "isDisgust", "", "face_tracker.is_disgust()", "true"},
        {"FaceTracker", "getEyesStatus", "", "face_tracker.get_eyes_status()",
            "EyesStatus{isLeftOpen:true,isRightOpen:false}"},

        {"Image", "getName", "", "image.get_name()", "\"image\""},
        {"Image", "getType", "", "image.get_type()", "3"},
        {"Image", "asAttachment", "", "image.as_attachment()", "Attachment"},
        {"Image", "asCubemap", "", "image.as_cubemap()", "Cubemap"},
        {"Image", "asSegmentationMask", "", "image.as_segmentation_mask()", "SegmentationMask"},
        {"Image", "asTexture", "", "image.as_texture()", "Texture"},
        {"Image", "asVideo", "", "image.as_video()", "Video"},
        {"Image", "asWeightedLut", "", "image.as_weighted_lut()", "WeightedLut"},
        {"Image", "asCameraTexture", "", "image.as_camera_texture()", "CameraTexture"},

        {"CameraTexture", "getFormat", "", "camera_texture.get_format()", "1"},
        {"CameraTexture", "setFormat", "zyk.CameraTextureFormat.RGBA", "camera_texture.set_format(2)", "null"},

        {"Mesh", "getName", "", "mesh.get_name()", "\"mesh\""},
        {"Mesh", "getSubGeometries", "", "mesh.get_sub_geometries()", "[\"a\",\"b\"]"},
        {"Mesh", "getAnimations", "", "mesh.get_animations()", "[\"a\",\"b\"]"},

        {"Texture", "load", "'t.png'", "texture.load(file:t.png)", "null"},
        {"Texture", "getWidth", "", "texture.get_width()", "7"},
        {"Texture", "getHeight", "", "texture.get_height()", "7"},
        {"Texture", "getLayers", "", "texture.get_layers()", "7"},
        {"Texture", "setMips", "true", "texture.set_mips(true)", "null"},
        {"Texture", "hasMips", "", "texture.has_mips()", "true"},
        {"Texture", "setTiling", "true", "texture.set_tiling(true)", "null"},
        {"Texture", "getTiling", "", "texture.get_tiling()", "true"},
        {"Texture", "setFiltering", "zyk.TextureFilteringMode.LINEAR", "texture.set_filtering(1)", "null"},
        {"Texture", "getFilteringMode", "", "texture.get_filtering_mode()", "2"},

        {"Material", "getName", "", "material.get_name()", "\"material\""},
        {"Material", "addParameter", "fakes.Parameter", "material.add_parameter(parameter)", "null"},
        {"Material", "getParameters", "", "material.get_parameters()", "[Parameter]"},
        {"Material", "findParameter", "'p'", "material.find_parameter(p)", "Parameter"},
        {"Material", "removeParameter", "fakes.Parameter", "material.remove_parameter(parameter)", "null"},
        {"Material", "setState", "new zyk.State(zyk.BlendingMode.ADD, true, false, true, false)",
            "material.set_state(state(4,true,false,true,false))", "null"},
        {"Material", "addImage", "'tex', fakes.Image", "material.add_image(tex,image)", "null"},
        {"Material", "getSamplers", "", "material.get_samplers()", "[\"a\",\"b\"]"},
        {"Material", "getImages", "", "material.get_images()", "[Image]"},

        {"Layer", "create", "'l'", "", "Layer"},
        {"Layer", "setName", "'l'", "layer.set_name(l)", "null"},
        {"Layer", "getName", "", "layer.get_name()", "\"layer\""},
        {"Layer", "setActive", "true", "layer.set_active(true)", "null"},
        {"Layer", "isActive", "", "layer.is_active()", "true"},
        {"Layer", "enableMorphing", "true", "layer.enable_morphing(true)", "null"},
        {"Layer", "isMorphingEnabled", "", "layer.is_morphing_enabled()", "true"},

        {"PhysicsSimulator", "setInvMass", "'bone', 0.5", "physics_simulator.set_inv_mass(bone,0.5)", "null"},
        {"PhysicsSimulator", "setConstraint", "'a', 'b', 2", "physics_simulator.set_constraint(a,b,2)", "null"},
        {"PhysicsSimulator", "setDamping", "0.5", "physics_simulator.set_damping(0.5)", "null"},
        {"PhysicsSimulator", "setSphereCollider", "1, [1, 2, 3], 0.5",
            "physics_simulator.set_sphere_collider(1,(1,2,3),0.5)", "null"},
        {"PhysicsSimulator", "setGravity", "[0, -9.5, 0]", "physics_simulator.set_gravity((0,-9.5,0))", "null"},
        {"PhysicsSimulator", "reset", "", "physics_simulator.reset()", "null"},

        {"MeshInstance", "create", "", "", "MeshInstance"},
        {"MeshInstance", "setVisible", "false", "mesh_instance.set_visible(false)", "null"},
        {"MeshInstance", "isVisible", "", "mesh_instance.is_visible()", "true"},
        {"MeshInstance", "setSubGeometryMaterial", "'g', fakes.Material",
            "mesh_instance.set_sub_geometry_material(g,material)", "null"},
        {"MeshInstance", "getSubGeometryMaterial", "'g'", "mesh_instance.get_sub_geometry_material(g)", "Material"},
        {"MeshInstance", "setMesh", "fakes.Mesh", "mesh_instance.set_mesh(mesh)", "null"},
        {"MeshInstance", "getMesh", "", "mesh_instance.get_mesh()", "Mesh"},
        {"MeshInstance", "animationChange", "'run', zyk.AnimationMode.LOOP", "mesh_instance.animation_change(run,1)",
            "null"},
        {"MeshInstance", "animationPlay", "", "mesh_instance.animation_play()", "null"},
        {"MeshInstance", "animationPause", "", "mesh_instance.animation_pause()", "null"},
        {"MeshInstance", "animationSeek", "6000000000", "mesh_instance.animation_seek(6000000000)", "null"},
        {"MeshInstance", "getAnimation", "", "mesh_instance.get_animation()", "\"text\""},
        {"MeshInstance", "getAnimationMode", "", "mesh_instance.get_animation_mode()", "2"},
        {"MeshInstance", "getAnimationPosNS", "", "mesh_instance.get_animation_pos_ns()", "5000000000"},
        {"MeshInstance", "isAnimationPlaying", "", "mesh_instance.is_animation_playing()", "true"},
        {"MeshInstance", "getAnimationDurationNS", "", "mesh_instance.get_animation_duration_ns()", "5000000000"},
        {"MeshInstance", "getAnimationTimeOffsetNS", "", "mesh_instance.get_animation_time_offset_ns()", "5000000000"},
        {"MeshInstance", "setAnimationTimeOffsetNS", "-5", "mesh_instance.set_animation_time_offset_ns(-5)", "null"},

        {"RenderList", "create", "'r'", "", "RenderList"},
        {"RenderList", "setName", "'r'", "render_list.set_name(r)", "null"},
        {"RenderList", "getName", "", "render_list.get_name()", "\"render_list\""},
        {"RenderList", "addTask", "fakes.Layer, fakes.RenderTarget, ['g1', 'g2']",
            "render_list.add_task(layer,render_target,[g1,g2])", "7"},
        {"RenderList", "getTaskLayer", "0", "render_list.get_task_layer(0)", "Layer"},
        {"RenderList", "getTaskTarget", "0", "render_list.get_task_target(0)", "RenderTarget"},
        {"RenderList", "clear", "", "render_list.clear()", "null"},

        {"RenderTarget", "getName", "", "render_target.get_name()", "\"render_target\""},
        {"RenderTarget", "setSamplesCount", "4", "render_target.set_samples_count(4)", "null"},
        {"RenderTarget", "getSamplesCount", "", "render_target.get_samples_count()", "7"},
        {"RenderTarget", "setExtent", "64, 32", "render_target.set_extent(64,32)", "null"},
        {"RenderTarget", "getWidth", "", "render_target.get_width()", "7"},
        {"RenderTarget", "getHeight", "", "render_target.get_height()", "7"},
        {"RenderTarget", "setScale", "0.5", "render_target.set_scale(0.5)", "null"},
        {"RenderTarget", "geScale", "", "render_target.get_scale()", "0.25"},
        {"RenderTarget", "addAttachment", "fakes.Image", "render_target.add_attachment(image)", "null"},
        {"RenderTarget", "removeAttachment", "fakes.Image", "render_target.remove_attachment(image)", "null"},
        {"RenderTarget", "getAttachments", "", "render_target.get_attachments()", "[Image]"},

        {"Scene", "setName", "'s'", "scene.set_name(s)", "null"},
        {"Scene", "getName", "", "scene.get_name()", "\"scene\""},
        {"Scene", "getRoot", "", "scene.get_root()", "Entity"},
        {"Scene", "getAssetManager", "", "scene.get_asset_manager()", "AssetManager"},
        {"Scene", "addLayer", "fakes.Layer", "scene.add_layer(layer)", "null"},
        {"Scene", "getLayers", "", "scene.get_layers()", "[Layer]"},
        {"Scene", "getComponents", "zyk.ComponentType.FACE_TRACKER", "scene.get_components(0)", "[Component]"},
        {"Scene", "getLayer", "'l'", "scene.get_layer(l)", "Layer"},
        {"Scene", "setRenderList", "fakes.RenderList", "scene.set_render_list(render_list)", "null"},
        {"Scene", "removeLayer", "fakes.Layer", "scene.remove_layer(layer)", "null"},
        {"Scene", "clearRenderList", "", "scene.clear_render_list()", "null"},
        {"Scene", "getCamera", "", "scene.get_camera()", "Camera"},

        {"SegmentationMask", "getMaskType", "", "segmentation_mask.get_mask_type()", "1"},
        {"SegmentationMask", "setActive", "true", "segmentation_mask.set_active(true)", "null"},
        {"SegmentationMask", "isActive", "", "segmentation_mask.is_active()", "true"},

        {"Transformation3D", "create", "", "", "Transformation3D"},
        {"Transformation3D", "setTranslation", "[1, 2, 3]", "transformation_3d.set_translation((1,2,3))", "null"},
        {"Transformation3D", "getTranslation", "", "transformation_3d.get_translation()", "Vec3{x:1,y:2,z:3}"},
        {"Transformation3D", "setRotation", "[0, 90, 0]", "transformation_3d.set_rotation((0,90,0))", "null"},
        {"Transformation3D", "getRotation", "", "transformation_3d.get_rotation()", "Vec3{x:1,y:2,z:3}"},
        {"Transformation3D", "setScale", "[2, 2, 2]", "transformation_3d.set_scale((2,2,2))", "null"},
        {"Transformation3D", "getScale", "", "transformation_3d.get_scale()", "Vec3{x:1,y:2,z:3}"},

        {"WeightedLut", "setWeight", "0.5", "weighted_lut.set_weight(0.5)", "null"},
        {"WeightedLut", "getWeight", "", "weighted_lut.get_weight()", "0.25"},
        {"WeightedLut", "load", "'lut.png'", "weighted_lut.load(file:lut.png)", "null"},

        {"RenderInfo", "getFtkVersion", "", "", "43"},
        {"RenderInfo", "getPlatform", "", "", "\"win32\""},
    };
    return rows;
}

struct enumeration_row {
    std::string name;
    // A list and not a map, because the order counts: the test compares the JSON text of the whole
    // enumeration object, and JSON lists such keys in the order they were added.
    std::vector<std::pair<std::string, int>> values;
};

const std::vector<enumeration_row>& enumeration_rows()
{
    // Each list follows the order in which the enumerators are added, which need not be the order
    // of their numbers: in ImageType, CAMERA_TEXTURE with 4 comes after LUT with 6. Sorting the
    // entries by number would make the comparison fail.
    static const std::vector<enumeration_row> rows{
        {"TextureFilteringMode", {{"POINT", 0}, {"LINEAR", 1}, {"TRILINEAR", 2}}},
        {"AnimationMode", {{"OFF", 0}, {"LOOP", 1}, {"ONCE", 2}, {"ONCE_RESERVED", 3}, {"FIXED", 4}}},
        {"AttachmentType", {{"COLOR", 0}, {"DEPTH", 1}}},
        {"BlendingMode",
            {{"OFF", 0}, {"ALPHA", 1}, {"PREMUL_ALPHA", 2}, {"SCREEN", 3}, {"ADD", 4}, {"MULTIPLY", 5}, {"MIN", 6},
                {"MAX", 7}}},
        {"ComponentType", {{"FACE_TRACKER", 0}, {"TRANSFORMATION", 1}, {"MESH_INSTANCE", 2}, {"FACE_MORPHING", 3}}},
        {"MorphingType", {{"BEAUTY", 0}, {"MESH", 1}}},
        {"ImageType",
            {{"ATTACHMENT", 0}, {"CUBEMAP", 1}, {"SEGM_MASK", 2}, {"TEXTURE", 3}, {"VIDEO", 5}, {"LUT", 6},
                {"CAMERA_TEXTURE", 4}}},
        {"ProjectionType", {{"ORTHOGRAPHIC", 0}, {"PERSPECTIVE", 1}}},
        {"CameraTextureFormat", {{"Y", 0}, {"UV", 1}, {"RGBA", 2}}},
        {"SegmentationMaskType", {{"BACKGROUND", 0}, {"HAIR", 1}, {"SKIN", 2}, {"LIPS", 3}, {"L_EYE", 4}, {"R_EYE", 5}}},
    };
    return rows;
}

// The value records: name, constructor arguments, and the fields read back.
struct record_row {
    std::string name;
    // Drives the test that writes each field in turn. The order in which fields are read back is
    // held by `read`, not by this list.
    std::vector<std::string> fields;
    // Script source for the constructor's argument list, in the constructor's order; enumerators
    // are written by their script names so that their conversion is covered too.
    std::string arguments;
    std::string read;
};

const std::vector<record_row>& record_rows()
{
    // Values differ between neighbouring fields, so a constructor that mixed up two of them would
    // be noticed: State alternates false and true after its blending mode, and the matrices count
    // up from 1, which makes m21 of a Mat2x4 equal 5.
    static const std::vector<record_row> rows{
        {"State", {"blending", "zWrite", "zTest", "colorWrite", "backFaces"}, "zyk.BlendingMode.SCREEN, false, true, false, true",
            "State{blending:3,zWrite:false,zTest:true,colorWrite:false,backFaces:true}"},
        {"Vec3", {"x", "y", "z"}, "1, 2, 3", "Vec3{x:1,y:2,z:3}"},
        {"Vec4", {"x", "y", "z", "w"}, "1, 2, 3, 4", "Vec4{x:1,y:2,z:3,w:4}"},
        {"Mat2x4", {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24"}, "1, 2, 3, 4, 5, 6, 7, 8",
            "Mat2x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8}"},
        {"Mat3x4", {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24", "m31", "m32", "m33", "m34"},
            "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12",
            "Mat3x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8,m31:9,m32:10,m33:11,m34:12}"},
        {"Mat4x4",
            {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24", "m31", "m32", "m33", "m34", "m41", "m42", "m43",
                "m44"},
            "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16",
            "Mat4x4{m11:1,m12:2,m13:3,m14:4,m21:5,m22:6,m23:7,m24:8,m31:9,m32:10,m33:11,m34:12,m41:13,m42:14,m43:15,m44:16}"},
        {"CameraParameters", {"projection", "zNear", "zFar", "fov", "frameWidth", "frameHeight"},
            "zyk.ProjectionType.PERSPECTIVE, 0.5, 10, 30, 720, 1280",
            "CameraParameters{projection:1,zNear:0.5,zFar:10,fov:30,frameWidth:720,frameHeight:1280}"},
        {"EyesStatus", {"isLeftOpen", "isRightOpen"}, "false, true", "EyesStatus{isLeftOpen:false,isRightOpen:true}"},
    };
    return rows;
}

// The classes and records registered under "zyk." names by the scene API
// (not the scripting types), and their methods.
std::map<std::string, std::vector<std::string>> registered_classes()
{
    // The map sorts the classes by name, which makes the result independent of the order in which
    // they were registered, while each vector keeps its methods in the order the reflection
    // library gives them. A comparison with this result therefore checks the method order but not
    // the class order.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& type : rttr::type::get_types()) {
        // The library lists all the types it knows, those of other libraries and plain C++ ones
        // included. Only classes whose registered name begins with "zyk." pass the test below:
        // rfind with position 0 can match nowhere but at the start, and enumerations drop out
        // because they are not classes.
        const std::string name = type.get_name().to_string();
        // The script engines' own classes (zyk.PolykaApi is there once a
        // legacy binding was made in the process) are not the scene API's.
        if (!type.is_class() || name.rfind("zyk.", 0) != 0 || name == "zyk.Touch" || name == "zyk.EventListener" ||
            name == "zyk.PolykaApi") {
            continue;
        }
        // Indexing creates the entry even when the loop below adds nothing, so records without
        // methods, such as Vec3, are listed with an empty vector. Dropping the four characters of
        // the prefix turns "zyk.Vec3" into "Vec3", the form the tables use.
        auto& methods = out[name.substr(4)];
        for (const auto& method : type.get_methods()) {
            methods.push_back(method.get_name().to_string());
        }
    }
    return out;
}

// How many types the reflection library holds data of.
std::size_t type_count()
{
    // The library adds a type's data when the type is first asked for, so this number grows if
    // code touches a type that was not registered before. Tests take it before and after script
    // calls and expect no difference.
    return rttr::type::get_types().size();
}

// The scene API over recording objects: zyk.scene is the recording scene,
// and `fakes.<Class>` a script object of each recording object.
class script_catalogue_test : public script_api_test {
protected:
    // The steps build on each other: the API must be exposed before native objects can be wrapped
    // as its classes and before the script code below can look up `zyk`, and the resolver must be
    // in place before a test calls a method that takes a file name.
    script_catalogue_test()
    {
        // The scene goes in as a raw pointer; `world` holds the object, so it has to live as long
        // as scripts use zyk.scene.
        scripting::expose_scene_api(ctx, world.the_scene.get());
        // Marks the file names that went through it, and how.
        scripting::set_effect_file_resolver(
            ctx, [](const std::string& name, const std::string&, scripting::effect_file_kind kind) {
                // Indexed by the number of the file kind, so the order has to follow the
                // enumeration, and a new kind needs a mark here. The mark shows in the recorded
                // call which kind a method asked for: uploadMeshData with 'm.ksm2' is recorded
                // with asset:m.ksm2, uploadMaterialData with 's' as shaders:s, and the load
                // methods with file: before the name.
                const char* marks[] = {"file:", "asset:", "shaders:"};
                return marks[static_cast<int>(kind)] + name;
            });
        zyk::js::object fakes(ctx);
        // Wraps a native object the way the API does for its own return values and stores it under
        // its class name, where the rows' receivers and arguments find it.
        const auto add = [&](const std::string& name, const rttr::variant& native) {
            fakes.set_property(name, scripting::wrap_native_object(ctx, native));
        };
        namespace i = zyk::interfaces;
        // The conversion to a pointer to the interface matters here and in the lines below: a
        // variant keeps the static type it is given, and the methods are registered for the
        // interfaces. With the recording class's own pointer type the variant would carry a type
        // that is not the one registered for scripts.
        add("Media", std::shared_ptr<i::media>(world.the_media));
        add("AudioTrack", std::shared_ptr<i::audio_track>(world.the_audio_track));
        add("Video", std::shared_ptr<i::video>(world.the_video));
        add("AssetManager", std::shared_ptr<i::asset_manager>(world.the_asset_manager));
        add("Parameter", std::shared_ptr<i::parameter>(world.the_parameter));
        add("Camera", std::shared_ptr<i::camera>(world.the_camera));
        add("Attachment", std::shared_ptr<i::attachment>(world.the_attachment));
        add("Face", std::shared_ptr<i::face>(world.the_face));
        add("Component", std::shared_ptr<i::component>(world.the_component));
        add("Cubemap", std::shared_ptr<i::cubemap>(world.the_cubemap));
        add("Entity", std::shared_ptr<i::entity>(world.the_entity));
        add("Morphing", std::shared_ptr<i::morphing>(world.the_morphing));
        add("BeautyMorphing", std::shared_ptr<i::beauty_morphing>(world.the_beauty_morphing));
        add("FaceMorphing", std::shared_ptr<i::face_morphing>(world.the_face_morphing));
        add("FaceTracker", std::shared_ptr<i::face_tracker>(world.the_face_tracker));
        add("Image", std::shared_ptr<i::image>(world.the_image));
        add("CameraTexture", std::shared_ptr<i::camera_texture>(world.the_camera_texture));
        add("Mesh", std::shared_ptr<i::mesh>(world.the_mesh));
        add("Texture", std::shared_ptr<i::texture>(world.the_texture));
        add("Material", std::shared_ptr<i::material>(world.the_material));
        add("Layer", std::shared_ptr<i::layer>(world.the_layer));
        add("PhysicsSimulator", std::shared_ptr<i::physics_simulator>(world.the_physics_simulator));
        add("MeshInstance", std::shared_ptr<i::mesh_instance>(world.the_mesh_instance));
        add("RenderList", std::shared_ptr<i::render_list>(world.the_render_list));
        add("RenderTarget", std::shared_ptr<i::render_target>(world.the_render_target));
        add("SegmentationMask", std::shared_ptr<i::segmentation_mask>(world.the_segmentation_mask));
        add("Transformation3D", std::shared_ptr<i::transformation_3d>(world.the_transformation_3d));
        add("WeightedLut", std::shared_ptr<i::weighted_lut>(world.the_weighted_lut));
        // Not wrapped here but taken from the script side, so the rows of Scene run on the very
        // object that expose_scene_api() gave to scripts.
        fakes.set_property("Scene", ctx.eval("zyk.scene"));
        // Made global only after it is filled; from here on, test scripts can name any of the
        // objects as `fakes.<Class>`.
        ctx.get_global_object().set_property("fakes", fakes.to_value());
        // Class{field:value,...} of a script object of an exposed class (no
        // braces without fields), JSON of anything else.
        run("globalThis.describe = function (v) {"
            "  if (Array.isArray(v)) return '[' + v.map(describe).join(',') + ']';"
            "  if (v === null || typeof v !== 'object') return JSON.stringify(v);"
            "  const proto = Object.getPrototypeOf(v);"
            "  for (const name of Object.keys(zyk)) {"
            "    const c = zyk[name];"
            "    if (c !== proto && !(typeof c === 'function' && c.prototype === proto)) continue;"
            "    const fields = Object.keys(proto).filter(f => Object.getOwnPropertyDescriptor(proto, f).get);"
            "    return name + (fields.length ? '{' + fields.map(f => f + ':' + describe(v[f])).join(',') + '}' : '');"
            "  }"
            "  return 'object';"
            "}");
    }

    // The destructor's body runs before the base fixture is torn down, so the context still exists
    // when the marking resolver is replaced by an empty one.
    ~script_catalogue_test() override { scripting::set_effect_file_resolver(ctx, {}); }

    // Holds the recording objects and the one list of calls they all write to. The test framework
    // builds a new fixture for each test, so the list starts empty there, but within a test it
    // grows until it is cleared.
    recording::world world;
};

TEST_F(script_catalogue_test, the_registered_classes_and_their_methods)
{
    std::map<std::string, std::vector<std::string>> expected;
    // The map sorts by name and so loses the order of the table; this list keeps each class once,
    // at its first row, and gives the number of classes that have methods.
    std::vector<std::string> order;
    for (const auto& row : method_rows()) {
        if (expected.find(row.klass) == expected.end()) {
            order.push_back(row.klass);
        }
        // Rows are appended in table order, which is what makes the comparison below sensitive to
        // the order of a class's methods.
        expected[row.klass].push_back(row.method);
    }
    for (const auto& record : record_rows()) {
        // The bare index expression is the whole step: it creates an entry with an empty method
        // list, matching what registered_classes() gives for a record.
        expected[record.name];
    }
    // The counts are written out as numbers so that a method removed from both the registration
    // and the table still fails the test; the comparison below would see two equal maps. Whoever
    // adds or removes a class or method changes them on purpose.
    EXPECT_EQ(order.size(), 30u);
    EXPECT_EQ(method_rows().size(), 225u);
    // Checks both directions at once: a class or method that is registered but has no row fails
    // just like a row without a registration. That makes the table complete, so the later test
    // that calls every row covers every registered method.
    EXPECT_EQ(registered_classes(), expected);

    // Static: the factories and the two functions of RenderInfo.
    std::vector<std::string> statics;
    for (const auto& row : method_rows()) {
        const auto method = rttr::type::get_by_name("zyk." + row.klass).get_method(row.method);
        // Stops the test here, because a name that is not found gives an invalid method and the
        // questions below would say nothing about it.
        ASSERT_TRUE(method.is_valid()) << row.klass << "." << row.method;
        // Ties the table's convention to the registration: a row with no expected operation must
        // be a static function, and a row that names one must not be.
        EXPECT_EQ(method.is_static(), row.call.empty()) << row.klass << "." << row.method;
        if (method.is_static()) {
            statics.push_back(row.klass + "." + row.method);
        }
    }
    // Ten names in the order of the table's rows, not sorted: eight factories called create and
    // the two functions of RenderInfo. Moving a class within the table moves its factory in this
    // list too.
    EXPECT_THAT(statics, ElementsAre("Parameter.create", "Entity.create", "FaceMorphing.create", "FaceTracker.create",
                             "Layer.create", "MeshInstance.create", "RenderList.create", "Transformation3D.create",
                             "RenderInfo.getFtkVersion", "RenderInfo.getPlatform"));
}

TEST_F(script_catalogue_test, what_the_zyk_object_holds)
{
    // These three are added by hand. `scene` and `log` are not registered classes, and
    // registered_classes() leaves Touch out on purpose. It also leaves out EventListener, which is
    // not expected here, so scripts must not find that name in `zyk`.
    std::vector<std::string> expected{"scene", "Touch", "log"};
    for (const auto& [name, methods] : registered_classes()) {
        expected.push_back(name);
    }
    for (const auto& e : enumeration_rows()) {
        expected.push_back(e.name);
    }
    // Both sides are sorted because the order in which the names were added does not matter here.
    // For plain ASCII names the script's sort() agrees with this one: capitals come before small
    // letters, which puts `log` and `scene` at the end.
    std::sort(expected.begin(), expected.end());
    std::string json = "[";
    for (const auto& e : expected) {
        // A length of 1 means that only the opening bracket is there, so the first name gets no
        // comma. No name contains a character that JSON would escape, which is why adding quotes
        // is enough.
        json += (json.size() > 1 ? "," : "") + ("\"" + e + "\"");
    }
    EXPECT_EQ(run("Object.keys(zyk).sort()"), json + "]");
    // 30 classes with methods, 8 records, 10 enumerations and the 3 names added by hand: 51. The
    // sum is split so that a failure points to the group that changed.
    EXPECT_EQ(expected.size(), 30u + 8u + 10u + 3u);
}

TEST_F(script_catalogue_test, enumerations_hold_exactly_their_values)
{
    std::size_t values = 0;
    for (const auto& e : enumeration_rows()) {
        std::string json = "{";
        for (const auto& [name, number] : e.values) {
            // Builds the same text as JSON.stringify: no spaces, keys in the order of the row.
            // MorphingType, for example, becomes {"BEAUTY":0,"MESH":1}.
            json += (json.size() > 1 ? "," : "") + ("\"" + name + "\":" + std::to_string(number));
            ++values;
        }
        // Compares the object as a whole, so an extra enumerator fails as well as a missing,
        // renumbered or reordered one.
        EXPECT_EQ(run("zyk." + e.name), json + "}") << e.name;
    }
    // The sum of the rows' sizes, 3 + 5 + 2 + 8 + 4 + 2 + 7 + 2 + 3 + 6; it has to change together
    // with the table.
    EXPECT_EQ(values, 42u);
    // The text texture has no name.
    EXPECT_EQ(run("Object.values(zyk.ImageType).includes(7)"), "false");
}

TEST_F(script_catalogue_test, records_are_built_read_and_written_by_field)
{
    // Taken after the fixture has exposed the API and wrapped its objects, so that only what the
    // scripts below do can change the number.
    const std::size_t types = type_count();
    std::size_t fields = 0;
    for (const auto& r : record_rows()) {
        // describe() finds the record's class by comparing its prototype with those in `zyk`, then
        // reads each property of the prototype that has a getter. For new zyk.Vec3(1, 2, 3) that
        // gives Vec3{x:1,y:2,z:3}, which covers the constructor, the getters and the order of the
        // fields in one text.
        EXPECT_EQ(run("describe(new zyk." + r.name + "(" + r.arguments + "))"), r.read) << r.name;
        // Each field is writable.
        for (const auto& f : r.fields) {
            // A new record for each field, so that no earlier write is still in it; the record is
            // kept in a global because the value is read by a separate script.
            run("globalThis.record = new zyk." + r.name + "(" + r.arguments + "); record." + f + " = 1");
            // The same number 1 is written to all fields, and what comes back depends on the
            // native type: the six boolean fields named here give true, the others 1. Fields that
            // hold an enumeration, such as blending and projection, take and give the plain
            // number. A new boolean field of a record has to be added to this condition.
            EXPECT_EQ(run("record." + f), f == "zWrite" || f == "zTest" || f == "colorWrite" || f == "backFaces" ||
                        f == "isLeftOpen" || f == "isRightOpen"
                    ? "true"
                    : "1")
                << r.name << "." << f;
            ++fields;
        }
    }
    // The fields of the eight records together, 5 + 3 + 4 + 8 + 12 + 16 + 6 + 2, so a field left
    // out of a row's list is noticed.
    EXPECT_EQ(fields, 56u);
    EXPECT_EQ(type_count(), types) << "building a record made the data of a type";
}

// (No call makes the reflection library's data of a type: the script API
// was prepared with all of it, so that script threads only read the
// library's tables.)
TEST_F(script_catalogue_test, each_method_reaches_its_operation)
{
    // The starting count for the last check of the test: calling every method of the API must
    // leave it as it is, which would fail if some conversion asked the library for a type not
    // prepared beforehand.
    const std::size_t types = type_count();
    for (const auto& row : method_rows()) {
        // The recording objects share one list, and the check below wants exactly one call in it;
        // without the clearing, every row after the first would also see the calls of the rows
        // before it.
        world.calls.clear();
        // Static functions are called on the class itself, all others on the recording object of
        // that class.
        const std::string receiver = row.call.empty() ? "zyk." + row.klass : "fakes." + row.klass;
        // For the row of createImage the script is describe(fakes.AssetManager.createImage('i',
        // zyk.ImageType.LUT)). The enumerator becomes 6, the object records
        // asset_manager.create_image(i,6), and the image it returns is described as Image, without
        // braces because that class has no properties with getters.
        const auto result = run("describe(" + receiver + "." + row.method + "(" + row.arguments + "))");
        EXPECT_EQ(result, row.result) << row.klass << "." << row.method;
        if (row.call.empty()) {
            // A static function must leave the list empty: it makes or returns its value without
            // touching any of the recording objects.
            EXPECT_THAT(world.calls, ElementsAre()) << row.klass << "." << row.method;
        } else {
            // Exactly one entry, so a method that reached its operation twice, or called another
            // one on the way, fails even if its result is right.
            EXPECT_THAT(world.calls, ElementsAre(row.call)) << row.klass << "." << row.method;
        }
    }
    // Checked once after all rows: wrong argument counts and failed calls give null and a record
    // in this channel, and null is also the right result of many rows, so the result alone would
    // not show such a failure.
    EXPECT_THAT(messages("scripting"), ElementsAre());
    EXPECT_EQ(type_count(), types) << "a call made the data of a type";
}

TEST_F(script_catalogue_test, the_render_targets_scale_getter_is_gescale)
{
    // Scripts reach methods by these exact names, so the name is part of the API: geScale is there
    // and getScale is not. Looking up a name that does not exist gives undefined and logs nothing.
    EXPECT_EQ(run("typeof fakes.RenderTarget.geScale + ' ' + typeof fakes.RenderTarget.getScale"), "function undefined");
    // An entity's active state can be set by scripts but not read, and there is no question for a
    // component either; getComponent is what scripts have for that.
    EXPECT_EQ(run("typeof fakes.Entity.isActive + ' ' + typeof fakes.Entity.hasComponent"), "undefined undefined");
    // Adding a task without sub-geometry names.
    run("fakes.RenderList.addTask(fakes.Layer, fakes.RenderTarget, null)");
    // A null third argument is still an argument, so the count is right; it arrives as an empty
    // optional, which the recording object writes as none, unlike a list of names, written as
    // [g1,g2]. The typeof lines above call nothing, so this is the only entry.
    EXPECT_THAT(world.calls, ElementsAre("render_list.add_task(layer,render_target,none)"));
}

TEST_F(script_catalogue_test, argument_count_errors_name_the_signature)
{
    // The right calls come first and must log nothing, since the check at the end allows a single
    // record. The getter answers 9 whatever was set, because the recording object returns a fixed
    // value.
    EXPECT_EQ(run("fakes.Face.setIndex(1); fakes.Face.getIndex()"), "9");
    EXPECT_EQ(run("fakes.Face.setIndex()"), "null");
    // The match stops before the parameter's type, so this test depends on the method's name and
    // the form of the message but not on how the reflection library spells the native integer
    // type.
    EXPECT_THAT(messages("scripting"),
        ElementsAre(::testing::StartsWith("Invalid argument count, correct signanture is setIndex( ")));
}

} // namespace
