#pragma once

// Class identifiers of recognizer features for the recognizer's users: the
// requested feature set holds them.

#include <zyk/types/interfaces/feature_id.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <utility>

namespace zyk::feature_classes {

// The class identifier of a public feature number; 0 for a number that names
// no feature.
[[nodiscard]] std::uint64_t of(interfaces::feature_id id) noexcept;

// Face tracking and its five trigger features.
[[nodiscard]] std::array<std::uint64_t, 6> face_tracking() noexcept;

// The five segmentations paired with the features that copy their masks to
// memory: eyes, hair, background, skin, lips.
[[nodiscard]] std::array<std::pair<std::uint64_t, std::uint64_t>, 5> mask_copy_pairs() noexcept;

[[nodiscard]] std::uint64_t skin_segmentation() noexcept;
[[nodiscard]] std::uint64_t acne_inpaint() noexcept;
// Acne detection with inpainting.
[[nodiscard]] std::uint64_t acne_detect_and_inpaint() noexcept;

// The heavy features that the early passes of video-frame processing leave
// out (20 classes).
[[nodiscard]] std::set<std::uint64_t> video_processing_excluded();

} // namespace zyk::feature_classes
