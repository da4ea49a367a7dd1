/*
 * Checks how a scene entity manages its component slots, its place in the tree, its layer
 * membership and the methods exposed by name through rttr. Tests build entities through the public
 * factory and cast to the concrete zyk types only where a call needs them. Refused calls are
 * checked by exception type, source path and message, and usually followed by a look at the state,
 * which has to be unchanged. Calls that are merely logged are checked through the fixture's log
 * capture. The last test repeats the tree operations on a chain too deep for one stack frame per
 * level.
 */
#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/small_stack.hpp>

#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/layer.hpp>

#include <rttr/type>

namespace {

using zyk::testing::log_capture;

using zyk::interfaces::component_type;
using zyk::severity_level;

// The location argument of every EXPECT_LOCATED_THROW below. It stops before the file extension.
constexpr const char* entity_path = "libs/scene/zyk/scene/internal/entity";

// Returns the interface pointer that client code gets, so a test that needs zyk::entity itself has
// to cast the result or construct one directly.
std::shared_ptr<zyk::interfaces::entity> make(const std::string& name)
{
    return zyk::interfaces::entity::create(name);
}

// GoogleTest builds a new fixture for each test, so captured records never carry over from one
// test to the next. The capture is already running when a test body starts.
class entity_test : public ::testing::Test {
protected:
    log_capture logs;
};

TEST_F(entity_test, new_entity_has_only_a_transformation)
{
    const auto e = make("a");
    EXPECT_EQ(e->get_name(), "a");
    EXPECT_TRUE(e->has_component(component_type::transformation));
    EXPECT_FALSE(e->has_component(component_type::mesh_instance));
    EXPECT_FALSE(e->has_component(component_type::face_tracker));
    EXPECT_FALSE(e->has_component(component_type::face_morphing));
    EXPECT_EQ(e->get_parent(), nullptr);
    EXPECT_TRUE(e->get_children().empty());
    EXPECT_TRUE(e->get_layers().empty());
    EXPECT_TRUE(e->is_active());

    // Its shared-from-this link is set: it can take children at once.
    e->add_child(make("b"));
    EXPECT_EQ(e->get_children().size(), 1u);
}

// Adding to an occupied slot and removing from an empty one are both logic errors. The
// transformation slot is full from creation, so the first add here is already a duplicate.
TEST_F(entity_test, one_component_per_kind)
{
    const auto e = make("a");
    const auto second = std::dynamic_pointer_cast<zyk::interfaces::component>(
        zyk::interfaces::transformation_3d::create());
    EXPECT_LOCATED_THROW(e->add_component(second), std::logic_error, entity_path, "!has_component<Component>()");

    e->remove_component(second);  // the kind selects the slot, not the object
    EXPECT_FALSE(e->has_component(component_type::transformation));
    EXPECT_LOCATED_THROW(e->remove_component(second), std::logic_error, entity_path, "has_component<Component>()");
    e->add_component(second);
    EXPECT_EQ(e->get_component(component_type::transformation), second);

    const auto mesh_instance = std::dynamic_pointer_cast<zyk::interfaces::component>(
        zyk::interfaces::mesh_instance::create());
    const auto other_mesh_instance = std::dynamic_pointer_cast<zyk::interfaces::component>(
        zyk::interfaces::mesh_instance::create());
    e->add_component(mesh_instance);
    EXPECT_EQ(e->get_component(component_type::mesh_instance), mesh_instance);
    // This object was never attached, yet removing it empties the slot that holds mesh_instance,
    // as for the transformation above.
    e->remove_component(other_mesh_instance);
    EXPECT_FALSE(e->has_component(component_type::mesh_instance));
}

// The least that can fill a face morphing component: it reports the type it was given and has no
// warp mesh.
class morph_stub : public zyk::interfaces::morphing {
public:
    explicit morph_stub(zyk::interfaces::morphing_type type) : m_type(type) {}
    void set_type(zyk::interfaces::morphing_type type) override { m_type = type; }
    zyk::interfaces::morphing_type get_type() override { return m_type; }
    std::string get_name() override { return "stub"; }
    void set_warp_mesh(const std::shared_ptr<zyk::interfaces::mesh>&) override {}
    std::shared_ptr<zyk::interfaces::mesh> get_warp_mesh() override { return nullptr; }

private:
    zyk::interfaces::morphing_type m_type;
};

// The component is refused until it has a morphing. The refusal leaves the slot empty, so the same
// object can be added once set_morphing has been called.
TEST_F(entity_test, face_morphing_component_needs_its_morph)
{
    const auto e = make("a");
    const auto beauty = zyk::interfaces::face_morphing::create(zyk::interfaces::morphing_type::beauty);
    // The cast shares ownership with beauty, so the morphing set through beauty later is seen by
    // the entity through this pointer.
    const auto component = std::dynamic_pointer_cast<zyk::interfaces::component>(beauty);
    EXPECT_LOCATED_THROW(e->add_component(component), std::runtime_error, entity_path,
        "Attempting to add a face morphing component without a morphing");
    EXPECT_FALSE(e->has_component(component_type::face_morphing));

    beauty->set_morphing(std::make_shared<morph_stub>(zyk::interfaces::morphing_type::beauty));
    e->add_component(component);
    EXPECT_EQ(e->get_component(component_type::face_morphing), component);
    EXPECT_NE(e->get_component(component_type::face_morphing)->as_face_morphing()->as_beauty_morphing(), nullptr);
}

TEST_F(entity_test, null_components_are_refused)
{
    const auto e = make("a");
    EXPECT_LOCATED_THROW(e->add_component(nullptr), std::runtime_error, entity_path,
        "Attempting to add a null component");
    EXPECT_LOCATED_THROW(e->remove_component(nullptr), std::runtime_error, entity_path,
        "Attempting to remove a null component");
    EXPECT_TRUE(e->has_component(component_type::transformation));

    // Scripts reach both through reflection.
    const auto type = rttr::type::get_by_name("zyk::entity");
    // rttr matches argument types exactly and converts nothing in invoke, so the null has to be a
    // typed shared_ptr; a bare nullptr would not reach the method.
    const std::shared_ptr<zyk::interfaces::component> none;
    const auto impl = std::dynamic_pointer_cast<zyk::entity>(e);
    // The exception thrown inside the entity passes through invoke to the caller.
    EXPECT_THROW(type.get_method("add_component").invoke(impl, none), std::runtime_error);
    EXPECT_THROW(type.get_method("remove_component").invoke(impl, none), std::runtime_error);
}

// Reports a kind for which the entity has no slot, so that add_component and remove_component
// reach their unsupported branch with a non-null object.
class unknown_component : public zyk::interfaces::component {
public:
    component_type get_component_type() const override { return static_cast<component_type>(7); }
    std::shared_ptr<zyk::interfaces::face_tracker> as_face_tracker() override { return nullptr; }
    std::shared_ptr<zyk::interfaces::mesh_instance> as_mesh_instance() override { return nullptr; }
    std::shared_ptr<zyk::interfaces::face_morphing> as_face_morphing() override { return nullptr; }
    std::shared_ptr<zyk::interfaces::transformation_3d> as_transformation() override { return nullptr; }
};

TEST_F(entity_test, unsupported_component_kinds_are_logged_and_ignored)
{
    const auto e = make("a");
    // Drops whatever creating the entity logged, because the exact list of records is compared
    // below.
    logs.clear();
    EXPECT_EQ(e->get_component(static_cast<component_type>(5)), nullptr);
    EXPECT_FALSE(e->has_component(static_cast<component_type>(5)));
    e->add_component(std::make_shared<unknown_component>());
    e->remove_component(std::make_shared<unknown_component>());
    const log_capture::record expected{severity_level::error, "entity", "Unsupported component type"};
    // One record for each of the four calls above: get, has, add and remove. None of them throws,
    // unlike the null component case.
    EXPECT_EQ(logs.at_least(severity_level::warning), (std::vector<log_capture::record>(4, expected)));
    EXPECT_TRUE(e->has_component(component_type::transformation));
}

// An entity has at most one parent. Moving b from a to c therefore takes a remove_child first; a
// direct add is refused, even when the new parent is the current one.
TEST_F(entity_test, tree_misuse_is_refused)
{
    const auto a = make("a");
    const auto b = make("b");
    const auto c = make("c");
    EXPECT_LOCATED_THROW(a->add_child(a), std::runtime_error, entity_path, "Attempting to add self as a child entity");
    a->add_child(b);
    EXPECT_EQ(b->get_parent(), a);
    EXPECT_LOCATED_THROW(c->add_child(b), std::runtime_error, entity_path,
        "Attempting to add already attached entity as a child");
    EXPECT_LOCATED_THROW(a->add_child(b), std::runtime_error, entity_path,
        "Attempting to add already attached entity as a child");
    EXPECT_LOCATED_THROW(c->remove_child(b), std::runtime_error,
        entity_path, "Attempting to remove non-existing child");
    EXPECT_LOCATED_THROW(a->remove_child(a), std::runtime_error, entity_path, "Attempting to remove self as a child");
    EXPECT_LOCATED_THROW(a->add_child(nullptr), std::runtime_error, entity_path,
        "Attempting to add a child that is not a scene entity");

    // After all the refusals b must still be a child of a, or this removal would throw.
    a->remove_child(b);
    EXPECT_EQ(b->get_parent(), nullptr);
    EXPECT_TRUE(a->get_children().empty());
    c->add_child(b);
    EXPECT_EQ(b->get_parent(), c);
}

// The root has no parent, so the check for an already attached child would let it through. Only a
// walk up from b through a to root finds the loop that would be closed.
TEST_F(entity_test, an_ancestor_cannot_become_a_descendant)
{
    const auto root = make("root");
    const auto a = make("a");
    const auto b = make("b");
    root->add_child(a);
    a->add_child(b);
    EXPECT_LOCATED_THROW(b->add_child(root), std::runtime_error, entity_path,
        "Attempting to add an ancestor as a child entity");
    EXPECT_EQ(root->get_parent(), nullptr);
    EXPECT_TRUE(b->get_children().empty());
    EXPECT_EQ(root->find_child_by_name("missing"), nullptr);  // the walk ends
}

// A child outlives its parent when someone else holds it, and its parent link then reads as null,
// whether the parent let go of it or was destroyed.
TEST_F(entity_test, clear_children_and_orphans)
{
    const auto parent = make("parent");
    const auto x = make("x");
    const auto y = make("y");
    parent->add_child(x);
    parent->add_child(y);
    parent->clear_children();
    EXPECT_TRUE(parent->get_children().empty());
    EXPECT_EQ(x->get_parent(), nullptr);
    EXPECT_EQ(y->get_parent(), nullptr);

    auto owner = make("owner");
    // Works only because clear_children detached x; an attached entity would be refused here.
    owner->add_child(x);
    owner.reset();
    EXPECT_EQ(x->get_parent(), nullptr);
    make("other")->add_child(x);  // free to be attached again
}

TEST_F(entity_test, find_child_by_name_is_depth_first_including_self)
{
    const auto root = make("root");
    const auto a = make("twin");
    const auto b = make("b");
    const auto c = make("twin");
    root->add_child(a);
    root->add_child(b);
    b->add_child(c);
    EXPECT_EQ(root->find_child_by_name("root"), root);
    EXPECT_EQ(root->find_child_by_name("twin"), a);
    a->set_name("a");
    // With the first twin renamed, the search goes on past a and into b, where it finds c.
    EXPECT_EQ(root->find_child_by_name("twin"), c);
    b->set_name("twin");
    EXPECT_EQ(root->find_child_by_name("twin"), b);  // own name before its child's
}

TEST_F(entity_test, layer_membership_changes_both_sides)
{
    const auto e = make("e");
    const auto l = zyk::interfaces::layer::create("l");
    auto& impl = dynamic_cast<zyk::layer&>(*l);
    logs.clear();
    e->add_into_layer(l);
    // The second add changes nothing: both the entity and the layer keep a single entry, and no
    // warning is logged.
    e->add_into_layer(l);
    EXPECT_EQ(e->get_layers(), (std::vector<std::shared_ptr<zyk::interfaces::layer>>{l}));
    EXPECT_EQ(impl.get_entities(), (std::vector<std::shared_ptr<zyk::interfaces::entity>>{e}));

    // Leaving a layer the entity was never in is silently ignored, while the null layer added
    // below logs a warning.
    e->remove_from_layer(zyk::interfaces::layer::create("other"));
    EXPECT_EQ(e->get_layers().size(), 1u);
    EXPECT_TRUE(logs.at_least(severity_level::warning).empty());

    e->add_into_layer(nullptr);
    EXPECT_EQ(logs.at_least(severity_level::warning),
        (std::vector<log_capture::record>{{severity_level::warning, "entity", "Invalid layer pointer passed"}}));

    e->remove_from_layer(l);
    EXPECT_TRUE(e->get_layers().empty());
    EXPECT_TRUE(impl.get_entities().empty());
}

// An entity does not keep its layers alive. An entry whose layer has died stays out of get_layers
// and does not disturb the live ones.
TEST_F(entity_test, destroyed_layers_are_skipped)
{
    const auto e = make("e");
    auto gone = zyk::interfaces::layer::create("gone");
    const auto kept = zyk::interfaces::layer::create("kept");
    e->add_into_layer(gone);
    e->add_into_layer(kept);
    dynamic_cast<zyk::layer&>(*gone).remove_entity(e);  // the layer no longer holds e
    gone.reset();
    EXPECT_EQ(e->get_layers(), (std::vector<std::shared_ptr<zyk::interfaces::layer>>{kept}));
    e->remove_from_layer(nullptr);  // the expired entry matches a null layer
    e->remove_from_layer(kept);
    EXPECT_TRUE(e->get_layers().empty());
}

TEST_F(entity_test, methods_are_callable_by_reflection)
{
    const auto type = rttr::type::get_by_name("zyk::entity");
    ASSERT_TRUE(type.is_valid());
    const std::shared_ptr<zyk::entity> e = std::make_shared<zyk::entity>("before");

    const auto set_name = type.get_method("set_name");
    ASSERT_TRUE(set_name.is_valid());
    // invoke returns an invalid variant when the arguments do not match, and a valid one even for
    // a void method, so is_valid shows that the call took place. The explicit std::string is
    // needed for the match.
    EXPECT_TRUE(set_name.invoke(e, std::string("after")).is_valid());
    EXPECT_EQ(e->get_name(), "after");

    const auto result = type.get_method("get_name").invoke(e);
    ASSERT_TRUE(result.is_type<std::string>());
    EXPECT_EQ(result.get_value<std::string>(), "after");

    // Declared with the interface type because that is the parameter type the reflected add_child
    // has to match.
    const std::shared_ptr<zyk::interfaces::entity> child = make("child");
    EXPECT_TRUE(type.get_method("add_child").invoke(e, child).is_valid());
    EXPECT_EQ(child->get_parent(), e);
}

TEST_F(entity_test, reflection_finds_the_entity_type_behind_the_interface)
{
    const std::shared_ptr<zyk::interfaces::entity> e = make("a");
    auto& impl = dynamic_cast<zyk::entity&>(*e);
    const auto type = rttr::type::get_by_name("zyk::entity");
    ASSERT_TRUE(type.is_valid());

    EXPECT_EQ(rttr::type::get(impl), type);
    EXPECT_EQ(impl.get_type(), type);
    EXPECT_EQ(impl.get_ptr(), static_cast<void*>(&impl));
    const auto info = impl.get_derived_info();
    EXPECT_EQ(info.m_type, type);
    EXPECT_EQ(info.m_ptr, static_cast<void*>(&impl));

    // An instance made from the entity reports its own type as the most
    // derived one, so methods found by name can be called on it.
    const rttr::instance instance(impl);
    EXPECT_EQ(instance.get_derived_type(), type);
    EXPECT_TRUE(type.get_method("set_name").invoke(instance, std::string("b")).is_valid());
    EXPECT_EQ(e->get_name(), "b");
}

} // namespace


// A chain deeper than a small stack could follow one frame per level
// (zyk/testing/small_stack.hpp): built, searched, refused as its own
// descendant and released on such a stack, while a layer still holds some of
// its links, which keep their own children.
TEST_F(entity_test, a_chain_deeper_than_the_stack_is_built_searched_and_released)
{
    constexpr int depth = static_cast<int>(zyk::testing::overflowing_depth);
    zyk::testing::on_small_stack([&] {
        auto top = make("link 0");
        const auto layer = zyk::interfaces::layer::create("links");
        std::weak_ptr<zyk::interfaces::entity> watched;
        auto leaf = top;
        for (int i = 1; i < depth; ++i) {
            auto next = make("link " + std::to_string(i));
            leaf->add_child(next);
            // The parent already owns the new link, so leaf can move on. Outside the chain, only
            // top, leaf and the layer then hold links.
            leaf = std::move(next);
            if (i % 1000 == 0) {
                leaf->add_into_layer(layer);
            }
            // Link 500 lies above link 1000, the first one held by the layer, so nothing but the
            // chain owns it. It expires only if releasing top really frees the links below.
            if (i == 500) {
                watched = leaf;
            }
        }
        EXPECT_EQ(top->find_child_by_name("link " + std::to_string(depth - 1)), leaf);
        EXPECT_EQ(top->find_child_by_name("missing"), nullptr);
        // The ancestor check has to climb the whole chain from the last link to find top.
        EXPECT_LOCATED_THROW(leaf->add_child(top), std::runtime_error, entity_path,
            "Attempting to add an ancestor as a child entity");

        leaf.reset();
        top.reset();
        EXPECT_TRUE(watched.expired());
        const auto held = static_cast<zyk::layer&>(*layer).get_entities();
        // Links 1000, 2000 and so on below depth are in the layer. With a depth of 5000 those are
        // 1000 to 4000, four links, or 5000 / 1000 - 1. The formula needs a depth that is a
        // multiple of 1000.
        ASSERT_EQ(held.size(), std::size_t{depth / 1000 - 1});
        EXPECT_EQ(held.front()->get_name(), "link 1000");
        EXPECT_EQ(held.front()->get_parent(), nullptr);  // its parent is gone
        EXPECT_EQ(held.front()->find_child_by_name("link 2000"), held[1]);  // its children are not
    });
}
