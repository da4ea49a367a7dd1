// The script classes of the scene's graph and rendering: layers, physics,
// mesh instances, render lists and targets, the scene, masks,
// transformations, weighted LUTs and the render information.

#include <zyk/scene/internal/scripting/scene_interface_binding/scene_api_parts.hpp>

#include <zyk/scene/internal/scripting/scene_interface_binding/render_info.hpp>

#include <rttr/registration>

namespace zyk::scripting {

// The tags work as in register_asset_classes: creates marks a factory, holds a method after which
// the object may hold a different number of bytes. Each method is given by its bare address, which
// works only while its name is not overloaded in the interface; a second overload would make the
// address ambiguous, and RTTR's select_overload would be needed to pick one. For mesh instances,
// the setters of meshes and materials are tagged and the animation controls are not.
void register_graph_classes()
{
    using rttr::registration;
    namespace i = zyk::interfaces;

    // Of the setters only setName is tagged, because it copies a script's text into the layer; the
    // active and morphing switches store nothing that grows. A further setter that takes a text
    // would need holds too.
    registration::class_<i::layer>("zyk.Layer")
        .method("create", &i::layer::create)(creates<i::layer>())
        .method("setName", &i::layer::set_name)(holds<i::layer>())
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
        .method("create", &i::mesh_instance::create)(creates<i::mesh_instance>())
        .method("setVisible", &i::mesh_instance::set_visible)
        .method("isVisible", &i::mesh_instance::is_visible)
        .method("setSubGeometryMaterial", &i::mesh_instance::set_sub_geometry_material)(holds<i::mesh_instance>())
        .method("getSubGeometryMaterial", &i::mesh_instance::get_sub_geometry_material)
        .method("setMesh", &i::mesh_instance::set_mesh)(holds<i::mesh_instance>())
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

    // addTask is the one method here with two tags: grows, as each call can lengthen the list, and
    // holds, as the list's own bytes change with it. clear is tagged with holds as well, since it
    // also changes what the list holds, though downwards.
    registration::class_<i::render_list>("zyk.RenderList")
        .method("create", &i::render_list::create)(creates<i::render_list>())
        .method("setName", &i::render_list::set_name)(holds<i::render_list>())
        .method("getName", &i::render_list::get_name)
        .method("addTask", &i::render_list::add_task)(grows<i::render_list>(), holds<i::render_list>())
        .method("getTaskLayer", &i::render_list::get_task_layer)
        .method("getTaskTarget", &i::render_list::get_task_target)
        .method("clear", &i::render_list::clear)(holds<i::render_list>());

    // Effects call the scale getter "geScale".
    registration::class_<i::render_target>("zyk.RenderTarget")
        .method("getName", &i::render_target::get_name)
        .method("setSamplesCount", &i::render_target::set_samples_count)
        .method("getSamplesCount", &i::render_target::get_samples_count)
        .method("setExtent", &i::render_target::set_extent)(holds<i::render_target>())
        .method("getWidth", &i::render_target::get_width)
        .method("getHeight", &i::render_target::get_height)
        .method("setScale", &i::render_target::set_scale)
        .method("geScale", &i::render_target::get_scale)
        .method("addAttachment", &i::render_target::add_attachment)(holds<i::render_target>())
        .method("removeAttachment", &i::render_target::remove_attachment)(holds<i::render_target>())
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

    // There is no create factory here: scripts make masks with createSegmentationMask of
    // zyk.AssetManager, where they are tagged as images. Switching a mask on or off leaves its
    // held bytes alone, so setActive has no tag.
    registration::class_<i::segmentation_mask>("zyk.SegmentationMask")
        .method("getMaskType", &i::segmentation_mask::get_mask_type)
        .method("setActive", &i::segmentation_mask::set_active)
        .method("isActive", &i::segmentation_mask::is_active);

    // create is tagged although held_bytes gives 0 for a transformation: the tag marks that an
    // object is made, whatever it holds. The setters take no text and need no tag.
    registration::class_<i::transformation_3d>("zyk.Transformation3D")
        .method("create", &i::transformation_3d::create)(creates<i::transformation_3d>())
        .method("setTranslation", &i::transformation_3d::set_translation)
        .method("getTranslation", &i::transformation_3d::get_translation)
        .method("setRotation", &i::transformation_3d::set_rotation)
        .method("getRotation", &i::transformation_3d::get_rotation)
        .method("setScale", &i::transformation_3d::set_scale)
        .method("getScale", &i::transformation_3d::get_scale);

    // load replaces the picture behind the LUT, so it takes both the file tag and holds; the bytes
    // are measured through assets::image, like those of other pictures. The weight is a plain
    // number and is not counted.
    registration::class_<i::weighted_lut>("zyk.WeightedLut")
        .method("setWeight", &i::weighted_lut::set_weight)
        .method("getWeight", &i::weighted_lut::get_weight)
        .method("load", &i::weighted_lut::load)(effect_file(0), holds<i::weighted_lut>());

    // Both functions are static and the C++ class has its constructor deleted, so there is never
    // an instance: scripts call them on zyk.RenderInfo itself. That is also why no constructor or
    // create factory is registered. The two names are what effects ask for, and the answers are
    // constants, so a script that chooses its path by them takes the same one on each run.
    registration::class_<i::render_info>("zyk.RenderInfo")
        .method("getFtkVersion", &i::render_info::get_ftk_version)
        .method("getPlatform", &i::render_info::get_platform);
}

} // namespace zyk::scripting
