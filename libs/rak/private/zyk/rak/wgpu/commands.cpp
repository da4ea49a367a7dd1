/*
 * Turns one frame's command list into a single command buffer and submits it. execute_commands
 * first brings the uniforms, draw ids and bind groups up to date, then lets walk_commands drive a
 * visitor: begin_pass closes the open pass and opens the next, and draw finds or makes a pipeline
 * for that pass and records into it. The pass handle and the current target are the state these
 * two share. The last pass is closed after the walk, before the encoder is finished.
 */
#include <zyk/rak/wgpu/commands.hpp>

#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/command_walk.hpp>
#include <zyk/rak/wgpu/library.hpp>

namespace rak_wgpu {
namespace {

// Records the commands of one frame into `encoder`.
struct command_visitor {
    gpu_resources& resources;
    native::device_t device;
    native::command_encoder_t encoder;
    native::texture_view_t main_draw_view;
    render_pass_handle pass;
    std::uint32_t current_target = rak::no_index;

    void begin_pass(std::uint32_t pass_idx)
    {
        zyk::rak::internal::check_index(pass_idx, resources.render_targets.size(), "pass");
        // Passes on one encoder cannot overlap, so the previous one ends first. The early return
        // below counts on the handle being empty afterwards, because draw skips on an empty
        // handle.
        wgpu_render_pass_end_pass(pass);
        auto& target = resources.render_targets[pass_idx];
        // A target that could not be made draws nothing, up to the next pass.
        if (target.color_attachments.empty() && !target.has_depth) {
            current_target = rak::no_index;
            return;
        }
        // The main draw view is handed in per frame and changes with a resize, so the target takes
        // it at each pass begin, before its descriptor is read.
        target.attach(resources.texture_slots, main_draw_view);
        pass = wgpu_command_encoder_begin_render_pass(encoder, target.descriptor());
        current_target = pass_idx;
    }

    void draw(const rak::render_command& command, std::size_t position)
    {
        // Both indices are checked before the pass test, so a bad index is caught even in a draw
        // that would be skipped.
        zyk::rak::internal::check_index(command.shader_idx, resources.pipeline_slots.size(), "shader");
        zyk::rak::internal::check_index(command.target_idx, resources.drawables.size(), "drawable");
        if (!pass) {
            return;
        }
        auto& slot = resources.pipeline_slots[command.shader_idx];
        const auto& drawable = resources.drawables[command.target_idx];
        const bool has_vertices = drawable.vertex_source_idx_ != rak::no_index;
        const bool has_indices = drawable.index_source_idx_ != rak::no_index;
        const auto* vertices = has_vertices ? &resources.vertex_sources[drawable.vertex_source_idx_] : nullptr;
        const auto* indices = has_indices ? &resources.index_sources[drawable.index_source_idx_] : nullptr;
        // The last key part is 0 without indices, 1 for 16-bit and 2 for 32-bit ones: a 32-bit
        // indexed draw without vertices in a pass of kind 3 gets {3, no_index, 2}.
        const pipeline_key key{resources.pass_kinds[current_target],
                               has_vertices ? resources.layout_kinds[drawable.vertex_source_idx_] : rak::no_index,
                               indices == nullptr ? 0u : indices->uint32_ ? 2u : 1u};
        const auto& shader = resources.shaders[command.shader_idx];
        // A slot that was never built, or whose textures no longer fit, is built whole. One that
        // fits but has no pipeline for this key gets one more, so a shader used in two kinds of
        // pass keeps both.
        if (!slot.built || !slot.fits(resources.texture_slots)) {
            build_pipeline(slot, device, resources.uniforms.layout(), shader, key, resources.passes[current_target],
                           vertices, indices, resources.texture_slots, resources.view_dimensions);
        } else if (slot.pipeline(key) == nullptr) {
            add_pipeline(slot, device, shader, key, resources.passes[current_target], vertices, indices);
        }
        // The group is picked by the position that came with the command, not by a count of
        // recorded draws, so a skipped draw does not shift the groups of later ones.
        wgpu_render_pass_set_bind_group(pass.get(), 0, resources.uniforms.draw_group(position));
        slot.bind(pass.get(), key, command.draw_id);
        if (has_vertices) {
            const auto& buffers = resources.vertex_buffers[drawable.vertex_source_idx_];
            // Slots are filled without gaps: with both buffers the dynamic one is 0 and the static
            // one 1, but a static buffer alone is 0. The pipeline's vertex layouts must be
            // numbered the same way.
            std::uint32_t next_slot = 0;
            if (buffers.dynamic_buffer) {
                wgpu_render_pass_set_vertex_buffer(pass.get(), next_slot++, buffers.dynamic_buffer.get(), 0,
                                                   buffers.dynamic_size);
            }
            if (buffers.static_buffer) {
                wgpu_render_pass_set_vertex_buffer(pass.get(), next_slot, buffers.static_buffer.get(), 0,
                                                   buffers.static_size);
            }
        }
        if (has_indices) {
            const auto& indices = resources.index_buffers[drawable.index_source_idx_];
            wgpu_render_pass_set_index_buffer(pass.get(), indices.buffer.get(),
                                              indices.uint32 ? native::index_format::uint32
                                                             : native::index_format::uint16,
                                              0, indices.size);
            // Here first_ counts indices; in the branch below it counts vertices.
            wgpu_render_pass_draw_indexed(pass.get(), drawable.count_, 1, drawable.first_, 0, 0);
        } else {
            wgpu_render_pass_set_index_buffer(pass.get(), resources.empty_index_buffer.get(),
                                              native::index_format::uint16, 0, 0);
            wgpu_render_pass_draw(pass.get(), drawable.count_, 1, drawable.first_, 0);
        }
    }

    // WebGPU copies between textures only at equal sizes and formats, and
    // offers no scaled framebuffer blit: blits are left out on this back end.
    void blit(std::uint32_t) {}
};

} // namespace

void execute_commands(gpu_resources& resources,
                      native::device_t device,
                      native::queue_t queue,
                      native::texture_view_t main_draw_view,
                      const std::vector<rak::render_command>& commands,
                      std::uint64_t mask)
{
    const auto encoder = wgpu_device_create_command_encoder(device, "command encoder");
    resources.uniforms.upload(queue);
    // Takes the same commands and mask as the walk below, so the ids match the draws that get
    // recorded.
    resources.uniforms.refresh_draw_ids(device, queue, commands, mask);
    for (auto& slot : resources.pipeline_slots) {
        if (slot.built) {
            slot.refresh_bind_groups(device, resources.texture_slots, false);
        }
    }

    command_visitor visitor{resources, device, encoder.get(), main_draw_view, {}, rak::no_index};
    zyk::rak::internal::walk_commands(commands, mask, visitor);
    // An encoder cannot be finished with a pass open, and no later begin_pass closes the last one.
    wgpu_render_pass_end_pass(visitor.pass);
    const auto buffer = wgpu_command_encoder_finish(encoder.get());
    wgpu_queue_submit(queue, buffer.get());
}

} // namespace rak_wgpu
