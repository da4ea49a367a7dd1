#pragma once

// The one format table of the OpenGL back end: how each attachment format
// is stored, how its pixels are uploaded and how a texture of it is
// allocated without pixels. The two transfers differ: BGRA8 pixels come
// blue first but allocate as GL_RGBA, half-float pixels come as 16-bit
// floats but allocate with GL_FLOAT.

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/gl/handles.hpp>

#include <cstdint>

namespace rak_gl {

struct gl_format {
    GLenum internal_format;
    // The client format and type of pixel uploads (update_texture).
    GLenum upload_format;
    GLenum upload_type;
    // The client format and type that allocate a texture without pixels
    // (render-target attachments, at creation and on resize).
    GLenum allocation_format;
    GLenum allocation_type;
    // Bytes of one texel in an upload; 0 for depth formats, which take no
    // pixels.
    std::uint32_t bytes_per_texel;
};

// "unknown attachment_format" (std::runtime_error) for 7, 14 and every value
// above.
[[nodiscard]] gl_format attachment_gl_format(rak::attachment_format format);

// The row of an internal format the table gives (the first, for RGBA8);
// RGBA8's for a format it does not give.
[[nodiscard]] gl_format gl_format_of_internal(GLenum internal_format);

} // namespace rak_gl
