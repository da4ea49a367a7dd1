/*
 * Makes each of the four component casts throw std::logic_error by default. A wrong cast is thus
 * an exception and not a null pointer, so a caller has to know the kind, from
 * get_component_type(), before it casts.
 */
#include <zyk/scene/internal/components/component_base.hpp>

#include <zyk/utils/error.hpp>

namespace zyk::components {

std::shared_ptr<interfaces::face_tracker> component_base::as_face_tracker()
{
    ZYK_THROW(std::logic_error, "Bad component cast");
}

std::shared_ptr<interfaces::mesh_instance> component_base::as_mesh_instance()
{
    ZYK_THROW(std::logic_error, "Bad component cast");
}

std::shared_ptr<interfaces::face_morphing> component_base::as_face_morphing()
{
    ZYK_THROW(std::logic_error, "Bad component cast");
}

std::shared_ptr<interfaces::transformation_3d> component_base::as_transformation()
{
    ZYK_THROW(std::logic_error, "Bad component cast");
}

} // namespace zyk::components
