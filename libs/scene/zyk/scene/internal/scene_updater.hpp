#pragma once

#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>

namespace zyk {

class frame_data;
class scene;

// Carries one frame's recognition results and time into the scene; the
// scene runs its updaters in order once per frame, before it draws. Each
// updater logs on a channel of its own name and keeps no state between
// frames.
class scene_updater : public logged_object {
public:
    explicit scene_updater(const char* name) : logged_object(name) {}

    // `rotation` is a quaternion (x, y, z, w); `time_ns` the frame time.
    virtual void update(
        scene& scene, const frame_data& frame, const std::array<float, 4>& rotation, std::uint64_t time_ns) = 0;
};

} // namespace zyk
