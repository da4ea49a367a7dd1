#pragma once

// Pipelines of the OpenGL back end: a linked program with its fixed-function
// state and the textures its samplers select.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/gl/handles.hpp>

#include <array>
#include <cstdint>
#include <string>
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
    // Per sampler, the texture slot it samples; rak::no_index for a sampler
    // without textures, which samples an empty texture.
    std::array<std::uint32_t, max_samplers> selected_textures{};
    // Per sampler, the target its uniform samples (GL_TEXTURE_2D when the
    // program does not use it).
    std::array<GLenum, max_samplers> sampler_targets{};
    std::uint64_t sampler_count = 0;
    // Per sampler, its candidates when it has more than one; empty otherwise.
    std::array<std::vector<std::uint32_t>, max_samplers> candidates;
    // Bit i: sampler i picks candidate number draw_id.
    std::uint32_t per_draw_mask = 0;
    // The samplers the program declares but was not given, each on a unit
    // of its own past the given ones, where the device binds an empty
    // texture of its target (rather than what unit 0 holds).
    struct empty_unit {
        GLuint unit = 0;
        GLenum target = GL_TEXTURE_2D;
    };
    std::vector<empty_unit> empty_units;
};

// Builds one pipeline; refusals are std::runtime_error with bare messages.
pipeline create_pipeline(const rak::shader_info& shader);

// Links a program from two GLSL sources; a failure raises the shader's name,
// ": " and the info log.
program_handle link_program(const std::string& name, const std::string& vertex_code, const std::string& fragment_code);

// Enables one vertex attribute and points it at `offset`; returns the offset
// of the next attribute.
std::uint32_t set_attribute(GLuint location, rak::attrib_type type, GLsizei stride, std::uint32_t offset);

} // namespace rak_gl
