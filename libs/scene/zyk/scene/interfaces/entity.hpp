#pragma once

#include <zyk/scene/interfaces/component.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class layer;

// A node of the scene's tree: owns its children, observes its parent and
// its layers, and holds at most one component of each kind.
class entity {
public:
    // A new entity with that name and a transformation component.
    static std::shared_ptr<entity> create(const std::string& name);

    virtual ~entity() = default;

    virtual void set_name(const std::string& name) = 0;
    [[nodiscard]] virtual std::string get_name() const = 0;
    virtual void add_child(const std::shared_ptr<entity>& child) = 0;
    virtual void remove_child(const std::shared_ptr<entity>& child) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<entity>> get_children() const = 0;
    virtual void clear_children() = 0;
    // Depth first in pre-order, this entity included.
    [[nodiscard]] virtual std::shared_ptr<entity> find_child_by_name(const std::string& name) = 0;
    [[nodiscard]] virtual std::shared_ptr<entity> get_parent() const = 0;
    virtual void set_active(bool active) = 0;
    [[nodiscard]] virtual bool is_active() const = 0;
    virtual void add_into_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual void remove_from_layer(const std::shared_ptr<layer>& layer) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<layer>> get_layers() const = 0;
    virtual void add_component(const std::shared_ptr<component>& component) = 0;
    [[nodiscard]] virtual bool has_component(component_type type) const = 0;
    [[nodiscard]] virtual std::shared_ptr<component> get_component(component_type type) const = 0;
    virtual void remove_component(const std::shared_ptr<component>& component) = 0;
};

} // namespace zyk::interfaces
