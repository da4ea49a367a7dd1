// The script boundary: an effect's script text, then a call of one of its
// functions by name with a parameter text (as the host's call_js_method
// does), run in the scene binding or the legacy binding over a small scene
// with the whole API exposed: an animated, skinned mesh on a legacy entity, a
// face mesh with a face material and entity, face morphs, a texture, a
// weighted LUT and the legacy shader globals. Frames with and without a
// face, a touch and a gesture follow. Script errors are logged; nothing may
// crash, leak, hang past the time limit or read out of bounds.
//
// Input: the first byte picks the binding (bit 0 set: legacy); the rest is
// the script text, the function's name and the parameter text, separated by
// zero bytes (missing parts are empty).

#include "fuzz_environment.hpp"
#include "recording_render_engine.hpp"

#include <zyk/js_engine/exception.hpp>
#include <zyk/scene/effect_scene.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/effect_files.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// An effect folder with a few files that scripts may name, for the whole run.
zyk::fuzzing::effect_environment& env()
{
    static auto* e = new zyk::fuzzing::effect_environment("zyk_script_fuzz",
        {{"music.ogg", "not a sound"}, {"clip.mp4", "not a clip"}, {"warm.png", "not a picture"}});
    return *e;
}

std::shared_ptr<zyk::interfaces::component> component_of(const std::shared_ptr<zyk::interfaces::mesh_instance>& m)
{
    return std::dynamic_pointer_cast<zyk::interfaces::component>(m);
}

// A mesh of a three-bone chain with two animations of two frames.
void add_mesh(zyk::asset_manager& assets, const std::string& name, std::vector<std::string> sub_geometries)
{
    auto mesh = std::dynamic_pointer_cast<zyk::assets::mesh>(assets.create_mesh(name));
    const zyk::bone_matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::array<float, 16> identity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<zyk::skinned_animation> animations{
        {"bow", 100'000'000, 50'000'000, std::vector<zyk::bone_matrix>(6, identity)},
        {"wave", 0, 1, std::vector<zyk::bone_matrix>(6, identity)},
    };
    mesh->set_skinning(3, std::move(animations), {{0, 0, 1}, {identity4, identity4, identity4}, {"R", "A", "B"}});
    auto data = std::make_unique<zyk::mesh_data>();
    data->sub_geometries = std::move(sub_geometries);
    mesh->set_mesh_data(std::move(data));
}

struct fuzz_scene {
    explicit fuzz_scene(zyk::fuzzing::effect_environment& e)
        : assets(std::make_shared<zyk::asset_manager>(e.surface, e.videos, e.audio))
        , scene(std::make_shared<zyk::scene>("fuzz", assets, std::make_unique<recording_render_engine>()))
    {
        add_mesh(*assets, "dancer", {"body", "retouch"});
        add_mesh(*assets, "mask!tuvo_FACE", {"retouch"});
        body = assets->create_material("shaders/body");
        skin = assets->create_material("shaders/skin");
        assets->create_image("skin.png", zyk::interfaces::image_type::texture);
        assets->create_image("warm.png", zyk::interfaces::image_type::weighted_lut);
        assets->create_image("clip", zyk::interfaces::image_type::video);

        const auto root = scene->get_root();
        hero = zyk::interfaces::entity::create("hero");
        const auto instance = zyk::interfaces::mesh_instance::create();
        instance->set_mesh(assets->find_mesh("dancer"));
        instance->set_sub_geometry_material("body", body);
        hero->add_component(component_of(instance));
        root->add_child(hero);
        spare = zyk::interfaces::entity::create("spare");
        root->add_child(spare);
        face = zyk::interfaces::entity::create("shaders/skin");
        root->add_child(face);
        for (const auto type : {zyk::interfaces::morphing_type::mesh, zyk::interfaces::morphing_type::beauty}) {
            auto morph = zyk::interfaces::face_morphing::create(type);
            auto asset = assets->create_morph(type == zyk::interfaces::morphing_type::mesh ? "by_mesh" : "beauty");
            asset->set_type(type);
            morph->set_morphing(asset);
            auto holder = zyk::interfaces::entity::create(asset->get_name());
            holder->add_component(std::dynamic_pointer_cast<zyk::interfaces::component>(morph));
            hero->add_child(holder);
        }

        zyk::parameter_list globals(scene->get_asset_builder());
        for (const auto* name : {"tint", "shift"}) {
            const auto parameter = zyk::interfaces::parameter::create(name);
            parameter->set_vector4({0, 0, 0, 0});
            globals.add(parameter);
        }
        const auto real = zyk::interfaces::parameter::create("amount");
        real->set_real(1.0f);
        globals.add(real);
        scene->add_parameters_block("tuvo_GLOBALS", std::move(globals));
    }

    std::shared_ptr<zyk::asset_manager> assets;
    std::shared_ptr<zyk::scene> scene;
    std::shared_ptr<zyk::interfaces::material> body;
    std::shared_ptr<zyk::interfaces::material> skin;
    std::shared_ptr<zyk::interfaces::entity> hero;
    std::shared_ptr<zyk::interfaces::entity> spare;
    std::shared_ptr<zyk::interfaces::entity> face;
};

zyk::frame_data frame_with_face()
{
    zyk::frame_data frame;
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    zyk::face_data f;
    f.face_rect.valid = 1;
    f.landmarks = {1, 2, 3, 4};
    f.latents.assign(24, 0.5f);
    result->faces = {f};
    frame.add_event(std::move(result));
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    auto& e = env();
    const bool legacy = (data[0] & 1) != 0;
    std::vector<std::string> parts(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    parts.resize(3);

    fuzz_scene s(e);
    const zyk::scripting::effect_file_resolver files = [folder = e.folder](const std::string& name,
                                                           const std::string& method, zyk::scripting::effect_file_kind) {
        return zyk::assets::effect_file_url(folder, name, "script call " + method);
    };
    std::unique_ptr<zyk::scripting::script_engine> engine;
    if (legacy) {
        auto binding = std::make_unique<zyk::scripting::polyka_binding>(s.scene.get(), files);
        binding->set_legacy_entities({s.hero, s.spare});
        binding->set_legacy_lists({s.skin}, {s.face});
        binding->set_legacy_map({{"shaders/body", {{1, "tex_skin"}}}});
        binding->set_base_path(e.folder + "/");
        engine = std::move(binding);
    } else {
        engine = std::make_unique<zyk::scripting::scene_js_binding>(s.scene, files);
    }
    // Short enough for many runs a second, long enough for real scripts.
    engine->set_time_limit(std::chrono::milliseconds(50));
    // The heap bound of the product's effects.
    engine->set_memory_limit(zyk::memory_bounds::script_bytes);

    engine->load_script(parts[0]);
    engine->update(zyk::frame_data{}, 0);
    engine->update(frame_with_face(), 16'000'000);
    try {
        engine->call_function(parts[1], parts[2]);
    } catch (const zyk::js::exception&) {
        // A missing function or a script error: what the host logs.
    }
    engine->on_touch_event(std::make_shared<zyk::touch_event>(
        zyk::touch_event::began, zyk::touch_map{{7, zyk::touch{1.5f, 2.5f, 7}}}));
    engine->on_gesture_event(std::make_shared<zyk::gesture_event>(
        zyk::gesture_event::swipe, zyk::gesture_event::value_t{std::pair<std::int64_t, std::int64_t>{12, -3}}));
    engine->update(zyk::frame_data{}, 32'000'000);
    engine.reset();
    return 0;
}
