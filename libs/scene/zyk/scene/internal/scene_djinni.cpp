// Static factories of the scene's interfaces: the only place where the
// implementation classes of entities, layers, render lists, parameters and
// components are made.

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::interfaces {

std::shared_ptr<entity> entity::create(const std::string& name)
{
    // The zyk:: prefix is needed: inside this member, plain entity names the interface itself, not
    // the class that implements it. The layer, parameter and render list factories qualify their
    // classes for the same reason.
    return std::make_shared<zyk::entity>(name);
}

// Picks the implementation class from the type: beauty gives beauty_morphing and mesh gives the
// components class that shares the interface's name.
std::shared_ptr<face_morphing> face_morphing::create(morphing_type type)
{
    switch (type) {
    case morphing_type::beauty:
        return std::make_shared<components::beauty_morphing>();
    case morphing_type::mesh:
        return std::make_shared<components::face_morphing>();
    }
    // Reached only by a value outside the two enumerators, such as an integer cast to
    // morphing_type; returning nothing here would be undefined behaviour.
    ZYK_THROW(std::runtime_error, "invalid morph time.");
}

std::shared_ptr<face_tracker> face_tracker::create()
{
    return std::make_shared<components::face_tracker>();
}

std::shared_ptr<layer> layer::create(const std::string& name)
{
    return std::make_shared<zyk::layer>(name);
}

std::shared_ptr<mesh_instance> mesh_instance::create()
{
    return std::make_shared<components::mesh_instance>();
}

std::shared_ptr<parameter> parameter::create(const std::string& name)
{
    return std::make_shared<zyk::parameter>(name);
}

std::shared_ptr<render_list> render_list::create(const std::string& name)
{
    // The new list has no tasks, so its held_bytes equals the length of the name.
    return std::make_shared<zyk::render_list>(name);
}

std::shared_ptr<transformation_3d> transformation_3d::create()
{
    // The implementation lacks the interface's _3d suffix; callers see only the interface.
    return std::make_shared<components::transformation>();
}

} // namespace zyk::interfaces
