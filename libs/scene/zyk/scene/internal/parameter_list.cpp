/*
 * Keeps a list of shader parameters and, in build, turns it into a uniform block description.
 * Until the block has an id, add and remove keep the builder's count of expected parameters in
 * step with the list; build then takes back what is still expected.
 */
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
    m_parameters.push_back(parameter);
    if (m_id == invalid_id && m_builder != nullptr) {
        ++m_expected;
        m_builder->expect_parameters(1);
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
    // An object added twice loses both entries here, so two expectations are withdrawn below.
    const std::size_t removed = std::erase(m_parameters, parameter);
    if (m_id == invalid_id && m_builder != nullptr) {
        // The limit keeps the unsigned counter from wrapping below zero.
        const std::size_t withdrawn = std::min(removed, m_expected);
        m_expected -= withdrawn;
        m_builder->expect_parameters(-static_cast<std::ptrdiff_t>(withdrawn));
    }
}

void parameter_list::build()
{
    uniform_block_description description;
    description.name = "material parameters_block";
    for (const auto& p : m_parameters) {
        const auto* typed = dynamic_cast<const parameter*>(p.get());
        // The type is read at this moment: a parameter not yet set, or one of another class, is
        // declared as none, and later sets do not change the description.
        const auto type = typed != nullptr ? typed->get_type() : parameter::type::none;
        description.members.push_back({p->get_name(), type});
    }
    m_id = m_builder->build_parameters(description);
    m_block_size = m_parameters.size();
    // Declared from now on.
    m_builder->expect_parameters(-static_cast<std::ptrdiff_t>(std::exchange(m_expected, 0)));
}

} // namespace zyk
