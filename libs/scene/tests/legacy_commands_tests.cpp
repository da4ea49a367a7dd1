// The legacy command language (polykaMsg): the animation queue and its
// per-frame step, shader vectors, physics, and commands it does not know.

#include "script_binding_fixture.hpp"

#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/scripting/polyka_binding.hpp>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class legacy_commands_test : public script_binding_test<zyk::scripting::polyka_binding> {
protected:
    legacy_commands_test()
    {
        with_instance->add_component(
            std::dynamic_pointer_cast<zyk::interfaces::component>(zyk::interfaces::mesh_instance::create()));
        engine->set_legacy_entities({with_instance, bare});
        engine->load_script("var api = new zyk.PolykaApi(); function onUpdate() {}");
    }

    recording_render_engine& recorder() { return dynamic_cast<recording_render_engine&>(*scene->get_render_engine()); }
    const zyk::scripting::polyka_animation_slot& slot(std::size_t entity, std::size_t n)
    {
        return engine->api().animation_slots().at(entity).at(n);
    }

    std::shared_ptr<zyk::interfaces::entity> with_instance = zyk::interfaces::entity::create("with_instance");
    std::shared_ptr<zyk::interfaces::entity> bare = zyk::interfaces::entity::create("bare");
};

TEST_F(legacy_commands_test, an_unknown_command_is_logged_as_written)
{
    engine->load_script("api.polykaMsg('Spawn', 0, 0, ''); api.polykaMsg(' del', 0, 0, '');");
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre("unknow polykaMsg: Spawn", "unknow polykaMsg:  del"));
}

TEST_F(legacy_commands_test, animations_queue_in_four_slots_of_entities_with_a_mesh_instance)
{
    engine->load_script("api.polykaMsg('animLoop', 0, 3, 'walk'); api.polykaMsg('animOnce', 0, 4, 'jump');"
                        "api.polykaMsg('animOnce', 0, -1, 'jump'); api.polykaMsg('animOnce', 1, 0, 'jump');"
                        "api.polykaMsg('animOnce', 2, 0, 'jump'); api.polykaMsg('animOnce', -1, 0, 'jump');");
    EXPECT_TRUE(slot(0, 3).queued);
    EXPECT_EQ(slot(0, 3).animation, "walk");
    EXPECT_EQ(slot(0, 3).mode, 1u);
    for (const std::size_t n : {0u, 1u, 2u}) {
        EXPECT_FALSE(slot(0, n).queued) << n;
        EXPECT_FALSE(slot(1, n).queued) << n;
    }
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());

    // The frame's step starts it.
    frame_without_face();
    EXPECT_FALSE(slot(0, 3).queued);
    EXPECT_TRUE(slot(0, 3).playing);
}

// Without a mesh, the instance's animation counts as finished: the queued
// one takes over in the next step, one start per frame.
TEST_F(legacy_commands_test, a_queued_animation_starts_once_the_playing_one_finished)
{
    engine->load_script("api.polykaMsg('animLoop', 0, 0, 'idle');");
    frame_without_face();
    ASSERT_TRUE(slot(0, 0).playing);
    engine->load_script("api.polykaMsg('animOnce', 0, 2, 'wave'); api.polykaMsg('animOnce', 0, 1, 'nod');");
    frame_without_face();
    EXPECT_FALSE(slot(0, 0).playing);
    EXPECT_TRUE(slot(0, 1).playing);
    EXPECT_TRUE(slot(0, 2).queued);
    frame_without_face();
    EXPECT_FALSE(slot(0, 1).playing);
    EXPECT_TRUE(slot(0, 2).playing);
}

TEST_F(legacy_commands_test, shader_vec4_writes_only_an_existing_vec4_parameter)
{
    zyk::parameter_list globals(scene->get_render_engine());
    for (const auto& [name, vec] : {std::pair{"a", true}, std::pair{"b", false}}) {
        auto p = zyk::interfaces::parameter::create(name);
        if (vec) {
            p->set_vector4({0, 0, 0, 0});
        } else {
            p->set_real(1.0f);
        }
        globals.add(p);
    }
    globals.build();
    scene->add_parameters_block("tuvo_GLOBALS", std::move(globals));
    recorder().parameter_writes.clear();

    engine->load_script("api.polykaMsg('shaderVec4', 0, 0, '1 2');");
    ASSERT_EQ(recorder().parameter_writes.size(), 1u);
    EXPECT_EQ(recorder().parameter_writes[0].block, 0u);
    EXPECT_THAT(recorder().parameter_writes[0].values, ElementsAre(1.0f, 2.0f, 0.0f, 0.0f));

    // A real parameter, a negative position and one past the end are refused.
    engine->load_script("api.polykaMsg('shaderVec4', 0, 1, '1 2 3 4'); api.polykaMsg('shaderVec4', 0, -1, '1');"
                        "api.polykaMsg('shaderVec4', 0, 4294967296, '1');");
    EXPECT_EQ(recorder().parameter_writes.size(), 1u);
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre(HasSubstr("is not a vec4"), HasSubstr("no parameter -1"),
                                           HasSubstr("no parameter 4294967296")));
}

TEST_F(legacy_commands_test, reset_clears_every_legacy_entity)
{
    with_instance->add_child(zyk::interfaces::entity::create("child"));
    engine->load_script("api.polykaMsg('animLoop', 0, 0, 'idle'); api.polykaReset();");
    EXPECT_EQ(with_instance->get_component(zyk::interfaces::component_type::mesh_instance), nullptr);
    EXPECT_TRUE(with_instance->get_children().empty());
    // The slots stay.
    EXPECT_TRUE(slot(0, 0).queued);
}

TEST_F(legacy_commands_test, wlut_sets_the_weight_and_reports_what_it_could_not_load)
{
    const auto lut = assets->create_image("warm.png", zyk::interfaces::image_type::weighted_lut);
    assets->create_image("plain.png", zyk::interfaces::image_type::texture);
    engine->load_script("api.polykaMsg('wlut', 2, 50, 'luts/warm.png'); api.polykaMsg('wlut', 3, 50, 'cold.png');"
                        "api.polykaMsg('wlut', 1, 50, 'plain.png');");
    EXPECT_FLOAT_EQ(lut->as_weighted_lut()->get_weight(), 0.5f);
    // This binding has no effect folder: the file is not loaded, and not
    // reported as the new one.
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre(HasSubstr("Failed to load lut luts/warm.png"),
                                           "Cannot find lut image tuvo_WLUT3", "Image plain.png is not weighted_lut."));
    EXPECT_THAT(logs.at_least(zyk::severity_level::info, "PolykaAPi"),
        ::testing::Contains(log_capture::record{
            zyk::severity_level::info, "PolykaAPi", "warm.png updated. New weight 0.500000"}));
}

} // namespace
