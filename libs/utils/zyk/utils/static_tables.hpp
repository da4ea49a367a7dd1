#pragma once

// Process-wide name tables, ready before main and only read afterwards.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zyk {

// The frame-data entries the analytics capture records, in order.
inline constexpr std::array<std::string_view, 2> analytics_features{"full_img", "ftk_recognition_result"};

// Segmentation masks by name and by type number (0 ... 5 are the values of
// the scene's segmentation mask types).
[[nodiscard]] const std::unordered_map<std::string, std::int32_t>& segmentation_mask_types();
[[nodiscard]] const std::unordered_map<std::int32_t, std::string>& segmentation_mask_names();
// Raises std::runtime_error "Unknown segmentation mask name." for a name
// that is not in the table.
[[nodiscard]] std::int32_t segmentation_mask_type(const std::string& name);
// Raises std::runtime_error "Unknown segmentation mask type." for a number
// that is not in the table.
[[nodiscard]] const std::string& segmentation_mask_name(std::int32_t type);

} // namespace zyk

namespace zyk::scripting {

// The events a script's event listener accepts, in order.
inline constexpr std::array<std::string_view, 20> event_names{
    "onFTKUpdate",
    "onUpdate",
    "onUpdateOrientation",
    "onVideoRecordStart",
    "onVideoRecordFinish",
    "onVideoRecordDiscard",
    "onTouchesBegan",
    "onTouchesMoved",
    "onTouchesEnded",
    "onTouchesCancelled",
    "onScaleGesture",
    "onRotationGesture",
    "onSwipeGesture",
    "onDoubleTapGesture",
    "onLongTapGesture",
    "onGestureEnded",
    "onStart",
    "onStop",
    "onPause",
    "onFinish",
};

} // namespace zyk::scripting
