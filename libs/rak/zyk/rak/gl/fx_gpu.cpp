/*
 * Builds the OpenGL objects of one effect from its rak::fx_resources and applies the updates made
 * to them between draws. The constructor creates uniforms, texture slots, targets, textures,
 * pipelines, buffers and vertex arrays in that order, since later steps look at what earlier ones
 * stored. Lists keep the order of the resource lists, so an index into the description is also an
 * index into the device's own vectors. The update methods take such indices without checking them,
 * except for the sampler and choice in set_shader_texture. An OpenGL context has to be current
 * throughout.
 */
#include <zyk/rak/gl/fx_gpu.hpp>

#include <zyk/rak/gl/ktx_loader.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace zyk::gl;

namespace rak_gl {
namespace {

GLint mag_filter_of(const rak::texture_info& info)
{
    return info.mag_filter_ == rak::filter::linear ? GL_LINEAR : GL_NEAREST;
}

// Joins two settings into the one value OpenGL takes: the filter within a level and the filter
// between levels. Without mipmaps the second is dropped, because a mipmap filter on a texture
// lacking its levels makes it incomplete. For example, linear min with nearest mip gives
// GL_LINEAR_MIPMAP_NEAREST when mipmapped and GL_LINEAR when not.
GLint min_filter_of(const rak::texture_info& info, bool mipmapped)
{
    const bool linear = info.min_filter_ == rak::filter::linear;
    if (!mipmapped) {
        return linear ? GL_LINEAR : GL_NEAREST;
    }
    if (info.mip_filter_ == rak::filter::linear) {
        return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
}

GLint wrap_of(std::uint32_t wrap)
{
    return wrap != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
}

// The info log of a shader or program, cut to the length the driver reports.
template<typename GetIv, typename GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log)
{
    GLint log_length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &log_length);
    // The reported length counts the terminating zero and is 0 when there is no log; at least one
    // byte keeps the buffer usable. The written count leaves the zero out, so the resize below
    // drops it.
    std::string log(static_cast<std::size_t>(std::max(log_length, 1)), '\0');
    GLsizei written = 0;
    get_log(object, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<std::size_t>(written));
    return log;
}

// Returns a compiled shader that the caller must delete. On failure the log is read first, as
// deleting the shader discards it, and the exception carries the shader's name in front of the
// log.
GLuint compile_stage(const std::string& name, GLenum stage, const std::string& code)
{
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = code.c_str();
    const auto length = static_cast<GLint>(code.size());
    // With an explicit length the driver does not look for a terminating zero.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        const std::string log = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(shader);
        throw std::runtime_error(name + ": " + log);
    }
    return shader;
}

// off still gets a valid function, but it has no effect on its own: create_pipeline leaves out the
// depth_test flag for it. A value outside the enum falls through the switch and throws.
GLenum depth_function_of(rak::ztest z)
{
    switch (z) {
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

void set_blend(pipeline& p, rak::blend_mode mode)
{
    auto set = [&](GLenum source, GLenum destination, GLenum equation) {
        p.source_factor = source;
        p.destination_factor = destination;
        p.equation = equation;
    };
    switch (mode) {
    case rak::blend_mode::off:
        // Source replaces destination, the same result as with blending disabled; create_pipeline
        // does not set the blend flag for this mode either.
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
        // GL_MIN and GL_MAX ignore the factors; GL_ONE is just a valid value to store.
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

// How update_texture hands pixels of a format to OpenGL.
struct upload_format {
    // The format of the storage on the GPU; format and type below describe the pixels in client
    // memory.
    GLenum internal_format;
    GLenum format;
    GLenum type;
    // Used for the row size; 0 marks a format that takes no pixels.
    std::uint32_t bytes_per_texel;
};

// Maps a format to its storage and client layout. The values reserved and swapchain cannot be
// uploaded to and throw, as does a value outside the enum.
upload_format upload_format_of(rak::attachment_format format)
{
    using f = rak::attachment_format;
    switch (format) {
    case f::r8:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    case f::rg8:
        return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2};
    case f::rgb8:
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3};
    case f::rgba8:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    // Stored like rgba8; OpenGL swaps red and blue while reading the client pixels.
    case f::bgra8:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case f::r16f:
        return {GL_R16F, GL_RED, GL_HALF_FLOAT, 2};
    case f::rg16f:
        return {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4};
    case f::rgba16f:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8};
    case f::rgba32f:
        return {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16};
    case f::rgb10a2:
        // The REV type puts red in the lowest ten bits of each 32-bit word and alpha in the top
        // two.
        return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4};
    // Depth formats take no pixels: the storage is allocated empty.
    case f::depth16:
        return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0};
    case f::depth24:
        return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0};
    case f::depth32f:
        return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 0};
    case f::reserved:
    case f::swapchain:
        break;
    }
    throw std::runtime_error("unknown attachment_format");
}

} // namespace

// Compiles both stages, links them and returns the program. The program sits in its handle before
// the first stage is compiled, so an exception from a stage or from the link does not leave its
// name without an owner.
program_handle link_program(const std::string& name, const std::string& vertex_code, const std::string& fragment_code)
{
    program_handle program(glCreateProgram());
    for (const auto& [stage, code] : {std::pair{GL_VERTEX_SHADER, &vertex_code}, {GL_FRAGMENT_SHADER, &fragment_code}}) {
        const GLuint shader = compile_stage(name, stage, *code);
        glAttachShader(program.get(), shader);
        // An attached shader is only marked for deletion here; it goes away with the program, so
        // nothing has to keep its name.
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

// Turns a shader description into a program plus the fixed state a draw needs. State is recorded
// in the pipeline, not applied to the context; the one thing set in OpenGL right away is the
// texture unit of each sampler uniform.
pipeline create_pipeline(const rak::shader_info& shader)
{
    // Comes before any OpenGL call, so a refused shader creates no objects, and it bounds i for
    // the per-sampler arrays filled below.
    if (shader.sampler_textures_.size() > max_samplers) {
        throw std::runtime_error("Too many samplers in shader named '" + shader.name_ + "'");
    }
    pipeline p;
    p.program = link_program(shader.name_, shader.vertex_code_, shader.fragment_code_);
    // -1 if the linked program has no active uniform of this name.
    p.draw_id_location = glGetUniformLocation(p.program.get(), "rak_DrawID");

    // glUniform1i writes to the program in use, so this one must be current during the loop.
    glUseProgram(p.program.get());
    p.sampler_count = shader.sampler_textures_.size();
    for (std::size_t i = 0; i < shader.sampler_textures_.size(); ++i) {
        const auto& sampler = shader.sampler_textures_[i];
        const GLint location = glGetUniformLocation(p.program.get(), sampler.name_.c_str());
        // The linker drops unused samplers, which then have no location. Their unit number stays
        // taken, so the samplers after them keep unit i equal to their list position.
        if (location != -1) {
            glUniform1i(location, static_cast<GLint>(i));
        }
        // choice_ picks from the candidates and the result is an index into the texture list:
        // candidates {5, 9} with choice 1 select texture 9. A choice past the end selects texture
        // 0.
        p.selected_textures[i] = sampler.choice_ < sampler.textures_.size() ? sampler.textures_[sampler.choice_] : 0;
        // A sampler with a single candidate keeps an empty list here, which makes
        // set_shader_texture leave its selection alone.
        if (sampler.textures_.size() > 1) {
            p.candidates[i] = sampler.textures_;
        }
        if (sampler.per_draw_) {
            // Bit i stands for sampler i: samplers 0 and 3 together give the mask 9.
            p.per_draw_mask |= 1u << i;
        }
    }
    glUseProgram(0);

    p.depth_function = depth_function_of(shader.ztest_);
    set_blend(p, shader.blend_);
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

// Describes one attribute to the bound vertex array and returns the offset of the next. The buffer
// bound to GL_ARRAY_BUFFER is recorded as its source, so both must be bound by the caller. Summing
// sizes this way gives the same offsets as rak::layout_of: float3 then ubyte4_norm lie at 0 and
// 12, with a stride of 16.
std::uint32_t set_attribute(GLuint location, rak::attrib_type type, GLsizei stride, std::uint32_t offset)
{
    using a = rak::attrib_type;
    glEnableVertexAttribArray(location);
    // With a buffer bound, OpenGL reads the pointer argument as a byte offset into that buffer.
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
        // The enum values float1 to float4 are 0 to 3, so adding 1 gives the component count;
        // renumbering the enum would break this.
        floats(static_cast<GLint>(type) + 1, GL_FLOAT, GL_FALSE);
        break;
    case a::uint1:
    case a::uint2:
    case a::uint3:
    case a::uint4:
        // uint1 to uint4 are 4 to 7: uint3 is 6, and 6 - 3 = 3 components.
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

// The order of the steps matters: targets claim their texture slots before create_textures fills
// the rest, and vertex arrays refer to buffers that must already exist.
fx_gpu::fx_gpu(std::uint32_t frame_width, std::uint32_t frame_height, const rak::fx_resources& resources)
{
    // 1. Uniform storage: the parameters packed, rounded up to the offset
    // alignment, at least one unit.
    const auto layout = rak::layout_of(resources.parameters_);
    m_uniforms.parameters.reserve(resources.parameters_.size());
    for (std::size_t i = 0; i < resources.parameters_.size(); ++i) {
        // Offset and size are kept per parameter so that update_parameters can copy without
        // looking at the description again.
        m_uniforms.parameters.push_back({layout.offsets[i], rak::parameter_size(resources.parameters_[i].type_)});
    }
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const auto unit = static_cast<std::uint32_t>(std::max(alignment, 1));
    // Rounds up to whole units. With a unit of 256, 100 bytes take 1 unit and 300 bytes take (300
    // + 255) / 256 = 2; an effect without parameters gets 1, as a buffer of size 0 could not back
    // a uniform block.
    const std::uint32_t units = std::max<std::uint32_t>(1, (layout.size + unit - 1) / unit);
    // Starts as zeros, so a parameter that was not updated yet reads as zero in the staging copy.
    m_uniforms.staging.assign(std::size_t{units} * unit, 0);
    GLuint ubo = 0;
    glGenBuffers(1, &ubo);
    m_uniforms.buffer.reset(ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(m_uniforms.staging.size()), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // 2. Texture slots.
    m_textures.resize(resources.textures_.size());

    // 3. Render targets; their textures take their slots.
    m_targets.resize(resources.passes_.size());
    for (std::size_t i = 0; i < resources.passes_.size(); ++i) {
        // Receives the slots so that attachments can be entered there; create_textures recognises
        // them by a non-zero bound_name.
        create_target(m_targets[i], frame_width, frame_height, resources.passes_[i], resources.textures_, m_textures);
    }

    // 4. Dynamic and file textures.
    create_textures(resources);

    // 5. Pipelines.
    m_pipelines.reserve(resources.shaders_.size());
    for (const auto& shader : resources.shaders_) {
        m_pipelines.push_back(create_pipeline(shader));
    }

    // 6, 7. Vertex and index buffers; 8. one vertex array per drawable.
    create_vertex_buffers(resources);
    create_draw_calls(resources);
}

fx_gpu::~fx_gpu() = default;

// Fills the slots that no render target has taken. Textures without data get a name and sampling
// state but no storage, which the first update_texture allocates; textures with data are loaded
// from their KTX bytes.
void fx_gpu::create_textures(const rak::fx_resources& resources)
{
    for (std::size_t i = 0; i < resources.textures_.size(); ++i) {
        const auto& info = resources.textures_[i];
        auto& slot = m_textures[i];
        if (info.data_.empty()) {
            if (slot.bound_name != 0) {
                continue; // a render-target attachment
            }
            GLuint name = 0;
            glGenTextures(1, &name);
            // owned keeps the texture made here, while bound_name is the one used for binding;
            // set_native_texture replaces just the latter.
            slot.owned.reset(name);
            slot.bound_name = name;
            slot.target = GL_TEXTURE_2D;
            slot.mipmaps = info.mipmaps_;
            glBindTexture(GL_TEXTURE_2D, name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter_of(info));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter_of(info, info.mipmaps_));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_of(info.wrap_s_));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_of(info.wrap_t_));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            // Just level 0 will be filled, so sampling is limited to it. With mipmaps the limit
            // stays open for the generated levels.
            if (!info.mipmaps_) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            }
            continue;
        }
        ktx_texture loaded;
        // The mipmapped filter is passed whatever mipmaps_ says, since a KTX file can bring its
        // own levels.
        load_ktx(loaded, info.data_.data(), info.data_.size(), static_cast<std::uint32_t>(mag_filter_of(info)),
                 static_cast<std::uint32_t>(min_filter_of(info, true)), static_cast<std::uint32_t>(wrap_of(info.wrap_s_)),
                 static_cast<std::uint32_t>(wrap_of(info.wrap_t_)), static_cast<std::uint32_t>(wrap_of(info.wrap_r_)));
        texture_handle owned(loaded.name);
        if (info.mipmaps_) {
            // Works on the texture bound to the target, so load_ktx has to leave its texture
            // bound.
            glGenerateMipmap(loaded.target);
        }
        slot.target = loaded.target;
        slot.owned = std::move(owned);
        slot.bound_name = loaded.name;
        slot.mipmaps = info.mipmaps_;
    }
}

// Creates the vertex and index buffers. A source without dynamic size or static data keeps an
// empty handle for that half, so the vectors still line up with the resource lists.
void fx_gpu::create_vertex_buffers(const rak::fx_resources& resources)
{
    m_vertex_buffers.resize(resources.vertex_sources_.size());
    for (std::size_t i = 0; i < resources.vertex_sources_.size(); ++i) {
        const auto& source = resources.vertex_sources_[i];
        auto& buffers = m_vertex_buffers[i];
        if (source.dynamic_vb_size_ != 0) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            buffers.dynamic_buffer.reset(name);
            glBindBuffer(GL_ARRAY_BUFFER, name);
            // Reserves the storage without contents; update_vertex_buffer fills it later and
            // relies on the size saved below.
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.dynamic_vb_size_), nullptr, GL_DYNAMIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            buffers.dynamic_size = source.dynamic_vb_size_;
        }
        if (!source.static_data_.empty()) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            buffers.static_buffer.reset(name);
            glBindBuffer(GL_ARRAY_BUFFER, name);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.static_data_.size()),
                         source.static_data_.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    m_index_buffers.resize(resources.index_sources_.size());
    for (std::size_t i = 0; i < resources.index_sources_.size(); ++i) {
        const auto& source = resources.index_sources_[i];
        GLuint name = 0;
        glGenBuffers(1, &name);
        m_index_buffers[i].reset(name);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.data_.size()), source.data_.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

// Makes one vertex array per drawable, which captures attributes and index buffer once, so that a
// draw needs just the array and the stored call values.
void fx_gpu::create_draw_calls(const rak::fx_resources& resources)
{
    m_draw_calls.reserve(resources.drawables_.size());
    m_vertex_arrays.reserve(resources.drawables_.size());
    for (const auto& drawable : resources.drawables_) {
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        m_vertex_arrays.emplace_back(vao);
        glBindVertexArray(vao);
        // The range check also sorts out no_index: such a drawable gets a vertex array without
        // attributes.
        if (drawable.vertex_source_idx_ < resources.vertex_sources_.size()) {
            const auto& source = resources.vertex_sources_[drawable.vertex_source_idx_];
            const auto& buffers = m_vertex_buffers[drawable.vertex_source_idx_];
            GLuint location = 0;
            // location is shared by both calls below, while stride and offset start anew for each
            // buffer. Two dynamic attributes take locations 0 and 1, and the first static one gets
            // location 2 at offset 0 of its own buffer.
            auto set_up = [&](const std::vector<rak::attrib_type>& attributes, GLuint buffer) {
                if (attributes.empty()) {
                    return;
                }
                glBindBuffer(GL_ARRAY_BUFFER, buffer);
                const auto stride = static_cast<GLsizei>(rak::layout_of(attributes).stride);
                std::uint32_t offset = 0;
                for (const auto type : attributes) {
                    offset = set_attribute(location++, type, stride, offset);
                }
            };
            set_up(source.dynamic_attributes_, buffers.dynamic_buffer.get());
            set_up(source.static_attributes_, buffers.static_buffer.get());
        }
        draw_call call;
        call.count = static_cast<GLsizei>(drawable.count_);
        call.vertex_array = vao;
        if (drawable.index_source_idx_ < resources.index_sources_.size()) {
            const bool wide = resources.index_sources_[drawable.index_source_idx_].uint32_;
            // The index buffer binding is part of the vertex array, so it must be made while the
            // array is bound, and the array is released before that binding can change.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_buffers[drawable.index_source_idx_].get());
            glBindVertexArray(0);
            // Indexed draws take a byte offset: first_ 6 becomes 12 with 16-bit indices and 24
            // with 32-bit ones.
            call.offset = drawable.first_ * (wide ? 4u : 2u);
            call.index_type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        } else {
            glBindVertexArray(0);
            // Here the offset is a vertex number, not bytes; index_type 0 tells the two kinds
            // apart.
            call.offset = drawable.first_;
            call.index_type = 0;
        }
        m_draw_calls.push_back(call);
    }
    // Does not disturb the arrays: each attribute recorded its buffer when it was set up.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Passes the new frame size to the targets; buffers and pipelines do not depend on it.
void fx_gpu::resize(std::uint32_t frame_width, std::uint32_t frame_height)
{
    for (auto& target : m_targets) {
        resize_target(target, frame_width, frame_height);
    }
}

// Redirects the slot to a texture made elsewhere. The slot's owned handle is untouched, so this
// name is not taken over and the caller remains responsible for it.
void fx_gpu::set_native_texture(std::uint32_t texture_idx, GLuint name)
{
    m_textures[texture_idx].bound_name = name;
}

// Uploads level 0 of a 2D texture, reusing the storage if internal format and size are unchanged
// and allocating it anew otherwise. Null data, or a depth format, leaves existing storage as it is
// or allocates it without contents.
void fx_gpu::update_texture(std::uint32_t texture_idx,
                            rak::attachment_format format,
                            std::uint32_t width,
                            std::uint32_t height,
                            const std::uint8_t* data)
{
    auto& slot = m_textures[texture_idx];
    glBindTexture(GL_TEXTURE_2D, slot.bound_name);
    const auto f = upload_format_of(format);
    // OpenGL expects rows to start at multiples of 4 bytes by default, but the data is tightly
    // packed. Three rgb8 texels are 9 bytes and need alignment 1; four are 12 and fit the default.
    const bool unaligned = (std::uint64_t{width} * f.bytes_per_texel) % 4 != 0;
    if (unaligned) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    const auto w = static_cast<GLsizei>(width);
    const auto h = static_cast<GLsizei>(height);
    // Depth formats only allocate: they take no pixels.
    const void* pixels = f.bytes_per_texel != 0 ? data : nullptr;
    // Compares the storage format, so switching between rgba8 and bgra8 at the same size keeps the
    // texture's storage.
    if (f.internal_format == slot.internal_format && width == slot.width && height == slot.height) {
        if (pixels != nullptr) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, f.format, f.type, pixels);
        }
    } else {
        slot.internal_format = f.internal_format;
        slot.width = width;
        slot.height = height;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal_format), w, h, 0, f.format, f.type, pixels);
    }
    if (unaligned) {
        // Pixel store state belongs to the context, so the default is put back for other uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    if (slot.mipmaps) {
        // The smaller levels still show the old image until they are rebuilt from level 0.
        glGenerateMipmap(GL_TEXTURE_2D);
    }
}

// Replaces the whole dynamic part, so data must hold as many bytes as dynamic_vb_size_ gave for
// this source.
void fx_gpu::update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data)
{
    const auto& buffers = m_vertex_buffers[vertex_source_idx];
    glBindBuffer(GL_ARRAY_BUFFER, buffers.dynamic_buffer.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(static_cast<std::int32_t>(buffers.dynamic_size)), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Changes just the staging copy in memory, without an OpenGL call. The size comes from the
// parameter's type, so data must hold 16 bytes for a vec4 and 64 for a mat4; an unknown type has
// size 0 and is skipped.
void fx_gpu::update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data)
{
    const auto& range = m_uniforms.parameters[parameter_idx];
    if (range.size != 0) {
        std::memcpy(m_uniforms.staging.data() + range.offset, data, range.size);
    }
}

// Selects another candidate for a sampler. A sampler or choice out of range is ignored and the
// previous selection stays, which also covers samplers with a single candidate, whose list is
// empty.
void fx_gpu::set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice)
{
    auto& p = m_pipelines[shader_idx];
    if (sampler_idx < max_samplers && choice < p.candidates[sampler_idx].size()) {
        p.selected_textures[sampler_idx] = p.candidates[sampler_idx][choice];
    }
}

} // namespace rak_gl
