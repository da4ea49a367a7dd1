#pragma once

// Result records of the body features: boxes round the people in the frame
// and the joints of up to two of them, in camera-image pixels.

#include <zyk/types/events.hpp>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace zyk {

// One person's box; all zero when the box lies outside the picture.
struct body_box_item {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float score = 0.0f;

    friend bool operator==(const body_box_item&, const body_box_item&) = default;
};

class body_box_data_t : public base_event<body_box_data_t, 6> {
public:
    body_box_data_t() = default;
    explicit body_box_data_t(std::vector<body_box_item> boxes, std::vector<body_box_item> whole = {})
        : items(std::move(boxes))
        , unclipped(std::move(whole))
    {
    }

    // The boxes clipped to the picture.
    std::vector<body_box_item> items;
    // Each item's box as the detector gives it, in the same pixels but not
    // clipped (a bust's box reaches far past the picture): the frame in which
    // the pose network sees the person. One per item, or none when the
    // event's maker gives only the clipped boxes.
    std::vector<body_box_item> unclipped;
};

struct pose_estimation_data_t {
    // The joints of the pose network; which body point each number stands
    // for is the network's.
    enum joint_indexes : std::int32_t {
        joint_0,
        joint_1,
        joint_2,
        joint_3,
        joint_4,
        joint_5,
        joint_6,
        joint_7,
        joint_8,
        joint_9,
        joint_10,
        joint_11,
        joint_12,
        joint_13,
        last_joint,
    };
};

struct body_point {
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const body_point&, const body_point&) = default;
};

// One person's joints with the heat-map maximum of each.
struct body_pose_item {
    std::array<body_point, pose_estimation_data_t::last_joint> points{};
    std::array<float, pose_estimation_data_t::last_joint> scores{};
};

// At most two people.
class body_pose_data_t : public base_event<body_pose_data_t, 6> {
public:
    body_pose_data_t() = default;
    explicit body_pose_data_t(std::vector<body_pose_item> people)
        : items(std::move(people))
    {
    }

    std::vector<body_pose_item> items;
};

} // namespace zyk
