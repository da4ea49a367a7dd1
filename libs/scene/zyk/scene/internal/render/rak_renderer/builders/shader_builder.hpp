#pragma once

#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rak {
struct fx_resources;
struct shader_info;
} // namespace rak

namespace zyk {

class backend_context;

// Turns shader descriptions (materials and the renderer's own shaders) into
// shaders of the effect's GPU resource description: both stages through the
// backend's shader processor, the render state converted, every sampler
// bound to its candidate textures. The samplers "zyk_BONES", "zyk_UVMORPH",
// "zyk_STATICPOS", "zyk_MORPH" and "zyk_UVMORPH_FISHEYE" are bound to the
// texture lists the mesh and face builders keep, as they are when the shader
// is built.
class shader_builder : public logged_object {
public:
    // Name of the 1x1 transparent texture that samplers without an image
    // sample.
    static constexpr const char* empty_texture_name = "ZYK::RENDER::EMPTY_TEXTURE";

    shader_builder(::rak::fx_resources& resources, backend_context& context);
    ~shader_builder() override;

    // Returns the shader id, its index in the shader list. Failures of the
    // processor and the casts propagate and leave the entry appended so far.
    std::uint32_t build(const shader_description& description);
    // The textures of the description from `first_texture` on become
    // candidates of every sampler built with all textures (a material's),
    // each once: textures registered after a shader was built.
    void add_candidates(std::uint32_t first_texture);

private:
    using sampler_hook = std::function<void(::rak::shader_info&)>;

    void bind_sampler(std::uint32_t shader_id, const shader_description& description, const std::string& sampler,
        std::uint32_t texture_id);
    // The texture of samplers without an image, made on first use.
    std::uint32_t empty_texture();

    ::rak::fx_resources* m_resources;
    backend_context* m_context;
    std::unordered_map<std::string, sampler_hook> m_sampler_hooks;
    std::uint32_t m_empty_texture = invalid_id;
    // (shader id, sampler index) of the samplers built with all textures.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_all_texture_samplers;
};

} // namespace zyk
