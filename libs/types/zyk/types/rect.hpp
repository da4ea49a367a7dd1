#pragma once

#include <cstdint>

namespace zyk {

// A point in some image space.
struct point2d {
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const point2d&, const point2d&) = default;
};

// An integer rectangle: origin and size.
struct rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    [[nodiscard]] bool is_valid() const noexcept { return width > 0 && height > 0; }

    // Fits this rectangle (the content) and `other` (the area) to each other
    // at a scale snapped to a whole number or a simple fraction; both shrink
    // about their centres to the common part. Modes: 0 scale by width, 1 by
    // height, 2 the content fits inside the area, 3 the content covers it.
    // A rectangle with a zero side leaves both unchanged.
    void fit(rect& other, int mode);

    friend bool operator==(const rect&, const rect&) = default;
};

} // namespace zyk
