#pragma once

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_shells_builders.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>

namespace zyk {

// How each back end draws morphs: OpenGL multisamples the draw pass and
// resolves it with a blit pass; WebGL 1 draws one sample; wgpu multisamples
// into the draw pass's own texture.
[[nodiscard]] morph_settings default_morph_settings(backend_context_type type) noexcept;

// The resources of face morphing shared by every morph of an effect, built
// on the first morph: a pass into which the morph meshes draw a two-channel
// warp field (resolved by a blit pass where the back end asks for it), two
// blur passes that smooth the field, and a pass that shifts the frame's
// pixels by it. The per-morph shaders and records come from the beauty and
// mesh morph builders.
class morph_builder : public logged_object {
public:
    // Height in pixels of the draw, blit and blur passes.
    static constexpr std::uint32_t field_height = 320;

    morph_builder(::rak::fx_resources& resources, rak_resources_manager& manager, backend_context& context,
        const morph_settings& settings);

    // Returns the morph handle. Failures of the other builders propagate;
    // flags and handles set before stay.
    std::uint32_t build(const morph_description& description);

    [[nodiscard]] std::uint32_t get_draw_pass() const noexcept { return m_draw_pass; }
    [[nodiscard]] std::uint32_t get_blit_pass() const noexcept { return m_blit_pass; }
    [[nodiscard]] std::uint32_t get_vertical_blur_pass() const noexcept { return m_vertical_blur_pass; }
    [[nodiscard]] std::uint32_t get_horizontal_blur_pass() const noexcept { return m_horizontal_blur_pass; }
    [[nodiscard]] std::uint32_t get_apply_pass() const noexcept { return m_apply_pass; }
    [[nodiscard]] std::uint32_t get_horizontal_blur_shader() const noexcept { return m_horizontal_blur_shader; }
    [[nodiscard]] std::uint32_t get_vertical_blur_shader() const noexcept { return m_vertical_blur_shader; }
    [[nodiscard]] std::uint32_t get_apply_shader() const noexcept { return m_apply_shader; }
    [[nodiscard]] std::uint32_t get_fullscreen_drawable() const noexcept { return m_fullscreen_drawable; }
    [[nodiscard]] bool is_common_built() const noexcept { return m_common_built; }
    [[nodiscard]] bool is_morph_built() const noexcept { return m_morph_built; }
    [[nodiscard]] const morph_settings& get_settings() const noexcept { return m_settings; }

private:
    void build_common();

    std::uint32_t m_draw_pass = invalid_id;
    std::uint32_t m_blit_pass = invalid_id;
    std::uint32_t m_vertical_blur_pass = invalid_id;
    std::uint32_t m_horizontal_blur_pass = invalid_id;
    std::uint32_t m_apply_pass = invalid_id;
    std::uint32_t m_horizontal_blur_shader = invalid_id;
    std::uint32_t m_vertical_blur_shader = invalid_id;
    std::uint32_t m_apply_shader = invalid_id;
    std::uint32_t m_fullscreen_drawable = invalid_id;
    bool m_common_built = false;
    bool m_morph_built = false;
    backend_context* m_context;
    morph_settings m_settings;
    beauty_morph_builder m_beauty_builder;
    mesh_morph_builder m_mesh_builder;
};

} // namespace zyk
