#pragma once

// Test pictures prepared as the engine prepares a frame for the detector,
// and the host-side steps the adapted models must reproduce.

#include <string>
#include <vector>

namespace zyk::model_adapters::testing {

struct picture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb; // row by row, 0..255
};

[[nodiscard]] picture load_picture(const std::string& path);

// The picture fitted inside width x height (keeping its aspect ratio,
// centred, bilinear), edges replicated outside the fitted rectangle.
struct fitted {
    picture image;
    float scale = 0;    // input pixels per picture pixel
    float offset_x = 0; // fitted rectangle's corner in the input
    float offset_y = 0;
};
[[nodiscard]] fitted fit_into(const picture& p, int width, int height);

// Every pixel through zyk::yuv.
[[nodiscard]] std::vector<float> to_yuv(const std::vector<float>& rgb);

// Bilinear resize with half-pixel centres, edges clamped.
[[nodiscard]] std::vector<float> resize(const std::vector<float>& pixels, int width, int height, int channels,
                                        int out_width, int out_height);

} // namespace zyk::model_adapters::testing
