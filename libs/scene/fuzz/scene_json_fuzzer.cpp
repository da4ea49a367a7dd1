// Reads arbitrary bytes as an effect's scene document into a scene over a
// recording render engine, builds what was read and runs the reader's
// deferred tasks, as activation does. Every failure must be an exception;
// nothing may crash, leak or read out of bounds.

#include "fuzz_environment.hpp"
#include "recording_render_engine.hpp"

#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// An effect folder with a few files that documents may name, for the whole
// run.
zyk::fuzzing::effect_environment& env()
{
    // The sound cannot be decoded: the media section logs and skips it.
    static auto* e = new zyk::fuzzing::effect_environment("zyk_scene_json_fuzz",
        {{"shaders/a.vert", "void main() {}\n"}, {"shaders/a.frag", "void main() {}\n"},
            {"main.js", "var loaded = 1;\n"}, {"music.ogg", "not a sound"}});
    return *e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& e = env();
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    auto assets = std::make_shared<zyk::asset_manager>(e.surface, e.videos, e.audio);
    auto scene = std::make_shared<zyk::scene>("fuzz", assets, std::make_unique<recording_render_engine>());
    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot script_engine;
    {
        zyk::scene_json_deserializer reader(64, 64);
        try {
            reader.deserialize("file://" + e.folder + "/", document, scene, &tasks, &script_engine);
            scene->setup_rendering(nullptr);
            for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
                (*task)();
            }
        } catch (const std::exception& error) {
            // A refused document or file: what activation reports.
            if (std::getenv("ZYK_FUZZ_VERBOSE") != nullptr) {
                std::fprintf(stderr, "refused: %s\n", error.what());
            }
        }
        tasks.clear();
    }
    script_engine.reset();
    return 0;
}
