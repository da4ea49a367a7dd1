#pragma once

#include "asset_fixture.hpp"

#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Where the reader raises its errors: the driver (typed access, names and
// file names) and the files of the section groups.
inline constexpr const char* reader_path = "libs/scene/zyk/scene/internal/scene_json_deserializer";
inline constexpr const char* assets_section_path = "libs/scene/zyk/scene/internal/scene_json/assets";
inline constexpr const char* materials_section_path = "libs/scene/zyk/scene/internal/scene_json/materials_and_meshes";
inline constexpr const char* components_section_path = "libs/scene/zyk/scene/internal/scene_json/faces_and_components";
inline constexpr const char* entities_section_path = "libs/scene/zyk/scene/internal/scene_json/entities_and_script";
// Where the file names an effect gives are confined to its folder.
inline constexpr const char* effect_files_path = "libs/scene/zyk/scene/internal/assets/effect_files";

// The names of the entities, in order.
inline std::vector<std::string> names_of(const std::vector<std::shared_ptr<zyk::interfaces::entity>>& entities)
{
    std::vector<std::string> names;
    for (const auto& entity : entities) {
        names.push_back(entity->get_name());
    }
    return names;
}

// The reader with its sections and tables open to tests.
class reader_probe : public zyk::scene_json_deserializer {
public:
    using scene_json_deserializer::scene_json_deserializer;

    using scene_json_deserializer::get_attachments;
    using scene_json_deserializer::get_components;
    using scene_json_deserializer::get_entities;
    using scene_json_deserializer::get_faces;
    using scene_json_deserializer::get_hierarchy;
    using scene_json_deserializer::get_images;
    using scene_json_deserializer::get_layers;
    using scene_json_deserializer::get_main_camera;
    using scene_json_deserializer::get_materials;
    using scene_json_deserializer::get_media;
    using scene_json_deserializer::get_meshes;
    using scene_json_deserializer::get_morphs;
    using scene_json_deserializer::get_render_list;
    using scene_json_deserializer::get_render_targets;
    using scene_json_deserializer::get_script;
    using scene_json_deserializer::resolve_file_name;

    using scene_json_deserializer::m_components;
    using scene_json_deserializer::m_entities;
    using scene_json_deserializer::m_faces;
    using scene_json_deserializer::m_folder;
    using scene_json_deserializer::m_images;
    using scene_json_deserializer::m_layers;
    using scene_json_deserializer::m_legacy_entities;
    using scene_json_deserializer::m_legacy_onface_entities;
    using scene_json_deserializer::m_legacy_onface_materials;
    using scene_json_deserializer::m_legacy_samplers;
    using scene_json_deserializer::m_materials;
    using scene_json_deserializer::m_meshes;
    using scene_json_deserializer::m_morphs;
    using scene_json_deserializer::m_render_lists;
    using scene_json_deserializer::m_render_targets;
    using scene_json_deserializer::m_scene;

    // What `deserialize` sets up before the first section.
    void prepare(const std::string& folder, std::shared_ptr<zyk::interfaces::scene> scene)
    {
        m_folder = folder;
        m_scene = std::move(scene);
    }
};

// A scene over a recording render engine, an effect folder in a temporary
// folder and a reader whose surface is 320 x 200.
class scene_json_test : public ::testing::Test {
protected:
    using json = nlohmann::json;

    scene_json_test()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
        auto owned = std::make_unique<recording_render_engine>();
        engine = owned.get();
        scene = std::make_shared<zyk::scene>("scene", assets, std::move(owned));
        reader.prepare(effect_folder(), scene);
    }

    // The folder as the reader keeps it, ending in "/".
    std::string effect_folder() const { return "file://" + folder.str() + "/"; }

    // The scene JSON object of a text.
    static const zyk::scene_json_deserializer::json_object& object_of(const json& document)
    {
        return document.get_ref<const json::object_t&>();
    }

    // The smallest scene JSON every section accepts (it has no render list).
    static json empty_sections()
    {
        return json::parse(R"({
            "scene": "empty",
            "assets": {"attachments": {}, "images": {}, "materials": {}, "meshes": {}},
            "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
            "render_list": {}
        })");
    }

    log_capture logs;
    temp_folder folder;
    zyk::resource_manager resources;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    recording_render_engine* engine = nullptr;
    std::shared_ptr<zyk::scene> scene;
    reader_probe reader{320, 200};
};
