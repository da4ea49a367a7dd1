/*
 * Implements a node of the scene tree with its children, its layers and at most one component of
 * each kind. Children are owned by shared_ptr, while the links to the parent and to the layers are
 * weak, so an entity keeps neither of these alive. add_child, remove_child and clear_children
 * change both ends of a parent link together, and their asserts rely on that. Components are
 * stored through slot(), which maps a component class to its member. The registration at the end
 * exposes the methods to rttr by name.
 */
#include <zyk/scene/internal/entity.hpp>

#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/utils/error.hpp>

#include <rttr/registration>

#include <algorithm>
#include <iterator>

namespace zyk {

namespace {

// Null for a null pointer as well as for another implementation of the interface, so one test
// covers both.
entity* as_entity(const std::shared_ptr<interfaces::entity>& child)
{
    return dynamic_cast<entity*>(child.get());
}

// Asserts instead of returning null: a layer of another class is not supported here. The reference
// does not keep the layer alive, so the caller's pointer must.
layer& as_layer(const std::shared_ptr<interfaces::layer>& l)
{
    auto* impl = dynamic_cast<layer*>(l.get());
    ZYK_ASSERT(impl != nullptr);
    return *impl;
}

// The default component of each kind, made by the factories.
template<typename Component>
std::shared_ptr<Component> make_default();

// The static casts here and below are unchecked and rely on create() returning the concrete class
// from components.
template<>
std::shared_ptr<components::transformation> make_default()
{
    return std::static_pointer_cast<components::transformation>(interfaces::transformation_3d::create());
}

template<>
std::shared_ptr<components::mesh_instance> make_default()
{
    return std::static_pointer_cast<components::mesh_instance>(interfaces::mesh_instance::create());
}

template<>
std::shared_ptr<components::face_tracker> make_default()
{
    return std::static_pointer_cast<components::face_tracker>(interfaces::face_tracker::create());
}

// Takes the type because create() needs it; this overload is picked by its argument, not by a
// template parameter.
std::shared_ptr<components::face_morphing> make_default(interfaces::morphing_type type)
{
    return std::static_pointer_cast<components::face_morphing>(interfaces::face_morphing::create(type));
}

// Without arguments the specialisation for Component runs. With a morphing type the call resolves
// to the face_morphing overload, so Component must then be face_morphing.
template<typename Component, typename... Args>
std::shared_ptr<Component> make_component(Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return make_default<Component>();
    } else {
        return make_default(args...);
    }
}

} // namespace

// Each specialisation returns the member itself by reference, so add() can fill it and remove()
// can empty it. A new component kind needs one here, plus a case in each switch on the component
// type below.
template<>
std::shared_ptr<components::transformation>& entity::slot()
{
    return m_transformation;
}

template<>
std::shared_ptr<components::mesh_instance>& entity::slot()
{
    return m_mesh_instance;
}

template<>
std::shared_ptr<components::face_tracker>& entity::slot()
{
    return m_face_tracker;
}

template<>
std::shared_ptr<components::face_morphing>& entity::slot()
{
    return m_face_morphing;
}

template<typename Component>
bool entity::has_component() const
{
    return const_cast<entity*>(this)->slot<Component>() != nullptr;
}

// Fills an empty slot with the factory's default and returns the slot itself, so add_component can
// assign the caller's component over that default. A second component of the same kind fails the
// assert.
template<typename Component, typename... Args>
std::shared_ptr<Component>& entity::add(Args... args)
{
    ZYK_ASSERT(!has_component<Component>());
    auto& component = slot<Component>();
    component = make_component<Component>(args...);
    return component;
}

template<typename Component>
void entity::remove()
{
    ZYK_ASSERT(has_component<Component>());
    slot<Component>().reset();
}

// Gives a new entity its transformation at once, so add_component can take another one only after
// this one is removed.
entity::entity(std::string name) : logged_object("entity"), m_name(std::move(name))
{
    add<components::transformation>();
}

entity::~entity()
{
    // A child this entity is the last owner of would destroy its own children
    // in its destructor, and they theirs: one stack frame per level, which a
    // deep chain overflows. Such a child hands its children over to this list
    // before it goes, so every entity below is released from here.
    auto releasing = std::move(m_children);
    m_children.clear();
    while (!releasing.empty()) {
        auto child = std::move(releasing.back());
        releasing.pop_back();
        // A child with other owners outlives this entity and keeps its own children. In a chain A,
        // B, C where only A owns B, C moves into the list before B is destroyed.
        if (child.use_count() == 1) {
            // add_child lets in only entity objects, which makes this cast valid.
            auto& below = static_cast<entity&>(*child).m_children;
            std::move(below.begin(), below.end(), std::back_inserter(releasing));
            below.clear();
        }
    }
}

void entity::set_name(const std::string& name)
{
    m_name = name;
}

std::string entity::get_name() const
{
    return m_name;
}

// Starts at the parent, so an entity is not its own ancestor. Each lock() keeps a node alive while
// the walk reads it.
bool entity::is_ancestor(const entity* candidate) const
{
    for (auto p = m_parent.lock(); p; p = p->m_parent.lock()) {
        if (p.get() == candidate) {
            return true;
        }
    }
    return false;
}

// Every check comes before the first change, so a refused child leaves both entities as they were.
// shared_from_this() requires that this entity is already held by a shared_ptr.
void entity::add_child(const std::shared_ptr<interfaces::entity>& child)
{
    auto* c = as_entity(child);
    const auto self = shared_from_this();
    if (c == nullptr) {
        ZYK_THROW(std::runtime_error, "Attempting to add a child that is not a scene entity");
    }
    if (c == this) {
        ZYK_THROW(std::runtime_error, "Attempting to add self as a child entity");
    }
    if (c->m_parent.lock()) {
        ZYK_THROW(std::runtime_error, "Attempting to add already attached entity as a child");
    }
    // The tree must stay a tree: an ancestor cannot become a descendant. An
    // entity without children is nobody's ancestor, which spares the walk up
    // this entity's ancestors when a chain is built downwards.
    if (!c->m_children.empty() && is_ancestor(c)) {
        ZYK_THROW(std::runtime_error, "Attempting to add an ancestor as a child entity");
    }
    c->m_parent = self;
    m_children.push_back(child);
}

void entity::remove_child(const std::shared_ptr<interfaces::entity>& child)
{
    auto* c = as_entity(child);
    const auto self = shared_from_this();
    if (c == nullptr) {
        ZYK_THROW(std::runtime_error, "Attempting to remove a child that is not a scene entity");
    }
    if (c == this) {
        ZYK_THROW(std::runtime_error, "Attempting to remove self as a child");
    }
    // Moves the match to the end and keeps the order of the others: removing b from a, b, c gives
    // a, c, b, and then the tail is erased.
    const auto removed = std::stable_partition(
        m_children.begin(), m_children.end(), [&](const auto& entry) { return entry.get() != child.get(); });
    if (removed == m_children.end()) {
        ZYK_THROW(std::runtime_error, "Attempting to remove non-existing child");
    }
    ZYK_ASSERT(std::distance(removed, m_children.end()) == 1);
    m_children.erase(removed, m_children.end());

    const auto parent = c->m_parent.lock();
    ZYK_ASSERT(parent != nullptr);
    ZYK_ASSERT(parent.get() == this);
    // Without this the child would still count as attached, and add_child would refuse it.
    c->m_parent.reset();
}

// Returns a copy of the list, so a caller can add or remove children while going through it.
std::vector<std::shared_ptr<interfaces::entity>> entity::get_children() const
{
    return m_children;
}

void entity::clear_children()
{
    // Children with other owners live on, so each loses its parent link before the list is emptied
    // and can then be attached elsewhere.
    for (const auto& child : m_children) {
        auto* c = as_entity(child);
        const auto parent = c->m_parent.lock();
        ZYK_ASSERT(parent != nullptr);
        ZYK_ASSERT(parent.get() == this);
        c->m_parent.reset();
    }
    m_children.clear();
}

// The search includes this entity itself, and the first match wins when names repeat.
std::shared_ptr<interfaces::entity> entity::find_child_by_name(const std::string& name)
{
    // Depth-first, each entity before its children, on a list of its own:
    // the tree may be deeper than the stack.
    std::vector<entity*> pending{this};
    while (!pending.empty()) {
        entity* item = pending.back();
        pending.pop_back();
        if (item->m_name == name) {
            return item->shared_from_this();
        }
        // Pushed in reverse because the list is popped from its end: for children a, b the push
        // order is b, a, so a and all below it are visited before b.
        for (auto child = item->m_children.rbegin(); child != item->m_children.rend(); ++child) {
            pending.push_back(static_cast<entity*>(child->get()));
        }
    }
    return nullptr;
}

std::shared_ptr<interfaces::entity> entity::get_parent() const
{
    return m_parent.lock();
}

// Sets this entity's own flag and does not pass it on to the children.
void entity::set_active(bool active)
{
    m_active = active;
}

bool entity::is_active() const
{
    return m_active;
}

void entity::add_into_layer(const std::shared_ptr<interfaces::layer>& layer)
{
    if (!layer) {
        ZYK_LOG_WARNING(get_logger()) << "Invalid layer pointer passed";
        return;
    }
    // A layer that already has an entry here is not told about the entity a second time.
    const auto known = std::any_of(
        m_layers.begin(), m_layers.end(), [&](const auto& entry) { return entry.lock() == layer; });
    if (known) {
        return;
    }
    const auto self = shared_from_this();
    auto& target = as_layer(layer);
    m_layers.push_back(layer);
    target.add_entity(self);
}

void entity::remove_from_layer(const std::shared_ptr<interfaces::layer>& layer)
{
    // A null layer compares equal to an entry whose layer is gone, so passing null drops one such
    // entry; the check below then skips the call on the layer.
    const auto entry = std::find_if(
        m_layers.begin(), m_layers.end(), [&](const auto& e) { return e.lock() == layer; });
    if (entry == m_layers.end()) {
        return;
    }
    if (layer) {
        as_layer(layer).remove_entity(shared_from_this());
    }
    m_layers.erase(entry);
}

// Skips layers that are already destroyed, without removing their entries.
std::vector<std::shared_ptr<interfaces::layer>> entity::get_layers() const
{
    std::vector<std::shared_ptr<interfaces::layer>> alive;
    for (const auto& entry : m_layers) {
        if (auto l = entry.lock()) {
            alive.push_back(std::move(l));
        }
    }
    return alive;
}

void entity::add_component(const std::shared_ptr<interfaces::component>& component)
{
    if (!component) {
        ZYK_THROW(std::runtime_error, "Attempting to add a null component");
    }
    switch (component->get_component_type()) {
    case interfaces::component_type::face_tracker:
        add<components::face_tracker>() =
            std::static_pointer_cast<components::face_tracker>(component->as_face_tracker());
        break;
    case interfaces::component_type::transformation:
        add<components::transformation>() =
            std::static_pointer_cast<components::transformation>(component->as_transformation());
        break;
    case interfaces::component_type::mesh_instance:
        add<components::mesh_instance>() =
            std::static_pointer_cast<components::mesh_instance>(component->as_mesh_instance());
        break;
    case interfaces::component_type::face_morphing: {
        // The default is made for the morph's own type and then replaced by the given component,
        // so the morphing has to be set before the component is added.
        const auto morphing = component->as_face_morphing();
        const auto morph = morphing->get_morphing();
        if (!morph) {
            ZYK_THROW(std::runtime_error, "Attempting to add a face morphing component without a morphing");
        }
        add<components::face_morphing>(morph->get_type()) = std::static_pointer_cast<components::face_morphing>(morphing);
        break;
    }
    default:
        ZYK_LOG_ERROR(get_logger()) << "Unsupported component type";
    }
}

bool entity::has_component(interfaces::component_type type) const
{
    return get_component(type) != nullptr;
}

std::shared_ptr<interfaces::component> entity::get_component(interfaces::component_type type) const
{
    switch (type) {
    case interfaces::component_type::face_tracker:
        return m_face_tracker;
    case interfaces::component_type::transformation:
        return m_transformation;
    case interfaces::component_type::mesh_instance:
        return m_mesh_instance;
    case interfaces::component_type::face_morphing:
        return m_face_morphing;
    }
    // Reached for a value outside the four cases above; has_component then reports false.
    ZYK_LOG_ERROR(get_logger()) << "Unsupported component type";
    return nullptr;
}

// The component's kind selects the slot to empty, and remove() asserts that this slot is filled.
void entity::remove_component(const std::shared_ptr<interfaces::component>& component)
{
    if (!component) {
        ZYK_THROW(std::runtime_error, "Attempting to remove a null component");
    }
    switch (component->get_component_type()) {
    case interfaces::component_type::face_tracker:
        remove<components::face_tracker>();
        break;
    case interfaces::component_type::transformation:
        remove<components::transformation>();
        break;
    case interfaces::component_type::mesh_instance:
        remove<components::mesh_instance>();
        break;
    case interfaces::component_type::face_morphing:
        remove<components::face_morphing>();
        break;
    default:
        ZYK_LOG_ERROR(get_logger()) << "Unsupported component type";
    }
}

// This and the two methods below tell rttr the class and the address of the object.
rttr::type entity::get_type() const
{
    return rttr::detail::get_type_from_instance(this);
}

void* entity::get_ptr()
{
    return reinterpret_cast<void*>(this);
}

rttr::detail::derived_info entity::get_derived_info()
{
    return {reinterpret_cast<void*>(this), rttr::detail::get_type_from_instance(this)};
}

} // namespace zyk

// The strings are the names by which rttr callers look the methods up, so changing one breaks them
// even where the C++ name stays. has_component needs the cast to pick the overload that takes a
// component type over the template of the same name.
RTTR_REGISTRATION
{
    using zyk::entity;
    rttr::registration::class_<entity>("zyk::entity")
        .method("set_name", &entity::set_name)
        .method("get_name", &entity::get_name)
        .method("add_child", &entity::add_child)
        .method("remove_child", &entity::remove_child)
        .method("get_children", &entity::get_children)
        .method("clear_children", &entity::clear_children)
        .method("find_child_by_name", &entity::find_child_by_name)
        .method("get_parent", &entity::get_parent)
        .method("set_active", &entity::set_active)
        .method("is_active", &entity::is_active)
        .method("add_into_layer", &entity::add_into_layer)
        .method("remove_from_layer", &entity::remove_from_layer)
        .method("get_layers", &entity::get_layers)
        .method("add_component", &entity::add_component)
        .method("has_component", static_cast<bool (entity::*)(zyk::interfaces::component_type) const>(&entity::has_component))
        .method("get_component", &entity::get_component)
        .method("remove_component", &entity::remove_component);
}
