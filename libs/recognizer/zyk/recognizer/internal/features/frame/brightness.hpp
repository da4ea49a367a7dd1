#pragma once

// The picture's quality: its brightness and whether the camera is dirty.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk_planes.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace zyk::features {

// The centre-weighted mean of the luminance plane and whether it is above 20,
// as a zyk::image_brightness_t on every frame. The mean is measured at most
// every 150 ms; frames in between repeat the last one.
class frame_brightness : public base<frame_brightness> {
public:
    static const feature_rule rule;

    // Times are read from the monotonic clock (zyk/utils/clock.hpp).
    frame_brightness();

    void process_impl(zyk::frame_data& frame) override;

    // The weighted mean of every fourth row and column of the plane within the
    // part of it the picture covers: rows (1 - k) * 240 to the last but as
    // many from the bottom for a picture whose upright aspect factor k
    // (width x 640 / (height x 480)) is at most 1; for wider pictures, the
    // rectangle that the picture fills in the plane (`picture_in_plane`).
    [[nodiscard]] std::uint8_t measure(
        const ftk_y_plane& plane, const image_format& format, const rect& picture_in_plane) const noexcept;

    static constexpr double interval_ms = 150.0;
    static constexpr std::uint8_t enough = 20;

private:
    // 560 at the plane's centre, 0 at its corners; one entry per fourth row
    // and column.
    std::array<std::array<std::uint32_t, 160>, 120> m_weights{};
    std::optional<double> m_last_update;
    std::uint8_t m_brightness = 0;
    bool m_bright_enough = false;
};

// Whether the lens looks smudged: an eye region of the first face in which
// more than half the pixels are clearly more blue than red, as a
// zyk::dirty_camera_event.
class dirty_cam : public base<dirty_cam> {
public:
    static const feature_rule rule;

    dirty_cam()
        : base(rule)
    {
    }
    void process_impl(zyk::frame_data& frame) override;

    // The verdict for the eye between two corner points of the engine frame;
    // false when its square reaches off a plane.
    [[nodiscard]] static bool is_dirty(
        point2d p, point2d q, const ftk_y_plane& luma, const ftk_uv_plane& chroma);
};

} // namespace zyk::features
