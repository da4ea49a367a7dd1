/*
 * Checks the scene against an engine that records its calls as text instead of drawing. The scene
 * takes ownership of the engine, while the tests keep a raw pointer to read the call list back.
 * Assets and blocks are first described on the scene or its asset manager and reach the engine
 * when setup_rendering or build_assets runs, so the tests compare the recorded order. A second
 * engine keeps its asset builder in a separate object, which shows what goes to the builder and
 * what to the engine itself.
 */
#include "asset_fixture.hpp"

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using zyk::interfaces::component_type;
using zyk::severity_level;

// Members are built in declaration order: the log capture first, and the surface, videos and audio
// before the asset manager that takes them. Destruction runs backwards, so the scene goes before
// the fixture's other members.
class scene_test : public ::testing::Test {
protected:
    scene_test()
    {
        auto owned = std::make_unique<recording_render_engine>();
        // Taken before the move below, after which `owned` is null.
        engine = owned.get();
        scene = std::make_unique<zyk::scene>("scene", assets, std::move(owned));
    }

    // Errors count as well, so an empty list means that nothing at warning level or above was
    // logged.
    std::vector<log_capture::record> warnings() const { return logs.at_least(severity_level::warning); }

    log_capture logs;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    recording_render_engine* engine = nullptr;
    std::unique_ptr<zyk::scene> scene;
};

TEST_F(scene_test, new_scene)
{
    EXPECT_EQ(scene->get_name(), "scene");
    EXPECT_TRUE(scene->get_layers().empty());
    EXPECT_EQ(scene->get_render_list(), nullptr);
    EXPECT_EQ(scene->get_root()->get_name(), "root");
    EXPECT_TRUE(scene->get_root()->get_children().empty());
    EXPECT_EQ(scene->get_camera()->get_parameters(), zyk::interfaces::camera_parameters{});
    EXPECT_EQ(scene->get_asset_manager(), assets);
    EXPECT_EQ(scene->get_render_engine(), engine);
    // The id is -1 until setup_rendering registers the block; the set-up test below then reads
    // 101.
    EXPECT_EQ(scene->get_action_units_block().get_id(), -1);

    // The asset manager builds through the scene's engine.
    assets->upload_mesh_data(assets->create_mesh("m"), "$builtin$meshes/fs_tri");
    assets->build_assets();
    EXPECT_THAT(engine->calls, ElementsAre("mesh m"));
}

TEST_F(scene_test, components_below_the_root_in_pre_order)
{
    const auto root = scene->get_root();
    const auto on_root = std::dynamic_pointer_cast<zyk::interfaces::component>(zyk::interfaces::mesh_instance::create());
    root->add_component(on_root);
    // The search starts at the root's children, so a component on the root itself is not reported.
    EXPECT_TRUE(scene->get_components(component_type::mesh_instance).empty());

    root->remove_component(on_root);
    const auto child = zyk::interfaces::entity::create("child");
    root->add_child(child);
    child->add_component(on_root);
    EXPECT_THAT(scene->get_components(component_type::mesh_instance), ElementsAre(on_root));

    // root -> child, A -> (B, C), B -> D
    const auto a = zyk::interfaces::entity::create("A");
    const auto b = zyk::interfaces::entity::create("B");
    const auto c = zyk::interfaces::entity::create("C");
    const auto d = zyk::interfaces::entity::create("D");
    root->add_child(a);
    a->add_child(b);
    a->add_child(c);
    b->add_child(d);
    // No transformation is added in this test: each entity has one from its creation, which makes
    // it a handy marker of the visiting order.
    const auto t = [](const std::shared_ptr<zyk::interfaces::entity>& e) {
        return e->get_component(component_type::transformation);
    };
    // D comes before C because B's whole subtree is visited before A's next child.
    EXPECT_THAT(scene->get_components(component_type::transformation), ElementsAre(t(child), t(a), t(b), t(d), t(c)));

    logs.clear();
    EXPECT_TRUE(scene->get_components(static_cast<component_type>(7)).empty());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(scene_test, layers_are_kept_once_each_in_order)
{
    const auto first = zyk::interfaces::layer::create("l");
    const auto second = zyk::interfaces::layer::create("l");
    scene->add_layer(first);
    // Identity decides what a duplicate is, not the name: the same object is refused with a
    // warning, while a second layer named "l" is accepted below.
    scene->add_layer(first);
    EXPECT_THAT(warnings(), ElementsAre(log_capture::record{
                                severity_level::warning, "scene", "The layer `l` has been added already"}));
    scene->add_layer(second);
    EXPECT_THAT(scene->get_layers(), ElementsAre(first, second));
    // With a shared name the lookup returns the layer added first.
    EXPECT_EQ(scene->get_layer("l"), first);
    EXPECT_EQ(scene->get_layer("none"), nullptr);

    logs.clear();
    // Removing a layer the scene does not hold is silent, unlike adding one twice.
    scene->remove_layer(zyk::interfaces::layer::create("stranger"));
    EXPECT_THAT(scene->get_layers(), ElementsAre(first, second));
    EXPECT_TRUE(warnings().empty());
    scene->remove_layer(first);
    EXPECT_THAT(scene->get_layers(), ElementsAre(second));

    // A null layer is refused with a warning; the count starts from the clear above.
    scene->add_layer(nullptr);
    EXPECT_THAT(scene->get_layers(), ElementsAre(second));
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(scene_test, uniform_block_ids_keep_the_first)
{
    scene->set_uniform_block_id("zyk_MV_", 3);
    // The second id is dropped, so 3 stays. A name that was never set throws instead of giving a
    // default.
    scene->set_uniform_block_id("zyk_MV_", 9);
    EXPECT_EQ(scene->get_uniform_block_id("zyk_MV_"), 3u);
    EXPECT_THROW((void)scene->get_uniform_block_id("missing"), std::out_of_range);
}

TEST_F(scene_test, draw_hands_the_render_list_to_the_engine)
{
    const auto list = zyk::interfaces::render_list::create("main");
    scene->set_render_list(list);
    scene->draw();
    scene->clear_render_list();
    // Clearing the list does not stop the call: the engine is still asked to draw, with a null
    // list.
    scene->draw();
    EXPECT_THAT(engine->calls, ElementsAre("draw main", "draw null"));

    zyk::scene without_engine("bare", assets, nullptr);
    without_engine.draw();  // nothing to draw with
}

// Writes its name into the engine's call list on every update.
class named_updater : public zyk::scene_updater {
public:
    named_updater(std::string name, recording_render_engine& engine)
        : scene_updater("named_updater"), m_name(std::move(name)), m_engine(engine)
    {
    }

    void update(zyk::scene&, const zyk::frame_data&, const std::array<float, 4>& rotation, std::uint64_t time_ns) override
    {
        // std::to_string prints a float with six decimals, so rotation {0, 0, 0, 1} at time 42
        // gives "first 1.000000 42".
        m_engine.calls.push_back(m_name + " " + std::to_string(rotation[3]) + " " + std::to_string(time_ns));
    }

private:
    std::string m_name;
    recording_render_engine& m_engine;
};

TEST_F(scene_test, rendering_is_set_up_in_order)
{
    engine->pending_updaters.push_back(std::make_unique<named_updater>("first", *engine));
    engine->pending_updaters.push_back(std::make_unique<named_updater>("second", *engine));
    zyk::parameter_list globals(engine);
    globals.add(zyk::interfaces::parameter::create("g"));
    // The value set here also settles the type, which the block description below reports as vec4.
    std::dynamic_pointer_cast<zyk::parameter>(globals.get_parameters()[0])->set_vector4({0, 0, 0, 0});
    scene->add_parameters_block("tuvo_GLOBALS", globals);
    scene->add_parameters_block("tuvo_GLOBALS", zyk::parameter_list(engine));  // the first is kept
    assets->create_render_target("rt");
    assets->create_material("mat");
    assets->upload_mesh_data(assets->create_mesh("m"), "$builtin$meshes/fs_tri");

    int surface_handle = 0;
    // A non-null handle is recorded as "build surface"; the null one in the builder test below
    // gives plain "build".
    scene->setup_rendering(&surface_handle);
    // Updaters come first, then the parameter blocks, then the assets, and the engine's own build
    // and postprocess last. The first "parameters material parameters_block" is the globals block;
    // the second belongs to the material and precedes its shader.
    EXPECT_THAT(engine->calls, ElementsAre("create_updaters", "parameters material parameters_block",
                                   "parameters zyk_AU", "mesh m", "parameters material parameters_block",
                                   "shader mat", "pass rt", "build surface", "postprocess"));
    EXPECT_EQ(engine->blocks[0].members, (std::vector<zyk::uniform_block_member>{{"g", zyk::parameter::type::vec4}}));
    // Ids follow the order of registration: 100 for the globals, 101 for the action units.
    EXPECT_EQ(scene->get_parameters_blocks().at("tuvo_GLOBALS").get_id(), 100u);

    const zyk::uniform_block_description action_units{"zyk_AU", {}, true, zyk::parameter::type::vec4, 13};
    EXPECT_EQ(engine->blocks[1], action_units);
    EXPECT_EQ(scene->get_action_units_block().get_id(), 101);

    engine->calls.clear();
    const zyk::frame_data frame;
    scene->update(frame, {0, 0, 0, 1}, 42);
    EXPECT_THAT(engine->calls, ElementsAre("first 1.000000 42", "second 1.000000 42"));
}

// An engine whose asset builder is an object of its own, as the rak
// engine's is: what goes to which shows in two lists.
class engine_with_own_builder : public recording_render_engine {
public:
    zyk::gpu_asset_builder& get_asset_builder() override { return builder; }

    // Has call and write lists of its own, apart from those the outer object inherits.
    recording_render_engine builder;
};

TEST(scene_asset_builder, assets_and_blocks_register_through_the_builder_and_masks_write_through_the_engine)
{
    log_capture logs;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    const auto assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    auto owned = std::make_unique<engine_with_own_builder>();
    auto* engine = owned.get();
    zyk::scene scene("scene", assets, std::move(owned));
    EXPECT_EQ(scene.get_asset_builder(), &engine->builder);

    zyk::parameter_list globals(scene.get_asset_builder());
    scene.add_parameters_block("tuvo_GLOBALS", globals);
    assets->upload_mesh_data(assets->create_mesh("m"), "$builtin$meshes/fs_tri");
    const auto mask = std::dynamic_pointer_cast<zyk::assets::segmentation_mask>(
        assets->create_segmentation_mask("hair_image", zyk::interfaces::segmentation_mask_type::hair));
    scene.setup_rendering(nullptr);

    EXPECT_THAT(engine->calls, ElementsAre("create_updaters", "build", "postprocess"));
    EXPECT_THAT(engine->builder.calls, ElementsAre("parameters material parameters_block", "parameters zyk_AU",
                                           "mesh m", "texture hair_image", "parameters hair_image"));
    EXPECT_EQ(scene.get_action_units_block().get_id(), 101);

    // Every frame the mask writes its two blocks through the engine, which
    // holds the GPU device, under the id the builder gave.
    zyk::frame_data frame;
    auto picture = zyk::allocate_unique<zyk::full_image_t>();
    // The rectangle runs from -360 to 360 and from -640 to 640, centred on the origin, with the
    // size passed to update below.
    picture->frame_rect = {-360, -640, 720, 1280};
    frame.add_event(std::move(picture));
    auto bytes = zyk::allocate_unique<zyk::hair_mask_event>();
    bytes->width = 4;
    bytes->height = 2;
    // One byte per pixel: 4 x 2 = 8.
    bytes->mask = zyk::byte_vector(8, 200);
    frame.add_event(std::move(bytes));
    mask->update(frame, {720, 1280});
    ASSERT_EQ(engine->parameter_writes.size(), 2u);
    EXPECT_EQ(engine->parameter_writes[0].params_id, mask->get_params_id());
    EXPECT_EQ(engine->parameter_writes[1].block, 1u);
    EXPECT_TRUE(engine->builder.parameter_writes.empty());
}

TEST(scene_asset_builder, a_scene_without_an_engine_has_no_builder)
{
    log_capture logs;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    const zyk::scene scene("scene", std::make_shared<zyk::asset_manager>(surface, videos, audio), nullptr);
    EXPECT_EQ(scene.get_render_engine(), nullptr);
    // With no engine to ask, the getter returns null rather than failing.
    EXPECT_EQ(scene.get_asset_builder(), nullptr);
}

} // namespace
