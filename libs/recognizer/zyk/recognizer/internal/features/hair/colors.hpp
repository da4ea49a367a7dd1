#pragma once

// The average colours of the skin and of the hair above the forehead.

#include <zyk/recognizer/internal/feature_base.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/ftk_planes.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::features {

// Mean Y, U and V of the first face's rectangle and of a band above its
// forehead, measured in the tracking planes, as a zyk::colors_t. The band is
// laid from the eyes feature's eye position, on which the rule makes it
// depend; without one the hair takes the skin's colour, not found. A face
// whose rectangle leaves the engine frame gives no event.
class hair_skin_colors : public base<hair_skin_colors> {
public:
    static const feature_rule rule;

    hair_skin_colors();
    void process_impl(zyk::frame_data& frame) override;

    // Gathers the samples of the region with rows from b.x to a.x and columns
    // from a.y to b.y of the engine frame, clamped to it; false when that
    // leaves nothing. An inverted region raises std::logic_error.
    bool sample_region(const ftk_y_plane& luma, const ftk_uv_plane& chroma, point2d a, point2d b);
    // The integer means of the gathered samples.
    [[nodiscard]] std::array<std::uint8_t, 3> mean_colour() const noexcept;

private:
    enum channel : std::size_t { y, u, v, last };
    std::array<std::vector<std::uint8_t>, channel::last> m_channel_samples;
};

} // namespace zyk::features
