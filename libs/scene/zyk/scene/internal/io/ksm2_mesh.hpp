#pragma once

// Bone animations and skeletons of skinned meshes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zyk {

// One bone transform of one frame: a 3x4 affine matrix stored as three rows
// of four floats (the fourth column is the translation).
using bone_matrix = std::array<float, 12>;

struct skinned_animation {
    std::string name;
    // The animation plays over 0 ... duration inclusive.
    std::uint64_t duration = 0;
    std::uint64_t frame_time = 0;
    // Frame-major: all bones of frame 0, then all bones of frame 1, ...
    std::vector<bone_matrix> matrices;
};

struct skeleton {
    // A bone whose parent index equals its own index is a root.
    std::vector<std::uint8_t> parents;
    // One 4x4 column-major matrix per bone.
    std::vector<std::array<float, 16>> matrices;
    std::vector<std::string> names;
};

} // namespace zyk
