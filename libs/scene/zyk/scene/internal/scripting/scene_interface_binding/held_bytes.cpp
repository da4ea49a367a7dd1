/*
 * Tells how many bytes a scene object holds, given only its interface. Each overload names the
 * scene class that should stand behind the interface; held_as casts to it and asks that class for
 * the figure, or gives 0 when the object is something else. Several interfaces share one class:
 * images, textures, LUTs, cube maps and videos are all measured as assets::image.
 */
#include <zyk/scene/internal/scripting/scene_interface_binding/held_bytes.hpp>

#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/scene/internal/assets/cubemap.hpp>
#include <zyk/scene/internal/assets/face.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/scene/internal/assets/weighted_lut.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/render_list.hpp>

namespace zyk::scripting {

namespace {

// The held bytes of the object as the implementation I, when it is one.
template<typename I, typename T>
std::size_t held_as(T& object)
{
    const auto* implementation = dynamic_cast<const I*>(&object);
    return implementation != nullptr ? implementation->held_bytes() : 0;
}

} // namespace

std::size_t held_bytes(interfaces::entity& entity)
{
    return held_as<zyk::entity>(entity);
}

std::size_t held_bytes(interfaces::layer& layer)
{
    return held_as<zyk::layer>(layer);
}

std::size_t held_bytes(interfaces::render_list& list)
{
    return held_as<zyk::render_list>(list);
}

std::size_t held_bytes(interfaces::parameter& parameter)
{
    return held_as<zyk::parameter>(parameter);
}

std::size_t held_bytes(interfaces::image& image)
{
    return held_as<assets::image>(image);
}

// The choice of overload follows the static type of the reference, so a picture held as a texture
// comes through here and one held as an image through the overload above. Both end in the same
// cast.
std::size_t held_bytes(interfaces::texture& texture)
{
    return held_as<assets::image>(texture);
}

std::size_t held_bytes(interfaces::weighted_lut& lut)
{
    return held_as<assets::image>(lut);
}

std::size_t held_bytes(interfaces::cubemap& cubemap)
{
    return held_as<assets::image>(cubemap);
}

std::size_t held_bytes(interfaces::video& video)
{
    return held_as<assets::image>(video);
}

std::size_t held_bytes(interfaces::render_target& target)
{
    return held_as<assets::render_target>(target);
}

std::size_t held_bytes(interfaces::material& material)
{
    return held_as<assets::material>(material);
}

std::size_t held_bytes(interfaces::mesh_instance& instance)
{
    return held_as<components::mesh_instance>(instance);
}

std::size_t held_bytes(interfaces::audio_track& track)
{
    return held_as<assets::audio_track>(track);
}

std::size_t held_bytes(interfaces::face& face)
{
    return held_as<assets::face>(face);
}

std::size_t held_bytes(interfaces::morphing& morphing)
{
    return held_as<assets::morphing>(morphing);
}

std::size_t held_bytes(interfaces::mesh& mesh)
{
    return held_as<assets::mesh>(mesh);
}

} // namespace zyk::scripting
