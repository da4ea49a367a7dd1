#pragma once

// Constants of the face model shared by face tracking and face rendering:
// the neural face detector's anchors, landmark-to-vertex correspondences,
// the landmark subsets of the tracking engine, the named landmark groups and
// the built-in face mesh. Landmarks follow the 68-point scheme: 0-16 jaw,
// 17-26 brows, 27-35 nose, 36-47 eyes, 48-67 mouth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk {

struct anchor_config {
    std::vector<std::pair<std::int32_t, std::int32_t>> feature_map_sizes; // one per detector layer
    std::vector<float> anchor_scales; // one more than the layers
    std::vector<std::vector<float>> aspect_ratios; // per layer
    std::vector<std::int32_t> strides;
    std::vector<float> anchor_offsets;
    std::vector<float> box_variances;
    const char* model_name;
    const char* runner_name;
};

[[nodiscard]] const anchor_config& face_detector_anchor_config();

// One anchor box of the face detector, in input pixels: its centre, its size
// and the variances that scale the network's offsets against it.
struct detector_anchor {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    std::array<float, 4> variances{};
};

// The detector's anchors for an input of width x height, from the anchor
// configuration: per layer, row by row, column by column, and per cell a box
// for each aspect ratio (a square of side M x scale for ratio 1, followed by
// a square of side M x sqrt(scale x next scale)), M = max(width, height).
// Centres lie at (cell + offset) x stride; nothing is clipped to the input.
[[nodiscard]] std::vector<detector_anchor> face_detector_anchors(std::int32_t width, std::int32_t height);

// The head-model vertex (of 3308) of each landmark.
inline constexpr std::array<std::int32_t, 68> landmark_to_head_vertex{
    3297, 3287, 3254, 3203, 3112, 2961, 2689, 2278, 1617, 1029, 618, 346, 195, 104, 53, 20, 10, // jaw
    3108, 3006, 2799, 2488, 2034, 1273, 819, 508, 301, 199, // brows
    1678, 1674, 1671, 1666, 2032, 1861, 1658, 1446, 1275, // nose
    2932, 2795, 2596, 2305, 2635, 2831, 1002, 711, 512, 375, 476, 672, // eyes
    2545, 2193, 1928, 1649, 1379, 1114, 762, 1048, 1358, 1631, 1949, 2259, // outer lips
    2515, 1994, 1642, 1313, 792, 1316, 1639, 1991, // inner lips
};

namespace detail {

template<std::size_t N>
constexpr std::array<std::int32_t, 68> inverse_of(const std::array<std::int32_t, N>& subset)
{
    std::array<std::int32_t, 68> inverse{};
    for (std::size_t i = 0; i < N; ++i) {
        inverse[static_cast<std::size_t>(subset[i])] = static_cast<std::int32_t>(i);
    }
    return inverse;
}

template<std::size_t N>
constexpr std::array<std::int32_t, N> ranges(std::initializer_list<std::pair<std::int32_t, std::int32_t>> parts)
{
    std::array<std::int32_t, N> result{};
    std::size_t i = 0;
    for (const auto& [first, last] : parts) {
        for (std::int32_t l = first; l <= last; ++l) {
            result[i++] = l;
        }
    }
    return result;
}

} // namespace detail

// Shorter landmark arrays hold these landmarks, in this order. An inverse
// map gives each landmark's position in the array, 0 for one it lacks.
inline constexpr auto landmarks_21 = detail::ranges<21>({{36, 47}, {27, 35}});
inline constexpr auto landmarks_52 = detail::ranges<52>({{7, 9}, {17, 59}, {61, 63}, {65, 67}});
inline constexpr auto landmarks_64 = detail::ranges<64>({{1, 15}, {17, 59}, {61, 63}, {65, 67}});
inline constexpr auto landmarks_21_inverse = detail::inverse_of(landmarks_21);
inline constexpr auto landmarks_52_inverse = detail::inverse_of(landmarks_52);
inline constexpr auto landmarks_64_inverse = detail::inverse_of(landmarks_64);

struct landmark_subset {
    std::span<const std::int32_t> landmarks;
    std::span<const std::int32_t, 68> inverse;
};

// The 21-, 52- and 64-point subsets, in that order.
inline constexpr std::array<landmark_subset, 3> landmark_subsets{{
    {landmarks_21, landmarks_21_inverse},
    {landmarks_52, landmarks_52_inverse},
    {landmarks_64, landmarks_64_inverse},
}};

// Group name -> landmark numbers.
using landmark_groups_t = std::map<std::string, std::vector<std::int32_t>>;

// "contour", "r_brow", "l_brow", "nose", "r_eye", "l_eye", "mouth".
[[nodiscard]] const landmark_groups_t& landmark_groups();
// The finer split used by the face-model fitting.
[[nodiscard]] const landmark_groups_t& landmark_groups_fine();

// A mesh the renderer draws from constant data.
struct face_geometry {
    const float* positions = nullptr; // x, y, z per vertex
    std::size_t positions_size = 0; // bytes
    const std::uint16_t* texture_coordinates = nullptr; // u, v per vertex; 65535 is 1
    const std::uint16_t* indices = nullptr; // three per triangle
    std::size_t indices_size = 0; // bytes
    std::size_t index_count = 0;
};

// Geometry id 1: the face mesh of the static-position face pass.
[[nodiscard]] const std::unordered_map<std::int32_t, face_geometry>& builtin_face_geometry();

} // namespace zyk
