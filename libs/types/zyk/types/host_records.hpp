/*
 * Two event records that own their vectors: the constructors take them by value, move them in and
 * check nothing.
 */
#pragma once

// Events that carry what the host adds to a frame beside its picture.

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/frame_data.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace zyk {

class depth_map : public base_event<depth_map, 6> {
public:
    depth_map() = default;
    // Height comes before width, the reverse of depth_map_data; both are int32, so swapped
    // arguments still compile.
    depth_map(std::vector<std::uint8_t> bytes, std::int32_t height, std::int32_t width)
        : data(std::move(bytes))
        , height(height)
        , width(width)
    {
    }

    std::vector<std::uint8_t> data;
    std::int32_t height = 0;
    std::int32_t width = 0;
};

class feature_parameters : public base_event<feature_parameters, 6> {
public:
    feature_parameters() = default;
    // Explicit, so that a bare parameter vector does not convert to an event silently.
    explicit feature_parameters(std::vector<feature_parameter> items)
        : parameters(std::move(items))
    {
    }

    std::vector<feature_parameter> parameters;
};

} // namespace zyk
