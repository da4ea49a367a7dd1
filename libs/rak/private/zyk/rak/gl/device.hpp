#pragma once

// The OpenGL device. The constructor turns a resource description into GL
// objects in one pass, add_resources makes what the description gained
// later (resources.cpp, pipelines.cpp, render_targets.cpp); the update
// operations change resources between frames; draw executes the render
// commands of a frame (commands.cpp). Every call runs on the thread that
// holds the GL context.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/gl/handles.hpp>
#include <zyk/rak/gl/pipelines.hpp>
#include <zyk/rak/gl/render_targets.hpp>
#include <zyk/rak/gl/resources.hpp>
#include <zyk/rak/render_command.hpp>
#include <zyk/rak/zyk_fx_gpu.hpp>

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace rak_gl {

class fx_gpu final : public zyk::rak::fx_gpu {
public:
    fx_gpu(std::uint32_t frame_width, std::uint32_t frame_height, const rak::fx_resources& resources);
    ~fx_gpu() override;

    void add_resources(const rak::fx_resources& resources) override;
    void resize(std::uint32_t frame_width, std::uint32_t frame_height) override;
    void set_native_texture(std::uint32_t texture_idx, std::uint32_t name) override;
    void update_texture(std::uint32_t texture_idx,
                        rak::attachment_format format,
                        std::uint32_t width,
                        std::uint32_t height,
                        const std::uint8_t* data) override;
    void update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data) override;
    void update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data) override;
    void set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice) override;

    // Executes the commands that run under `mask`; with `present`, then
    // copies the last begun target into the framebuffer and viewport the
    // caller had bound. The caller's draw framebuffer and viewport are
    // restored either way, and the last begun target stays bound for
    // reading. draw_and_read_pixels never presents.
    void draw(const std::vector<rak::render_command>& commands, std::uint64_t mask, bool present) override;
    void draw_and_read_pixels(const std::vector<rak::render_command>& commands,
                              std::uint64_t mask,
                              std::uint8_t* destination) override;
    // Copies the last drawn target into `framebuffer`, scaled to fill it.
    void present_to_framebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height) override;
    // The frame size's read_pixels below.
    void read_pixels(std::uint8_t* destination) override;
    // width x height x 4 bytes of RGBA8 from the framebuffer bound for
    // reading, top row first.
    void read_pixels(std::uint8_t* destination, std::uint32_t width, std::uint32_t height);
    // Whether the read-back has the driver deliver the rows top first
    // (GL_MESA_pack_invert) instead of turning them over itself; on when the
    // driver offers it. Tests switch it to try both ways.
    [[nodiscard]] bool reads_rows_inverted() const noexcept { return m_pack_invert; }
    void read_rows_inverted(bool on) noexcept { m_pack_invert = on; }

    [[nodiscard]] const std::vector<texture>& textures() const noexcept { return m_textures; }
    [[nodiscard]] const std::vector<render_target>& targets() const noexcept { return m_targets; }
    [[nodiscard]] const std::vector<pipeline>& pipelines() const noexcept { return m_pipelines; }
    [[nodiscard]] const std::vector<draw_call>& draw_calls() const noexcept { return m_draw_calls; }
    [[nodiscard]] const uniform_storage& uniforms() const noexcept { return m_uniforms; }
    [[nodiscard]] const render_target* last_pass() const noexcept
    {
        return m_last_pass < m_targets.size() ? &m_targets[m_last_pass] : nullptr;
    }

private:
    class command_visitor;

    // Each makes the entries of its list from `first` on; an entry that
    // cannot be made is left empty and its error kept in `error` (the first
    // one only).
    void add_parameters(const std::vector<rak::parameter_info>& parameters);
    void create_targets(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error);
    void create_textures(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error);
    void create_pipelines(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error);
    void create_vertex_buffers(const rak::fx_resources& resources, std::size_t first_vertex, std::size_t first_index);
    void create_draw_calls(const rak::fx_resources& resources, std::size_t first);
    void apply_pipeline(const pipeline& p, const pipeline& previous, std::uint32_t draw_id);
    // A transparent black 1 x 1 texture of the target (a cube: each face),
    // made at first use and bound on the active unit.
    GLuint empty_texture(GLenum target);

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<texture> m_textures;
    std::vector<render_target> m_targets;
    std::vector<pipeline> m_pipelines;
    pipeline m_default_pipeline;
    std::vector<vertex_buffers> m_vertex_buffers;
    std::vector<buffer_handle> m_index_buffers;
    std::vector<draw_call> m_draw_calls;
    std::vector<vertex_array_handle> m_vertex_arrays;
    uniform_storage m_uniforms;
    // The largest side of a texture or renderbuffer the context makes.
    std::uint32_t m_max_side = 0;
    static constexpr std::size_t no_pass = ~std::size_t{0};
    // The target drawn last (an index: add_resources may move the targets).
    std::size_t m_last_pass = no_pass;
    // The rows of the last read-back as OpenGL delivers them, when they are
    // turned over here.
    std::vector<std::uint8_t> m_read_back;
    bool m_pack_invert = false;
    std::vector<std::pair<GLenum, texture_handle>> m_empty_textures;
};

} // namespace rak_gl
