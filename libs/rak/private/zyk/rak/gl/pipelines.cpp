/*
 * Builds everything a draw needs from a shader description: a linked program, its blend, depth and
 * topology settings translated into GL enumerants and flag bits, and a texture unit for each
 * sampler. create_pipeline drives the work: it links, makes the program current, gives the
 * described samplers the units from 0 upwards, then lets place_samplers spread the undescribed
 * ones over the units after them. The fixed-function values are only stored in the pipeline, not
 * applied to the context. Vertex attribute setup is separate and works on whatever vertex array
 * and buffer are bound.
 */
#include <zyk/rak/gl/pipelines.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace zyk::gl;

namespace rak_gl {
namespace {

// The info log of a shader or program, cut to the length the driver reports.
template<typename GetIv, typename GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log)
{
    GLint log_length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &log_length);
    // The reported length includes the terminating null and may be 0, so at least one byte is
    // reserved. The written count excludes the null, and the resize below cuts it off.
    std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
    GLsizei written = 0;
    get_log(object, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<std::size_t>(written));
    return log;
}

// Returns a shader that the caller must delete; on failure it is deleted here before the exception
// leaves.
GLuint compile_stage(const std::string& name, GLenum stage, const std::string& code)
{
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = code.c_str();
    const auto length = static_cast<GLint>(code.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        // The log has to be read while the shader still exists.
        const std::string log = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(shader);
        throw std::runtime_error(name + ": " + log);
    }
    return shader;
}

GLenum depth_function_of(rak::ztest z)
{
    switch (z) {
    // With the test off the function has no effect; GL_LESS matches the default of a pipeline, and
    // the missing depth_test flag is what tells the two cases apart.
    case rak::ztest::off:
    case rak::ztest::less:
        return GL_LESS;
    case rak::ztest::less_equal:
        return GL_LEQUAL;
    case rak::ztest::greater:
        return GL_GREATER;
    case rak::ztest::greater_equal:
        return GL_GEQUAL;
    case rak::ztest::equal:
        return GL_EQUAL;
    }
    throw std::runtime_error("unknown ztest");
}

// Stores one factor pair and one equation per mode. For screen the result is s + d * (1 - s), so
// 0.5 over 0.5 gives 0.75; for multiply it is s * 0 + d * s, giving 0.25. GL_MIN and GL_MAX ignore
// the factors, so GL_ONE there is only a placeholder.
void set_blend(pipeline& p, rak::blend_mode mode)
{
    auto set = [&](GLenum source, GLenum destination, GLenum equation) {
        p.source_factor = source;
        p.destination_factor = destination;
        p.equation = equation;
    };
    switch (mode) {
    case rak::blend_mode::off:
        return set(GL_ONE, GL_ZERO, GL_FUNC_ADD);
    case rak::blend_mode::alpha:
        return set(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD);
    case rak::blend_mode::premul_alpha:
        return set(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD);
    case rak::blend_mode::screen:
        return set(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_ADD);
    case rak::blend_mode::add:
        return set(GL_ONE, GL_ONE, GL_FUNC_ADD);
    case rak::blend_mode::multiply:
        return set(GL_ZERO, GL_SRC_COLOR, GL_FUNC_ADD);
    case rak::blend_mode::min:
        return set(GL_ONE, GL_ONE, GL_MIN);
    case rak::blend_mode::max:
        return set(GL_ONE, GL_ONE, GL_MAX);
    }
    throw std::runtime_error("unknown blend");
}

GLenum mode_of(rak::topology t)
{
    switch (t) {
    case rak::topology::points:
        return GL_POINTS;
    case rak::topology::lines:
        return GL_LINES;
    case rak::topology::line_strip:
        return GL_LINE_STRIP;
    case rak::topology::triangles:
        return GL_TRIANGLES;
    case rak::topology::triangle_strip:
        return GL_TRIANGLE_STRIP;
    case rak::topology::triangle_fan:
        return GL_TRIANGLE_FAN;
    }
    throw std::runtime_error("unknown topology");
}

// The texture target of a sampler type; 0 for the types that take none
// of the empty textures (buffers, rectangles, multisampled and 1d or cube
// arrays).
GLenum target_of_sampler(GLenum type)
{
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_1D_SHADOW:
    case GL_INT_SAMPLER_1D:
    case GL_UNSIGNED_INT_SAMPLER_1D:
        return GL_TEXTURE_1D;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
        return GL_TEXTURE_2D;
    case GL_SAMPLER_3D:
    case GL_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
        return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_CUBE:
        return GL_TEXTURE_CUBE_MAP;
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        return GL_TEXTURE_2D_ARRAY;
    default:
        return 0;
    }
}

// Reads the program's sampler uniforms: the target of each given sampler,
// and a unit of its own past the given ones for each sampler (each element
// of a sampler array) it was not given. A uniform left as it is samples
// unit 0, which holds whatever the draw before bound there.
void place_samplers(pipeline& p, const rak::shader_info& shader)
{
    p.sampler_targets.fill(GL_TEXTURE_2D);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    GLint count = 0;
    glGetProgramiv(p.program.get(), GL_ACTIVE_UNIFORMS, &count);
    if (count <= 0) {
        return;
    }
    // The types in one call: every member of the parameter block is a
    // uniform too.
    std::vector<GLuint> indices(static_cast<std::size_t>(count));
    for (GLint u = 0; u < count; ++u) {
        indices[static_cast<std::size_t>(u)] = static_cast<GLuint>(u);
    }
    std::vector<GLint> types(indices.size());
    // Fetching the types in bulk lets the loop skip non-sampler uniforms without a separate query
    // for each.
    glGetActiveUniformsiv(p.program.get(), count, indices.data(), GL_UNIFORM_TYPE, types.data());
    // The units below this one belong to the described samplers, which create_pipeline has already
    // assigned.
    auto next = static_cast<GLint>(p.sampler_count);
    for (GLint u = 0; u < count; ++u) {
        if (target_of_sampler(static_cast<GLenum>(types[static_cast<std::size_t>(u)])) == 0) {
            continue;
        }
        GLchar text[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p.program.get(), static_cast<GLuint>(u), sizeof text, &length, &size, &type, text);
        const GLenum target = target_of_sampler(type);
        std::string name(text, static_cast<std::size_t>(std::max(length, 0)));
        // OpenGL reports a sampler array under the name of its first element, so the suffix is
        // removed to compare with the description. The unshortened text is kept for the location
        // lookup below.
        if (name.ends_with("[0]")) {
            name.resize(name.size() - 3);
        }
        const auto& samplers = shader.sampler_textures_;
        const auto given = std::find_if(samplers.begin(), samplers.end(),
                                        [&name](const rak::sampler_info& s) { return s.name_ == name; });
        if (given != samplers.end()) {
            // The position in the description is also the sampler's unit, so the target lands at
            // the index its unit has.
            p.sampler_targets[static_cast<std::size_t>(given - samplers.begin())] = target;
            continue;
        }
        // An array is placed whole or not at all. With 16 units and next at 15, an array of 2 is
        // skipped because 15 > 14; next stays unchanged, so a later single sampler can still take
        // unit 15.
        if (size < 1 || next > units - size) {
            continue;
        }
        std::vector<GLint> placed;
        for (GLint k = 0; k < size; ++k) {
            placed.push_back(next);
            p.empty_units.push_back({static_cast<GLuint>(next++), target});
        }
        // Writes consecutive units to the array elements: with next at 3 and a size of 2 they get
        // units 3 and 4. The call acts on the current program, so create_pipeline must have made
        // this one current.
        glUniform1iv(glGetUniformLocation(p.program.get(), text), size, placed.data());
    }
}

} // namespace

// The handle owns the program from the start, so an exception from a compile or link failure
// deletes it, along with any shader already attached.
program_handle link_program(const std::string& name, const std::string& vertex_code, const std::string& fragment_code)
{
    program_handle program(glCreateProgram());
    for (const auto& [stage, code] : {std::pair{GL_VERTEX_SHADER, &vertex_code}, {GL_FRAGMENT_SHADER, &fragment_code}}) {
        const GLuint shader = compile_stage(name, stage, *code);
        glAttachShader(program.get(), shader);
        // An attached shader is only marked for deletion and lives on until the program is
        // deleted, so no shader name needs tracking after this.
        glDeleteShader(shader);
    }
    glLinkProgram(program.get());
    GLint status = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        const std::string log = info_log(program.get(), glGetProgramiv, glGetProgramInfoLog);
        throw std::runtime_error(name + ": " + log);
    }
    return program;
}

pipeline create_pipeline(const rak::shader_info& shader)
{
    // The per-sampler arrays have max_samplers entries and are indexed without further checks, so
    // this test must come first.
    if (shader.sampler_textures_.size() > max_samplers) {
        throw std::runtime_error("Too many samplers in shader named '" + shader.name_ + "'");
    }
    pipeline p;
    p.program = link_program(shader.name_, shader.vertex_code_, shader.fragment_code_);
    p.draw_id_location = glGetUniformLocation(p.program.get(), "rak_DrawID");

    // Sampler uniforms are set on the current program, both in the loop here and in
    // place_samplers, so it stays bound until both are done.
    glUseProgram(p.program.get());
    p.sampler_count = shader.sampler_textures_.size();
    for (std::size_t i = 0; i < shader.sampler_textures_.size(); ++i) {
        const auto& sampler = shader.sampler_textures_[i];
        const GLint location = glGetUniformLocation(p.program.get(), sampler.name_.c_str());
        // A location of -1 means the linked program does not use the sampler; it still keeps its
        // index, so the later samplers do not shift.
        if (location != -1) {
            glUniform1i(location, static_cast<GLint>(i));
        }
        // With textures {7, 9}, a choice of 1 selects slot 9, and a choice of 2 is out of range
        // and selects slot 0. No textures at all gives rak::no_index.
        p.selected_textures[i] = sampler.textures_.empty()                   ? rak::no_index
                                 : sampler.choice_ < sampler.textures_.size() ? sampler.textures_[sampler.choice_]
                                                                              : 0;
        if (sampler.textures_.size() > 1) {
            p.candidates[i] = sampler.textures_;
        }
        if (sampler.per_draw_) {
            p.per_draw_mask |= 1u << i;
        }
    }
    place_samplers(p, shader);
    glUseProgram(0);

    p.depth_function = depth_function_of(shader.ztest_);
    set_blend(p, shader.blend_);
    // A default pipeline starts with colour and depth writes on, so the flags are cleared first;
    // otherwise a shader that disables either write would keep it.
    p.state_flags = 0;
    if (shader.cull_) {
        p.state_flags |= state_flag::cull;
    }
    if (shader.blend_ != rak::blend_mode::off) {
        p.state_flags |= state_flag::blend;
    }
    if (shader.depth_write_) {
        p.state_flags |= state_flag::depth_write;
    }
    if (shader.color_write_) {
        p.state_flags |= state_flag::color_write;
    }
    if (shader.ztest_ != rak::ztest::off) {
        p.state_flags |= state_flag::depth_test;
    }
    if (shader.alpha_to_coverage_) {
        p.state_flags |= state_flag::alpha_to_coverage;
    }
    p.mode = mode_of(shader.topology_);
    return p;
}

// Attributes are packed one after another: the caller passes each returned offset to the next
// call, with the same stride. The vertex array and the GL_ARRAY_BUFFER must be bound beforehand.
std::uint32_t set_attribute(GLuint location, rak::attrib_type type, GLsizei stride, std::uint32_t offset)
{
    using a = rak::attrib_type;
    glEnableVertexAttribArray(location);
    // With a buffer bound, OpenGL takes this pointer as a byte offset into it, not as an address.
    const auto* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset));
    auto floats = [&](GLint components, GLenum gl_type, GLboolean normalized) {
        glVertexAttribPointer(location, components, gl_type, normalized, stride, pointer);
    };
    auto integers = [&](GLint components, GLenum gl_type) {
        glVertexAttribIPointer(location, components, gl_type, stride, pointer);
    };
    switch (type) {
    case a::float1:
    case a::float2:
    case a::float3:
    case a::float4:
        // Relies on float1 to float4 having the enum values 0 to 3: float3 is 2, which gives 3
        // components.
        floats(static_cast<GLint>(type) + 1, GL_FLOAT, GL_FALSE);
        break;
    case a::uint1:
    case a::uint2:
    case a::uint3:
    case a::uint4:
        // Likewise needs uint1 to uint4 to be 4 to 7, so uint2, at 5, gives 2 components.
        // Reordering the enum would break both cases.
        integers(static_cast<GLint>(type) - 3, GL_UNSIGNED_INT);
        break;
    case a::ushort2_norm:
        floats(2, GL_UNSIGNED_SHORT, GL_TRUE);
        break;
    case a::ushort4_norm:
        floats(4, GL_UNSIGNED_SHORT, GL_TRUE);
        break;
    case a::ubyte4:
        integers(4, GL_UNSIGNED_BYTE);
        break;
    case a::ubyte4_norm:
        floats(4, GL_UNSIGNED_BYTE, GL_TRUE);
        break;
    // OpenGL takes packed types only as float attributes: the integer forms
    // reach the shader as unnormalised floats.
    case a::uint_2_10_10_10:
        floats(4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE);
        break;
    case a::uint_2_10_10_10_norm:
        floats(4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_TRUE);
        break;
    case a::int_2_10_10_10:
        floats(4, GL_INT_2_10_10_10_REV, GL_FALSE);
        break;
    case a::int_2_10_10_10_norm:
        floats(4, GL_INT_2_10_10_10_REV, GL_TRUE);
        break;
    }
    return offset + rak::attrib_size(type);
}

} // namespace rak_gl
