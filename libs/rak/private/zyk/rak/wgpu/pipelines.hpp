#pragma once

// Pipelines and bind groups of the WebGPU back end. Group 0 holds the global
// uniform block (binding 0) and the draw's id (binding 1, in its own 256-byte
// slot); group 1 the shader's textures (binding 2i) and samplers (2i + 1). A
// per-draw sampler samples candidate `draw_id` of its list (one group-1
// variant per candidate); what group 1 declares and was not given is bound to
// an empty texture of its kind, read from the SPIR-V. Shaders are SPIR-V with
// the entry point "main"; a shader's layouts are built at its first draw, and
// a render pipeline per kind of pass and geometry it draws with, shared by
// draws of the same formats and attributes.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/wgpu/textures.hpp>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace rak_wgpu {

inline constexpr std::size_t max_samplers = 16;
// WebGPU's alignment of uniform buffer offsets: one draw id per slot.
inline constexpr std::uint64_t draw_id_stride = 256;

// What a render pipeline is made for besides its shader: the kind of its
// pass (attachment formats and sample count) and of its drawable's vertex
// source (attribute types), as gpu_resources numbers them, and its indices
// (0 none, 1 16-bit, 2 32-bit).
struct pipeline_key {
    std::uint32_t pass_kind = rak::no_index;
    std::uint32_t layout_kind = rak::no_index;
    std::uint32_t index_kind = 0;
    friend bool operator==(const pipeline_key&, const pipeline_key&) = default;
};

// A binding of group 1 that the shader declares and no sampler of its own
// fills: an empty texture, or (no view) a sampler.
struct empty_binding {
    std::uint32_t binding = 0;
    native::texture_view_t view = nullptr;
    native::sampler_t sampler = nullptr;
};

struct pipeline_slot {
    pipeline_layout_handle layout;
    std::vector<std::pair<pipeline_key, render_pipeline_handle>> pipelines;
    // None when the shader has no samplers.
    bind_group_layout_handle texture_layout;
    // One per variant; variant j serves the draws with id j.
    std::vector<bind_group_handle> texture_groups;
    // The texture each sampler samples (per-draw samplers: in variants
    // without a candidate of their own).
    std::array<std::uint32_t, max_samplers> selected{};
    std::uint64_t sampler_count = 0;
    // Copied from samplers with at least two candidates.
    std::array<std::vector<std::uint32_t>, max_samplers> candidates;
    // Bit i: sampler i is a per-draw sampler.
    std::uint32_t per_draw_bits = 0;
    // Bit i: sampler i has no textures; what the shader declares at its
    // bindings is among the empty ones.
    std::uint32_t textureless_bits = 0;
    // Owned by the resources' empty_textures.
    std::vector<empty_binding> empty_bindings;
    // How the layout takes each sampler's texture: filterable or not follows
    // the format of the texture selected when the pipeline was built.
    std::array<native::texture_sample_type, max_samplers> sample_types{};
    bool dirty = false;
    bool built = false;

    // Whether the layout still takes the selected textures. A texture update
    // or a new choice may bring a texture that cannot be filtered where the
    // pipeline was built for one that can (or the reverse); such a pipeline
    // is built again at its next draw.
    [[nodiscard]] bool fits(const std::vector<texture_slot>& textures) const;
    // Rebuilds the texture bind groups when dirty or forced. A slot that no
    // longer fits its textures drops its groups and stays dirty.
    void refresh_bind_groups(native::device_t device, const std::vector<texture_slot>& textures, bool force);
    // The pipeline made for `key`, null when there is none yet.
    [[nodiscard]] native::render_pipeline_t pipeline(const pipeline_key& key) const;
    // Sets the pipeline made for `key` and the texture group of the draw's
    // variant (variant 0 for an id without a variant).
    void bind(native::render_pass_encoder_t pass, const pipeline_key& key, std::uint32_t draw_id) const;
    // Selects candidate `choice` of sampler `sampler` once the pipeline is
    // built; anything else changes nothing.
    void set_texture(std::uint32_t sampler, std::uint32_t choice);
    // Takes the candidates the shader's samplers have now (they only grow).
    void take_candidates(const rak::shader_info& shader);
};

// Builds the slot's layouts, bind groups and the pipeline for `key`,
// dropping the pipelines made before; a slot built before keeps its selected
// textures. The empty textures come from `empties`. Errors are
// std::runtime_error with bare texts ("Too many samplers in shader named
// '<name>'", "unknown blend", "unknown ztest", "unknown vertex attrib
// format", "wgpu doesn't support triangle fan topology", "unknown topology",
// and those of the attachment formats); the slot is then left as it was.
void build_pipeline(pipeline_slot& slot,
                    native::device_t device,
                    native::bind_group_layout_t global_layout,
                    const rak::shader_info& shader,
                    const pipeline_key& key,
                    const rak::pass_info& pass,
                    const rak::vertex_source* vertices,
                    const rak::index_source* indices,
                    const std::vector<texture_slot>& textures,
                    const std::vector<native::texture_view_dimension>& view_dimensions,
                    empty_textures& empties);
// Adds to a built slot the pipeline for another kind of pass or geometry.
void add_pipeline(pipeline_slot& slot,
                  native::device_t device,
                  const rak::shader_info& shader,
                  const pipeline_key& key,
                  const rak::pass_info& pass,
                  const rak::vertex_source* vertices,
                  const rak::index_source* indices);

// The global uniform block and the draw ids (bind group 0).
class global_uniforms {
public:
    struct block {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    global_uniforms() = default;
    global_uniforms(native::device_t device, const std::vector<rak::parameter_info>& parameters);
    // Takes the parameters listed past the blocks there are; a larger
    // buffer is made when they do not fit, and the draw groups with it.
    void add_parameters(native::device_t device, const std::vector<rak::parameter_info>& parameters);

    // Copies the block's bytes into the staging memory; a block of size 0
    // takes nothing. The GPU sees them at the next upload.
    void update_parameters(std::uint32_t index, const std::uint8_t* data);
    // Writes all staging bytes into "global_ubo".
    void upload(native::queue_t queue) const;
    // Brings the draw-id list, buffer and groups up to date with the draws of
    // this frame (the commands that run under `mask`).
    void refresh_draw_ids(native::device_t device,
                          native::queue_t queue,
                          const std::vector<rak::render_command>& commands,
                          std::uint64_t mask);

    [[nodiscard]] native::bind_group_layout_t layout() const { return m_layout.get(); }
    // The group of the k-th draw of the frame.
    [[nodiscard]] native::bind_group_t draw_group(std::size_t k) const { return m_draw_id_groups[k].get(); }
    [[nodiscard]] std::size_t draw_group_count() const { return m_draw_id_groups.size(); }
    [[nodiscard]] const std::vector<std::uint32_t>& draw_ids() const { return m_draw_ids; }
    [[nodiscard]] native::buffer_t draw_id_buffer() const { return m_draw_id_buffer.get(); }
    [[nodiscard]] const std::vector<block>& blocks() const { return m_blocks; }
    [[nodiscard]] const std::vector<std::uint8_t>& staging() const { return m_staging; }

private:
    buffer_handle m_global;
    bind_group_layout_handle m_layout;
    std::vector<block> m_blocks;
    std::vector<std::uint8_t> m_staging;
    buffer_handle m_draw_id_buffer;
    std::vector<bind_group_handle> m_draw_id_groups;
    std::vector<std::uint32_t> m_draw_ids;
};

} // namespace rak_wgpu
