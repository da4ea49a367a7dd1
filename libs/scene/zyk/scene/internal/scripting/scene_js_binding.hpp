#pragma once

#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/logging.hpp>

#include <memory>

namespace zyk::interfaces {
class scene;
}

namespace zyk::scripting {

// The current script engine of an effect, over the effect's scene (which
// must outlive it).
class scene_js_binding
    : public script_engine
    , public logged_object {
public:
    explicit scene_js_binding(const std::shared_ptr<interfaces::scene>& scene);
    ~scene_js_binding() override;

    void update(const frame_data& frame, std::int64_t time_ns) override;
    // Script errors are logged, never raised.
    void load_script(const std::string& text) override;
};

} // namespace zyk::scripting
