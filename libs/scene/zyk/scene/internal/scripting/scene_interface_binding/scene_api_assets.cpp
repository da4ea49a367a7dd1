// The script classes of the assets: media, sounds, videos, the asset
// manager, parameters, the camera, attachments and faces.

#include <zyk/scene/internal/scripting/scene_interface_binding/scene_api_parts.hpp>

#include <rttr/registration>

namespace zyk::scripting {

// The parentheses after a method attach tags to that method alone, so a method and its tags must
// be moved together. Argument positions in the tags count from 0: uploadMeshData marks argument 0
// as the mesh that is filled and argument 1 as the file. The types named in creates, holds and
// fills here each have a held_bytes overload, which a newly tagged type would need as well.
void register_asset_classes()
{
    using rttr::registration;
    namespace i = zyk::interfaces;

    // Playback control is registered here once and not repeated for zyk.AudioTrack and zyk.Video,
    // which both bind asMedia instead. No method is tagged, and held_bytes has no overload for
    // media.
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

    // Only load is tagged: it takes a file and changes the path that held_bytes counts for a
    // track. The volume is a plain number and adds nothing to that count.
    registration::class_<i::audio_track>("zyk.AudioTrack")
        .method("setVolume", &i::audio_track::set_volume)
        .method("getVolume", &i::audio_track::get_volume)
        .method("load", &i::audio_track::load)(effect_file(0), holds<i::audio_track>())
        .method("getCurrentTrack", &i::audio_track::get_current_track)
        .method("asMedia", &i::audio_track::as_media);

    // As with sounds, load carries both tags, but what counts for a video is its pictures rather
    // than a path.
    registration::class_<i::video>("zyk.Video")
        .method("getCurrentVideo", &i::video::get_current_video)
        .method("getWidth", &i::video::get_width)
        .method("getHeight", &i::video::get_height)
        .method("load", &i::video::load)(effect_file(0), holds<i::video>())
        .method("asMedia", &i::video::as_media);

    // The create methods are tagged with the type they make; a segmentation mask is tagged as an
    // image. The two upload methods fill an object that exists already, and differ in the kind of
    // file they accept: asset for meshes, shaders for materials. The find methods have no tag,
    // since they look up assets and make none.
    registration::class_<i::asset_manager>("zyk.AssetManager")
        .method("createImage", &i::asset_manager::create_image)(creates<i::image>())
        .method("createSegmentationMask", &i::asset_manager::create_segmentation_mask)(creates<i::image>())
        .method("createRenderTarget", &i::asset_manager::create_render_target)(creates<i::render_target>())
        .method("createAudioTrack", &i::asset_manager::create_audio_track)(creates<i::audio_track>())
        .method("createFace", &i::asset_manager::create_face)(creates<i::face>())
        .method("createMorph", &i::asset_manager::create_morph)(creates<i::morphing>())
        .method("createMesh", &i::asset_manager::create_mesh)(creates<i::mesh>())
        .method("uploadMeshData", &i::asset_manager::upload_mesh_data)(
            effect_file(1, effect_file_kind::asset), fills<i::mesh>(0))
        .method("createMaterial", &i::asset_manager::create_material)(creates<i::material>())
        .method("uploadMaterialData", &i::asset_manager::upload_material_data)(
            effect_file(1, effect_file_kind::shaders), fills<i::material>(0))
        .method("findImage", &i::asset_manager::find_image)
        .method("findRenderTarget", &i::asset_manager::find_render_target)
        .method("findAudioTrack", &i::asset_manager::find_audio_track)
        .method("findFace", &i::asset_manager::find_face)
        .method("findMorph", &i::asset_manager::find_morph)
        .method("findMesh", &i::asset_manager::find_mesh)
        .method("findMaterial", &i::asset_manager::find_material);

    // Every setter carries the holds tag, the numeric ones as well as setString, and no getter
    // does. A setter for a further kind of value should follow the same pattern, with its getter
    // beside it.
    registration::class_<i::parameter>("zyk.Parameter")
        .method("create", &i::parameter::create)(creates<i::parameter>())
        .method("getName", &i::parameter::get_name)
        .method("setInteger", &i::parameter::set_integer)(holds<i::parameter>())
        .method("getInteger", &i::parameter::get_integer)
        .method("setReal", &i::parameter::set_real)(holds<i::parameter>())
        .method("getReal", &i::parameter::get_real)
        .method("setString", &i::parameter::set_string)(holds<i::parameter>())
        .method("getString", &i::parameter::get_string)
        .method("setVector3", &i::parameter::set_vector3)(holds<i::parameter>())
        .method("getVector3", &i::parameter::get_vector3)
        .method("setVector4", &i::parameter::set_vector4)(holds<i::parameter>())
        .method("getVector4", &i::parameter::get_vector4)
        .method("setMat2x4", &i::parameter::set_mat2x4)(holds<i::parameter>())
        .method("getMat2x4", &i::parameter::get_mat2x4)
        .method("setMat3x4", &i::parameter::set_mat3x4)(holds<i::parameter>())
        .method("getMat3x4", &i::parameter::get_mat3x4)
        .method("setMat4x4", &i::parameter::set_mat4x4)(holds<i::parameter>())
        .method("getMat4x4", &i::parameter::get_mat4x4);

    // No create factory is bound, so this class gives scripts no way to make a camera; zyk.Scene
    // binds getCamera.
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

    // What counts for a face is its name, and no method here changes the name, so none of the
    // setters is tagged. A setName added later would need holds. Faces are made through createFace
    // of zyk.AssetManager.
    registration::class_<i::face>("zyk.Face")
        .method("getName", &i::face::get_name)
        .method("setIndex", &i::face::set_index)
        .method("getIndex", &i::face::get_index)
        .method("setFaceMesh", &i::face::set_face_mesh)
        .method("getFaceMesh", &i::face::get_face_mesh);
}

} // namespace zyk::scripting
