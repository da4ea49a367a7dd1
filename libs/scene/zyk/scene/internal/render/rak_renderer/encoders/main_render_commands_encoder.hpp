#pragma once

#include <zyk/scene/internal/render/rak_renderer/encoders/render_commands_encoder.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rak {
struct fx_resources;
}

namespace zyk {

class backend_context;
class entity;

namespace interfaces {
class entity;
class render_target;
} // namespace interfaces

// The render list's own passes: a begin-pass wherever the render target
// changes from one task to the next, one draw per visible sub-geometry of
// every mesh instance of a task's layer, the face-morph step on the layer
// that holds the face-morphing entities and, on wgpu, a last pass that
// copies the last render target onto the swapchain.
class main_render_commands_encoder : public render_commands_encoder {
public:
    main_render_commands_encoder(
        rak_resources_manager* resources, ::rak::fx_resources& gpu_resources, backend_context& context);
    ~main_render_commands_encoder() override;

    // Builds the morph step's copy shaders (when the list holds a
    // face-morphing entity) and the wgpu swapchain pass; sets `mask` to all
    // ones.
    void assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& mask) override;
    void encode_commands(render_list& list, commands& out) override;

    [[nodiscard]] std::uint32_t get_copy_in_shader() const noexcept { return m_copy_in_shader; }
    [[nodiscard]] std::uint32_t get_copy_back_shader() const noexcept { return m_copy_back_shader; }
    [[nodiscard]] std::uint32_t get_swapchain_pass() const noexcept { return m_swapchain_pass; }
    [[nodiscard]] std::uint32_t get_swapchain_shader() const noexcept { return m_swapchain_shader; }
    [[nodiscard]] std::uint32_t get_swapchain_drawable() const noexcept { return m_swapchain_drawable; }

private:
    void encode_mesh_instance(entity& item, commands& out, const std::optional<std::vector<std::string>>& names);
    void encode_morph_layer(std::uint32_t target_pass, commands& out);
    void build_copy_pixels_shaders(std::uint32_t target_gpu_pass, std::uint32_t apply_gpu_pass);
    void build_swapchain_blit(std::uint32_t last_pass);

    std::uint32_t m_copy_in_shader = invalid_id;
    std::uint32_t m_copy_back_shader = invalid_id;
    std::uint32_t m_swapchain_pass = invalid_id;
    std::uint32_t m_swapchain_shader = invalid_id;
    std::uint32_t m_swapchain_drawable = invalid_id;
    ::rak::fx_resources* m_gpu_resources;
    backend_context* m_context;
};

// The pass handle of a task's render target.
[[nodiscard]] std::uint32_t render_target_pass(const interfaces::render_target& target);

} // namespace zyk
