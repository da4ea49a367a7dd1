#pragma once

#include <zyk/rak/render_command.hpp>
#include <zyk/scene/interfaces/render_backend_type.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/scene/internal/render_engine.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace zyk::rak {
class fx_gpu;
}

namespace zyk {

class entity;

// The render engine over the GPU device: assets register through the assets
// builder, which the engine hands out as its asset builder, build creates the
// device from the resulting description, and every frame the builder's
// encoders turn the render list into commands that the device executes.
class rak_render_engine : public render_engine {
public:
    // An engine over a new assets builder of the backend-context type.
    [[nodiscard]] static std::unique_ptr<rak_render_engine> create(
        size fx_size, size surface_size, backend_context_type type);

    // Raises "Tried to create rak render engine with invalid render backend
    // type." when the builder has no gl, wgl1 or wgpu context.
    rak_render_engine(size fx_size, size surface_size, std::shared_ptr<assets_builder> builder);
    ~rak_render_engine() override;

    void set_fx_size(size fx_size) override;
    void draw(render_list* list) override;
    void draw_and_read_pixels(render_list* list, std::uint8_t* destination) override;
    void present_to_framebuffer(std::uint32_t width, std::uint32_t height) override;
    void read_pixels(data_t& destination) override;
    void create_updaters(scene& scene) override;
    [[nodiscard]] assets_builder& get_asset_builder() override { return *m_assets_builder; }
    void build(void* native_surface, scene& scene) override;
    // Textures registered since become candidates of the samplers that take
    // every texture, then the device makes what it does not have yet. The
    // device's errors (an entry it could not make) are logged.
    void update_gpu_resources() override;
    void postprocess(scene& scene) override;
    void set_native_texture(std::uint32_t texture_id, std::uint32_t native_texture) override;
    void update_texture(
        std::uint32_t texture_id, const extent& extent, pixel_format_code format, const data_t& data) override;
    void update_parameters(
        std::uint32_t params_list_id, std::uint32_t block_index, std::span<const std::uint8_t> bytes) override;
    void set_shader_texture(std::uint32_t shader_id, std::uint32_t sampler_index, std::uint32_t texture_id) override;
    void update_vertex_buffer(std::uint32_t mesh_id, const data_t& data) override;

    [[nodiscard]] interfaces::render_backend_type get_gapi() const noexcept { return m_gapi; }
    [[nodiscard]] std::uint64_t get_draw_mask() const noexcept { return m_draw_mask; }
    [[nodiscard]] bool has_device() const noexcept { return m_gpu != nullptr; }

private:
    void bind_face_textures(entity& item, std::uint32_t face_id);

    backend_context_type m_backend;
    interfaces::render_backend_type m_gapi;
    std::uint64_t m_draw_mask = 0;
    std::unique_ptr<zyk::rak::fx_gpu> m_gpu;
    // The length of each list of the description that the device holds.
    std::array<std::size_t, 7> m_gpu_lists{};
    // Textures whose last pixels the device refused.
    std::unordered_set<std::uint32_t> m_refused_textures;
    std::shared_ptr<assets_builder> m_assets_builder;
    bool m_present = true;
    // The commands of a frame, one vector per entry point, reused frame after
    // frame; each engine has its own, so engines draw on their own threads.
    std::vector<::rak::render_command> m_draw_commands;
    std::vector<::rak::render_command> m_read_back_commands;
};

} // namespace zyk
