#pragma once

// The shaders that draw one morph's mesh into the warp field, one per
// shell, and the morph record the morph-draw encoder reads.

#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <vector>

namespace rak {
struct fx_resources;
}

namespace zyk {

class backend_context;
class rak_resources_manager;

// Beauty morphs (type 0): the warp mesh carries the unmorphed and the
// morphed position of every vertex. The shaders are the same for every
// beauty morph: built on the first one, shared by the later ones.
class beauty_morph_builder : public logged_object {
public:
    beauty_morph_builder(::rak::fx_resources& resources, rak_resources_manager& manager, backend_context& context);

    // Returns the morph handle. Shader builder failures propagate.
    std::uint32_t build(const morph_description& description, std::uint32_t shell_count);

    [[nodiscard]] const std::vector<std::uint32_t>& get_shader_ids() const noexcept { return m_shader_ids; }

private:
    [[maybe_unused]] ::rak::fx_resources* m_resources; // kept for the builders to come; unread today
    rak_resources_manager* m_manager;
    backend_context* m_context;
    std::vector<std::uint32_t> m_shader_ids;
};

// Mesh morphs (type 1): a skinned face-like warp mesh moved by the faces'
// UV-morph texture and scaled by the morph's weight uniform ("<name>_weight").
// Every mesh morph gets shaders of its own.
class mesh_morph_builder : public logged_object {
public:
    mesh_morph_builder(rak_resources_manager& manager, backend_context& context);

    // Returns the morph handle. Shader builder failures propagate, leaving
    // the shaders built so far in the list.
    std::uint32_t build(const morph_description& description, std::uint32_t shell_count);

    [[nodiscard]] const std::vector<std::uint32_t>& get_shader_ids() const noexcept { return m_shader_ids; }

private:
    rak_resources_manager* m_manager;
    backend_context* m_context;
    std::vector<std::uint32_t> m_shader_ids;
};

} // namespace zyk
