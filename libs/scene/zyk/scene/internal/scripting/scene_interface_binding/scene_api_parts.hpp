#pragma once

// The parts of the script API's registration, each in a source of its own,
// since the reflection library's registrations are slow to compile: the
// classes binding the assets, the scene's objects and components, and the
// scene's graph and rendering. register_scene_api calls them in this order,
// between the enumerations and the value records. A registration needs the
// complete types of its signatures: this header brings every interface.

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

#include <rttr/registration>

#include <cstddef>

namespace zyk::scripting {

// The metadata of a method whose parameter `index` names a file of the
// effect.
inline auto effect_file(std::size_t index, bool builtin_kept = false)
{
    return rttr::metadata(method_metadata::effect_file, effect_file_parameter{index, builtin_kept});
}

void register_asset_classes();
void register_object_classes();
void register_graph_classes();

} // namespace zyk::scripting
