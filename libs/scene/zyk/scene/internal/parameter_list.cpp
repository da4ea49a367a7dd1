#include <zyk/scene/internal/parameter_list.hpp>

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zyk {

void parameter_list::add(const std::shared_ptr<interfaces::parameter>& parameter)
{
    if (parameter == nullptr) {
        ZYK_THROW(std::invalid_argument, "A null parameter can not be added.");
    }
    const bool expected = m_id == invalid_id && m_builder != nullptr;
    std::size_t bytes = 0;
    if (expected) {
        // Counted at the type it has now, and at least as the smallest.
        // Refused here, where a script can catch it, rather than failing
        // the block's build.
        const auto* typed = dynamic_cast<const zyk::parameter*>(parameter.get());
        bytes = std::max<std::size_t>(
            uniform_bytes(typed != nullptr ? typed->get_type() : zyk::parameter::type::none), smallest_uniform);
        m_builder->check_parameter_room(
            "The parameter `" + parameter->get_name() + "`" + (m_owner.empty() ? "" : " of " + m_owner), bytes);
    }
    m_parameters.push_back(parameter);
    m_counted.push_back(bytes);
    if (expected) {
        ++m_expected;
        m_expected_bytes += bytes;
        m_builder->expect_parameters(1, static_cast<std::ptrdiff_t>(bytes));
    }
}

std::shared_ptr<interfaces::parameter> parameter_list::find(const std::string& name) const
{
    for (const auto& p : m_parameters) {
        if (p && p->get_name() == name) {
            return p;
        }
    }
    return nullptr;
}

void parameter_list::remove(const std::shared_ptr<interfaces::parameter>& parameter)
{
    std::size_t removed = 0;
    std::size_t bytes = 0;
    for (std::size_t i = m_parameters.size(); i-- > 0;) {
        if (m_parameters[i] == parameter) {
            ++removed;
            bytes += m_counted[i];
            m_parameters.erase(m_parameters.begin() + static_cast<std::ptrdiff_t>(i));
            m_counted.erase(m_counted.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (m_id == invalid_id && m_builder != nullptr) {
        const std::size_t withdrawn = std::min(removed, m_expected);
        bytes = std::min(bytes, m_expected_bytes);
        m_expected -= withdrawn;
        m_expected_bytes -= bytes;
        m_builder->expect_parameters(-static_cast<std::ptrdiff_t>(withdrawn), -static_cast<std::ptrdiff_t>(bytes));
    }
}

void parameter_list::build()
{
    uniform_block_description description;
    description.name = "material parameters_block";
    for (const auto& p : m_parameters) {
        const auto* typed = dynamic_cast<const parameter*>(p.get());
        const auto type = typed != nullptr ? typed->get_type() : parameter::type::none;
        description.members.push_back({p->get_name(), type});
    }
    m_id = m_builder->build_parameters(description);
    m_block_size = m_parameters.size();
    // Declared from now on.
    m_builder->expect_parameters(-static_cast<std::ptrdiff_t>(std::exchange(m_expected, 0)),
        -static_cast<std::ptrdiff_t>(std::exchange(m_expected_bytes, 0)));
}

} // namespace zyk
