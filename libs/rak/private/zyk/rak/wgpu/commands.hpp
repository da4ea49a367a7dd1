#pragma once

// Command execution of the WebGPU back end: one command buffer per frame that
// renders the commands into the render targets (the framebuffer attachment
// into the given main draw view).

#include <zyk/rak/render_command.hpp>
#include <zyk/rak/wgpu/resources.hpp>

#include <cstdint>
#include <vector>

namespace rak_wgpu {

// Uploads the uniforms, brings the draw ids and texture bind groups up to
// date, records every command that runs under `mask` (blits are skipped on
// this back end) and submits. A shader's first draw builds its pipeline (and
// a draw whose textures no longer fit its layout builds it again); its
// errors leave the frame unsubmitted. A draw before any begin_pass has no
// pass to go into and is skipped.
void execute_commands(gpu_resources& resources,
                      native::device_t device,
                      native::queue_t queue,
                      native::texture_view_t main_draw_view,
                      const std::vector<rak::render_command>& commands,
                      std::uint64_t mask);

} // namespace rak_wgpu
