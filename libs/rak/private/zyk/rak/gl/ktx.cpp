/*
 * Turns the bytes of a KTX file into a GL texture in two stages. First a layout object reads the
 * header, picks the texture target and walks every level and face, computing how many bytes each
 * upload would read and refusing the file if one would run past its end. Only then does load_ktx
 * generate a texture, allocate its storage, set the sampling parameters and walk the same plan
 * again, this time issuing the sub-image calls. Both walks use the unpack state read from the
 * context at the start, so that state must not change until the load is done.
 */
#include <zyk/rak/gl/ktx.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

using namespace zyk::gl;

namespace rak_gl {
namespace {

[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

using rak::ktx_add;
using rak::ktx_mul;

// How OpenGL groups the client bytes of one pixel: `components` elements of
// `element_size` bytes (a packed type is one element of its full size).
struct pixel_layout {
    std::uint64_t components;
    std::uint64_t element_size;
};

// Counts the elements of a pixel for unpacked types; an empty result means the format is not
// recognised, and the level is then not uploaded.
std::optional<std::uint64_t> format_components(std::uint32_t format)
{
    switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_RED_INTEGER:
    case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER:
    case GL_STENCIL_INDEX:
    case GL_DEPTH_COMPONENT: return 1;
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_DEPTH_STENCIL: return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER: return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER: return 4;
    default: return std::nullopt;
    }
}

// Combines format and type into element count and element size, which are kept apart because row
// padding depends on the element size alone. GL_RGB with GL_UNSIGNED_BYTE gives {3, 1}, a 3-byte
// pixel, while GL_RGB with GL_UNSIGNED_SHORT_5_6_5 gives {1, 2}, because a packed type holds all
// components in one element and the format's count is dropped.
std::optional<pixel_layout> pixel_layout_of(std::uint32_t format, std::uint32_t type)
{
    const auto components = format_components(format);
    if (!components) {
        return std::nullopt;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE: return pixel_layout{*components, 1};
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT: return pixel_layout{*components, 2};
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT: return pixel_layout{*components, 4};
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV: return pixel_layout{1, 1};
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return pixel_layout{1, 2};
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return pixel_layout{1, 4};
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return pixel_layout{1, 8};
    default: return std::nullopt;
    }
}

// Maps negative values to 0, since a plain cast to unsigned would turn them into huge sizes.
std::uint64_t positive(std::int32_t v)
{
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// The number of bytes OpenGL reads from the client pointer for an
// uncompressed sub-image of width x height x depth under `unpack`.
std::uint64_t unpack_extent(const pixel_layout& pixel, const ktx_unpack_state& unpack, std::uint64_t width,
                            std::uint64_t height, std::uint64_t depth, bool three_d)
{
    // Worked example: 5x2 pixels of GL_RGB bytes with alignment 4 and no skips have a group of 3
    // bytes and a row of 15, padded to a stride of 16. The last row starts at 16 and needs 15
    // bytes, so the extent is 31.
    const std::uint64_t group = ktx_mul(pixel.components, pixel.element_size);
    const std::uint64_t row_pixels = unpack.row_length > 0 ? positive(unpack.row_length) : width;
    const std::uint64_t alignment = std::max<std::uint64_t>(positive(unpack.alignment), 1);
    std::uint64_t row_stride = ktx_mul(row_pixels, group);
    // Rows are padded only when an element is smaller than the alignment. The expression rounds up
    // to the next multiple: with alignment 4, a row of 15 becomes (15 + 3) / 4 * 4 = 16.
    if (pixel.element_size < alignment) {
        row_stride = ktx_mul(ktx_add(row_stride, alignment - 1) / alignment, alignment);
    }
    std::uint64_t start =
        ktx_add(ktx_mul(positive(unpack.skip_pixels), group), ktx_mul(positive(unpack.skip_rows), row_stride));
    std::uint64_t image_stride = 0;
    // The image height and skipped images affect 3D calls only; for 2D calls the image stride
    // stays 0 and drops out of the sums below.
    if (three_d) {
        const std::uint64_t image_rows = unpack.image_height > 0 ? positive(unpack.image_height) : height;
        image_stride = ktx_mul(image_rows, row_stride);
        start = ktx_add(start, ktx_mul(positive(unpack.skip_images), image_stride));
    }
    // Width, height and depth must be at least 1, because the subtractions are unsigned and would
    // wrap at 0. The final row counts without its padding, so a file that ends right after the
    // last pixel is still accepted.
    const std::uint64_t last_row = ktx_add(ktx_mul(depth - 1, image_stride), ktx_mul(height - 1, row_stride));
    return ktx_add(ktx_add(start, last_row), ktx_mul(width, group));
}

// Sampling values of the file: no mipmapped minification without mip
// levels, NEAREST for a single texel, LINEAR_MIPMAP_LINEAR for cube maps
// that asked for LINEAR_MIPMAP_NEAREST.
void adjust_filters(const rak::ktx_header& header, std::uint32_t target, std::uint32_t& mag_filter,
                    std::uint32_t& min_filter)
{
    // The order of the three steps matters. A one-level cube map asking for
    // GL_LINEAR_MIPMAP_NEAREST becomes GL_LINEAR here and so no longer matches the cube map step
    // at the end; a 1x1 cube map likewise stays at GL_NEAREST.
    if (header.number_of_mipmap_levels == 1) {
        if (min_filter == GL_LINEAR_MIPMAP_NEAREST || min_filter == GL_LINEAR_MIPMAP_LINEAR) {
            min_filter = GL_LINEAR;
        } else if (min_filter == GL_NEAREST_MIPMAP_NEAREST || min_filter == GL_NEAREST_MIPMAP_LINEAR) {
            min_filter = GL_NEAREST;
        }
    }
    if (header.pixel_width == 1 && header.pixel_height == 1) {
        mag_filter = GL_NEAREST;
        min_filter = GL_NEAREST;
    }
    if (target == GL_TEXTURE_CUBE_MAP && min_filter == GL_LINEAR_MIPMAP_NEAREST) {
        min_filter = GL_LINEAR_MIPMAP_LINEAR;
    }
}

// Reads the caller's settings instead of forcing known ones, because load_ktx leaves them alone
// and the uploads will be governed by them.
ktx_unpack_state current_unpack_state()
{
    ktx_unpack_state s;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.row_length);
    glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &s.image_height);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.skip_pixels);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s.skip_rows);
    glGetIntegerv(GL_UNPACK_SKIP_IMAGES, &s.skip_images);
    return s;
}

} // namespace

// Derives the target from the header, testing for arrays first, then cube maps, 3D and 2D, and
// ends with a dry run of for_each_upload whose callback does nothing. The data is not copied, so
// the bytes must outlive this object.
ktx_gl_layout::ktx_gl_layout(const std::uint8_t* data, std::size_t size, const ktx_unpack_state& unpack)
    : m_data(data)
    , m_size(size)
    , m_header(rak::read_ktx_header(data, size))
    , m_unpack(unpack)
{
    const auto& h = m_header;
    if (h.pixel_width == 0) {
        refuse("Bad pixelWidth in KTX file");
    }
    if (h.number_of_faces != 1 && h.number_of_faces != 6) {
        refuse("Bad numberOfFaces in KTX file");
    }
    rak::check_ktx_key_value_data(h, size);
    // Any nonzero count makes an array, even 1: such a file becomes a GL_TEXTURE_2D_ARRAY with a
    // storage depth of 1.
    if (h.number_of_array_elements != 0) {
        if (h.number_of_faces == 6) {
            refuse("Cubemap array KTX unsupported");
        }
        if (h.pixel_depth != 0) {
            refuse("3D array KTX unsupported");
        }
        if (h.pixel_height == 0) {
            refuse("1D array KTX unsupported");
        }
        m_target = GL_TEXTURE_2D_ARRAY;
        m_storage_depth = h.number_of_array_elements;
    } else if (h.number_of_faces == 6) {
        m_target = GL_TEXTURE_CUBE_MAP;
    } else if (h.pixel_depth != 0) {
        if (h.pixel_height == 0) {
            refuse("Bad pixelHeight in 3D KTX file");
        }
        m_target = GL_TEXTURE_3D;
        m_storage_depth = h.pixel_depth;
    } else if (h.pixel_height == 0) {
        refuse("1D KTX unsupported");
    } else {
        m_target = GL_TEXTURE_2D;
    }

    // Every upload must lie inside the file before anything is created.
    for_each_upload([](const ktx_upload&) {});
}

// Walks levels from the largest down, and the faces within each level, checking every range before
// handing it to the callback. The constructor and load_ktx share this walk, so the ranges checked
// are the ranges uploaded.
void ktx_gl_layout::for_each_upload(const std::function<void(const ktx_upload&)>& upload) const
{
    const auto& h = m_header;
    const bool cube = m_target == GL_TEXTURE_CUBE_MAP;
    const bool three_d = m_target == GL_TEXTURE_3D || m_target == GL_TEXTURE_2D_ARRAY;
    // KTX marks compressed data with a glFormat of 0; the internal format then decides the block
    // size.
    const bool compressed = h.gl_format == 0;
    const auto pixel = compressed ? std::nullopt : pixel_layout_of(h.gl_format, h.gl_type);
    const auto block = compressed ? rak::ktx_compressed_block(h.gl_internal_format) : std::nullopt;

    rak::ktx_level_walker levels(m_data, m_size, h, cube);
    std::uint32_t w = h.pixel_width;
    std::uint32_t hgt = std::max<std::uint32_t>(h.pixel_height, 1);
    std::uint32_t d = std::max<std::uint32_t>(h.pixel_depth, 1);
    for (std::uint32_t l = 0; l < h.number_of_mipmap_levels; ++l) {
        // The walker keeps its own position in the file, so it must be advanced exactly once per
        // level, including levels that end up with no upload.
        const rak::ktx_level level = levels.next();
        // The layer count of an array is the same at every level, whereas the depth of a 3D
        // texture shrinks along with width and height.
        const std::uint32_t depth = m_target == GL_TEXTURE_2D_ARRAY ? h.number_of_array_elements : d;
        // What one call reads: the blocks of the level for compressed data
        // (imageSize must hold them; a format not known here reads imageSize,
        // which the walker has checked to be present), the unpacked extent
        // otherwise.
        std::optional<std::uint64_t> extent;
        if (compressed) {
            extent = level.image_size;
            if (block) {
                extent = rak::ktx_compressed_bytes(*block, w, hgt, three_d ? depth : 1);
                rak::check_ktx_compressed_level(level, *extent);
            }
        } else if (pixel) {
            extent = unpack_extent(*pixel, m_unpack, w, hgt, three_d ? depth : 1, three_d);
        }
        const int faces = cube ? 6 : 1;
        for (int face = 0; face < faces; ++face) {
            // Faces lie one padded image size apart. If the padded size is 16, face 2 starts 32
            // bytes after the level's data offset.
            const std::uint64_t offset = level.data_offset + face * rak::ktx_padded(level.image_size);
            // Comparing against the remaining space avoids a sum that could overflow, and the
            // first test keeps the subtraction from wrapping. With a file of 100 bytes and an
            // offset of 96, an extent of 8 exceeds the remaining 4 and is refused.
            if (extent && (offset > m_size || *extent > m_size - offset)) {
                rak::throw_bad_ktx_file();
            }
            if (!extent) {
                continue;
            }
            ktx_upload call;
            // The six cube face targets are consecutive enumerants, so adding the face index
            // selects the right one.
            call.target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : m_target;
            call.level = l;
            call.width = w;
            call.height = hgt;
            call.depth = three_d ? depth : 1;
            call.three_d = three_d;
            call.compressed = compressed;
            // OpenGL rejects a compressed call whose size differs from that of its blocks, so the
            // computed size is passed when the block format is known.
            call.image_size = compressed ? static_cast<std::uint32_t>(*extent) : level.image_size;
            call.data = m_data + offset;
            call.bytes = static_cast<std::size_t>(*extent);
            upload(call);
        }
        w = rak::ktx_next_level_size(w);
        hgt = rak::ktx_next_level_size(hgt);
        d = rak::ktx_next_level_size(d);
    }
}

void load_ktx(ktx_texture& out, const std::uint8_t* data, std::size_t size, std::uint32_t mag_filter,
              std::uint32_t min_filter, std::uint32_t wrap_s, std::uint32_t wrap_t, std::uint32_t wrap_r)
{
    // Everything that can refuse the file on its contents runs before a texture name is generated,
    // so a refusal leaves both the context and the output untouched.
    const ktx_unpack_state unpack = current_unpack_state();
    const ktx_gl_layout layout(data, size, unpack);
    const auto& h = layout.header();
    const GLenum target = layout.target();
    const auto levels = static_cast<GLsizei>(h.number_of_mipmap_levels);

    GLuint name = 0;
    glGenTextures(1, &name);
    // The previous contents of the output are overwritten without being deleted; a caller reusing
    // the struct must release its old texture first.
    out.target = target;
    out.name = name;
    glBindTexture(target, name);
    try {
        if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY) {
            glTexStorage3D(target, levels, h.gl_internal_format, static_cast<GLsizei>(h.pixel_width),
                           static_cast<GLsizei>(h.pixel_height), static_cast<GLsizei>(layout.storage_depth()));
        } else {
            // For a cube map this one call allocates all six faces. The storage is immutable,
            // which is why the data must arrive through sub-image calls.
            glTexStorage2D(target, levels, h.gl_internal_format, static_cast<GLsizei>(h.pixel_width),
                           static_cast<GLsizei>(h.pixel_height));
        }

        adjust_filters(h, target, mag_filter, min_filter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag_filter));
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter));
        glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap_s));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap_t));
        // The third wrap coordinate matters only for 3D textures and cube maps.
        if (target != GL_TEXTURE_2D && target != GL_TEXTURE_2D_ARRAY) {
            glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap_r));
        }
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        // Limits sampling to the levels the file has; a single level gives a maximum of 0.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);

        layout.for_each_upload([&](const ktx_upload& u) {
            const auto level = static_cast<GLint>(u.level);
            const auto w = static_cast<GLsizei>(u.width);
            const auto hgt = static_cast<GLsizei>(u.height);
            const auto d = static_cast<GLsizei>(u.depth);
            const auto image_size = static_cast<GLsizei>(u.image_size);
            // The upload's own target is used here, since cube data goes to a face target while
            // parameters and storage use the cube map target.
            if (u.compressed) {
                if (u.three_d) {
                    glCompressedTexSubImage3D(u.target, level, 0, 0, 0, w, hgt, d, h.gl_internal_format, image_size,
                                              u.data);
                } else {
                    glCompressedTexSubImage2D(u.target, level, 0, 0, w, hgt, h.gl_internal_format, image_size, u.data);
                }
            } else if (u.three_d) {
                glTexSubImage3D(u.target, level, 0, 0, 0, w, hgt, d, h.gl_format, h.gl_type, u.data);
            } else {
                glTexSubImage2D(u.target, level, 0, 0, w, hgt, h.gl_format, h.gl_type, u.data);
            }
        });
    } catch (...) {
        // Deleting a bound texture also sets that binding back to 0. The output is cleared so that
        // the caller does not keep a deleted name.
        glDeleteTextures(1, &name);
        out = {};
        throw;
    }
}

} // namespace rak_gl
