#pragma once

// The state of the OpenGL back end of the GPU device. The constructor turns a
// resource description into GL objects in one pass; the update operations
// change resources between frames; draw executes the render commands of a
// frame. Every call runs on the thread that holds the GL context.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/gl/gl_handle.hpp>
#include <zyk/rak/gl/render_target.hpp>
#include <zyk/rak/render_command.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace rak_gl {

inline constexpr std::size_t max_samplers = 16;

namespace state_flag {
inline constexpr std::uint32_t cull = 1u << 0;
inline constexpr std::uint32_t blend = 1u << 1;
inline constexpr std::uint32_t depth_write = 1u << 2;
inline constexpr std::uint32_t color_write = 1u << 3;
inline constexpr std::uint32_t depth_test = 1u << 4;
inline constexpr std::uint32_t alpha_to_coverage = 1u << 5;
} // namespace state_flag

// A program with its fixed-function state and samplers. A default-built one
// stands for the GL state right after the reset at the start of draw.
struct pipeline {
    GLenum mode = GL_TRIANGLES;
    program_handle program;
    GLint draw_id_location = -1;
    GLenum depth_function = GL_LESS;
    GLenum source_factor = GL_ONE;
    GLenum destination_factor = GL_ZERO;
    GLenum equation = GL_FUNC_ADD;
    std::uint32_t state_flags = state_flag::color_write | state_flag::depth_write;
    // Per sampler, the texture slot it samples.
    std::array<std::uint32_t, max_samplers> selected_textures{};
    std::uint64_t sampler_count = 0;
    // Per sampler, its candidates when it has more than one; empty otherwise.
    std::array<std::vector<std::uint32_t>, max_samplers> candidates;
    // Bit i: sampler i picks candidate number draw_id.
    std::uint32_t per_draw_mask = 0;
};

struct vertex_buffers {
    buffer_handle dynamic_buffer;
    buffer_handle static_buffer;
    std::uint64_t dynamic_size = 0;
};

struct draw_call {
    GLsizei count = 0;
    // Byte offset into the index buffer when indexed, the first vertex
    // otherwise.
    std::uint32_t offset = 0;
    // GL_UNSIGNED_SHORT, GL_UNSIGNED_INT, or 0 for a non-indexed draw.
    GLenum index_type = 0;
    GLuint vertex_array = 0;
};

struct uniform_storage {
    buffer_handle buffer;
    struct range {
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::vector<range> parameters;
    // The staging copy of the whole buffer, uploaded at every draw.
    std::vector<std::uint8_t> staging;
};

// Builds one pipeline; refusals are std::runtime_error with bare messages.
pipeline create_pipeline(const rak::shader_info& shader);

// Links a program from two GLSL sources; a failure raises the shader's name,
// ": " and the info log.
program_handle link_program(const std::string& name, const std::string& vertex_code, const std::string& fragment_code);

// Enables one vertex attribute and points it at `offset`; returns the offset
// of the next attribute.
std::uint32_t set_attribute(GLuint location, rak::attrib_type type, GLsizei stride, std::uint32_t offset);

// The source rectangle and filter of a present: the target's centre scaled
// to fill a w x h rectangle, cropping what does not fit.
struct present_region {
    GLint x0, y0, x1, y1;
    GLenum filter;
    friend bool operator==(const present_region&, const present_region&) = default;
};
present_region present_source(std::uint32_t target_width, std::uint32_t target_height, GLsizei width, GLsizei height);

class fx_gpu {
public:
    fx_gpu(std::uint32_t frame_width, std::uint32_t frame_height, const rak::fx_resources& resources);
    fx_gpu(const fx_gpu&) = delete;
    fx_gpu& operator=(const fx_gpu&) = delete;
    ~fx_gpu();

    void resize(std::uint32_t frame_width, std::uint32_t frame_height);
    void set_native_texture(std::uint32_t texture_idx, GLuint name);
    void update_texture(std::uint32_t texture_idx,
                        rak::attachment_format format,
                        std::uint32_t width,
                        std::uint32_t height,
                        const std::uint8_t* data);
    void update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data);
    void update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data);
    void set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice);

    // Executes the commands that run under `mask`, then copies the last begun
    // target into the framebuffer and viewport the caller had bound.
    void draw(const std::vector<rak::render_command>& commands, std::uint64_t mask);
    // Copies the last drawn target into `framebuffer`, scaled to fill it.
    void present_to_framebuffer(GLuint framebuffer, std::uint32_t width, std::uint32_t height);
    // width x height x 4 bytes of RGBA8 from the framebuffer bound for
    // reading, top row first.
    void read_pixels(std::uint8_t* destination, std::uint32_t width, std::uint32_t height);

    [[nodiscard]] const std::vector<texture>& textures() const noexcept { return m_textures; }
    [[nodiscard]] const std::vector<render_target>& targets() const noexcept { return m_targets; }
    [[nodiscard]] const std::vector<pipeline>& pipelines() const noexcept { return m_pipelines; }
    [[nodiscard]] const std::vector<draw_call>& draw_calls() const noexcept { return m_draw_calls; }
    [[nodiscard]] const uniform_storage& uniforms() const noexcept { return m_uniforms; }
    [[nodiscard]] const render_target* last_pass() const noexcept { return m_last_pass; }

private:
    void create_textures(const rak::fx_resources& resources);
    void create_vertex_buffers(const rak::fx_resources& resources);
    void create_draw_calls(const rak::fx_resources& resources);
    void apply_pipeline(const pipeline& p, const pipeline& previous, std::uint32_t draw_id);

    std::vector<texture> m_textures;
    std::vector<render_target> m_targets;
    std::vector<pipeline> m_pipelines;
    pipeline m_default_pipeline;
    std::vector<vertex_buffers> m_vertex_buffers;
    std::vector<buffer_handle> m_index_buffers;
    std::vector<draw_call> m_draw_calls;
    std::vector<vertex_array_handle> m_vertex_arrays;
    uniform_storage m_uniforms;
    const render_target* m_last_pass = nullptr;
    // The rows of the last read-back as OpenGL delivers them.
    std::vector<std::uint8_t> m_read_back;
};

} // namespace rak_gl
