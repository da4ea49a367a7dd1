#pragma once

#include <array>
#include <cstdint>

namespace zyk {

class frame_data;
class scene;

// Carries one frame's recognition results and time into the scene; the
// scene runs its updaters in order once per frame, before it draws.
class scene_updater {
public:
    virtual ~scene_updater() = default;

    // `rotation` is a quaternion (x, y, z, w); `time_ns` the frame time.
    virtual void update(
        scene& scene, const frame_data& frame, const std::array<float, 4>& rotation, std::uint64_t time_ns) = 0;
};

} // namespace zyk
