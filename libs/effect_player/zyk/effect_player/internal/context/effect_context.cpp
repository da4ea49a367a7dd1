#include <zyk/effect_player/internal/context/effect_context.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <utility>

namespace zyk {

effect_context_config effect_context::load_scene_json(const std::string& path)
{
    if (path.empty()) {
        return {nlohmann::json::parse(empty_effect_json()), scene_context_type};
    }
    const auto& resources = resource_manager::instance();
    // A missing file reads as an object without a scene and is refused below.
    const std::string text = resources.read_text_or(path + "/config.json", "{}");
    nlohmann::json config_json = nlohmann::json::parse(text, nullptr, true, false);
    const auto scene_json = config_json.is_object() ? config_json.find("scene") : config_json.end();
    ZYK_ASSERT_MSG(scene_json != config_json.end(), "invalid context type.");
    return {std::move(config_json), scene_context_type};
}

} // namespace zyk
