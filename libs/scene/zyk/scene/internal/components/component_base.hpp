#pragma once

#include <zyk/scene/interfaces/component.hpp>

namespace zyk::components {

// Common base of every component: each cast fails unless the concrete class
// overrides the one of its own kind.
class component_base : public interfaces::component {
public:
    [[nodiscard]] std::shared_ptr<interfaces::face_tracker> as_face_tracker() override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh_instance> as_mesh_instance() override;
    [[nodiscard]] std::shared_ptr<interfaces::face_morphing> as_face_morphing() override;
    [[nodiscard]] std::shared_ptr<interfaces::transformation_3d> as_transformation() override;
};

} // namespace zyk::components
