#include <zyk/effect_player/internal/context/effect_context.hpp>

#include <zyk/effect_player/internal/context/effect_json.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/url.hpp>

#include <utility>

namespace zyk {

effect_context_config effect_context::load_scene_json(const std::string& path)
{
    if (path.empty()) {
        return {nlohmann::json::parse(empty_effect_json()), scene_context_type};
    }
    // A missing file reads as an object without a scene and is refused below;
    // a file too large or too deeply nested is refused as it is read. A
    // local effect's is read beneath its folder, as its other files are.
    const zyk::url folder = resource_manager::instance().find(path, false);
    nlohmann::json config_json = folder.scheme() == "file" && !folder.path().empty()
        ? read_effect_json_in(folder.path(), "config.json", "{}")
        : read_effect_json(path + "/config.json", "{}");
    const auto scene_json = config_json.is_object() ? config_json.find("scene") : config_json.end();
    ZYK_ASSERT_MSG(scene_json != config_json.end(), "invalid context type.");
    return {std::move(config_json), scene_context_type};
}

} // namespace zyk
