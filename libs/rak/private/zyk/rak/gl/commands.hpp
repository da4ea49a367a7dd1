#pragma once

// Command execution of the OpenGL back end: fx_gpu::draw (commands.cpp)
// walks the commands with the walk both back ends share; this header holds
// what presenting a render target computes.

#include <zyk/rak/gl/handles.hpp>

#include <cstdint>

namespace rak_gl {

// The source rectangle and filter of a present: the target's centre scaled
// to fill a w x h rectangle, cropping what does not fit.
struct present_region {
    GLint x0, y0, x1, y1;
    GLenum filter;
    friend bool operator==(const present_region&, const present_region&) = default;
};
present_region present_source(std::uint32_t target_width, std::uint32_t target_height, GLsizei width, GLsizei height);

} // namespace rak_gl
