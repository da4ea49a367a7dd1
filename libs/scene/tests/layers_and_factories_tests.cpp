/*
 * Exercises layers, render lists and component factories through their public interfaces, casting
 * down to the internal classes where a test needs the entity or task list itself. A layer and a
 * stub target go into a render list as tasks; the list answers lookups by the index add_task
 * returned, and clear() drops the tasks together with their references. The factory test creates
 * components, compares the kinds they report, and looks one up on an entity by that kind. Apart
 * from the stub type and the expected source path, the tests share no state.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/render_list.hpp>

namespace {

using zyk::interfaces::component_type;
using zyk::interfaces::morphing_type;

// Expected location of the task lookup failures; the located checks compare it with where the
// exception says it was raised.
constexpr const char* render_list_path = "libs/scene/zyk/scene/internal/render_list";

// A target without state: setters drop their arguments and getters return fixed values. The render
// list test needs it just as an object to store and get back by pointer.
class target_stub : public zyk::interfaces::render_target {
public:
    std::string get_name() override { return "target"; }
    void set_samples_count(std::int32_t) override {}
    std::int32_t get_samples_count() override { return 1; }
    void set_extent(std::int32_t, std::int32_t) override {}
    std::int32_t get_width() override { return 0; }
    std::int32_t get_height() override { return 0; }
    void set_scale(float) override {}
    float get_scale() override { return 1; }
    void add_attachment(const std::shared_ptr<zyk::interfaces::image>&) override {}
    void remove_attachment(const std::shared_ptr<zyk::interfaces::image>&) override {}
    std::vector<std::shared_ptr<zyk::interfaces::image>> get_attachments() override { return {}; }
};

TEST(layer, flags_and_entity_list)
{
    const auto l = zyk::interfaces::layer::create("l");
    EXPECT_TRUE(l->is_active());
    EXPECT_FALSE(l->is_morphing_enabled());
    l->enable_morphing(true);
    EXPECT_TRUE(l->is_morphing_enabled());
    l->enable_morphing(false);
    EXPECT_FALSE(l->is_morphing_enabled());

    auto& impl = dynamic_cast<zyk::layer&>(*l);
    const auto e = zyk::interfaces::entity::create("e");
    // Adding the same entity twice leaves one entry, and removing an entity that was not added
    // changes nothing, so the list ends as {e}.
    impl.add_entity(e);
    impl.add_entity(e);
    impl.remove_entity(zyk::interfaces::entity::create("stranger"));
    EXPECT_EQ(impl.get_entities(), (std::vector<std::shared_ptr<zyk::interfaces::entity>>{e}));

    // Two layers of one name are two layers.
    EXPECT_NE(zyk::interfaces::layer::create("same"), zyk::interfaces::layer::create("same"));
}

TEST(render_list, task_indices_lookups_and_clear)
{
    const auto list = zyk::interfaces::render_list::create("main");
    const auto layer = zyk::interfaces::layer::create("l");
    const auto target = std::make_shared<target_stub>();
    EXPECT_EQ(list->add_task(layer, target, std::nullopt), 0);
    EXPECT_EQ(list->get_task_layer(0), layer);
    EXPECT_EQ(list->get_task_target(0), target);
    EXPECT_LOCATED_THROW((void)list->get_task_layer(1), std::logic_error,
        render_list_path, "task_index < m_tasks.size()");
    // The single upper-bound condition refuses -1 too: compared with the unsigned size, it turns
    // into a huge value.
    EXPECT_LOCATED_THROW((void)list->get_task_target(-1), std::logic_error,
        render_list_path, "task_index < m_tasks.size()");

    // An empty vector is not the same as nullopt, so the list must keep the optional as given and
    // not fold one into the other.
    EXPECT_EQ(list->add_task(layer, target, std::vector<std::string>{}), 1);
    const auto& tasks = dynamic_cast<zyk::render_list&>(*list).get_tasks();
    EXPECT_FALSE(tasks[0].sub_geometries.has_value());  // absent: draw everything
    ASSERT_TRUE(tasks[1].sub_geometries.has_value());   // present and empty: draw nothing
    EXPECT_TRUE(tasks[1].sub_geometries->empty());

    // Both tasks hold the layer, so clear() must lower its owner count by exactly 2. The count is
    // taken relative to the current owners, which leaves the local variable out of the sum.
    const auto owners = layer.use_count();
    list->clear();
    EXPECT_EQ(layer.use_count(), owners - 2);
    // Indices start again from 0 after clear(), so an index obtained earlier no longer names the
    // same task.
    EXPECT_EQ(list->add_task(layer, target, std::nullopt), 0);
}

TEST(factories, components_report_their_kind)
{
    const auto beauty = zyk::interfaces::face_morphing::create(morphing_type::beauty);
    EXPECT_NE(beauty->as_beauty_morphing(), nullptr);
    const auto plain = zyk::interfaces::face_morphing::create(morphing_type::mesh);
    EXPECT_THROW((void)plain->as_beauty_morphing(), std::logic_error);
    // The value 2 is no kind that create() accepts; it is refused at creation instead of yielding
    // a half-typed component.
    EXPECT_LOCATED_THROW((void)zyk::interfaces::face_morphing::create(static_cast<morphing_type>(2)),
        std::runtime_error, "libs/scene/zyk/scene/internal/scene_djinni", "invalid morph time.");

    // The factories return their specific interfaces, while the kind is reported by the component
    // interface. The cast gives null if an object does not implement both.
    const auto as_component = [](const auto& p) { return std::dynamic_pointer_cast<zyk::interfaces::component>(p); };
    EXPECT_EQ(as_component(beauty)->get_component_type(), component_type::face_morphing);
    EXPECT_EQ(as_component(zyk::interfaces::face_tracker::create())->get_component_type(), component_type::face_tracker);
    EXPECT_EQ(as_component(zyk::interfaces::transformation_3d::create())->get_component_type(),
        component_type::transformation);
    const auto mesh_instance = as_component(zyk::interfaces::mesh_instance::create());
    EXPECT_EQ(mesh_instance->get_component_type(), component_type::mesh_instance);

    const auto e = zyk::interfaces::entity::create("a");
    e->add_component(mesh_instance);
    EXPECT_EQ(e->get_component(component_type::mesh_instance), mesh_instance);
    EXPECT_EQ(zyk::interfaces::parameter::create("p")->get_name(), "p");
}

} // namespace
