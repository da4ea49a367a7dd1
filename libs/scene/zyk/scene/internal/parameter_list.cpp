#include <zyk/scene/internal/parameter_list.hpp>

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <stdexcept>

namespace zyk {

void parameter_list::add(const std::shared_ptr<interfaces::parameter>& parameter)
{
    if (parameter == nullptr) {
        ZYK_THROW(std::invalid_argument, "A null parameter can not be added.");
    }
    m_parameters.push_back(parameter);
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
    std::erase(m_parameters, parameter);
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
}

} // namespace zyk
