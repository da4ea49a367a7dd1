#pragma once

// The WebGPU objects of one effect, built from its rak::fx_resources (and
// from what the description gains later): a texture slot with a sampler per
// texture, a render target per pass, vertex and index buffers per mesh, the
// pipeline slots (built at first draw) and the global uniforms.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/wgpu/pipelines.hpp>
#include <zyk/rak/wgpu/render_targets.hpp>
#include <zyk/rak/wgpu/textures.hpp>

#include <cstdint>
#include <map>
#include <vector>

namespace rak_wgpu {

struct vertex_buffer_pair {
    buffer_handle dynamic_buffer;
    buffer_handle static_buffer;
    // Exact sizes in bytes (the buffers are rounded up to 4).
    std::uint64_t dynamic_size = 0;
    std::uint64_t static_size = 0;
};

[[nodiscard]] vertex_buffer_pair create_vertex_buffers(native::device_t device, const rak::vertex_source& source);

struct index_buffer {
    buffer_handle buffer;
    std::uint64_t size = 0;
    bool uint32 = false;
};

class gpu_resources {
public:
    // Errors of the description (formats, attachments, KTX data) are
    // std::runtime_error; what was built so far is released.
    gpu_resources(native::device_t device,
                  native::queue_t queue,
                  std::uint32_t width,
                  std::uint32_t height,
                  const rak::fx_resources& description);

    // Makes what the description lists past the objects there are, and
    // takes the candidates the shaders' samplers gained (fx_gpu::add_resources).
    void add(native::device_t device,
             native::queue_t queue,
             std::uint32_t width,
             std::uint32_t height,
             const rak::fx_resources& description);
    // Resizes every frame-relative render target, then rebuilds the texture
    // bind groups of every built pipeline.
    void resize_targets(native::device_t device, std::uint32_t width, std::uint32_t height);
    // New pixels for texture `index`; when its texture is re-created, the
    // built pipelines rebuild their texture bind groups.
    void update_texture(native::device_t device,
                        native::queue_t queue,
                        std::uint32_t index,
                        rak::attachment_format format,
                        std::uint32_t width,
                        std::uint32_t height,
                        const std::uint8_t* pixels);
    // Writes the vertex source's dynamic buffer (its exact dynamic size); a
    // source without a dynamic part takes nothing.
    void update_vertex_buffer(native::queue_t queue, std::uint32_t index, const std::uint8_t* data);

    std::vector<texture_slot> texture_slots;
    std::vector<native::texture_view_dimension> view_dimensions;
    std::vector<render_target> render_targets;
    std::vector<pipeline_slot> pipeline_slots;
    std::vector<vertex_buffer_pair> vertex_buffers;
    std::vector<index_buffer> index_buffers;
    buffer_handle empty_index_buffer;
    std::vector<rak::drawable> drawables;
    global_uniforms uniforms;
    // The parts of the description read after construction (vertex and index
    // data are left out: they live in the buffers).
    std::vector<rak::texture_info> textures;
    std::vector<rak::pass_info> passes;
    std::vector<rak::shader_info> shaders;
    std::vector<rak::vertex_source> vertex_sources;
    std::vector<rak::index_source> index_sources;
    // The kind of each pass and of each vertex source (pipeline_key): the
    // same number for the same attachment formats and sample count, or the
    // same attribute types.
    std::vector<std::uint32_t> pass_kinds;
    std::vector<std::uint32_t> layout_kinds;

private:
    void rebuild_bind_groups(native::device_t device);

    std::map<std::vector<std::uint32_t>, std::uint32_t> m_pass_kinds;
    std::map<std::vector<std::uint32_t>, std::uint32_t> m_layout_kinds;
};

} // namespace rak_wgpu
