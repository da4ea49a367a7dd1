#pragma once

#include "scene_json_fixture.hpp"

#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>

#include <memory>
#include <string>

// A reader whose tables already hold a few objects of the earlier sections:
// meshes "tri" (sub-geometries "s0", "s1", "s2") and "plain" (none),
// materials "m1" and "m2", layers "a", "b" and "face_paint", render targets
// "rt" and "rt2".
class scene_json_section_test : public scene_json_test {
protected:
    using json_object = zyk::scene_json_deserializer::json_object;

    scene_json_section_test()
    {
        auto tri = std::static_pointer_cast<zyk::assets::mesh>(assets->create_mesh("tri"));
        auto data = std::make_unique<zyk::mesh_data>();
        data->sub_geometries = {"s0", "s1", "s2"};
        tri->set_mesh_data(std::move(data));
        reader.m_meshes["tri"] = tri;
        reader.m_meshes["plain"] = assets->create_mesh("plain");
        for (const auto* name : {"m1", "m2"}) {
            reader.m_materials[name] = assets->create_material(name);
        }
        for (const auto* name : {"a", "b", "face_paint"}) {
            reader.m_layers[name] = zyk::interfaces::layer::create(name);
        }
        for (const auto* name : {"rt", "rt2"}) {
            reader.m_render_targets[name] = assets->create_render_target(name);
        }
    }

    static json_object parse(const std::string& text) { return json::parse(text).get<json_object>(); }
};
