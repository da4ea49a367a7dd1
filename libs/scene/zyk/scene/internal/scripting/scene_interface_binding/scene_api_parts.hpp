#pragma once

// The parts of the script API's registration, each in a source of its own,
// since the reflection library's registrations are slow to compile: the
// classes binding the assets, the scene's objects and components, and the
// scene's graph and rendering. register_scene_api calls them in this order,
// between the enumerations and the value records. A registration needs the
// complete types of its signatures: this header brings every interface.

#include <zyk/scene/internal/scripting/scene_interface_binding/held_bytes.hpp>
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
#include <memory>

namespace zyk::scripting {

// The metadata of a method whose parameter `index` names a file of the
// effect.
inline auto effect_file(std::size_t index, effect_file_kind kind = effect_file_kind::file)
{
    return rttr::metadata(method_metadata::effect_file, effect_file_parameter{index, kind});
}

// The object that a shared pointer to a T held in a reflected value points
// to, and what it holds (held_bytes).
template<typename T>
counted_object counted()
{
    return {[](const rttr::variant& held) {
                return held.is_type<std::shared_ptr<T>>()
                    ? std::weak_ptr<const void>(held.get_value<std::shared_ptr<T>>())
                    : std::weak_ptr<const void>();
            },
        [](const rttr::variant& held) -> std::size_t {
            if (!held.is_type<std::shared_ptr<T>>()) {
                return 0;
            }
            const auto& object = held.get_value<std::shared_ptr<T>>();
            return object ? held_bytes(*object) : 0;
        }};
}

// The metadata of a factory method that makes a T (returned as a shared
// pointer): the object counts against the memory limit of the script that
// made it for as long as it lives.
template<typename T>
auto creates()
{
    return rttr::metadata(method_metadata::creates, counted<T>());
}

// The metadata of a method of T that adds a record to the instance at each
// call: the record counts against the memory limit of the script that
// added it for as long as the instance lives.
template<typename T>
auto grows()
{
    return rttr::metadata(method_metadata::grows, counted<T>());
}

// The metadata of a method of T that may change what the instance holds (a
// name, a text, pixels): its real size counts against the memory limit of
// the script, in place of what it counted before.
template<typename T>
auto holds()
{
    return rttr::metadata(method_metadata::holds, counted<T>());
}

// The metadata of a method that may change what the T its argument `index`
// names holds: its real size counts against the memory limit of the
// script, in place of what it counted before.
template<typename T>
auto fills(std::size_t index)
{
    return rttr::metadata(method_metadata::fills, counted_argument{index, counted<T>()});
}

void register_asset_classes();
void register_object_classes();
void register_graph_classes();

} // namespace zyk::scripting
