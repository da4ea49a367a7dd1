/*
 * Stores the settings of a face morph: the morph asset, an enabled flag and the weights. Nothing
 * here computes or checks a value; the setters keep what they are given, whatever its range, and
 * the getters hand it back. The beauty variant inherits the general settings and adds three
 * weights of its own.
 */
#include <zyk/scene/internal/components/face_morphing.hpp>

#include <zyk/utils/error.hpp>

namespace zyk::components {

interfaces::component_type face_morphing::get_component_type() const
{
    return interfaces::component_type::face_morphing;
}

std::shared_ptr<interfaces::face_morphing> face_morphing::as_face_morphing()
{
    return shared_from_this();
}

void face_morphing::set_morphing(const std::shared_ptr<interfaces::morphing>& morphing)
{
    m_morphing = morphing;
}

std::shared_ptr<interfaces::morphing> face_morphing::get_morphing()
{
    return m_morphing;
}

std::shared_ptr<interfaces::beauty_morphing> face_morphing::as_beauty_morphing()
{
    ZYK_THROW(std::logic_error, "Bad component cast");
}

bool face_morphing::is_enabled()
{
    return m_enabled;
}

void face_morphing::set_enabled(bool enabled)
{
    m_enabled = enabled;
}

void face_morphing::set_weight(float weight)
{
    m_weight = weight;
}

float face_morphing::get_weight()
{
    return m_weight;
}

// shared_from_this() comes from the face_morphing base and yields that type, so it is cast down to
// this class before it converts to the interface. The result shares ownership with the component.
std::shared_ptr<interfaces::beauty_morphing> beauty_morphing::as_beauty_morphing()
{
    return std::static_pointer_cast<beauty_morphing>(shared_from_this());
}

void beauty_morphing::set_face_weight(float weight)
{
    m_face_weight = weight;
}

float beauty_morphing::get_face_weight()
{
    return m_face_weight;
}

void beauty_morphing::set_nose_weight(float weight)
{
    m_nose_weight = weight;
}

float beauty_morphing::get_nose_weight()
{
    return m_nose_weight;
}

void beauty_morphing::set_eyes_weight(float weight)
{
    m_eyes_weight = weight;
}

float beauty_morphing::get_eyes_weight()
{
    return m_eyes_weight;
}

} // namespace zyk::components
