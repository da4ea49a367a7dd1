#pragma once

// The smallest scene document the reader accepts (no render passes), with
// `extra` merged in.

#include <nlohmann/json.hpp>

inline nlohmann::json scene_document(const nlohmann::json& extra = nlohmann::json::object())
{
    nlohmann::json document = nlohmann::json::parse(R"({
        "scene": "effect",
        "assets": {"attachments": {}, "images": {}, "materials": {}, "meshes": {}},
        "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
        "render_list": {"default": []}
    })");
    document.merge_patch(extra);
    return document;
}
