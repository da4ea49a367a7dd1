// The rak render engine over real assets builders and backend contexts: the
// encoders' commands for scenes read from JSON, the backend-context rules,
// and what the engine does without a GPU device. Drawing on a device is in
// gl/ and wgpu/.

#include "scene_json_fixture.hpp"

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/encoders/main_render_commands_encoder.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <gmock/gmock.h>

#include <algorithm>

#include <string>
#include <tuple>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using rak::command_type;
using commands = std::vector<rak::render_command>;
using json = nlohmann::json;
// A mask with every bit set. The camera scene has no morph, so its draw-bit assignment gives this
// mask, and its commands carry it as their condition mask.
constexpr std::uint64_t all_ones = ~std::uint64_t{0};
// Where a located throw is expected to come from: the source path without an extension, as
// EXPECT_LOCATED_THROW is given it.
constexpr const char* encoder_path = "libs/scene/zyk/scene/internal/render/rak_renderer/encoders/main_render_commands_encoder";
constexpr const char* engine_path = "libs/scene/zyk/scene/internal/render/rak_renderer/rak_render_engine";

// A camera scene: one full-screen mesh on layer "pre", drawn into "RT".
json camera_document()
{
    // Only layer "pre" and target "RT" are in the default render list. Layer "post", its entity
    // "overlay" and target "RT2" are there for tests that replace the list through set_tasks. The
    // order under "root" matters: "camera" gets entity index 0 and "overlay" index 1, and draw
    // commands carry those indices as draw ids.
    return json::parse(R"({
        "scene": "camera",
        "assets": {
            "attachments": {"color_a": {"type": "color"}, "color_b": {"type": "color"}},
            "images": {"camera: tex_y": {"type": "camera", "format": "y"},
                       "camera: tex_uv": {"type": "camera", "format": "uv"},
                       "camera: tex_rgb": {"type": "camera", "format": "rgba"}},
            "materials": {"$builtin$materials/camera": {
                "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
                "samplers": [{"name": "tex_y", "image": "camera: tex_y"}, {"name": "tex_uv", "image": "camera: tex_uv"},
                             {"name": "tex_rgb", "image": "camera: tex_rgb"}],
                "parameters": {}}},
            "meshes": {"surface": "$builtin$meshes/fs_tri"}
        },
        "render_targets": {"RT": {"attachments": ["color_a"]}, "RT2": {"attachments": ["color_b"]}},
        "layers": {"pre": {}, "post": {}},
        "components": {
            "tri": {"type": "mesh_instance", "mesh": "surface", "materials": ["$builtin$materials/camera"]},
            "tri2": {"type": "mesh_instance", "mesh": "surface", "materials": ["$builtin$materials/camera"]}
        },
        "entities": {"camera": {"components": ["tri"], "layer": "pre"},
                     "overlay": {"components": ["tri2"], "layer": "post"}},
        "hierarchy": {"root": ["camera", "overlay"]},
        "render_list": {"default": [{"layer": "pre", "render_target": "RT"}]}
    })");
}

// The document with a beauty morph on an entity of layer `morph_layer`.
json morph_document(const std::string& morph_layer)
{
    // Builds on the camera scene, so "pre" still draws the camera entity. The morph gets no warp
    // mesh here; a test that needs a known one sets "mesh" on "slim" before loading.
    json document = camera_document();
    document["assets"]["meshes"]["face_mesh"] = "$builtin$meshes/face";
    document["assets"]["faces"] = json::parse(R"({"face0": {"index": 0, "mesh": "face_mesh"}})");
    document["assets"]["morphs"] = json::parse(R"({"slim": {"type": "beauty"}})");
    document["components"]["track0"] = json::parse(R"({"type": "face_tracker", "face": "face0"})");
    document["components"]["beauty"] = json::parse(
        R"({"type": "face_morphing", "morph": "slim", "eyes_weight": 0.1, "nose_weight": 0.2, "face_weight": 0.3})");
    document["entities"]["head"] = json::parse(R"({"components": ["track0", "beauty"]})");
    // Set apart from the literal above because a raw string cannot take the parameter.
    document["entities"]["head"]["layer"] = morph_layer;
    // Pushed last, so on layer "pre" the morphing entity follows "camera". The morph scene test
    // relies on this order when it expects the camera's draw before the morph step.
    document["hierarchy"]["root"].push_back("head");
    return document;
}

// Turns a command into a tuple that gtest can compare and print. The tuple's order is not the
// struct's: braces that build a render_command start with the condition mask, then type, shader,
// target and draw id. The target field holds a pass index for begin_pass and a drawable id for
// draw.
std::tuple<command_type, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t> fields(const rak::render_command& c)
{
    return {c.type, c.shader_idx, c.target_idx, c.draw_id, c.condition_mask};
}

// Reduces a command list to its types, for tests where only the sequence matters.
std::vector<command_type> kinds(const commands& list)
{
    std::vector<command_type> out;
    for (const auto& c : list) {
        out.push_back(c.type);
    }
    return out;
}

// A scene read from JSON over a rak render engine whose GPU device is never
// created: its assets are registered and the encoders run on their own.
class rak_scene : public scene_json_test {
protected:
    // Can be called again in one test, but everything a test took from the former scene is then
    // stale. The order matters: the engine exists before the scene that takes it, the document is
    // read before create_updaters so that the entities are there for the per-entity blocks, and
    // the assets are built last.
    void load(const json& document, zyk::backend_context_type type)
    {
        // The renderer's shader include files.
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        // Both plain pointers are taken before the engine is moved into the scene, since owned is
        // empty afterwards. They own nothing and are good only as long as the scene keeps that
        // engine.
        auto owned = zyk::rak_render_engine::create({64, 48}, {64, 48}, type);
        rak = owned.get();
        builder = dynamic_cast<zyk::common_assets_builder*>(&owned->get_asset_builder());
        // Assets keep the engine that built them: a new one each load.
        scene.reset();
        assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        scene = std::make_shared<zyk::scene>("scene", assets, std::move(owned));
        reader.prepare(effect_folder(), scene);
        // The reader needs somewhere to put deferred tasks and a script engine. Nothing here runs
        // the tasks, and both slots go away when load returns.
        zyk::scene_json_deserializer::deferred_task_list tasks;
        zyk::scene_json_deserializer::script_engine_slot engine_slot;
        reader.deserialize(effect_folder(), document, scene, &tasks, &engine_slot);
        rak->create_updaters(*scene);
        assets->build_assets();
    }

    zyk::render_list& list() { return *scene->get_render_list(); }

    // Starts from an empty mask, so each bit returned was set by the builder. On WebGPU this step
    // also checks the last render target and must come before looking up the swapchain pass.
    std::uint64_t assign()
    {
        std::uint64_t mask = 0;
        builder->assign_draw_bits(list(), mask);
        return mask;
    }

    // Encodes one frame into a fresh list. The builder remembers earlier calls: the first encoding
    // draws even inactive and hidden things and leaves out WebGPU's swapchain pass, so the number
    // of calls in a test is part of what it checks.
    commands encode()
    {
        commands out;
        builder->encode_commands(list(), out);
        return out;
    }

    // Passes have two numbers: the handle the resources manager gives out, and the index into the
    // builder's passes_ that commands carry. This returns the second, ready to compare with
    // target_idx.
    std::uint32_t gpu_pass(const std::string& render_target)
    {
        const auto target = assets->find_render_target(render_target);
        return builder->get_resources_manager().get_pass(zyk::render_target_pass(*target)).gpu_pass_index;
    }

    // The number a draw command carries as shader_idx. The material must exist in the loaded
    // document, as the cast's result is used unchecked.
    std::uint32_t program(const std::string& material)
    {
        return std::dynamic_pointer_cast<zyk::assets::material>(assets->find_material(material))->get_program_id();
    }

    // The number a draw command carries in its target field, found through the mesh id and the
    // builder's record for it. Only the first drawable is returned; at() throws for a mesh that
    // has none.
    std::uint32_t drawable(const std::string& mesh)
    {
        const auto id = std::dynamic_pointer_cast<zyk::assets::mesh>(assets->find_mesh(mesh))->get_mesh_id();
        return builder->get_mesh(id).drawable_ids.at(0);
    }

    // The name must be in the loaded hierarchy, because the result of the search is dereferenced
    // unchecked.
    zyk::entity& entity(const std::string& name)
    {
        return static_cast<zyk::entity&>(*scene->get_root()->find_child_by_name(name));
    }

    // Replaces the whole render list with (layer, target) pairs, drawn in the order given. The
    // nullopt means no filter, so each task draws all sub-geometries of its layer's meshes.
    void set_tasks(const std::vector<std::pair<std::string, std::string>>& tasks)
    {
        list().clear();
        for (const auto& [layer, target] : tasks) {
            list().add_task(scene->get_layer(layer), assets->find_render_target(target), std::nullopt);
        }
    }

    // Both point into the engine handed to the scene and are replaced on each load.
    zyk::rak_render_engine* rak = nullptr;
    zyk::common_assets_builder* builder = nullptr;
};

TEST_F(rak_scene, a_camera_frame_is_a_pass_and_one_draw_logged_only_the_first_time)
{
    load(camera_document(), zyk::backend_context_type::gl);
    EXPECT_EQ(assign(), all_ones);
    const auto camera = program("$builtin$materials/camera");
    const auto surface = drawable("surface");
    const auto index = static_cast<std::uint32_t>(entity("camera").get_index());
    // A begin_pass names no entity, so its draw id is no_index, and its shader is 0. The draw
    // carries the material's program, the mesh's drawable and the entity's index. The matcher is
    // kept to check the second frame too.
    const auto expected = ElementsAre(fields({all_ones, command_type::begin_pass, 0, gpu_pass("RT"), rak::no_index}),
        fields({all_ones, command_type::draw, camera, surface, index}));
    std::vector<decltype(fields({}))> first;
    for (const auto& c : encode()) {
        first.push_back(fields(c));
    }
    EXPECT_THAT(first, expected);
    const auto logged = [this] {
        std::vector<std::string> lines;
        // at_least also returns more severe messages, so the level is compared again to keep the
        // debug lines alone.
        for (const auto& r : logs.at_least(zyk::severity_level::debug, "main_render_commands_encoder")) {
            if (r.level == zyk::severity_level::debug) {
                lines.push_back(r.message);
            }
        }
        return lines;
    };
    EXPECT_THAT(logged(), ElementsAre(::testing::StartsWith("pass begin command added. pass id: "),
                              ::testing::StartsWith("draw command added. drawable id: ")));
    // Empties the capture, so that the check at the end sees only what the second encoding logged.
    // Without it the first frame's two lines would still be there.
    logs.take();
    std::vector<decltype(fields({}))> second;
    for (const auto& c : encode()) {
        second.push_back(fields(c));
    }
    EXPECT_THAT(second, expected);
    EXPECT_TRUE(logged().empty());
}

TEST_F(rak_scene, a_begin_pass_comes_only_where_the_render_target_changes)
{
    // Two tasks in a row on the same target share one pass. In the second case RT is begun again
    // after RT2, giving three passes for three tasks; in the third, the two tasks on RT follow a
    // single begin, giving two passes for three draws.
    const struct {
        std::vector<std::pair<std::string, std::string>> tasks;
        std::vector<std::string> passes;
    } cases[] = {
        {{{"pre", "RT"}, {"post", "RT"}}, {"RT"}},
        {{{"pre", "RT"}, {"post", "RT2"}, {"pre", "RT"}}, {"RT", "RT2", "RT"}},
        {{{"pre", "RT2"}, {"post", "RT"}, {"post", "RT"}}, {"RT2", "RT"}},
    };
    load(camera_document(), zyk::backend_context_type::gl);
    for (const auto& c : cases) {
        set_tasks(c.tasks);
        std::vector<std::uint32_t> begun;
        std::size_t draws = 0;
        for (const auto& command : encode()) {
            if (command.type == command_type::begin_pass) {
                begun.push_back(command.target_idx);
            } else {
                // Whatever is not a begin_pass counts here, so a stray command of another kind
                // would also break the draw count.
                ++draws;
            }
        }
        std::vector<std::uint32_t> expected;
        for (const auto& target : c.passes) {
            expected.push_back(gpu_pass(target));
        }
        EXPECT_EQ(begun, expected);
        // Each layer holds one entity with one mesh of one sub-geometry, so there is exactly one
        // draw per task, whether or not its pass was begun anew.
        EXPECT_EQ(draws, c.tasks.size());
    }
}

TEST_F(rak_scene, a_task_draws_only_the_sub_geometries_it_names)
{
    load(camera_document(), zyk::backend_context_type::gl);
    const auto names = assets->find_mesh("surface")->get_sub_geometries();
    ASSERT_EQ(names.size(), 1u);
    // No filter and an empty filter are opposites: nullopt draws everything, an empty list draws
    // nothing. The last row adds a letter to the real name to show that names must match whole,
    // not by their beginning.
    const struct {
        std::optional<std::vector<std::string>> filter;
        std::size_t draws;
    } cases[] = {
        {std::nullopt, 1},
        {std::vector<std::string>{}, 0},
        {std::vector<std::string>{names[0]}, 1},
        {std::vector<std::string>{names[0] + "x"}, 0},
    };
    for (const auto& c : cases) {
        list().clear();
        list().add_task(scene->get_layer("pre"), assets->find_render_target("RT"), c.filter);
        const auto out = encode();
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const auto& x) { return x.type == command_type::draw; }),
            static_cast<std::ptrdiff_t>(c.draws));
    }
}

// The first encoding ignores both the active flag of the entity and the visibility of the
// instance, so both draws appear. From the second on they are left out, yet the pass is still
// begun, because the task remains in the list.
TEST_F(rak_scene, inactive_entities_and_hidden_instances_are_drawn_only_by_the_first_encoding)
{
    load(camera_document(), zyk::backend_context_type::gl);
    set_tasks({{"pre", "RT"}, {"post", "RT"}});
    entity("camera").set_active(false);
    entity("overlay").get_component(zyk::interfaces::component_type::mesh_instance)->as_mesh_instance()->set_visible(false);
    EXPECT_THAT(kinds(encode()), ElementsAre(command_type::begin_pass, command_type::draw, command_type::draw));
    EXPECT_THAT(kinds(encode()), ElementsAre(command_type::begin_pass));
}

// Walks the handles from 0 up to the first one the manager does not know, which relies on handles
// having no gaps. It returns the index commands use, not the handle, and no_index if no pass has
// the name.
std::uint32_t pass_named(zyk::rak_resources_manager& manager, const std::string& name)
{
    for (std::uint32_t handle = 0; manager.has_pass(handle); ++handle) {
        if (manager.get_pass(handle).name == name) {
            return manager.get_pass(handle).gpu_pass_index;
        }
    }
    return rak::no_index;
}

// Returns the position in shaders_, which is the same number commands carry as shader_idx, or
// no_index if the name is not found.
std::uint32_t shader_named(const rak::fx_resources& resources, const std::string& name)
{
    for (std::uint32_t i = 0; i < resources.shaders_.size(); ++i) {
        if (resources.shaders_[i].name_ == name) {
            return i;
        }
    }
    return rak::no_index;
}

TEST_F(rak_scene, on_wgpu_the_swapchain_pass_ends_every_frame_after_the_first)
{
    load(camera_document(), zyk::backend_context_type::wgpu);
    assign();
    // The lookup has to follow assign(), which sets up the swapchain pass for the current render
    // list.
    const auto swapchain = pass_named(builder->get_resources_manager(), "ZYK::RENDER::SWAPCHAIN_BLIT_PASS");
    const auto copy = shader_named(builder->get_resources(), "ZYK::RENDER::SWAPCHAIN::COPY_SHADER");
    ASSERT_NE(swapchain, rak::no_index);
    ASSERT_NE(copy, rak::no_index);
    const auto& pass = builder->get_resources().passes_[swapchain];
    ASSERT_EQ(pass.color_attachments_.size(), 1u);
    // An attachment without a texture stands for the swapchain's own surface. The copy shader's
    // single sampler reads the texture of RT, the last target of the render list, so the frame's
    // result is what gets copied.
    EXPECT_EQ(pass.color_attachments_[0].texture_idx_, rak::no_index);
    EXPECT_EQ(pass.color_attachments_[0].load_op_, rak::load_op::load);
    const auto rt_texture = builder->get_resources().passes_[gpu_pass("RT")].color_attachments_[0].texture_idx_;
    EXPECT_THAT(builder->get_resources().shaders_[copy].sampler_textures_,
        ElementsAre(::testing::Field(&rak::sampler_info::textures_, ElementsAre(rt_texture))));

    EXPECT_THAT(kinds(encode()), ElementsAre(command_type::begin_pass, command_type::draw));
    for (int frame = 0; frame < 2; ++frame) {
        const auto out = encode();
        // The scene's own begin and draw, then the swapchain's begin and its copy draw. With fewer
        // commands the indexing below would run past the end, hence the assertion.
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(fields(out[2]), fields({all_ones, command_type::begin_pass, 0, swapchain, rak::no_index}));
        EXPECT_EQ(out[3].type, command_type::draw);
        EXPECT_EQ(out[3].shader_idx, copy);
        EXPECT_EQ(out[3].draw_id, 0u);
    }
}

TEST_F(rak_scene, on_wgpu_the_last_render_target_must_write_a_texture)
{
    load(camera_document(), zyk::backend_context_type::wgpu);
    // RT is the only target in the render list and therefore the last. Taking its texture away
    // leaves the swapchain copy nothing to read, which assign_draw_bits refuses.
    builder->get_resources().passes_[gpu_pass("RT")].color_attachments_[0].texture_idx_ = rak::no_index;
    std::uint64_t mask = 0;
    EXPECT_LOCATED_THROW(builder->assign_draw_bits(list(), mask), std::logic_error, encoder_path,
        "last pass must have texture color attachment.: "
        "last_pass_rak.color_attachments_.front().texture_idx_ != ::rak::no_index");
}

TEST_F(rak_scene, on_gl_there_is_no_swapchain_pass)
{
    load(camera_document(), zyk::backend_context_type::gl);
    assign();
    EXPECT_EQ(pass_named(builder->get_resources_manager(), "ZYK::RENDER::SWAPCHAIN_BLIT_PASS"), rak::no_index);
    // The first encoding is thrown away: on WebGPU the swapchain pass appears only from the
    // second, so only a second one can show that OpenGL has none.
    encode();
    EXPECT_THAT(kinds(encode()), ElementsAre(command_type::begin_pass, command_type::draw));
}

// One loaded scene per test: the reader keeps the tables of what it read.
class rak_morph_scene : public rak_scene, public ::testing::WithParamInterface<zyk::backend_context_type> {};

TEST_P(rak_morph_scene, a_morph_layer_warps_the_render_target_between_the_draws_of_its_entities)
{
    {
        const auto type = GetParam();
        load(morph_document("pre"), type);
        assign();
        auto& morphs = builder->get_context()->get_morph_builder();
        auto& manager = builder->get_resources_manager();
        // The morph builder's getters return manager handles, while commands carry gpu indices;
        // this converts one into the other. gpu_pass() has already done so for render targets.
        const auto gpu = [&](std::uint32_t handle) { return manager.get_pass(handle).gpu_pass_index; };
        const auto out = encode();

        // Face passes: the static positions, then three for the one face.
        std::vector<std::uint32_t> begun;
        // begin_at[i] is the position in out of the command that begins begun[i], so the two lists
        // are indexed together.
        std::vector<std::size_t> begin_at;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i].type == command_type::begin_pass) {
                begun.push_back(out[i].target_idx);
                begin_at.push_back(i);
            }
        }
        const bool gl = type == zyk::backend_context_type::gl;
        const std::size_t blits = static_cast<std::size_t>(
            std::count_if(out.begin(), out.end(), [](const auto& c) { return c.type == command_type::blit; }));
        // Only OpenGL resolves the morph's picture with a blit; the contexts of the other back
        // ends have resolve_blit off.
        EXPECT_EQ(blits, gl ? 1u : 0u);
        // Ten passes: four for the face (1 for static positions + 3 for one face), three for the
        // morph (draw, horizontal and vertical blur), then RT, apply, and RT again. The first four
        // are skipped below, so the list must be at least this long.
        ASSERT_GE(begun.size(), 4u + 3u + 3u);
        const std::vector<std::uint32_t> morph_and_main(begun.begin() + 4, begun.end());
        EXPECT_THAT(morph_and_main,
            ElementsAre(gpu(morphs.get_draw_pass()), gpu(morphs.get_horizontal_blur_pass()),
                gpu(morphs.get_vertical_blur_pass()), gpu_pass("RT"), gpu(morphs.get_apply_pass()), gpu_pass("RT")));
        // Blur draws carry the direction as draw id; the morph step's three
        // copies draw with draw id 0. The camera entity comes before the
        // morphing one on the layer, so it draws before the morph step.
        const auto draw_after = [&](std::size_t begin) { return out.at(begin_at[begin] + 1); };
        // Indices count from the first face pass: 4 is the morph's draw pass, 5 the horizontal
        // blur, 6 the vertical one, 7 RT, 8 apply and 9 RT again. Draw id 0 means horizontal and 1
        // vertical.
        EXPECT_EQ(draw_after(5).draw_id, 0u);
        // Only the lower 32 bits are set, unlike the all-ones mask of ordinary draws.
        EXPECT_EQ(draw_after(5).condition_mask, 0xFFFFFFFFull);
        EXPECT_EQ(draw_after(6).draw_id, 1u);
        // The apply pass makes two draws: first a copy of the pixels, then the warp itself. Back
        // in RT, one more draw uses the shader registered right after the copying one.
        const auto apply = begin_at[8];
        EXPECT_EQ(out.at(apply + 1).shader_idx, shader_named(builder->get_resources(), "ZYK::RENDER::COPY_PIXELS_SHADER"));
        EXPECT_EQ(out.at(apply + 2).shader_idx, morphs.get_apply_shader());
        const auto back = begin_at[9];
        EXPECT_EQ(out.at(back + 1).shader_idx, out.at(apply + 1).shader_idx + 1);
        // That draw is the last command. Nothing follows on WebGPU either, because this is the
        // first encoding and the swapchain pass is not in it yet.
        EXPECT_EQ(out.size(), back + 2);
        EXPECT_EQ(draw_after(7).shader_idx, program("$builtin$materials/camera"));
        // The apply shader reads the render target's picture as "tex_frame".
        const auto& samplers = builder->get_resources().shaders_[morphs.get_apply_shader()].sampler_textures_;
        // The frame sampler is looked for at the end of the list, so samplers added after it would
        // break this check.
        ASSERT_FALSE(samplers.empty());
        EXPECT_EQ(samplers.back().name_, "tex_frame");
        EXPECT_THAT(samplers.back().textures_,
            ElementsAre(builder->get_resources().passes_[gpu_pass("RT")].color_attachments_[0].texture_idx_));
    }
}

TEST_F(rak_scene, the_morph_draws_follow_the_warp_mesh_and_the_enabled_flag)
{
    auto document = morph_document("pre");
    // A named warp mesh lets the test compare draws with a known drawable. The second face changes
    // only the number of face passes.
    document["assets"]["morphs"]["slim"]["mesh"] = "surface";
    document["assets"]["faces"]["face1"] = json::parse(R"({"index": 1, "mesh": "face_mesh"})");
    load(document, zyk::backend_context_type::gl);
    assign();
    auto& morphs = builder->get_context()->get_morph_builder();
    const auto draw_pass = builder->get_resources_manager().get_pass(morphs.get_draw_pass()).gpu_pass_index;
    const auto head = static_cast<std::uint32_t>(entity("head").get_index());
    // The morph draws: the commands after the draw pass's begin, up to the blit.
    const auto morph_draws = [&](const commands& out) {
        std::vector<rak::render_command> draws;
        auto at = std::find_if(out.begin(), out.end(),
            [&](const auto& c) { return c.type == command_type::begin_pass && c.target_idx == draw_pass; });
        for (++at; at != out.end() && at->type == command_type::draw; ++at) {
            draws.push_back(*at);
        }
        return draws;
    };
    // Counts the passes begun before the morph's draw pass, which are the face passes.
    const auto face_passes = [&](const commands& out) {
        const auto draw_at = std::find_if(out.begin(), out.end(),
            [&](const auto& c) { return c.type == command_type::begin_pass && c.target_idx == draw_pass; });
        return std::count_if(out.begin(), draw_at, [](const auto& c) { return c.type == command_type::begin_pass; });
    };

    auto morphing = entity("head").get_component(zyk::interfaces::component_type::face_morphing)->as_face_morphing();
    // Switched off before anything is encoded, to show that the first encoding ignores this flag
    // as well.
    morphing->set_enabled(false);
    const auto first = encode();
    // One pass for the static positions and three for each of the two faces, seven in all.
    EXPECT_EQ(face_passes(first), 1 + 2 * 3);
    const auto draws = morph_draws(first);
    ASSERT_EQ(draws.size(), morphs.get_settings().morph_draw_count);
    // A reference to the builder's live record: it is read again after the warp mesh changes and
    // must show the new mesh.
    const auto& record = builder->get_morph(
        std::dynamic_pointer_cast<zyk::assets::morphing>(morphing->get_morphing())->get_morph_id());
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // Draw i uses the record's shader i, so the morph's steps run in the order of shader_ids.
        // They all share the warp mesh's drawable and the index of the morphing entity.
        EXPECT_EQ(fields(draws[i]), fields({0xFFFFFFFFull, command_type::draw, record.shader_ids[i], drawable("surface"), head}));
    }
    // Disabled: drawn only while encoding the first time.
    EXPECT_TRUE(morph_draws(encode()).empty());
    morphing->set_enabled(true);
    EXPECT_EQ(morph_draws(encode()).size(), draws.size());
    // A new warp mesh: the record and the draws follow it.
    morphing->get_morphing()->set_warp_mesh(assets->find_mesh("face_mesh"));
    // The new mesh is looked at after another encoding, whose draws must already use it without
    // the assets being built again.
    const auto moved = morph_draws(encode());
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(record.mesh_handle, std::dynamic_pointer_cast<zyk::assets::mesh>(assets->find_mesh("face_mesh"))->get_mesh_id());
    EXPECT_EQ(moved[0].target_idx, drawable("face_mesh"));
    // An inactive morph entity is never drawn.
    entity("head").set_active(false);
    // The morphing component is still enabled here, so it is the entity's inactive state alone
    // that stops the draws.
    EXPECT_TRUE(morph_draws(encode()).empty());
}

// Each back end takes its own branch of the blit count, so both are needed.
INSTANTIATE_TEST_SUITE_P(backends, rak_morph_scene,
    ::testing::Values(zyk::backend_context_type::gl, zyk::backend_context_type::wgpu));

TEST_F(rak_scene, morphs_on_two_layers_are_refused)
{
    auto document = morph_document("pre");
    // The same morphing component sits on a second entity, this time on "post". Both layers need a
    // task, which is why the render list is replaced before assigning.
    document["entities"]["head2"] = json::parse(R"({"components": ["beauty"], "layer": "post"})");
    document["hierarchy"]["root"].push_back("head2");
    load(document, zyk::backend_context_type::gl);
    set_tasks({{"pre", "RT"}, {"post", "RT"}});
    assign();
    // The list is kept outside the call, unlike in encode(), so that what was written before the
    // throw can be looked at. A failed encoding leaves its earlier commands behind, so the list
    // must not be taken for a whole frame.
    commands out;
    EXPECT_LOCATED_THROW(builder->encode_commands(list(), out), std::runtime_error, encoder_path,
        "All morphs must be on one layer.");
    EXPECT_FALSE(out.empty());
}

// The smallest description the tests need: a name and one pixel, with the rest left at its
// defaults.
zyk::texture_description one_texture()
{
    zyk::texture_description d;
    d.name = "t";
    d.width = 1;
    d.height = 1;
    return d;
}

TEST(assets_builder, the_backend_context_changes_only_to_another_supported_type)
{
    log_capture logs;
    using type = zyk::backend_context_type;
    // A default-built builder has no back end, and reports nullopt until one is set.
    zyk::common_assets_builder builder;
    EXPECT_EQ(builder.get_backend_type(), std::nullopt);
    builder.set_backend_type(type::gl);
    auto* gl = builder.get_context();
    // Built under the first context; the handle is compared with the texture count after two
    // changes of back end, to see that the texture is still in the list.
    const auto texture = builder.build_texture(one_texture());
    // Setting the type already in use keeps the same context object, so pointers to it stay good.
    builder.set_backend_type(type::gl);
    EXPECT_EQ(builder.get_context(), gl);
    // A stored value that names no back end.
    EXPECT_LOCATED_THROW(builder.set_backend_type(static_cast<type>(3)), std::runtime_error,
        "libs/scene/zyk/scene/internal/render/rak_renderer/assets_builder", "unsupported backend type.");
    // A refused type leaves the former context in place.
    EXPECT_EQ(builder.get_context(), gl);
    for (const type other : {type::wgpu, type::wgl1}) {
        builder.set_backend_type(other);
        EXPECT_EQ(builder.get_backend_type(), other);
        EXPECT_EQ(builder.get_context()->get_type(), other);
        EXPECT_EQ(builder.get_context()->get_morph_builder().get_settings().resolve_blit, false);
    }
    // What the old context built stays.
    EXPECT_GT(builder.get_resources().textures_.size(), texture);
    // An unknown name gives no bit and no error.
    EXPECT_EQ(builder.get_draw_bit("nothing"), 0u);
}

TEST(render_engine_factory, builds_gl_and_wgpu_engines_with_the_sizes_given_and_refuses_webgl1)
{
    log_capture logs;
    using backend = zyk::interfaces::render_backend_type;
    using context_type = zyk::backend_context_type;
    // Pairs the public back end type with the context type the engine must choose for it.
    for (const auto& [backend_type, context] :
        {std::pair{backend::wgpu, context_type::wgpu}, std::pair{backend::opengl, context_type::gl}}) {
        const auto engine = zyk::render_engine::create({720, 1280}, {1080, 1920}, backend_type);
        // The reference cast throws if the factory made another kind of engine, which fails the
        // test at once.
        auto& rak = dynamic_cast<zyk::rak_render_engine&>(*engine);
        EXPECT_EQ(engine->get_fx_size(), (zyk::size{720, 1280}));
        EXPECT_EQ(engine->get_surface_size(), (zyk::size{1080, 1920}));
        EXPECT_EQ(rak.get_gapi(), backend_type);
        EXPECT_EQ(rak.get_asset_builder().get_backend_type(), context);
        EXPECT_EQ(rak.get_draw_mask(), 0u);
        // An effect size with a side of 0 is ignored; the effect keeps its own.
        for (const zyk::size zero : {zyk::size{0, 640}, zyk::size{360, 0}, zyk::size{0, 0}}) {
            engine->set_fx_size(zero);
            // One zero side is enough to ignore the whole size: {0, 640} does not change the
            // height alone.
            EXPECT_EQ(engine->get_fx_size(), (zyk::size{720, 1280}));
        }
        engine->set_fx_size({360, 640});
        EXPECT_EQ(engine->get_fx_size(), (zyk::size{360, 640}));
    }
    // The refusal belongs to the public factory. Further down, the rak engine's own create accepts
    // the same WebGL1 type and reports it back.
    EXPECT_LOCATED_THROW((void)zyk::render_engine::create({1, 1}, {1, 1}, backend::webgl1), std::runtime_error,
        engine_path, "cannot create WebGL1 backend on current platfrorm.");
    // The builder passed in was never given a back end, which the constructor does not accept.
    EXPECT_LOCATED_THROW(zyk::rak_render_engine({1, 1}, {1, 1}, std::make_shared<zyk::common_assets_builder>()),
        std::runtime_error, engine_path, "Tried to create rak render engine with invalid render backend type.");
    const auto wgl1 = zyk::rak_render_engine::create({1, 1}, {1, 1}, context_type::wgl1);
    EXPECT_EQ(wgl1->get_gapi(), backend::webgl1);
}

TEST_F(rak_scene, before_build_nothing_is_drawn_and_the_updates_check_their_arguments)
{
    load(camera_document(), zyk::backend_context_type::gl);
    // load builds the assets but not the engine's device, so draw has to return without touching
    // one.
    EXPECT_NO_THROW(rak->draw(&list()));
    EXPECT_FALSE(rak->has_device());

    // Uniform blocks: one element per entity below the root.
    const auto mv = builder->get_params_list(scene->get_uniform_block_id("zyk_MV_"));
    // The root is not counted, which leaves "camera" and "overlay". Their indices 0 and 1 pick
    // their elements in the block.
    EXPECT_EQ(mv.per_draw_count, 2u);
    EXPECT_EQ(entity("camera").get_index(), 0);
    EXPECT_EQ(entity("overlay").get_index(), 1);

    const auto camera = program("$builtin$materials/camera");
    const auto& sampler = builder->get_resources().shaders_[camera].sampler_textures_.at(0);
    // A texture the sampler already lists is accepted silently. One it does not list, such as
    // 9999, brings a warning and no exception, while a shader or sampler index out of range
    // throws.
    rak->set_shader_texture(camera, 0, sampler.textures_.at(0));
    EXPECT_TRUE(logs.messages(zyk::severity_level::warning, "cannot find texture").empty());
    rak->set_shader_texture(camera, 0, 9999);
    EXPECT_THAT(logs.messages(zyk::severity_level::warning, "cannot find texture"),
        ElementsAre("cannot find texture 9999 in sampler 0 textures  list."));
    // The count is the first index past the end, so this tests the exact edge of the range.
    const auto shaders = static_cast<std::uint32_t>(builder->get_resources().shaders_.size());
    EXPECT_LOCATED_THROW(rak->set_shader_texture(shaders, 0, 0), std::logic_error, engine_path,
        "shader_handler < m_assets_builder->get_resources().shaders_.size()");
    EXPECT_LOCATED_THROW(rak->set_shader_texture(camera, 99, 0), std::logic_error, engine_path,
        "sampler_index < shader.sampler_textures_.size()");

    const auto mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(assets->find_mesh("surface"))->get_mesh_id();
    // An empty update goes through. Three bytes do not, because the size given has to equal that
    // of the mesh's dynamic vertex buffer.
    EXPECT_NO_THROW(rak->update_vertex_buffer(mesh, zyk::data_t{}));
    std::uint8_t bytes[3] = {};
    EXPECT_LOCATED_THROW(rak->update_vertex_buffer(mesh, zyk::data_t::create_non_owning(bytes, sizeof(bytes))),
        std::logic_error, engine_path, "invalid update buffer size.: data.size == v_source.dynamic_vb_size_");

    // Without a device an outside texture has nowhere to go yet.
    const auto camera_texture =
        std::dynamic_pointer_cast<zyk::assets::image>(assets->find_image("camera: tex_y"))->get_texture_id();
    EXPECT_NO_THROW(rak->set_native_texture(static_cast<std::uint32_t>(camera_texture), 7));
}

TEST(rak_render_engine, a_scene_without_entities_declares_empty_per_entity_blocks)
{
    log_capture logs;
    // Declared before the asset manager and the scene that are built from them, so they are
    // destroyed after both.
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    auto assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    auto owned = zyk::rak_render_engine::create({4, 4}, {4, 4}, zyk::backend_context_type::gl);
    // Taken before the engine moves into the scene, as in the fixture's load.
    auto* engine = owned.get();
    zyk::scene scene("empty", assets, std::move(owned));
    engine->create_updaters(scene);
    for (const char* name : {"zyk_MV_", "zyk_ANIM_"}) {
        const auto& list = engine->get_asset_builder().get_params_list(scene.get_uniform_block_id(name));
        // The blocks stay marked as per-entity with zero elements, so an empty scene differs from
        // a filled one only in the count.
        EXPECT_TRUE(list.per_draw);
        EXPECT_EQ(list.per_draw_count, 0u);
    }
    // The globals block does not depend on entities and has its three entries even in an empty
    // scene.
    EXPECT_EQ(engine->get_asset_builder().get_params_list(scene.get_uniform_block_id("zyk_GLOBALS_")).entries.size(), 3u);
}

} // namespace
