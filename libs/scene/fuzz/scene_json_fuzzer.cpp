// Fuzzes the scene JSON reader: any config.json either fills a scene or fails
// with an exception; nothing may crash, leak or read out of bounds.

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/asset_manager_delegate.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

class fixed_surface : public zyk::asset_manager_delegate {
public:
    zyk::size surface_size() override { return {64, 48}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Records of refused documents would drown the fuzzer's own output.
    static zyk::log_configurator logging;
    static const bool quiet = (logging.set_severity_filter(zyk::severity_level::error), true);
    (void)quiet;
    static zyk::resource_manager resources;
    static fixed_surface surface;
    static zyk::video_player videos;
    static zyk::audio_manager audio;

    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    auto assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    auto scene = std::make_shared<zyk::scene>("fuzz", assets, nullptr);
    zyk::scene_json_deserializer reader(64, 48);
    zyk::scene_json_deserializer::deferred_task_list tasks;
    // The tasks are not run: they play media and load scripts.
    zyk::scene_json_deserializer::script_engine_slot script_engine;
    try {
        reader.deserialize("", document, scene, &tasks, &script_engine);
    } catch (const std::exception&) {
    }
    return 0;
}
