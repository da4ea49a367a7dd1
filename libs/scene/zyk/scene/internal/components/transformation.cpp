/*
 * Builds an entity's local matrix from translation, rotation and scale. Each setter stores its
 * value and rebuilds the whole matrix, so get_local_matrix() is current as soon as the setter
 * returns, while the world matrix changes only through set_world_matrix.
 */
#include <zyk/scene/internal/components/transformation.hpp>

namespace zyk::components {

interfaces::component_type transformation::get_component_type() const
{
    return interfaces::component_type::transformation;
}

std::shared_ptr<interfaces::transformation_3d> transformation::as_transformation()
{
    return shared_from_this();
}

void transformation::set_translation(const interfaces::vec3& translation)
{
    m_translation = translation;
    m_dirty = true;
    update_matrix();
}

// Gives back the stored value; a matrix put in by set_local_matrix does not show here.
interfaces::vec3 transformation::get_translation()
{
    return m_translation;
}

void transformation::set_rotation(const interfaces::vec3& rotation)
{
    m_rotation = rotation;
    m_dirty = true;
    update_matrix();
}

interfaces::vec3 transformation::get_rotation()
{
    return m_rotation;
}

void transformation::set_scale(const interfaces::vec3& scale)
{
    m_scale = scale;
    m_dirty = true;
    update_matrix();
}

interfaces::vec3 transformation::get_scale()
{
    return m_scale;
}

void transformation::update_matrix()
{
    math::mat4 m = math::translation({m_translation.x, m_translation.y, m_translation.z});
    m = math::multiply(m, math::rotation(m_rotation.x, {1, 0, 0}));
    m = math::multiply(m, math::rotation(m_rotation.y, {0, 1, 0}));
    m = math::multiply(m, math::rotation(m_rotation.z, {0, 0, 1}));
    const float scale[3] = {m_scale.x, m_scale.y, m_scale.z};
    // Scaling column c by scale[c] equals multiplying by S on the right. With scale.y = 2,
    // elements 4 to 7 double; elements 12 to 15, the fourth column, stay as they are, so the
    // translation is not scaled.
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 4; ++r) {
            m[c * 4 + r] *= scale[c];
        }
    }
    m_local = m;
    m_dirty = false;
}

} // namespace zyk::components
