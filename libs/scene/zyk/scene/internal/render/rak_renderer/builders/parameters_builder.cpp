#include <zyk/scene/internal/render/rak_renderer/builders/parameters_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

#include <zyk/rak/fx_resources.hpp>

#include <string>

namespace zyk {

std::uint32_t parameters_builder::build(const uniform_block_description& description)
{
    const std::uint32_t handler = m_manager->add_params_list();
    // Looked up again after every append: nothing else adds params lists
    // while a block is built, but the reference must not outlive a regrowth.
    m_manager->get_params_list(handler).name = description.name;

    auto& parameters = m_resources->parameters_;
    const auto append = [&](std::string name, ::rak::parameter_type type, std::uint32_t entry_type) {
        const auto index = static_cast<std::uint32_t>(parameters.size());
        parameters.push_back({std::move(name), type});
        m_manager->get_params_list(handler).entries.emplace_back(index, entry_type);
    };

    if (description.is_array) {
        const ::rak::parameter_type element_type = to_rak_parameter_type(description.element_type);
        parameters.reserve(parameters.size() + description.array_length);
        for (std::uint64_t i = 0; i < description.array_length; ++i) {
            // Elements take their type from the params list, not the entry.
            append(description.name + "[" + std::to_string(i) + "]", element_type, 0);
        }
        auto& record = m_manager->get_params_list(handler);
        record.per_draw_count = description.array_length;
        record.per_draw_type = static_cast<std::uint32_t>(element_type);
    }

    parameters.reserve(parameters.size() + description.members.size());
    for (const auto& member : description.members) {
        const ::rak::parameter_type type = to_rak_parameter_type(member.type);
        append(member.name, type, static_cast<std::uint32_t>(type));
    }

    m_manager->get_params_list(handler).per_draw = description.is_array;
    return handler;
}

} // namespace zyk
