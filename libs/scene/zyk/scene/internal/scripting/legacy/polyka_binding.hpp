#pragma once

#include <zyk/scene/internal/scripting/legacy/polyka_api.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/utils/logging.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zyk::scripting {

// The script engine of effects written for the legacy script interface. The
// scene reader hands it its legacy tables and the effect folder before the
// effect's script is loaded. The first text loaded runs after the prelude
// (legacy_prelude), in the same evaluation. Frames, touches and gestures
// call global functions of the event names ("onFTKUpdate", "onUpdate",
// "onTouchesBegan", ...); only the recording events also reach
// `zyk.eventListener`. A handler the script lacks is reported once per name.
class polyka_binding
    : public script_engine
    , public logged_object {
public:
    // The scene must outlive the binding. The scene API is published as in
    // the scene binding, with the files that `files` resolves.
    explicit polyka_binding(interfaces::scene* scene, effect_file_resolver files = {});
    ~polyka_binding() override;

    void set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_legacy_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
        const std::vector<std::shared_ptr<interfaces::entity>>& entities);
    void set_legacy_map(const legacy_sampler_map& samplers);
    void set_base_path(const std::string& path);

    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::entity>>& get_legacy_entities() const noexcept
    {
        return m_api->get_legacy_entities();
    }
    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::material>>& get_face_materials() const noexcept
    {
        return m_api->get_face_materials();
    }
    [[nodiscard]] const std::vector<std::shared_ptr<interfaces::entity>>& get_face_entities() const noexcept
    {
        return m_api->get_face_entities();
    }
    [[nodiscard]] const legacy_sampler_map& get_legacy_map() const noexcept { return m_api->get_legacy_map(); }
    [[nodiscard]] const std::string& get_base_path() const noexcept { return m_api->get_base_path(); }
    [[nodiscard]] interfaces::scene* get_scene() const noexcept { return m_api->get_scene(); }
    // The object behind the script's zyk.PolykaApi.
    [[nodiscard]] polyka_api& api() noexcept { return *m_api; }

    using script_engine::update;
    void update(const frame_input& input, std::int64_t time_ns) override;
    // Script errors are logged, never raised.
    void load_script(const std::string& text) override;
    void on_touch_event(const std::shared_ptr<const touch_event>& event) override;
    void on_gesture_event(const std::shared_ptr<const gesture_event>& event) override;
    void on_video_record_start() override;
    void on_video_record_finish() override;

private:
    // Calls the script's global function of that name; an empty name is no
    // handler.
    void call_handler(const std::string& name, const std::vector<js::value>& args);

    bool m_first_load = true;
    // Handlers found missing, each logged once.
    std::set<std::string> m_missing_handlers;
    // Before a frame with a face reaches the script: its triggers and the
    // head's model-view.
    void copy_face_state(const frame_input& input);

    std::shared_ptr<polyka_api> m_api;
};

} // namespace zyk::scripting
