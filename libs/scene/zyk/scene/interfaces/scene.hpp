#pragma once

#include <zyk/scene/interfaces/component.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class asset_manager;
class camera;
class entity;
class layer;
class render_list;

// One effect's scene: the entity tree under its root, layers, the render
// list that is drawn, the camera and the assets.
class scene {
public:
    virtual ~scene() = default;

    virtual void set_name(const std::string& name) = 0;
    [[nodiscard]] virtual std::string get_name() const = 0;
    [[nodiscard]] virtual std::shared_ptr<entity> get_root() const = 0;
    [[nodiscard]] virtual std::shared_ptr<asset_manager> get_asset_manager() const = 0;
    virtual void add_layer(const std::shared_ptr<layer>& layer) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<layer>> get_layers() const = 0;
    // Every component of that kind below the root, depth first in pre-order.
    [[nodiscard]] virtual std::vector<std::shared_ptr<component>> get_components(component_type type) const = 0;
    [[nodiscard]] virtual std::shared_ptr<layer> get_layer(const std::string& name) const = 0;
    virtual void remove_layer(const std::shared_ptr<layer>& layer) = 0;
    virtual void set_render_list(const std::shared_ptr<render_list>& list) = 0;
    virtual void clear_render_list() = 0;
    [[nodiscard]] virtual std::shared_ptr<camera> get_camera() const = 0;
};

} // namespace zyk::interfaces
