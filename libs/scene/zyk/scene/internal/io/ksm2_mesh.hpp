#pragma once

// Bone animations and skeletons of skinned meshes.

#include <array>
#include <cstddef>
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

// The parts of a ".ksm2" skinned-mesh file.
struct ksm2_mesh {
    skeleton bones;
    std::vector<skinned_animation> animations;
    // 32-byte vertex records in the skinned layout.
    std::vector<std::array<std::uint8_t, 32>> vertices;
    std::vector<std::uint16_t> indices;
    // (first index, index count, unused) per sub-geometry.
    std::vector<std::array<std::uint32_t, 3>> draw_ranges;
    std::int32_t bone_count = 0;
    std::vector<std::string> sub_geometries;
};

// Parses the bytes of a ".ksm2" file. A file that ends early, a count that
// the rest of the file cannot hold, a negative bone count, an index at or past
// the vertex count, or a vertex bone or parent bone at or past the bone count
// (bone numbers are checked only when the mesh has bones) raises
// std::runtime_error "Bad skinned mesh file: <file name>".
[[nodiscard]] ksm2_mesh read_ksm2_file(const std::uint8_t* bytes, std::size_t size, const std::string& file_name);

} // namespace zyk
