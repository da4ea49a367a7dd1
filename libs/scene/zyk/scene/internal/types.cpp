/*
 * Works out byte sizes and draw ranges from the scene's vertex, uniform and mesh descriptions. The
 * stride that add() keeps and the offsets that offset() sums both rest on component_size, so they
 * agree as long as the attribute list grows through add() alone. Uniform sizes count in whole vec4
 * rows of 16 bytes.
 */
#include <zyk/scene/internal/types.hpp>

#include <zyk/utils/error.hpp>

#include <cstdint>

namespace zyk {

std::uint32_t component_size(attribute_type type)
{
    switch (type) {
    case attribute_type::uint16:
        return 2;
    case attribute_type::uint8:
        return 1;
    case attribute_type::float32:
    case attribute_type::int_2_10_10_10:
        return 4;
    }
    // 1 and 4 are four-byte types without a name.
    const auto code = static_cast<std::uint32_t>(type);
    if (code == 1 || code == 4) {
        return 4;
    }
    ZYK_THROW(std::logic_error, "Unsupported vertex attribute type");
}

void vertex_layout::add(attribute_type type, std::uint32_t count, std::string name, bool normalized)
{
    // An unsupported type raises here, before the list or the stride has changed.
    const auto bytes = std::uint64_t{component_size(type)} * count;
    attributes.push_back({type, count, normalized, std::move(name)});
    stride += bytes;
}

std::uint64_t vertex_layout::offset(std::size_t index) const
{
    // With three float32 and then four uint8, offset(1) is 12 and offset(2) is 16, the stride; an
    // index past the end gives that same sum.
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < index && i < attributes.size(); ++i) {
        bytes += std::uint64_t{component_size(attributes[i].type)} * attributes[i].count;
    }
    return bytes;
}

std::uint32_t uniform_bytes(parameter::type type) noexcept
{
    switch (type) {
    case parameter::type::integer:
    case parameter::type::real:
    case parameter::type::vec3:
    case parameter::type::vec4:
        return 16;
    case parameter::type::mat2x4:
        return 32;
    case parameter::type::mat3x4:
        return 48;
    case parameter::type::mat4x4:
        return 64;
    case parameter::type::none:
    case parameter::type::string:
        break;
    }
    return 0;
}

std::uint64_t uniform_bytes(const uniform_block_description& block) noexcept
{
    if (block.is_array) {
        const std::uint64_t element = uniform_bytes(block.element_type);
        // An array too long for 64 bits gives UINT64_MAX instead of wrapping round to a small
        // size; the test for 0 keeps a type that no block takes out of the division.
        return element != 0 && block.array_length > UINT64_MAX / element ? UINT64_MAX : block.array_length * element;
    }
    std::uint64_t bytes = 0;
    for (const auto& member : block.members) {
        bytes += uniform_bytes(member.type);
    }
    return bytes;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> sub_geometry_ranges(const mesh_data& mesh)
{
    const auto& indices = mesh.indices;
    if (!indices.draw_ranges.empty()) {
        return indices.draw_ranges;
    }
    const std::uint64_t count = indices.bytes.empty()
        ? mesh.vertices.vertex_count
        : indices.bytes.size() / (indices.type == index_type::uint32 ? 4 : 2);
    return {{0u, static_cast<std::uint32_t>(count)}};
}

} // namespace zyk
