#pragma once

#include <zyk/recognizer/interfaces/feature.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/interfaces/feature_id.hpp>

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace zyk::interfaces {

// Turns camera frames into recognition results: the host pushes frames, a
// worker processes the newest one through the active features, and the host
// pops the newest processed frame.
class recognizer {
public:
    using feature_ids = std::unordered_set<feature_id>;

    virtual ~recognizer() = default;

    // The instance of the feature with this number (created when needed).
    virtual std::shared_ptr<feature> get_feature(feature_id id) = 0;
    // Requests these features (and what they depend on) for the next frames.
    virtual void set_features(const feature_ids& ids) = 0;
    // Registers a feature of the host's own, depending on `deps`; `on_processing_thread`
    // selects the scheduler slot of its task.
    virtual void add_feature(const std::shared_ptr<feature>& f, const feature_ids& deps, bool on_processing_thread) = 0;
    virtual void remove_feature(const std::shared_ptr<feature>& f) = 0;
    virtual void set_max_faces(std::int32_t count) = 0;
    virtual void set_video_processing_flag(bool on) = 0;
    virtual void set_stored_flag(bool value) = 0;
    [[nodiscard]] virtual bool get_stored_flag() const = 0;
    virtual bool probe() = 0;
    virtual void set_pipeline_mode(std::int32_t mode) = 0;
    // Runs one frame through the active features on the calling thread.
    virtual bool process(zyk::frame_data& frame) = 0;
    virtual void push_frame_data(const std::shared_ptr<zyk::frame_data>& frame) = 0;
    virtual bool pop_frame_data(const std::shared_ptr<zyk::frame_data>& frame) = 0;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void clear() = 0;
};

} // namespace zyk::interfaces
