#pragma once

#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace rak {
struct fx_resources;
}

namespace zyk {

class rak_resources_manager;

// Turns mesh descriptions into GPU geometry of the effect's resource
// description: one vertex source, at most one index source and one drawable
// per draw range (without ranges, one over every index, or over every vertex
// of a mesh without indices), recorded as a mesh in the resources manager.
class mesh_builder : public logged_object {
public:
    // Vertex attribute to GPU format and byte size; differs per back end.
    using attribute_conversion = std::function<rak_vertex_format(const vertex_attribute&)>;

    mesh_builder(::rak::fx_resources& resources, rak_resources_manager& manager);
    ~mesh_builder() override;

    // The backend context installs its conversion before the first build.
    void set_attribute_conversion(attribute_conversion conversion) { m_conversion = std::move(conversion); }

    // Returns the mesh handler. Without a conversion installed this throws
    // std::bad_function_call; an attribute the conversion refuses fails
    // there, leaving the vertex source appended and no mesh recorded.
    std::uint32_t build(const mesh_description& description);

    // The animation-texture ids of every mesh built, in build order.
    [[nodiscard]] const std::vector<std::uint32_t>& get_animation_texture_ids() const noexcept
    {
        return m_animation_texture_ids;
    }

private:
    ::rak::fx_resources* m_resources;
    rak_resources_manager* m_manager;
    std::vector<std::uint32_t> m_animation_texture_ids;
    attribute_conversion m_conversion;
};

} // namespace zyk
