#pragma once

// The OpenGL reader of KTX 1.1 files: one texture object with immutable
// storage, every level handed to OpenGL unchanged (OpenGL decodes ETC2 and
// EAC itself).

#include <zyk/rak/internal/ktx.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace rak_gl {

// What load_ktx made: the texture's target and name.
struct ktx_texture {
    std::uint32_t target = 0;
    std::uint32_t name = 0;
};

// Creates, binds and fills a texture from the bytes of a KTX file. The five
// sampling values are OpenGL enumerants; the minification filter loses its
// mipmap part for a file of one level, and a 1x1 texture samples with
// NEAREST. Refusals are std::runtime_error with the bare message; nothing
// is created then. The texture stays bound to its target.
void load_ktx(ktx_texture& out, const std::uint8_t* data, std::size_t size, std::uint32_t mag_filter,
              std::uint32_t min_filter, std::uint32_t wrap_s, std::uint32_t wrap_t, std::uint32_t wrap_r);

// The pixel-unpack parameters OpenGL applies to uncompressed uploads.
struct ktx_unpack_state {
    std::int32_t alignment = 4;
    std::int32_t row_length = 0;
    std::int32_t image_height = 0;
    std::int32_t skip_pixels = 0;
    std::int32_t skip_rows = 0;
    std::int32_t skip_images = 0;
};

// One sub-image call of the upload.
struct ktx_upload {
    // The texture target, or the cube face target.
    std::uint32_t target = 0;
    std::uint32_t level = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    // 3D call (3D textures and 2D arrays) rather than 2D.
    bool three_d = false;
    // Compressed call with imageSize; otherwise glFormat and glType.
    bool compressed = false;
    // Compressed: the bytes of the call's blocks (the file's imageSize for a
    // format whose blocks are not known here); otherwise the file's imageSize.
    std::uint32_t image_size = 0;
    const std::uint8_t* data = nullptr;
    // How many bytes from `data` OpenGL reads: all inside the file.
    std::size_t bytes = 0;
};

// The checks and the upload plan of load_ktx, without OpenGL calls. The
// constructor refuses any file whose uploads would read past its end under
// the given unpack state.
class ktx_gl_layout {
public:
    ktx_gl_layout(const std::uint8_t* data, std::size_t size, const ktx_unpack_state& unpack);

    [[nodiscard]] const rak::ktx_header& header() const { return m_header; }
    [[nodiscard]] std::uint32_t target() const { return m_target; }
    // glTexStorage3D's depth for 3D textures and 2D arrays, 0 otherwise.
    [[nodiscard]] std::uint32_t storage_depth() const { return m_storage_depth; }

    // The sub-image calls in order. Uploads whose pixel format and type
    // OpenGL would refuse are left out: their size cannot be checked.
    void for_each_upload(const std::function<void(const ktx_upload&)>& upload) const;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    rak::ktx_header m_header;
    ktx_unpack_state m_unpack;
    std::uint32_t m_target = 0;
    std::uint32_t m_storage_depth = 0;
};

} // namespace rak_gl
