#pragma once

#include <cstdint>
#include <memory>

namespace zyk::interfaces {

class face_tracker;
class mesh_instance;
class face_morphing;
class transformation_3d;

// Kinds of component; an entity holds at most one of each. A beauty morphing
// is a face morphing.
enum class component_type : std::int32_t {
    face_tracker = 0,
    transformation = 1,
    mesh_instance = 2,
    face_morphing = 3,
};

// What every component offers: its kind and a typed view of itself. Asking
// for a kind the component is not raises "Bad component cast".
class component {
public:
    virtual ~component() = default;

    [[nodiscard]] virtual component_type get_component_type() const = 0;
    [[nodiscard]] virtual std::shared_ptr<face_tracker> as_face_tracker() = 0;
    [[nodiscard]] virtual std::shared_ptr<mesh_instance> as_mesh_instance() = 0;
    [[nodiscard]] virtual std::shared_ptr<face_morphing> as_face_morphing() = 0;
    [[nodiscard]] virtual std::shared_ptr<transformation_3d> as_transformation() = 0;
};

} // namespace zyk::interfaces
