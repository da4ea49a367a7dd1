#include <zyk/rak/fx_resources.hpp>

#include <cmath>
#include <limits>

namespace rak {
namespace {

std::uint32_t rounded_at_least_one(float value)
{
    // Halves away from zero; a size of 0 becomes 1. A frame with an empty
    // side (a minimised window) makes the aspect ratio 0/0 or x/0: those
    // passes measure 1 too rather than an undefined conversion. A size past
    // 32 bits (a huge scale or fixed side) saturates: the back end then
    // fails to allocate it like any other size it cannot hold.
    constexpr float two_to_32 = 4294967296.f;
    const float r = std::round(value);
    if (!std::isfinite(r) || r < 1.f) {
        return 1u;
    }
    return r < two_to_32 ? static_cast<std::uint32_t>(r) : std::numeric_limits<std::uint32_t>::max();
}

// Packs items one after another: the offset of each and the total size.
template<typename Layout, typename Item, typename SizeOf>
Layout packed(const std::vector<Item>& items, SizeOf size_of)
{
    Layout layout;
    layout.offsets.reserve(items.size());
    std::uint32_t end = 0;
    for (const auto& item : items) {
        layout.offsets.push_back(end);
        end += size_of(item);
    }
    if constexpr (requires { layout.stride; }) {
        layout.stride = end;
    } else {
        layout.size = end;
    }
    return layout;
}

} // namespace

std::optional<extent> resized_extent(const pass_info& pass, extent current, std::uint32_t frame_width,
                                     std::uint32_t frame_height)
{
    if (is_fixed_size(pass)) {
        return std::nullopt;
    }
    const auto size = pass_extent(pass, frame_width, frame_height);
    if (size == current) {
        return std::nullopt;
    }
    return size;
}

extent pass_extent(const pass_info& pass, std::uint32_t frame_width, std::uint32_t frame_height)
{
    const auto w = static_cast<float>(frame_width);
    const auto h = static_cast<float>(frame_height);
    extent e;
    if (pass.width_ != 0) {
        e.width = pass.width_;
    } else if (pass.height_ == 0) {
        e.width = rounded_at_least_one(w * pass.scale_);
    } else {
        e.width = rounded_at_least_one(w / h * static_cast<float>(pass.height_));
    }
    if (pass.height_ != 0) {
        e.height = pass.height_;
    } else if (pass.width_ == 0) {
        e.height = rounded_at_least_one(h * pass.scale_);
    } else {
        e.height = rounded_at_least_one(h / w * static_cast<float>(pass.width_));
    }
    return e;
}

std::uint32_t attrib_size(attrib_type type) noexcept
{
    switch (type) {
    case attrib_type::float1:
    case attrib_type::uint1:
    case attrib_type::ushort2_norm:
    case attrib_type::ubyte4:
    case attrib_type::ubyte4_norm:
    case attrib_type::uint_2_10_10_10:
    case attrib_type::uint_2_10_10_10_norm:
    case attrib_type::int_2_10_10_10:
    case attrib_type::int_2_10_10_10_norm:
        return 4;
    case attrib_type::float2:
    case attrib_type::uint2:
    case attrib_type::ushort4_norm:
        return 8;
    case attrib_type::float3:
    case attrib_type::uint3:
        return 12;
    case attrib_type::float4:
    case attrib_type::uint4:
        return 16;
    }
    return 0;
}

attrib_layout layout_of(const std::vector<attrib_type>& attributes)
{
    return packed<attrib_layout>(attributes, [](attrib_type a) { return attrib_size(a); });
}

std::uint32_t parameter_size(parameter_type type) noexcept
{
    switch (type) {
    case parameter_type::vec4:
        return 16;
    case parameter_type::mat2x4:
        return 32;
    case parameter_type::mat3x4:
        return 48;
    case parameter_type::mat4:
        return 64;
    }
    return 0;
}

parameter_layout layout_of(const std::vector<parameter_info>& parameters)
{
    return packed<parameter_layout>(parameters, [](const parameter_info& p) { return parameter_size(p.type_); });
}

} // namespace rak
