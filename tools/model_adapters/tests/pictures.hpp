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

// A square of a picture, in its pixels.
struct square {
    float left = 0;
    float top = 0;
    float side = 0;
};

// The face in astronaut.png as the adapted detector finds it (its test
// holds it to 8 pixels).
inline constexpr float astronaut_face[4] = {172, 74, 271, 173}; // x1, y1, x2, y2

// The crop the landmark stage takes round a face's landmarks, here round a
// face box: grown by a tenth of its width left and right, three tenths of
// its height above and a tenth below, then made square about its centre.
[[nodiscard]] square alignment_crop(float x1, float y1, float x2, float y2);

// The square resampled (bilinear, half-pixel centres) to out x out pixels,
// mirrored left to right when asked, then turned by `turns` quarter turns
// clockwise as seen.
[[nodiscard]] std::vector<float> crop(const picture& p, const square& s, int out, bool mirrored = false,
                                      int turns = 0);

// Bilinear resize with half-pixel centres, edges clamped.
[[nodiscard]] std::vector<float> resize(const std::vector<float>& pixels, int width, int height, int channels,
                                        int out_width, int out_height);

} // namespace zyk::model_adapters::testing
