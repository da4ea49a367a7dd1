#pragma once

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/utils/logging.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The reflection library's types, declared only: its headers do not compile
// under clang with libstdc++ in C++20, so they stay in entity.cpp.
namespace rttr {
class type;
namespace detail {
struct derived_info;
template<typename... T>
struct type_list;
} // namespace detail
} // namespace rttr

namespace zyk {

namespace components {
class transformation;
class mesh_instance;
class face_tracker;
class face_morphing;
} // namespace components

// A node of the scene's tree. A parent owns its children and a child
// observes its parent; a layer owns its entities and an entity observes its
// layers. Every entity starts with a transformation component. The class is
// registered for reflection under the name "zyk::entity"; its reflection
// operations (get_type, get_ptr, get_derived_info) follow the interface's, so
// an entity reached through the interface reports its own type.
class entity
    : public interfaces::entity
    , public logged_object
    , public std::enable_shared_from_this<entity> {
public:
    explicit entity(std::string name);
    ~entity() override;

    void set_name(const std::string& name) override;
    [[nodiscard]] std::string get_name() const override;
    void add_child(const std::shared_ptr<interfaces::entity>& child) override;
    void remove_child(const std::shared_ptr<interfaces::entity>& child) override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::entity>> get_children() const override;
    void clear_children() override;
    [[nodiscard]] std::shared_ptr<interfaces::entity> find_child_by_name(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::entity> get_parent() const override;
    void set_active(bool active) override;
    [[nodiscard]] bool is_active() const override;
    void add_into_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    void remove_from_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::layer>> get_layers() const override;
    void add_component(const std::shared_ptr<interfaces::component>& component) override;
    [[nodiscard]] bool has_component(interfaces::component_type type) const override;
    [[nodiscard]] std::shared_ptr<interfaces::component> get_component(interfaces::component_type type) const override;
    void remove_component(const std::shared_ptr<interfaces::component>& component) override;

    // Reflection: the operations the library's enabling macro would declare,
    // defined in entity.cpp. The interface carries no reflection data of its
    // own, so no base is named.
    [[nodiscard]] virtual rttr::type get_type() const;
    [[nodiscard]] virtual void* get_ptr();
    [[nodiscard]] virtual rttr::detail::derived_info get_derived_info();
    using base_class_list = rttr::detail::type_list<>;

    // The bytes of what scripts can make it keep: its name.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_name.size(); }

    // Position in the render engine's depth-first walk of the tree.
    void set_index(std::int32_t index) noexcept { m_index = index; }
    [[nodiscard]] std::int32_t get_index() const noexcept { return m_index; }
    // Whether the render engine numbered this entity: one that joined the
    // tree after the effect's rendering was set up has no element in the
    // per-entity parameter blocks, so nothing is written or drawn for it.
    [[nodiscard]] bool is_numbered() const noexcept { return m_index >= 0; }

    // Read access for the renderer's walks.
    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::entity>>& children() const noexcept
    {
        return m_children;
    }
    [[nodiscard]] const std::shared_ptr<components::transformation>& get_transformation() const noexcept
    {
        return m_transformation;
    }
    [[nodiscard]] const std::shared_ptr<components::mesh_instance>& get_mesh_instance() const noexcept
    {
        return m_mesh_instance;
    }
    [[nodiscard]] const std::shared_ptr<components::face_tracker>& get_face_tracker() const noexcept
    {
        return m_face_tracker;
    }
    [[nodiscard]] const std::shared_ptr<components::face_morphing>& get_face_morphing() const noexcept
    {
        return m_face_morphing;
    }

private:
    template<typename Component>
    [[nodiscard]] bool has_component() const;
    template<typename Component>
    std::shared_ptr<Component>& slot();
    template<typename Component, typename... Args>
    std::shared_ptr<Component>& add(Args... args);
    template<typename Component>
    void remove();
    [[nodiscard]] bool is_ancestor(const entity* candidate) const;

    std::shared_ptr<components::transformation> m_transformation;
    std::shared_ptr<components::mesh_instance> m_mesh_instance;
    std::shared_ptr<components::face_tracker> m_face_tracker;
    std::shared_ptr<components::face_morphing> m_face_morphing;
    std::string m_name;
    std::vector<std::shared_ptr<interfaces::entity>> m_children;
    std::weak_ptr<entity> m_parent;
    std::vector<std::weak_ptr<interfaces::layer>> m_layers;
    std::int32_t m_index = -1;
    bool m_active = true;
};

// Walks the entities below `root` depth-first, each before its children,
// children in list order, on a list of its own: a tree of any depth is walked
// in the same few stack frames. `visit(e, inherited)` receives what the
// parent of e handed down (`initial` for the root's children) and returns
// what e hands down to its own children. The walk reads each child list as
// it reaches it; `visit` must not take entities out of the tree.
template<typename State, typename Visit>
void walk_below(const entity& root, State initial, Visit&& visit)
{
    std::vector<std::pair<entity*, State>> pending;
    const auto push_children = [&pending](const entity& parent, const State& state) {
        const auto& children = parent.children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            // Only scene entities become children (add_child refuses others).
            pending.emplace_back(static_cast<entity*>(child->get()), state);
        }
    };
    push_children(root, initial);
    while (!pending.empty()) {
        auto [item, state] = std::move(pending.back());
        pending.pop_back();
        push_children(*item, visit(*item, std::as_const(state)));
    }
}

// The same walk for a visit that needs nothing from above.
template<typename Visit>
void walk_below(const entity& root, Visit&& visit)
{
    walk_below(root, false, [&visit](entity& item, bool) {
        visit(item);
        return false;
    });
}

} // namespace zyk
