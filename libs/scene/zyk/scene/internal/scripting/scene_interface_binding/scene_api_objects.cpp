// The script classes of the scene's objects: components, entities,
// morphings, face trackers, images and their kinds, meshes and materials.

#include <zyk/scene/internal/scripting/scene_interface_binding/scene_api_parts.hpp>

#include <rttr/registration>

namespace zyk::scripting {

// Each string is the name that scripts use, so renaming one breaks effects even though the C++
// still compiles. Parentheses after a method attach metadata to that method alone. No class here
// registers a constructor, so expose_zyk_class gives them none, and scripts get instances from
// method results such as those of the create methods.
void register_object_classes()
{
    using rttr::registration;
    namespace i = zyk::interfaces;

    // Each entry takes the address of a member, which works only while the member has no
    // overloads. Adding an overload to an interface stops this from compiling until the wanted one
    // is picked, for instance with rttr::select_overload.
    registration::class_<i::component>("zyk.Component")
        .method("getComponentType", &i::component::get_component_type)
        .method("asFaceTracker", &i::component::as_face_tracker)
        .method("asMeshInstance", &i::component::as_mesh_instance)
        .method("asFaceMorphing", &i::component::as_face_morphing)
        .method("asTransformation", &i::component::as_transformation);

    // The index counts from zero, so effect_file(0) marks the first parameter as the file name.
    // The kind defaults to file, which gives "$builtin$" names no special meaning, unlike asset
    // and shaders.
    registration::class_<i::cubemap>("zyk.Cubemap").method("load", &i::cubemap::load)(effect_file(0), holds<i::cubemap>());

    // is_active and has_component are not for scripts.
    registration::class_<i::entity>("zyk.Entity")
        .method("create", &i::entity::create)(creates<i::entity>())
        .method("setName", &i::entity::set_name)(holds<i::entity>())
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

    // No method here carries counting metadata. One that came to keep bytes supplied by a script
    // would need holds<i::morphing>() to have them counted.
    registration::class_<i::morphing>("zyk.Morphing")
        .method("setType", &i::morphing::set_type)
        .method("getType", &i::morphing::get_type)
        .method("getName", &i::morphing::get_name)
        .method("setWarpMesh", &i::morphing::set_warp_mesh)
        .method("getWarpMesh", &i::morphing::get_warp_mesh);

    // The weights are registered as pairs of methods, not as properties, so scripts call
    // setNoseWeight(w) instead of assigning a field, and the calls go through extract_js_methods
    // rather than the property hooks. A script reaches this view through asBeautyMorphing of
    // zyk.FaceMorphing.
    registration::class_<i::beauty_morphing>("zyk.BeautyMorphing")
        .method("setFaceWeight", &i::beauty_morphing::set_face_weight)
        .method("getFaceWeight", &i::beauty_morphing::get_face_weight)
        .method("setNoseWeight", &i::beauty_morphing::set_nose_weight)
        .method("getNoseWeight", &i::beauty_morphing::get_nose_weight)
        .method("setEyesWeight", &i::beauty_morphing::set_eyes_weight)
        .method("getEyesWeight", &i::beauty_morphing::get_eyes_weight);

    // Enabling and weighting a face morphing are not for scripts.
    registration::class_<i::face_morphing>("zyk.FaceMorphing")
        .method("create", &i::face_morphing::create)(creates<i::face_morphing>())
        .method("setMorphing", &i::face_morphing::set_morphing)
        .method("getMorphing", &i::face_morphing::get_morphing)
        .method("asBeautyMorphing", &i::face_morphing::as_beauty_morphing);

    // The metadata of create finds the new object by testing the result for exactly
    // std::shared_ptr<i::face_tracker>. If create returned another pointer type, counted would
    // give an empty owner and a size of 0, and the object would go uncounted.
    registration::class_<i::face_tracker>("zyk.FaceTracker")
        .method("create", &i::face_tracker::create)(creates<i::face_tracker>())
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

    // Unlike zyk.Cubemap and zyk.Texture, this view offers no load, so it needs no file metadata.
    registration::class_<i::camera_texture>("zyk.CameraTexture")
        .method("getFormat", &i::camera_texture::get_format)
        .method("setFormat", &i::camera_texture::set_format);

    // Scripts can only read a mesh through this class. What a mesh holds is counted through the
    // fills metadata of the method that takes it as an argument, so nothing is marked here.
    registration::class_<i::mesh>("zyk.Mesh")
        .method("getName", &i::mesh::get_name)
        .method("getSubGeometries", &i::mesh::get_sub_geometries)
        .method("getAnimations", &i::mesh::get_animations);

    // Both pieces of metadata are needed on load: one sends the name through the context's
    // resolver, the other recounts the texture afterwards. Since holds replaces the earlier size,
    // loading a second file into the same texture does not add the two sizes together.
    registration::class_<i::texture>("zyk.Texture")
        .method("load", &i::texture::load)(effect_file(0), holds<i::texture>())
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
        .method("addParameter", &i::material::add_parameter)(grows<i::material>())
        .method("getParameters", &i::material::get_parameters)
        .method("findParameter", &i::material::find_parameter)
        .method("removeParameter", &i::material::remove_parameter)
        .method("setState", &i::material::set_state)
        .method("addImage", &i::material::add_image)(holds<i::material>())
        .method("getSamplers", &i::material::get_samplers)
        .method("getImages", &i::material::get_images);
}

} // namespace zyk::scripting
