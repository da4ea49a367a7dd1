#pragma once

#include <zyk/scene/internal/types.hpp>

#include <cstdint>

namespace rak {
struct fx_resources;
}

namespace zyk {

class rak_resources_manager;

// Turns a uniform block into shader parameters of the effect's GPU resource
// description and a params list that records which of them belong to the
// block. An array block gives one parameter per element, named
// "<block name>[<i>]"; members give one parameter each, named as the member.
class parameters_builder {
public:
    parameters_builder(::rak::fx_resources& resources, rak_resources_manager& manager) noexcept
        : m_resources(&resources)
        , m_manager(&manager)
    {
    }

    // Returns the handler of the new params list. A member or element type
    // without a GPU counterpart throws "unsupported parameter type."; the
    // params list then keeps the name and the entries made so far.
    std::uint32_t build(const uniform_block_description& description);

private:
    ::rak::fx_resources* m_resources;
    rak_resources_manager* m_manager;
};

} // namespace zyk
