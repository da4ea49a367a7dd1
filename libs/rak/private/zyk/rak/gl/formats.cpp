/*
 * Answers two lookups from one constant table: by attachment format, and back from a GL internal
 * format. Both scan the rows from the top and return a copy of the first match, so row order
 * matters where two rows share an internal format. They differ on a miss: the first throws, the
 * second falls back to RGBA8.
 */
#include <zyk/rak/gl/formats.hpp>

#include <stdexcept>

using namespace zyk::gl;

namespace rak_gl {
namespace {

struct format_row {
    rak::attachment_format format;
    // Filled by position, so the columns must follow the member order of gl_format; swapped GLenum
    // values would still compile.
    gl_format gl;
};

using f = rak::attachment_format;

// Columns: internal format; upload format and type; allocation format and
// type; bytes of an uploaded texel.
constexpr format_row format_table[] = {
    {f::r8, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_UNSIGNED_BYTE, 1}},
    {f::rg8, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RG, GL_UNSIGNED_BYTE, 2}},
    {f::rgb8, {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB, GL_UNSIGNED_BYTE, 3}},
    {f::rgba8, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE, 4}},
    {f::bgra8, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE, 4}},
    {f::r16f, {GL_R16F, GL_RED, GL_HALF_FLOAT, GL_RED, GL_FLOAT, 2}},
    {f::rg16f, {GL_RG16F, GL_RG, GL_HALF_FLOAT, GL_RG, GL_FLOAT, 4}},
    {f::rgba16f, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_RGBA, GL_FLOAT, 8}},
    {f::rgba32f, {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_RGBA, GL_FLOAT, 16}},
    {f::rgb10a2, {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4}},
    {f::depth16, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0}},
    {f::depth24, {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0}},
    {f::depth32f, {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT, GL_FLOAT, 0}},
};

} // namespace

gl_format attachment_gl_format(rak::attachment_format format)
{
    for (const auto& row : format_table) {
        if (row.format == format) {
            return row.gl;
        }
    }
    throw std::runtime_error("unknown attachment_format");
}

gl_format gl_format_of_internal(GLenum internal_format)
{
    for (const auto& row : format_table) {
        // GL_RGBA8 stands in two rows; rgba8 comes before bgra8, so the result uploads as GL_RGBA,
        // not GL_BGRA.
        if (row.gl.internal_format == internal_format) {
            return row.gl;
        }
    }
    // Cannot throw, as long as the table keeps its rgba8 row.
    return attachment_gl_format(f::rgba8);
}

} // namespace rak_gl
