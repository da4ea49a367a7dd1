#include <zyk/scene/internal/types.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

std::uint32_t component_size(attribute_type type)
{
    switch (static_cast<std::uint32_t>(type)) {
    case 2:
        return 2;
    case 3:
        return 1;
    case 0:
    case 1:
    case 4:
    case 5:
        return 4;
    default:
        ZYK_THROW(std::logic_error, "Unsupported vertex attribute type");
    }
}

void vertex_layout::add(attribute_type type, std::uint32_t count, std::string name, bool normalized)
{
    const auto bytes = component_size(type) * count;
    attributes.push_back({type, count, normalized, std::move(name)});
    stride += bytes;
}

} // namespace zyk
