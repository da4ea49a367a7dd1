/*
 * Fills in descriptions and commands with plain defaults, so that a test spells out only the
 * values it is about. The pieces refer to each other by index: a draw names a shader and a
 * drawable, a drawable names a vertex source, and attachments and samplers name textures. The
 * order in which a test lists them in its fx_resources therefore decides what a number means. At
 * the other end, texel() picks a pixel out of the bytes that read_texture() returns.
 */
#pragma once

// Small builders of resource descriptions and command lists for the WebGPU
// tests.

#include "wgpu_test_support.hpp"

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/render_command.hpp>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace rak_wgpu::testing {

inline rak::attachment_info color_attachment(rak::attachment_format format,
                                             std::uint32_t texture_idx,
                                             std::initializer_list<float> clear = {0.f, 0.f, 0.f, 1.f})
{
    rak::attachment_info a;
    a.format_ = format;
    a.texture_idx_ = texture_idx;
    a.load_op_ = rak::load_op::clear;
    a.store_op_ = rak::store_op::store;
    // Copies as many values as the caller lists, without a check against the size of clear_value_;
    // the tests pass four.
    std::copy(clear.begin(), clear.end(), a.clear_value_);
    return a;
}

// A width and height of 0 follow the frame times the scale, and a height alone keeps the frame's
// aspect ratio. The depth attachment stays at its default for the caller to set.
inline rak::pass_info pass(std::uint32_t width,
                           std::uint32_t height,
                           float scale,
                           std::vector<rak::attachment_info> colors,
                           std::uint32_t samples = 1)
{
    rak::pass_info p;
    p.width_ = width;
    p.height_ = height;
    p.scale_ = scale;
    p.samples_ = samples;
    p.color_attachments_ = std::move(colors);
    return p;
}

inline rak::sampler_info sampler(std::vector<std::uint32_t> textures, std::uint32_t choice = 0, bool per_draw = false)
{
    rak::sampler_info s;
    s.name_ = "smp";
    s.textures_ = std::move(textures);
    s.choice_ = choice;
    s.per_draw_ = per_draw;
    return s;
}

inline rak::shader_info shader(const std::string& name,
                               const std::string& vertex,
                               const std::string& fragment,
                               std::vector<rak::sampler_info> samplers = {})
{
    rak::shader_info s;
    s.name_ = name;
    s.vertex_code_ = spirv_bytes(vertex);
    s.fragment_code_ = spirv_bytes(fragment);
    s.sampler_textures_ = std::move(samplers);
    return s;
}

template<typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    // Copies raw memory, padding included, so T must be trivially copyable.
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A static buffer of float2 positions.
inline rak::vertex_source positions(const std::vector<float>& xy)
{
    rak::vertex_source v;
    v.static_data_ = bytes_of(xy);
    v.static_attributes_ = {rak::attrib_type::float2};
    return v;
}

// Two triangles covering the rectangle (x0, y0)-(x1, y1) in clip space.
inline std::vector<float> rectangle(float x0, float y0, float x1, float y1)
{
    // Twelve floats are six corners, which is why the tests pair this with drawable(0, 6).
    return {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
}

inline rak::drawable drawable(std::uint32_t vertex_source, std::uint32_t count, std::uint32_t first = 0,
                              std::uint32_t index_source = rak::no_index)
{
    // The fields are filled by position, and the index source comes second there, unlike in the
    // parameter list.
    return {vertex_source, index_source, count, first};
}

inline rak::render_command begin(std::uint32_t pass_idx, std::uint64_t mask = 1)
{
    // The pass index goes into the field where draw() puts the drawable index.
    return {mask, rak::command_type::begin_pass, 0, pass_idx, rak::no_index};
}

inline rak::render_command draw(std::uint32_t shader_idx, std::uint32_t drawable_idx, std::uint32_t draw_id,
                                std::uint64_t mask = 1)
{
    return {mask, rak::command_type::draw, shader_idx, drawable_idx, draw_id};
}

// An RGBA8 texel of a tightly packed read-back.
inline std::vector<int> texel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x,
                              std::uint32_t y)
{
    const auto* p = &pixels[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

} // namespace rak_wgpu::testing
