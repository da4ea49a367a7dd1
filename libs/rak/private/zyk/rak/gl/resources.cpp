/*
 * Creates the textures, buffers, vertex arrays and draw calls of fx_gpu and applies later updates
 * to them. The create methods start at a given index, so they can also extend lists that already
 * have entries. Order matters: render targets come before create_textures, which leaves slots that
 * already have a name alone, and create_vertex_buffers comes before create_draw_calls, which
 * records its buffers in vertex arrays. Texture and vertex updates go to GL at once, whereas
 * parameters go to a staging copy and a shader texture choice only changes the pipeline's
 * selection. Indices that name no texture, vertex source, parameter or shader are refused by
 * check_index.
 */
#include <zyk/rak/gl/device.hpp>

#include <zyk/rak/gl/formats.hpp>
#include <zyk/rak/gl/ktx.hpp>
#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/ktx.hpp>

#include <cstring>
#include <iterator>

using namespace zyk::gl;
using zyk::rak::internal::check_index;

namespace rak_gl {
namespace {

GLint mag_filter_of(const rak::texture_info& info)
{
    return info.mag_filter_ == rak::filter::linear ? GL_LINEAR : GL_NEAREST;
}

// GL names the filter within a level first and the one between levels second: a linear min_filter_
// with a nearest mip_filter_ gives GL_LINEAR_MIPMAP_NEAREST. Without mipmaps, mip_filter_ is
// ignored.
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

// Gives the slot a new flat texture with the sampling of its immutable one,
// which is deleted; the new one is left bound to GL_TEXTURE_2D.
void replace_immutable(texture& slot)
{
    constexpr GLenum sampling[] = {GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
    GLint values[std::size(sampling)] = {};
    // The old values must be read before slot.owned.reset below deletes the texture they belong
    // to.
    glBindTexture(slot.target, slot.bound_name);
    for (std::size_t i = 0; i < std::size(sampling); ++i) {
        glGetTexParameteriv(slot.target, sampling[i], &values[i]);
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    slot.owned.reset(name);
    slot.bound_name = name;
    slot.target = GL_TEXTURE_2D;
    slot.immutable = false;
    glBindTexture(GL_TEXTURE_2D, name);
    for (std::size_t i = 0; i < std::size(sampling); ++i) {
        glTexParameteri(GL_TEXTURE_2D, sampling[i], values[i]);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // The copied minifying filter can be a mipmap one, since create_textures passes that kind for
    // KTX data even when mipmaps is false. With level 0 alone, the texture would then be
    // incomplete unless the range ends there. With mipmaps, update_texture generates the other
    // levels after its upload.
    if (!slot.mipmaps) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
}

} // namespace

// Fills the slots from first on; m_textures must already have an entry for each texture. A KTX
// texture that fails does not stop the others: the first exception is kept in error for the caller
// to deal with, and later ones are dropped.
void fx_gpu::create_textures(const rak::fx_resources& resources, std::size_t first, std::exception_ptr& error)
{
    for (std::size_t i = first; i < resources.textures_.size(); ++i) {
        const auto& info = resources.textures_[i];
        auto& slot = m_textures[i];
        if (info.data_.empty()) {
            if (slot.bound_name != 0) {
                continue; // a render-target attachment
            }
            // Only the name and sampling are set up here. The slot's format and size stay 0, so
            // the first update_texture sees a difference and allocates the storage.
            GLuint name = 0;
            glGenTextures(1, &name);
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
            if (!info.mipmaps_) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            }
            continue;
        }
        ktx_texture loaded;
        try {
            // The header is read first so that an image larger than the device holds is refused
            // before load_ktx uploads anything.
            const auto header = rak::read_ktx_header(info.data_.data(), info.data_.size());
            zyk::rak::internal::check_texture_size(header.pixel_width, header.pixel_height, m_max_side, "A texture");
            // The minifying filter is the mipmapped kind even when mipmaps_ is false, as a KTX
            // file can carry levels of its own.
            load_ktx(loaded, info.data_.data(), info.data_.size(), static_cast<std::uint32_t>(mag_filter_of(info)),
                     static_cast<std::uint32_t>(min_filter_of(info, true)),
                     static_cast<std::uint32_t>(wrap_of(info.wrap_s_)),
                     static_cast<std::uint32_t>(wrap_of(info.wrap_t_)),
                     static_cast<std::uint32_t>(wrap_of(info.wrap_r_)));
        } catch (...) {
            // The slot stays empty and samples nothing.
            if (!error) {
                error = std::current_exception();
            }
            continue;
        }
        texture_handle owned(loaded.name);
        // Acts on the texture bound to loaded.target, so it relies on the loaded one still being
        // bound.
        if (info.mipmaps_) {
            glGenerateMipmap(loaded.target);
        }
        slot.target = loaded.target;
        slot.owned = std::move(owned);
        slot.bound_name = loaded.name;
        slot.mipmaps = info.mipmaps_;
        // Makes update_texture swap the texture instead of specifying its storage again. The
        // slot's format and size are still 0, so the first update does so even when the size
        // matches the file's.
        slot.immutable = true;
    }
}

// A vertex source can have a dynamic part, a static part or both, each in its own buffer. Resizing
// the lists keeps the earlier entries, and only those from the first indices on are filled.
void fx_gpu::create_vertex_buffers(const rak::fx_resources& resources, std::size_t first_vertex, std::size_t first_index)
{
    m_vertex_buffers.resize(resources.vertex_sources_.size());
    for (std::size_t i = first_vertex; i < resources.vertex_sources_.size(); ++i) {
        const auto& source = resources.vertex_sources_[i];
        auto& buffers = m_vertex_buffers[i];
        if (source.dynamic_vb_size_ != 0) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            buffers.dynamic_buffer.reset(name);
            glBindBuffer(GL_ARRAY_BUFFER, name);
            // Allocates without data; the contents are undefined until update_vertex_buffer writes
            // them.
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
    // The element buffer binding belongs to the vertex array bound: with
    // one bound (a draw's), binding and unbinding here would take its
    // indices away.
    glBindVertexArray(0);
    for (std::size_t i = first_index; i < resources.index_sources_.size(); ++i) {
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

// Draw calls and vertex arrays are appended, so first must equal the number already there for
// entry d to belong to drawable d.
void fx_gpu::create_draw_calls(const rak::fx_resources& resources, std::size_t first)
{
    m_draw_calls.reserve(resources.drawables_.size());
    m_vertex_arrays.reserve(resources.drawables_.size());
    for (std::size_t d = first; d < resources.drawables_.size(); ++d) {
        const auto& drawable = resources.drawables_[d];
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        m_vertex_arrays.emplace_back(vao);
        glBindVertexArray(vao);
        // An index outside the list means no vertex source: the vertex array then has no
        // attributes.
        if (drawable.vertex_source_idx_ < resources.vertex_sources_.size()) {
            const auto& source = resources.vertex_sources_[drawable.vertex_source_idx_];
            const auto& buffers = m_vertex_buffers[drawable.vertex_source_idx_];
            // Locations run on across both lists, dynamic attributes first: two dynamic and one
            // static attribute get locations 0, 1 and 2. Shader inputs must be numbered in that
            // order.
            GLuint location = 0;
            auto set_up = [&](const std::vector<rak::attrib_type>& attributes, GLuint buffer) {
                if (attributes.empty()) {
                    return;
                }
                // An attribute records the array buffer bound when it is set up, so the buffer has
                // to be bound before the loop. Offsets start again at 0 for each buffer, and each
                // call returns the offset of the next attribute.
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
            // The element buffer is recorded in the vertex array, so it is bound while vao is
            // still bound and vao is released straight after.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_buffers[drawable.index_source_idx_].get());
            glBindVertexArray(0);
            // first_ counts indices while the draw wants bytes: 6 becomes 24 with 32-bit indices
            // and 12 with 16-bit ones.
            call.offset = drawable.first_ * (wide ? 4u : 2u);
            call.index_type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        } else {
            glBindVertexArray(0);
            call.offset = drawable.first_;
            call.index_type = 0;
        }
        m_draw_calls.push_back(call);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Replaces the whole of level 0. Non-null data must hold height tightly packed rows of width
// texels, as no length is passed. Null data allocates when the size or format changes and
// otherwise leaves the pixels alone.
void fx_gpu::update_texture(std::uint32_t texture_idx,
                            rak::attachment_format format,
                            std::uint32_t width,
                            std::uint32_t height,
                            const std::uint8_t* data)
{
    check_index(texture_idx, m_textures.size(), "texture");
    zyk::rak::internal::check_texture_size(width, height, m_max_side, "A texture");
    auto& slot = m_textures[texture_idx];
    const auto f = attachment_gl_format(format);
    const bool reallocate = f.internal_format != slot.internal_format || width != slot.width || height != slot.height;
    // Only a texture that the slot both owns and samples from is swapped for a new one; a borrowed
    // name is written in place.
    if (reallocate && slot.immutable && slot.owned.get() == slot.bound_name) {
        replace_immutable(slot);
    } else {
        glBindTexture(GL_TEXTURE_2D, slot.bound_name);
    }
    // GL expects rows to start at multiples of 4 bytes by default. A row of 5 one-byte texels
    // would be read as 8 bytes, skewing the image and running past the data, so alignment drops to
    // 1. The product is taken in 64 bits so that a large width cannot wrap.
    const bool unaligned = (std::uint64_t{width} * f.bytes_per_texel) % 4 != 0;
    if (unaligned) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    const auto w = static_cast<GLsizei>(width);
    const auto h = static_cast<GLsizei>(height);
    // Depth formats only allocate: they take no pixels.
    const void* pixels = f.bytes_per_texel != 0 ? data : nullptr;
    if (!reallocate) {
        if (pixels != nullptr) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, f.upload_format, f.upload_type, pixels);
        }
    } else {
        // Remembered so that the next update of the same format and size can reuse the storage
        // through glTexSubImage2D.
        slot.internal_format = f.internal_format;
        slot.width = width;
        slot.height = height;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal_format), w, h, 0, f.upload_format, f.upload_type, pixels);
    }
    if (unaligned) {
        // Back to GL's default, which uploads elsewhere may count on.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    // The smaller levels still hold the previous image, so they are rebuilt from level 0.
    if (slot.mipmaps) {
        glGenerateMipmap(GL_TEXTURE_2D);
    }
}

// Gives a transparent 1-texel texture for the target, made on first request and then kept in
// m_empty_textures, which owns it. Making one leaves it bound to target; finding an existing one
// binds nothing, so callers must bind the result themselves.
GLuint fx_gpu::empty_texture(GLenum target)
{
    for (const auto& [made_for, texture] : m_empty_textures) {
        if (made_for == target) {
            return texture.get();
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    texture_handle texture(name);
    glBindTexture(target, name);
    const std::uint8_t transparent[4] = {0, 0, 0, 0};
    switch (target) {
    case GL_TEXTURE_1D:
        glTexImage1D(target, 0, GL_RGBA8, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, transparent);
        break;
    case GL_TEXTURE_3D:
    case GL_TEXTURE_2D_ARRAY:
        glTexImage3D(target, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, transparent);
        break;
    case GL_TEXTURE_CUBE_MAP:
        // A cube map is complete only when all six faces are present; their enumerants are
        // consecutive.
        for (GLenum face = 0; face < 6; ++face) {
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         transparent);
        }
        break;
    default:
        glTexImage2D(target, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, transparent);
        break;
    }
    // Complete without mipmaps.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_empty_textures.emplace_back(target, std::move(texture));
    // The handle has been moved into the list, so the saved name is returned.
    return name;
}

// Overwrites the dynamic buffer from its start; data must hold dynamic_size bytes, the size given
// when the source was created.
void fx_gpu::update_vertex_buffer(std::uint32_t vertex_source_idx, const std::uint8_t* data)
{
    check_index(vertex_source_idx, m_vertex_buffers.size(), "vertex source");
    const auto& buffers = m_vertex_buffers[vertex_source_idx];
    glBindBuffer(GL_ARRAY_BUFFER, buffers.dynamic_buffer.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(static_cast<std::int32_t>(buffers.dynamic_size)), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Copies range.size bytes into the staging buffer and makes no GL call. The values reach the GPU
// with the next draw's upload, so of several updates before a draw the last one counts. For an
// empty range data is not read.
void fx_gpu::update_parameters(std::uint32_t parameter_idx, const std::uint8_t* data)
{
    check_index(parameter_idx, m_uniforms.parameters.size(), "parameter");
    const auto& range = m_uniforms.parameters[parameter_idx];
    if (range.size != 0) {
        std::memcpy(m_uniforms.staging.data() + range.offset, data, range.size);
    }
}

// A wrong shader index throws, but a sampler or choice out of range is ignored and the earlier
// selection stays: with two candidates, choice 2 changes nothing.
void fx_gpu::set_shader_texture(std::uint32_t shader_idx, std::uint32_t sampler_idx, std::uint32_t choice)
{
    check_index(shader_idx, m_pipelines.size(), "shader");
    auto& p = m_pipelines[shader_idx];
    if (sampler_idx < max_samplers && choice < p.candidates[sampler_idx].size()) {
        p.selected_textures[sampler_idx] = p.candidates[sampler_idx][choice];
    }
}

} // namespace rak_gl
