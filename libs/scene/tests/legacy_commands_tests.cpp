// The legacy command language (polykaMsg): spawning meshes (also on the
// face), the animation queue and its per-frame step, textures, shader
// vectors, physics, morphs, and commands it does not know.

#include "script_binding_fixture.hpp"
#include "skinned_fixtures.hpp"

#include <zyk/testing/small_stack.hpp>

#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/physics_simulator.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives the commands two entities to act on: number 0 has a mesh instance without a mesh, number 1
// has no component. The second argument of polykaMsg is the position in this list, so the order
// matters to the tests below.
class legacy_commands_test : public script_binding_test<zyk::scripting::polyka_binding> {
protected:
    legacy_commands_test()
    {
        // The factory returns the mesh instance interface and the entity takes components, hence
        // the cast between the two.
        with_instance->add_component(
            std::dynamic_pointer_cast<zyk::interfaces::component>(zyk::interfaces::mesh_instance::create()));
        // The list must be set before the commands run, since they find their entity by its number
        // in it.
        engine->set_legacy_entities({with_instance, bare});
        // The empty onUpdate gives frames a handler to call, so a frame in these tests does
        // nothing but the binding's own step.
        engine->load_script("var api = new zyk.PolykaApi(); function onUpdate() {}");
    }

    // Casting to a reference throws if the scene has another engine, so a wrong setup fails here
    // and not at a later check.
    recording_render_engine& recorder() { return dynamic_cast<recording_render_engine&>(*scene->get_render_engine()); }
    // Looks a slot up with at(), so a wrong entity or slot number in a test throws instead of
    // reading past the end.
    const zyk::scripting::polyka_animation_slot& slot(std::size_t entity, std::size_t n)
    {
        return engine->api().animation_slots().at(entity).at(n);
    }

    // Initialised here and not in the constructor body, so both exist before the body adds the
    // component and passes them on.
    std::shared_ptr<zyk::interfaces::entity> with_instance = zyk::interfaces::entity::create("with_instance");
    std::shared_ptr<zyk::interfaces::entity> bare = zyk::interfaces::entity::create("bare");
};

TEST_F(legacy_commands_test, an_unknown_command_is_logged_as_written)
{
    // Names must match exactly: neither case nor a leading space is forgiven. The log repeats the
    // text as given, which is why the second message has two spaces before del.
    engine->load_script("api.polykaMsg('Spawn', 0, 0, ''); api.polykaMsg(' del', 0, 0, '');");
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre("unknow polykaMsg: Spawn", "unknow polykaMsg:  del"));
}

TEST_F(legacy_commands_test, animations_queue_in_four_slots_of_entities_with_a_mesh_instance)
{
    // The arguments are entity, slot and animation. Slots run from 0 to 3, so 4 and -1 are
    // refused; entity 1 has no mesh instance; entities 2 and -1 do not exist. The refused commands
    // do nothing and throw nothing.
    engine->load_script("api.polykaMsg('animLoop', 0, 3, 'walk'); api.polykaMsg('animOnce', 0, 4, 'jump');"
                        "api.polykaMsg('animOnce', 0, -1, 'jump'); api.polykaMsg('animOnce', 1, 0, 'jump');"
                        "api.polykaMsg('animOnce', 2, 0, 'jump'); api.polykaMsg('animOnce', -1, 0, 'jump');");
    EXPECT_TRUE(slot(0, 3).queued);
    EXPECT_EQ(slot(0, 3).animation, "walk");
    EXPECT_EQ(slot(0, 3).mode, zyk::interfaces::animation_mode::loop);
    // Slot 3 is left out because entity 0 has the accepted 'walk' there. The others must be empty,
    // so no refused command landed in a neighbouring slot.
    for (const std::size_t n : {0u, 1u, 2u}) {
        EXPECT_FALSE(slot(0, n).queued) << n;
        EXPECT_FALSE(slot(1, n).queued) << n;
    }
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());

    // The frame's step starts it.
    frame_without_face();
    // Starting moves the slot from queued to playing; the flag must be cleared or the same
    // animation would start again in the next step.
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
    // Slot 2 is filled before slot 1, yet slot 1 starts first: the step goes by slot number and
    // not by the order of the commands.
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
    // Builds a block with a vec4 at position 0 and a real number at position 1. The third argument
    // of shaderVec4 is such a position.
    zyk::parameter_list globals(scene->get_asset_builder());
    for (const auto& [name, vec] : {std::pair{"a", true}, std::pair{"b", false}}) {
        auto p = zyk::interfaces::parameter::create(name);
        if (vec) {
            p->set_vector4({0, 0, 0, 0});
        } else {
            p->set_real(1.0f);
        }
        globals.add(p);
    }
    // The list is complete at this point, and the next line moves it into the scene, after which
    // the local must not be used.
    globals.build();
    scene->add_parameters_block("tuvo_GLOBALS", std::move(globals));
    // Forgets whatever adding the block wrote, so that the count below belongs to the commands
    // alone.
    recorder().parameter_writes.clear();

    // Two numbers for four components: those left out are written as 0, giving 1, 2, 0, 0.
    engine->load_script("api.polykaMsg('shaderVec4', 0, 0, '1 2');");
    ASSERT_EQ(recorder().parameter_writes.size(), 1u);
    EXPECT_EQ(recorder().parameter_writes[0].block, 0u);
    EXPECT_THAT(recorder().parameter_writes[0].values, ElementsAre(1.0f, 2.0f, 0.0f, 0.0f));

    // A real parameter, a negative position and one past the end are refused.
    engine->load_script("api.polykaMsg('shaderVec4', 0, 1, '1 2 3 4'); api.polykaMsg('shaderVec4', 0, -1, '1');"
                        "api.polykaMsg('shaderVec4', 0, 4294967296, '1');");
    // 4294967296 is 2 to the power 32 and would become the valid position 0 if cut to 32 bits. The
    // count staying at 1, and the message with the full number, show that it is not cut.
    EXPECT_EQ(recorder().parameter_writes.size(), 1u);
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre(HasSubstr("is not a vec4"), HasSubstr("no parameter -1"),
                                           HasSubstr("no parameter 4294967296")));
}

TEST_F(legacy_commands_test, reset_clears_every_legacy_entity)
{
    // A child beside the mesh instance, because a reset must remove both from the entity.
    with_instance->add_child(zyk::interfaces::entity::create("child"));
    // The animation is queued before the reset, so that the last check can tell whether the reset
    // touched the slots.
    engine->load_script("api.polykaMsg('animLoop', 0, 0, 'idle'); api.polykaReset();");
    EXPECT_EQ(with_instance->get_component(zyk::interfaces::component_type::mesh_instance), nullptr);
    EXPECT_TRUE(with_instance->get_children().empty());
    // The slots stay.
    EXPECT_TRUE(slot(0, 0).queued);
}

TEST_F(legacy_commands_test, wlut_sets_the_weight_and_reports_what_it_could_not_load)
{
    // Registered under the bare file name, while the command passes 'luts/warm.png': the image is
    // found by the last part of the path.
    const auto lut = assets->create_image("warm.png", zyk::interfaces::image_type::weighted_lut);
    // An image of the wrong type: it is found by name but refused, with a message of its own.
    assets->create_image("plain.png", zyk::interfaces::image_type::texture);
    engine->load_script("api.polykaMsg('wlut', 2, 50, 'luts/warm.png'); api.polykaMsg('wlut', 3, 50, 'cold.png');"
                        "api.polykaMsg('wlut', 1, 50, 'plain.png');");
    // The weight is a percentage, so 50 becomes 0.5, and it is set even though loading the file
    // fails afterwards.
    EXPECT_FLOAT_EQ(lut->as_weighted_lut()->get_weight(), 0.5f);
    // This binding has no effect folder: the file is not loaded, and the LUT
    // is not reported updated.
    EXPECT_THAT(messages("PolykaAPi"), ElementsAre(HasSubstr("Failed to load lut luts/warm.png"),
                                           "Cannot find lut image tuvo_WLUT3", "Image plain.png is not weighted_lut."));
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "warm.png updated"), ::testing::IsEmpty());
}

// A mesh in the scene's assets with the sub-geometries and animations named;
// each animation has 10 frames 0.1 s apart (1 s long).
std::shared_ptr<zyk::assets::mesh> add_mesh(zyk::asset_manager& assets, const std::string& name,
    std::vector<std::string> sub_geometries, const std::vector<std::string>& animations)
{
    auto mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(assets.create_mesh(name));
    std::vector<zyk::skinned_animation> records;
    for (const auto& animation : animations) {
        // One matrix for each of the ten frames. Ten steps of 100'000'000 ns make 1 s, and the
        // length given is one nanosecond less, so the time of 1 s is already past the end.
        records.push_back({animation, 999'999'999, 100'000'000, std::vector<zyk::bone_matrix>(10)});
    }
    // The records are moved into the mesh. With no animations named the list is empty, which is
    // how the tests get a mesh with nothing to play.
    mesh->set_skinning(1, std::move(records), {});
    auto data = std::make_unique<zyk::mesh_data>();
    data->sub_geometries = std::move(sub_geometries);
    mesh->set_mesh_data(std::move(data));
    return mesh;
}

// Returns null when the entity has no mesh instance, which the tests also use to check that one
// was removed. Otherwise it goes from the component through its mesh instance interface to the
// internal class.
std::shared_ptr<zyk::components::mesh_instance> instance_of(const std::shared_ptr<zyk::interfaces::entity>& entity)
{
    const auto component = entity->get_component(zyk::interfaces::component_type::mesh_instance);
    return component ? std::dynamic_pointer_cast<zyk::components::mesh_instance>(component->as_mesh_instance())
                     : nullptr;
}

// Covers what spawn changes on its entity and what it must leave alone, first for a mesh without
// animations, then for one that starts playing.
TEST_F(legacy_commands_test, spawn_puts_the_mesh_with_its_shader_materials_on_the_entity)
{
    add_mesh(*assets, "hat", {"brim", "top"}, {});
    add_mesh(*assets, "dancer", {"body"}, {"bow", "jump"});
    // Materials are found by the name 'shaders/' plus the sub-geometry. There is one for brim and
    // none for top, so top ends without a material.
    const auto brim = assets->create_material("shaders/brim");
    // An inactive entity with a child: spawn has to switch it on again, and must not clear the
    // child away.
    bare->set_active(false);
    bare->add_child(zyk::interfaces::entity::create("old"));

    // The first command is valid. The second names a mesh that does not exist, the third an entity
    // past the end of the list.
    engine->load_script("api.polykaMsg('spawn', 1, 0, 'hat'); api.polykaMsg('spawn', 0, 0, 'no such mesh');"
                        "api.polykaMsg('spawn', 2, 0, 'hat');");
    const auto hat = instance_of(bare);
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->get_mesh()->get_name(), "hat");
    EXPECT_TRUE(hat->is_visible());
    EXPECT_TRUE(bare->is_active());
    EXPECT_EQ(hat->get_sub_geometry_material("brim"), brim);
    EXPECT_EQ(hat->get_sub_geometry_material("top"), nullptr);
    // An ordinary mesh leaves the children; a mesh without animations
    // queues none.
    EXPECT_EQ(bare->get_children().size(), 1u);
    EXPECT_FALSE(slot(1, 0).queued);
    // Not found: the entity keeps its instance.
    EXPECT_EQ(instance_of(with_instance)->get_mesh(), nullptr);

    // The first animation starts fixed in the step of the same frame.
    engine->load_script("function onUpdate() { api.polykaMsg('spawn', 0, 0, 'dancer'); }");
    // The handler runs before the animation step, so what it spawns is queued in time to start
    // within this same frame.
    frame_without_face();
    const auto dancer = instance_of(with_instance);
    EXPECT_EQ(dancer->get_mesh()->get_name(), "dancer");
    // Of the two animations, 'bow' is the first in the mesh. It goes into slot 0 without an
    // animation command from the script.
    EXPECT_EQ(dancer->get_animation(), "bow");
    EXPECT_EQ(dancer->get_animation_mode(), zyk::interfaces::animation_mode::fixed);
    EXPECT_TRUE(slot(0, 0).playing);
}

TEST_F(legacy_commands_test, a_face_mesh_dresses_the_face_entities_under_the_legacy_entity)
{
    // The name ends in !tuvo_FACE, unlike the ordinary meshes above: such a mesh is shown on the
    // face entities and not just on the entity named in the command.
    add_mesh(*assets, "mask!tuvo_FACE", {"retouch"}, {});
    // The two lists run in parallel: faces[j] bears the name of materials[j] and is dressed with
    // that material.
    const std::vector<std::shared_ptr<zyk::interfaces::material>> materials{
        assets->create_material("shaders/skin"), assets->create_material("shaders/freckles")};
    std::vector<std::shared_ptr<zyk::interfaces::entity>> faces;
    const auto root = scene->get_root();
    for (const auto& material : materials) {
        faces.push_back(zyk::interfaces::entity::create(material->get_name()));
        // The faces start under the root, so the test can follow them from there to the entity of
        // a spawn.
        root->add_child(faces.back());
    }
    engine->set_legacy_lists(materials, faces);
    // Another face mesh spawned elsewhere before: the face entities move.
    const auto other = zyk::interfaces::entity::create("other");
    other->add_component(std::dynamic_pointer_cast<zyk::interfaces::component>(zyk::interfaces::mesh_instance::create()));
    // Replaces the fixture's list. Numbers 0 and 1 stay as they were and the new entity becomes
    // number 2.
    engine->set_legacy_entities({with_instance, bare, other});

    // Two spawns in a row: the faces go first under entity 2 and then under entity 0, and must not
    // stay behind as children of the former.
    engine->load_script("api.polykaMsg('spawn', 2, 0, 'mask!tuvo_FACE'); api.polykaMsg('spawn', 0, 0, 'mask!tuvo_FACE');");
    EXPECT_THAT(with_instance->get_children(), ElementsAre(faces[0], faces[1]));
    EXPECT_TRUE(other->get_children().empty());
    EXPECT_TRUE(root->get_children().empty());
    // Holds the instances so that they outlive the next spawn. Otherwise a new instance could get
    // the address of a freed one and the comparison further down would mean nothing.
    std::vector<std::shared_ptr<zyk::interfaces::mesh_instance>> first;
    for (std::size_t j = 0; j < faces.size(); ++j) {
        const auto instance = instance_of(faces[j]);
        ASSERT_NE(instance, nullptr) << j;
        EXPECT_TRUE(faces[j]->is_active());
        EXPECT_TRUE(instance->is_visible());
        EXPECT_EQ(instance->get_mesh()->get_name(), "mask!tuvo_FACE");
        // The material comes from the face's place in the list and not from the sub-geometry's
        // name, so one mesh shows a different material on each face entity.
        EXPECT_EQ(instance->get_sub_geometry_material("retouch"), materials[j]);
        first.push_back(instance);
    }

    // The root is left alone the second time; each face gets a new instance.
    const auto namesake = zyk::interfaces::entity::create("shaders/skin");
    root->add_child(namesake);
    engine->load_script("api.polykaMsg('spawn', 0, 0, 'mask!tuvo_FACE');");
    EXPECT_THAT(root->get_children(), ElementsAre(namesake));
    EXPECT_THAT(with_instance->get_children(), ElementsAre(faces[0], faces[1]));
    EXPECT_NE(instance_of(faces[0]), first[0]);

    // Deleting the entity of a face mesh clears the faces too.
    engine->load_script("api.polykaMsg('del', 0, 0, '');");
    // The faces are switched off and lose their instances, besides being taken from under the
    // entity.
    for (const auto& face : faces) {
        EXPECT_FALSE(face->is_active());
        EXPECT_EQ(instance_of(face), nullptr);
    }
    EXPECT_TRUE(with_instance->get_children().empty());
}

// Follows a texture from the command to the material: the number picks a sampler name in the map
// of the material, and the image is bound under that name.
TEST_F(legacy_commands_test, tex_binds_through_the_sampler_map_on_the_entity_and_its_children)
{
    add_mesh(*assets, "hat", {"brim"}, {});
    const auto material = assets->create_material("shaders/brim");
    const auto skin = assets->create_image("skin.png", zyk::interfaces::image_type::texture);
    engine->set_legacy_map({{"shaders/brim", {{1, "tuvo_TEX1"}}}});
    const auto child = zyk::interfaces::entity::create("child");
    const auto grandchild = zyk::interfaces::entity::create("grandchild");
    // Child and grandchild get the same mesh but a material each, so the samplers show which level
    // the command reached.
    for (const auto& e : {child, grandchild}) {
        e->add_component(std::dynamic_pointer_cast<zyk::interfaces::component>(zyk::interfaces::mesh_instance::create()));
        instance_of(e)->set_mesh(assets->find_mesh("hat"));
        instance_of(e)->set_sub_geometry_material("brim", assets->create_material("shaders/brim_" + e->get_name()));
    }
    // Maps a material name to its sampler names by number. The number 1 means another sampler name
    // in each material, so a bound name also tells whose entry was used.
    engine->set_legacy_map(
        {{"shaders/brim", {{1, "tuvo_TEX1"}}}, {"shaders/brim_child", {{1, "tuvo_CHILD"}}},
            {"shaders/brim_grandchild", {{1, "tuvo_GRAND"}}}});
    with_instance->add_child(child);
    child->add_child(grandchild);
    // After the spawn come three commands that must bind nothing: number 2 is not in the map, no
    // image is called none.png, and entity 1 has no mesh instance.
    engine->load_script("api.polykaMsg('spawn', 0, 0, 'hat'); api.polykaMsg('tex', 0, 2, 'skin.png');"
                        "api.polykaMsg('tex', 0, 1, 'none.png'); api.polykaMsg('tex', 1, 1, 'skin.png');");
    EXPECT_TRUE(material->get_samplers().empty());

    // Number, image and entity are all valid now. This one call must bind on the entity and on its
    // child, each under its own sampler name.
    engine->load_script("api.polykaMsg('tex', 0, 1, 'skin.png');");
    EXPECT_THAT(material->get_samplers(), ElementsAre("tuvo_TEX1"));
    EXPECT_THAT(material->get_images(), ElementsAre(skin));
    // Direct children only.
    EXPECT_THAT(instance_of(child)->get_sub_geometry_material("brim")->get_samplers(), ElementsAre("tuvo_CHILD"));
    EXPECT_TRUE(instance_of(grandchild)->get_sub_geometry_material("brim")->get_samplers().empty());
}

TEST_F(legacy_commands_test, warp_and_beauty_morph_set_the_face_morphs_of_the_scene)
{
    const auto shape = add_mesh(*assets, "shape", {"face"}, {});
    const auto root = scene->get_root();
    // Puts a morph of the given kind on an entity of its own under the root. The kind is set on
    // the component and on the asset alike, and the component is returned for the checks.
    const auto add_morph = [&](const std::string& name, zyk::interfaces::morphing_type type) {
        auto morph = zyk::interfaces::face_morphing::create(type);
        auto asset = assets->create_morph(name);
        asset->set_type(type);
        morph->set_morphing(asset);
        auto holder = zyk::interfaces::entity::create(name);
        holder->add_component(std::dynamic_pointer_cast<zyk::interfaces::component>(morph));
        root->add_child(holder);
        return morph;
    };
    const auto mesh_morph = add_morph("by_mesh", zyk::interfaces::morphing_type::mesh);
    const auto beauty = add_morph("beauty", zyk::interfaces::morphing_type::beauty);
    // An entity without a morph, one level deeper, which the walk through the tree has to pass
    // over.
    root->get_children().front()->add_child(zyk::interfaces::entity::create("no morph"));

    // Without a mesh on the entity nothing changes.
    engine->load_script("api.polykaMsg('warp', 0, 50, ''); api.polykaMsg('beautyMorph', 0, 30, 'nose');");
    // Both commands use the mesh of the entity they name, so entity 0, still without one, leaves
    // the warp mesh unset and the nose weight at 0.
    EXPECT_EQ(mesh_morph->get_morphing()->get_warp_mesh(), nullptr);
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_nose_weight(), 0.0f);

    engine->load_script("api.polykaMsg('spawn', 0, 0, 'shape'); api.polykaMsg('warp', 0, 50, '');"
                        "api.polykaMsg('beautyMorph', 0, 30, 'nose'); api.polykaMsg('beautyMorph', 0, 40, 'eyes');"
                        "api.polykaMsg('beautyMorph', 0, 70, 'face'); api.polykaMsg('beautyMorph', 0, 90, 'lips');");
    // The morph of kind mesh takes the entity's mesh as its warp mesh, and the percentage 50
    // becomes the weight 0.5.
    EXPECT_EQ(mesh_morph->get_morphing()->get_warp_mesh(), shape);
    EXPECT_FLOAT_EQ(mesh_morph->get_weight(), 0.5f);
    // A warp must pass over morphs of the beauty kind, although they hang in the same tree.
    EXPECT_NE(beauty->get_morphing()->get_warp_mesh(), shape);
    // Each name sets a weight of its own, again as a percentage: 30, 40 and 70 give 0.3, 0.4 and
    // 0.7. 'lips' names none of the three, and its 90 shows up in none.
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_nose_weight(), 0.3f);
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_eyes_weight(), 0.4f);
    EXPECT_FLOAT_EQ(beauty->as_beauty_morphing()->get_face_weight(), 0.7f);
}

// The commands walk the scene's tree with a stack of their own: a chain
// deeper than a small stack could follow one frame per level
// (zyk/testing/small_stack.hpp) is built, walked to its end and let go on
// such a stack.
TEST_F(legacy_commands_test, commands_walk_a_tree_of_any_depth)
{
    const auto shape = add_mesh(*assets, "shape", {"face"}, {});
    auto morph = zyk::interfaces::face_morphing::create(zyk::interfaces::morphing_type::mesh);
    auto asset = assets->create_morph("deep");
    asset->set_type(zyk::interfaces::morphing_type::mesh);
    morph->set_morphing(asset);
    // Building, walking and letting go all happen inside this call, since a recursive version of
    // any of the three would overflow here.
    zyk::testing::on_small_stack([&] {
        // Built from the bottom up, each link added to a parent that has none.
        std::vector<std::shared_ptr<zyk::interfaces::entity>> chain{zyk::interfaces::entity::create("bottom")};
        // The morph sits on the deepest entity, so the command has to walk the whole chain to find
        // it.
        chain.back()->add_component(std::dynamic_pointer_cast<zyk::interfaces::component>(morph));
        // Starts at 1 because the bottom entity is already in the chain, which ends with exactly
        // overflowing_depth entities.
        for (std::size_t i = 1; i < zyk::testing::overflowing_depth; ++i) {
            auto parent = zyk::interfaces::entity::create("link");
            parent->add_child(chain.back());
            // The vector holds every link besides its parent. The letting go below relies on that.
            chain.push_back(std::move(parent));
        }
        scene->get_root()->add_child(chain.back());

        engine->load_script("api.polykaMsg('spawn', 0, 0, 'shape'); api.polykaMsg('warp', 0, 50, '');");
        EXPECT_EQ(morph->get_morphing()->get_warp_mesh(), shape);
        EXPECT_FLOAT_EQ(morph->get_weight(), 0.5f);

        // Let go from the top down, one link at a time.
        scene->get_root()->remove_child(chain.back());
        while (!chain.empty()) {
            // Destroys the top link while its child is still held by the vector, so the
            // destruction stops after one level. Emptying the chain from the bottom would leave it
            // all to the top link, whose end would then run down through every level.
            chain.pop_back();
        }
    });
}

// The mesh instance's own playback decides when a once-animation finished;
// an animation queued behind it waits, and behind a loop waits for good.
TEST_F(legacy_commands_test, a_queued_animation_waits_for_the_once_animation_of_another_slot)
{
    add_mesh(*assets, "dancer", {"body"}, {"bow", "wave", "nod"});
    constexpr std::int64_t ms = 1'000'000;
    // The spawn queues 'bow' in slot 0, and the command puts 'wave' in the same slot before a
    // frame runs, so 'wave' is what starts.
    engine->load_script("api.polykaMsg('spawn', 0, 0, 'dancer'); api.polykaMsg('animOnce', 0, 0, 'wave');");
    frame_without_face();
    const auto instance = instance_of(with_instance);
    ASSERT_EQ(instance->get_animation(), "wave");
    // Gives the playback its starting time. The times passed below are counted from this 0.
    instance->update_animation(0);

    engine->load_script("api.polykaMsg('animOnce', 0, 1, 'nod');");
    // 600 ms is inside the 1 s of 'wave', so 'nod' has to stay queued in slot 1.
    instance->update_animation(600 * ms);
    frame_without_face();
    EXPECT_EQ(instance->get_animation(), "wave");
    EXPECT_TRUE(slot(0, 1).queued);

    instance->update_animation(1100 * ms);  // past the end
    // Makes sure of the condition itself, so that the change to 'nod' is known to come from the
    // finished playback.
    ASSERT_TRUE(instance->is_animation_finished());
    frame_without_face();
    EXPECT_EQ(instance->get_animation(), "nod");
    EXPECT_EQ(instance->get_animation_mode(), zyk::interfaces::animation_mode::once);
    EXPECT_FALSE(slot(0, 0).playing);
    EXPECT_TRUE(slot(0, 1).playing);

    // Behind a loop of slot 1, slot 2 waits however long it plays; slot 1
    // queued again restarts at once.
    engine->load_script("api.polykaMsg('animLoop', 0, 1, 'bow');");
    // 'nod' in slot 1 has not finished, but a new command for the playing slot does not wait for
    // it: the loop starts in this step.
    frame_without_face();
    ASSERT_EQ(instance->get_animation_mode(), zyk::interfaces::animation_mode::loop);
    engine->load_script("api.polykaMsg('animOnce', 0, 2, 'wave');");
    // Five steps, at 1200, 2200, 3200, 4200 and 5200 ms. That is several lengths of the 1 s
    // animation, and a loop must not count as finished at the end of a round.
    for (std::int64_t t = 1200; t <= 5200; t += 1000) {
        instance->update_animation(t * ms);
        frame_without_face();
        EXPECT_EQ(instance->get_animation(), "bow") << t;
    }
    // Moves the loop on once more, so that it is under way when slot 1 is queued again.
    instance->update_animation(5300 * ms);
    engine->load_script("api.polykaMsg('animOnceRev', 0, 1, 'nod');");
    frame_without_face();
    EXPECT_EQ(instance->get_animation(), "nod");
    // The new animation begins at offset 0 and does not carry on from where the loop was.
    EXPECT_EQ(instance->get_animation_time_offset_ns(), 0);
    EXPECT_TRUE(slot(0, 2).queued);
}

TEST_F(legacy_commands_test, physics_commands_need_their_numbers)
{
    const auto chain = fixtures::chain_mesh();
    // The instance of entity 0 has no mesh until now. Setting one with a chain is what gives it a
    // simulator to command.
    with_instance->get_component(zyk::interfaces::component_type::mesh_instance)->as_mesh_instance()->set_mesh(chain);
    // A plain reference that owns nothing: it holds as long as the instance keeps this simulator,
    // so the mesh must not be changed later in the test.
    const auto& simulator = dynamic_cast<zyk::physics_simulator&>(*instance_of(with_instance)->get_physics_simulator());
    const zyk::math::float3 fallen{0, -1, 0};
    // The gravity before a command. It differs from the numbers sent below, so a refused command
    // can be told from an accepted one.
    ASSERT_EQ(simulator.get_gravity(), fallen);

    // Not exactly three numbers: nothing. Entities without a simulator
    // (no mesh, out of range) are passed over.
    engine->load_script("api.polykaMsg('dynGravity', 0, 0, '1 2'); api.polykaMsg('dynGravity', 0, 0, 'a b c');"
                        "api.polykaMsg('dynGravity', 1, 0, '1 2 3'); api.polykaMsg('dynGravity', 9, 0, '1 2 3');");
    EXPECT_EQ(simulator.get_gravity(), fallen);
    engine->load_script("api.polykaMsg('dynGravity', 0, 0, '0.5 2 -3');");
    EXPECT_EQ(simulator.get_gravity(), (zyk::math::float3{0.5f, 2, -3}));

    // A sphere needs four numbers and a constraint two names. With one missing, neither adds
    // anything.
    engine->load_script("api.polykaMsg('dynSphere', 0, 1, '1 2 3'); api.polykaMsg('dynConstraint', 0, 50, 'R');");
    EXPECT_TRUE(simulator.get_sphere_colliders().empty());
    EXPECT_TRUE(simulator.get_soft_constraints().empty());
    engine->load_script("api.polykaMsg('dynSphere', 0, 1, '1 2 3 0.5'); api.polykaMsg('dynConstraint', 0, 50, 'R   B');");
    // The third argument is the sphere's index, so the list grows to index + 1: number 1 makes two
    // spheres. The constraint was accepted although several spaces stand between its names.
    EXPECT_EQ(simulator.get_sphere_colliders().size(), 2u);
    EXPECT_EQ(simulator.get_soft_constraints().size(), 1u);

    // A sphere number no simulator can hold is refused; the script goes on.
    engine->load_script("try { api.polykaMsg('dynSphere', 0, 2147483647, '1 2 3 4'); } catch (e) { calls.push(String(e)); }");
    // 2147483647 is the largest 32-bit signed number, so a list of index + 1 spheres could not
    // even be counted in that type. The size stays at 2, and the script catches the error as an
    // ordinary exception.
    EXPECT_EQ(simulator.get_sphere_colliders().size(), 2u);
    EXPECT_THAT(calls(), HasSubstr("Sphere collider index too large: 2147483647"));
}

} // namespace
