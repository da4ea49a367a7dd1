#pragma once

// An effect's context: what one loaded effect is while the player runs it.
// For now it reads an effect folder's configuration.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zyk {

// What an effect context is built from: the effect's whole config.json (the
// scene JSON, its scene name under "scene") and the kind of context.
struct effect_context_config {
    nlohmann::json document;
    std::int32_t context_type = 0;
};

class effect_context {
public:
    // The only kind of context: a scene.
    static constexpr std::int32_t scene_context_type = 1;

    // The configuration of the effect folder at `path`: its config.json,
    // which must be an object with a "scene" member ("invalid context type."
    // otherwise, also when the file is missing). The empty path is the
    // built-in camera-only effect, read from no disk. Syntax errors are the
    // JSON library's; comments are not allowed.
    [[nodiscard]] static effect_context_config load_scene_json(const std::string& path);

    // The built-in empty effect's config.json text.
    [[nodiscard]] static const char* empty_effect_json() noexcept;
};

} // namespace zyk
