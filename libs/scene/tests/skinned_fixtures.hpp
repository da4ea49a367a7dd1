#pragma once

#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/io/ksm2_mesh.hpp>

#include <memory>
#include <string>
#include <vector>

namespace fixtures {

inline zyk::bone_matrix translation_rows(float x, float y, float z)
{
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z};
}

constexpr std::array<float, 16> identity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A horizontal chain R -> A -> B along +x: R's head at the origin, A's at
// (1, 0, 0), B's at (2, 0, 0); the animation's first frame is that pose.
inline zyk::skeleton chain_skeleton()
{
    return {{0, 0, 1}, {identity4, identity4, identity4}, {"R", "A", "B"}};
}

inline zyk::skinned_animation chain_pose(std::string name = "pose")
{
    return {std::move(name), 0, 1, {translation_rows(0, 0, 0), translation_rows(1, 0, 0), translation_rows(1, 0, 0)}};
}

inline std::shared_ptr<zyk::assets::mesh> chain_mesh(std::string name = "chain")
{
    auto mesh = std::make_shared<zyk::assets::mesh>(std::move(name), nullptr);
    std::vector<zyk::skinned_animation> animations;
    animations.push_back(chain_pose());
    mesh->set_skinning(3, std::move(animations), chain_skeleton());
    return mesh;
}

} // namespace fixtures
