/*
 * Stores one shader value of changing type under a fixed name. Each setter goes through store,
 * which sets the tag and the union together; each getter goes through held, which refuses a type
 * other than the one last stored. The getters hand out copies, so a later set does not alter a
 * value already read.
 */
#include <zyk/scene/internal/parameter.hpp>

#include <zyk/utils/error.hpp>

namespace zyk {

parameter::parameter(std::string name) : m_name(std::move(name)) {}

std::string parameter::get_name() const
{
    return m_name;
}

// The returned reference points into the union and is good only until the next store, so the
// public getters copy from it.
template<typename T>
const T& parameter::held() const
{
    const auto* value = std::get_if<T>(&m_value);
    if (value == nullptr) {
        ZYK_THROW(std::runtime_error, "Bad variant cast");
    }
    return *value;
}

template<typename T>
void parameter::store(type tag, const T& value)
{
    m_type = tag;
    // When the union already holds a T it is assigned in place; otherwise the old alternative is
    // destroyed and a T is built.
    if (auto* current = std::get_if<T>(&m_value)) {
        *current = value;
    } else {
        m_value.emplace<T>(value);
    }
}

void parameter::set_integer(std::int32_t value)
{
    store(type::integer, value);
}

std::int32_t parameter::get_integer() const
{
    // A new parameter holds the integer 0 under the tag none, so the tag alone tells an unset
    // parameter from one set to 0.
    ZYK_ASSERT(m_type == type::integer);
    return held<std::int32_t>();
}

void parameter::set_real(float value)
{
    store(type::real, value);
}

float parameter::get_real() const
{
    ZYK_ASSERT(m_type == type::real);
    return held<float>();
}

std::size_t parameter::held_bytes() const noexcept
{
    // Yields null unless a string is held, so the other types count as the name alone.
    const auto* text = std::get_if<std::string>(&m_value);
    return m_name.size() + (text != nullptr ? text->size() : 0);
}

void parameter::set_string(const std::string& value)
{
    store(type::string, value);
}

std::string parameter::get_string() const
{
    return held<std::string>();
}

void parameter::set_vector3(const interfaces::vec3& value)
{
    store(type::vec3, value);
}

interfaces::vec3 parameter::get_vector3() const
{
    return held<interfaces::vec3>();
}

void parameter::set_vector4(const interfaces::vec4& value)
{
    store(type::vec4, value);
}

interfaces::vec4 parameter::get_vector4() const
{
    return held<interfaces::vec4>();
}

void parameter::set_mat2x4(const interfaces::mat2x4& value)
{
    store(type::mat2x4, value);
}

interfaces::mat2x4 parameter::get_mat2x4() const
{
    return held<interfaces::mat2x4>();
}

void parameter::set_mat3x4(const interfaces::mat3x4& value)
{
    store(type::mat3x4, value);
}

interfaces::mat3x4 parameter::get_mat3x4() const
{
    return held<interfaces::mat3x4>();
}

void parameter::set_mat4x4(const interfaces::mat4x4& value)
{
    store(type::mat4x4, value);
}

interfaces::mat4x4 parameter::get_mat4x4() const
{
    return held<interfaces::mat4x4>();
}

} // namespace zyk
