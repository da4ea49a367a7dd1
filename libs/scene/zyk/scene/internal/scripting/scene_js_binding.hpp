#pragma once

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/logging.hpp>

#include <memory>

namespace zyk::interfaces {
class scene;
}

namespace zyk::scripting {

// The current script engine of an effect, over the effect's scene (which
// must outlive it). The files that its scripts load or upload are those that
// `files` resolves; without it scripts load no file.
class scene_js_binding
    : public script_engine
    , public logged_object {
public:
    explicit scene_js_binding(const std::shared_ptr<interfaces::scene>& scene, effect_file_resolver files = {});
    ~scene_js_binding() override;

    // "onFTKUpdate" (with the first face's arguments) when the frame's first
    // face is present, "onUpdate" (without arguments) otherwise.
    using script_engine::update;
    void update(const frame_input& input, std::int64_t time_ns) override;
    // Script errors are logged, never raised.
    void load_script(const std::string& text) override;
};

} // namespace zyk::scripting
