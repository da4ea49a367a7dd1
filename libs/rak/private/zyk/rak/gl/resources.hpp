#pragma once

// Resources of the OpenGL back end besides pipelines and render targets:
// texture slots, vertex and index buffers with their vertex arrays, and the
// uniform storage. The device creates them in its constructor and updates
// them between frames (resources.cpp).

#include <zyk/rak/gl/handles.hpp>

#include <cstdint>
#include <vector>

namespace rak_gl {

// One texture slot of the back end, one per rak::texture_info.
struct texture {
    GLenum target = 0;
    // The name that sampling and update_texture use.
    GLuint bound_name = 0;
    // Deleted with the slot; empty when the slot owns nothing (attachment
    // textures belong to their render target, native ones to their owner).
    texture_handle owned;
    // Of the last update_texture allocation.
    GLenum internal_format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool mipmaps = false;
    // Storage fixed at creation (a KTX file): an update of another size or
    // format gives the slot a new texture with the same sampling.
    bool immutable = false;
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

} // namespace rak_gl
