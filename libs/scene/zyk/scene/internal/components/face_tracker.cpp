/*
 * Holds what is known about one tracked face and hands it to readers. Readers poll the flags;
 * nothing here detects a trigger or announces a change.
 */
#include <zyk/scene/internal/components/face_tracker.hpp>

namespace zyk::components {

interfaces::component_type face_tracker::get_component_type() const
{
    return interfaces::component_type::face_tracker;
}

std::shared_ptr<interfaces::face_tracker> face_tracker::as_face_tracker()
{
    return shared_from_this();
}

void face_tracker::set_face(const std::shared_ptr<interfaces::face>& face)
{
    m_face = face;
}

std::shared_ptr<interfaces::face> face_tracker::get_face()
{
    return m_face;
}

bool face_tracker::has_face()
{
    return m_face_present;
}

bool face_tracker::is_mouth_open()
{
    return m_mouth_open;
}

bool face_tracker::is_smiling()
{
    return m_smile;
}

bool face_tracker::is_eyebrows_up()
{
    return m_eyebrows_up;
}

bool face_tracker::is_disgust()
{
    return m_disgust;
}

interfaces::eyes_status face_tracker::get_eyes_status()
{
    return m_eyes_status;
}

// Replaces all five trigger values together. The presence flag is not touched: it has its own
// setter, so old triggers remain readable while has_face() is false.
void face_tracker::set_triggers(
    bool mouth_open, bool smile, bool eyebrows_up, bool disgust, interfaces::eyes_status eyes) noexcept
{
    m_mouth_open = mouth_open;
    m_smile = smile;
    m_eyebrows_up = eyebrows_up;
    m_disgust = disgust;
    m_eyes_status = eyes;
}

} // namespace zyk::components
