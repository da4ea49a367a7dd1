#include <zyk/rak/gl/device.hpp>

#include <zyk/rak/gl/commands.hpp>
#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/command_walk.hpp>
#include <zyk/rak/internal/pixel_rows.hpp>

#include <algorithm>
#include <limits>

using namespace zyk::gl;
using zyk::rak::internal::check_index;

namespace rak_gl {
namespace {

// GL_MESA_pack_invert: read-backs deliver the top row first.
constexpr GLenum GL_PACK_INVERT_MESA = 0x8758;

void set_capability(GLenum capability, bool on)
{
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

// Copies the colour of `source` into `destination` over their full sizes;
// drawing then continues in the source.
void blit_target(const render_target& source, const render_target& destination)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer.get());
    const bool same_size = source.width == destination.width && source.height == destination.height;
    glBlitFramebuffer(0, 0, static_cast<GLint>(source.width), static_cast<GLint>(source.height), 0, 0,
                      static_cast<GLint>(destination.width), static_cast<GLint>(destination.height),
                      GL_COLOR_BUFFER_BIT, same_size ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, source.framebuffer.get());
}

// Shows a target in the rectangle (x, y, w, h) of framebuffer `framebuffer`;
// the target stays bound for reading.
void present_blit(const render_target& target, GLuint framebuffer, GLint x, GLint y, GLsizei w, GLsizei h)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    const auto r = present_source(target.width, target.height, w, h);
    glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, r.filter);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer.get());
}

// Source coordinates of a present: at most the largest GLint, which only a
// target too large to have been allocated exceeds.
GLint to_coordinate(float value)
{
    constexpr float two_to_31 = 2147483648.f;
    return value < two_to_31 ? static_cast<GLint>(value) : std::numeric_limits<GLint>::max();
}

GLint to_coordinate(std::uint32_t value)
{
    return static_cast<GLint>(std::min<std::uint32_t>(value, std::numeric_limits<GLint>::max()));
}

} // namespace

present_region present_source(std::uint32_t target_width, std::uint32_t target_height, GLsizei width, GLsizei height)
{
    // An empty rectangle (the viewport of a minimised window) shows nothing;
    // the ratio below would be 0 / 0.
    if (width <= 0 || height <= 0) {
        return {0, 0, to_coordinate(target_width), to_coordinate(target_height), GL_NEAREST};
    }
    const auto pw = static_cast<float>(target_width);
    const auto ph = static_cast<float>(target_height);
    const float a = pw / ph;
    const float b = static_cast<float>(width) / static_cast<float>(height);
    present_region r{};
    if (a > b) {
        const float k = b / a;
        r.x0 = to_coordinate((1.f - k) * pw * 0.5f + 0.5f);
        r.x1 = to_coordinate((1.f + k) * pw * 0.5f + 0.5f);
        r.y0 = 0;
        r.y1 = to_coordinate(target_height);
        r.filter = static_cast<std::uint32_t>(height) != target_height ? GL_LINEAR : GL_NEAREST;
    } else {
        const float k = a / b;
        r.x0 = 0;
        r.x1 = to_coordinate(target_width);
        r.y0 = to_coordinate((1.f - k) * ph * 0.5f + 0.5f);
        r.y1 = to_coordinate((1.f + k) * ph * 0.5f + 0.5f);
        r.filter = static_cast<std::uint32_t>(width) != target_width ? GL_LINEAR : GL_NEAREST;
    }
    return r;
}

void fx_gpu::apply_pipeline(const pipeline& p, const pipeline& previous, std::uint32_t draw_id)
{
    const std::uint32_t changed = p.state_flags ^ previous.state_flags;
    if ((changed & state_flag::cull) != 0) {
        set_capability(GL_CULL_FACE, (p.state_flags & state_flag::cull) != 0);
    }
    if ((changed & state_flag::blend) != 0) {
        set_capability(GL_BLEND, (p.state_flags & state_flag::blend) != 0);
    }
    if (p.equation != previous.equation) {
        glBlendEquation(p.equation);
    }
    if (p.source_factor != previous.source_factor || p.destination_factor != previous.destination_factor) {
        glBlendFunc(p.source_factor, p.destination_factor);
    }
    if ((changed & state_flag::alpha_to_coverage) != 0) {
        set_capability(GL_SAMPLE_ALPHA_TO_COVERAGE, (p.state_flags & state_flag::alpha_to_coverage) != 0);
    }
    glDepthMask((p.state_flags & state_flag::depth_write) != 0 ? GL_TRUE : GL_FALSE);
    const GLboolean color = (p.state_flags & state_flag::color_write) != 0 ? GL_TRUE : GL_FALSE;
    glColorMask(color, color, color, color);
    if ((changed & state_flag::depth_test) != 0) {
        set_capability(GL_DEPTH_TEST, (p.state_flags & state_flag::depth_test) != 0);
    }
    if (p.depth_function != previous.depth_function) {
        glDepthFunc(p.depth_function);
    }
    glUseProgram(p.program.get());
    for (std::size_t i = 0; i < p.sampler_count; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        std::uint32_t index = p.selected_textures[i];
        // A per-draw sampler without a candidate for this draw number keeps
        // its selected texture.
        if ((p.per_draw_mask & (1u << i)) != 0 && draw_id < p.candidates[i].size()) {
            index = p.candidates[i][draw_id];
        }
        // A sampler without textures, or whose choice is a texture the
        // effect does not have, samples an empty texture.
        if (index >= m_textures.size()) {
            glBindTexture(p.sampler_targets[i], empty_texture(p.sampler_targets[i]));
            continue;
        }
        const auto& slot = m_textures[index];
        glBindTexture(slot.target, slot.bound_name);
    }
    for (const auto& empty : p.empty_units) {
        glActiveTexture(GL_TEXTURE0 + empty.unit);
        glBindTexture(empty.target, empty_texture(empty.target));
    }
    if (p.draw_id_location != -1) {
        glUniform1ui(p.draw_id_location, draw_id);
    }
}

// Executes the commands of one frame for draw: begin_pass ends the open
// pass and begins the next, draw applies the pipeline (state changes against
// the previous draw's) and draws, blit copies the open pass into another.
class fx_gpu::command_visitor {
public:
    explicit command_visitor(fx_gpu& device)
        : m_device(device)
        , m_previous(&device.m_default_pipeline)
    {
    }

    void begin_pass(std::uint32_t pass_idx)
    {
        check_index(pass_idx, m_device.m_targets.size(), "pass");
        const auto& target = m_device.m_targets[pass_idx];
        // A target that could not be made draws nothing, up to the next pass;
        // the pass before stays the frame's last.
        m_skipping = !target.framebuffer;
        if (m_skipping) {
            return;
        }
        if (m_current != nullptr) {
            end_pass(*m_current);
        }
        m_current = &target;
        m_current_index = pass_idx;
        rak_gl::begin_pass(*m_current);
    }

    void draw(const rak::render_command& command, std::size_t)
    {
        check_index(command.shader_idx, m_device.m_pipelines.size(), "shader");
        check_index(command.target_idx, m_device.m_draw_calls.size(), "drawable");
        const auto& p = m_device.m_pipelines[command.shader_idx];
        // A pipeline without a program could not be made: it draws nothing.
        if (m_skipping || !p.program) {
            return;
        }
        const auto& call = m_device.m_draw_calls[command.target_idx];
        m_device.apply_pipeline(p, *m_previous, command.draw_id);
        if (call.vertex_array != m_bound_vertex_array) {
            glBindVertexArray(call.vertex_array);
            m_bound_vertex_array = call.vertex_array;
        }
        m_previous = &p;
        if (call.index_type == 0) {
            glDrawArrays(p.mode, static_cast<GLint>(call.offset), call.count);
        } else {
            glDrawElements(p.mode, call.count, call.index_type,
                           reinterpret_cast<const void*>(static_cast<std::uintptr_t>(call.offset)));
        }
    }

    void blit(std::uint32_t destination_idx)
    {
        check_index(destination_idx, m_device.m_targets.size(), "pass");
        // A blit needs a current pass as its source, and a destination.
        if (m_current != nullptr && m_device.m_targets[destination_idx].framebuffer) {
            blit_target(*m_current, m_device.m_targets[destination_idx]);
        }
    }

    [[nodiscard]] const render_target* current() const { return m_current; }
    [[nodiscard]] std::size_t current_index() const { return m_current != nullptr ? m_current_index : no_pass; }

private:
    fx_gpu& m_device;
    const pipeline* m_previous;
    const render_target* m_current = nullptr;
    std::size_t m_current_index = no_pass;
    bool m_skipping = false;
    GLuint m_bound_vertex_array = 0;
};

void fx_gpu::draw(const std::vector<rak::render_command>& commands, std::uint64_t mask, bool present)
{
    GLint saved_framebuffer = 0;
    GLint saved_viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_framebuffer);
    glGetIntegerv(GL_VIEWPORT, saved_viewport);

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDepthFunc(GL_LESS);

    // The uniforms reach the GPU in one upload per frame.
    const auto staging_size = static_cast<GLsizeiptr>(m_uniforms.staging.size());
    glBindBuffer(GL_UNIFORM_BUFFER, m_uniforms.buffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, staging_size, m_uniforms.staging.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, m_uniforms.buffer.get(), 0, staging_size);

    command_visitor visitor(*this);
    zyk::rak::internal::walk_commands(commands, mask, visitor);
    // No vertex array stays bound: what is made later (index buffers of
    // assets added between frames) must not change a draw's.
    glBindVertexArray(0);
    const render_target* current = visitor.current();
    if (current != nullptr) {
        if (present) {
            present_blit(*current, static_cast<GLuint>(saved_framebuffer), saved_viewport[0], saved_viewport[1],
                         saved_viewport[2], saved_viewport[3]);
        } else {
            // A frame that is only read back: the full-screen blit would
            // cost as much as the upload of the next frame.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, current->framebuffer.get());
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved_framebuffer));
        glViewport(saved_viewport[0], saved_viewport[1], saved_viewport[2], saved_viewport[3]);
    }
    m_last_pass = visitor.current_index();
}

void fx_gpu::present_to_framebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height)
{
    const render_target* last = last_pass();
    if (last == nullptr) {
        return;
    }
    present_blit(*last, framebuffer, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
}

void fx_gpu::draw_and_read_pixels(const std::vector<rak::render_command>& commands,
                                  std::uint64_t mask,
                                  std::uint8_t* destination)
{
    draw(commands, mask, false);
    read_pixels(destination);
}

void fx_gpu::read_pixels(std::uint8_t* destination)
{
    read_pixels(destination, m_width, m_height);
}

void fx_gpu::read_pixels(std::uint8_t* destination, std::uint32_t width, std::uint32_t height)
{
    if (m_pack_invert) {
        // The driver writes the top row first, straight into the destination.
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                     destination);
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
        return;
    }
    // OpenGL delivers the bottom row first: the rows land in staging memory
    // and are copied once, each into its place.
    const std::size_t row = std::size_t{width} * 4;
    m_read_back.resize(row * height);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                 m_read_back.data());
    zyk::rak::internal::copy_rows_flipped(m_read_back.data(), row, destination, width, height);
}

} // namespace rak_gl
