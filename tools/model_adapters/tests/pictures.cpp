/*
 * Pictures are decoded, resampled, cropped and fitted here as interleaved float RGB, on the 0..255
 * scale of the decoded bytes. resize and crop walk the pixels of the result, work out the source
 * point of each and read it through sample, which repeats the picture's edge outside its borders.
 * fit_into takes its inner rectangle from resize and pads it by copying. Nothing here scales to
 * 0..1, so a caller whose network wants that divides by 255 itself.
 */
#include "pictures.hpp"

#include <zyk/types/yuv.hpp>

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zyk::model_adapters::testing {

picture load_picture(const std::string& path)
{
    picture p;
    int channels = 0;
    // The last argument makes the decoder deliver three channels whatever the file holds; channels
    // receives the file's own count and plays no part in the size below.
    unsigned char* pixels = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (pixels == nullptr) {
        throw std::runtime_error("cannot decode " + path);
    }
    p.rgb.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height * 3);
    stbi_image_free(pixels);
    return p;
}

namespace {

float sample(const std::vector<float>& pixels, int width, int height, int channels, float sx, float sy, int c)
{
    // floor, not a cast, because source points can be negative: -0.25 gives x0 = -1 and fx = 0.75,
    // while truncation would give 0 and a negative weight. Both neighbours then clamp to column 0.
    const int x0 = static_cast<int>(std::floor(sx));
    const int y0 = static_cast<int>(std::floor(sy));
    const float fx = sx - static_cast<float>(x0);
    const float fy = sy - static_cast<float>(y0);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
    };
    return at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) + at(x0, y0 + 1) * (1 - fx) * fy
           + at(x0 + 1, y0 + 1) * fx * fy;
}

} // namespace

std::vector<float> resize(const std::vector<float>& pixels, int width, int height, int channels, int out_width,
                          int out_height)
{
    std::vector<float> out(static_cast<std::size_t>(out_width) * out_height * channels);
    const float kx = static_cast<float>(width) / static_cast<float>(out_width);
    const float ky = static_cast<float>(height) / static_cast<float>(out_height);
    for (int y = 0; y < out_height; ++y) {
        // Pixel centres lie at half coordinates: shrinking 4 rows to 2 gives ky = 2, so row 0
        // reads at 0.5 and row 1 at 2.5.
        const float sy = (static_cast<float>(y) + 0.5F) * ky - 0.5F;
        for (int x = 0; x < out_width; ++x) {
            const float sx = (static_cast<float>(x) + 0.5F) * kx - 0.5F;
            for (int c = 0; c < channels; ++c) {
                out[(static_cast<std::size_t>(y) * out_width + x) * channels + c] =
                    sample(pixels, width, height, channels, sx, sy, c);
            }
        }
    }
    return out;
}

// For the box 172, 74, 271, 173 the grown rectangle is 118.8 wide and 138.6 high, so the side is
// 138.6 and the corner (152.2, 44.3). The square may reach past the picture.
square alignment_crop(float x1, float y1, float x2, float y2)
{
    const float w = x2 - x1;
    const float h = y2 - y1;
    const float left = x1 - w / 10;
    const float right = x2 + w / 10;
    const float top = y1 - h * 0.3F;
    const float bottom = y2 + h / 10;
    const float side = std::max(right - left, bottom - top);
    return {(left + right - side) / 2, (top + bottom - side) / 2, side};
}

std::vector<float> crop(const picture& p, const square& s, int out, bool mirrored, int turns)
{
    std::vector<float> pixels(static_cast<std::size_t>(out) * out * 3);
    const float step = s.side / static_cast<float>(out);
    // The remainder of a negative number is negative in C++, so 4 is added before the second one:
    // -1 becomes 3, and 6 becomes 2.
    turns = ((turns % 4) + 4) % 4;
    for (int y = 0; y < out; ++y) {
        for (int x = 0; x < out; ++x) {
            // The crop's pixel before the turns: a clockwise turn takes
            // (x, y) of the result from (y, out - 1 - x).
            int cx = x;
            int cy = y;
            for (int k = 0; k < turns; ++k) {
                const int from_x = cy;
                cy = out - 1 - cx;
                cx = from_x;
            }
            // The loop goes backwards from the result to the source, so the mirroring, which comes
            // before the turns, is undone after them.
            if (mirrored) {
                cx = out - 1 - cx;
            }
            const float sx = s.left + (static_cast<float>(cx) + 0.5F) * step - 0.5F;
            const float sy = s.top + (static_cast<float>(cy) + 0.5F) * step - 0.5F;
            for (int c = 0; c < 3; ++c) {
                pixels[(static_cast<std::size_t>(y) * out + x) * 3 + c] = sample(p.rgb, p.width, p.height, 3, sx, sy, c);
            }
        }
    }
    return pixels;
}

fitted fit_into(const picture& p, int width, int height)
{
    fitted f;
    f.scale = std::min(static_cast<float>(width) / static_cast<float>(p.width),
                       static_cast<float>(height) / static_cast<float>(p.height));
    // A very thin picture keeps at least one pixel: 1000 x 1 into 256 x 256 has scale 0.256, and
    // its height would round to 0.
    const int fw = std::max(1, static_cast<int>(std::lround(p.width * f.scale)));
    const int fh = std::max(1, static_cast<int>(std::lround(p.height * f.scale)));
    const int ox = (width - fw) / 2;
    const int oy = (height - fh) / 2;
    f.offset_x = static_cast<float>(ox);
    f.offset_y = static_cast<float>(oy);
    const auto inner = resize(p.rgb, p.width, p.height, 3, fw, fh);
    f.image.width = width;
    f.image.height = height;
    f.image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // With oy = 64 and fh = 128, row 10 copies inner row 0 and row 200 copies inner row 127.
        const int iy = std::clamp(y - oy, 0, fh - 1);
        for (int x = 0; x < width; ++x) {
            const int ix = std::clamp(x - ox, 0, fw - 1);
            for (int c = 0; c < 3; ++c) {
                f.image.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    inner[(static_cast<std::size_t>(iy) * fw + ix) * 3 + c];
            }
        }
    }
    return f;
}

std::vector<float> to_yuv(const std::vector<float>& rgb)
{
    std::vector<float> out(rgb.size());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const auto yuv = zyk::yuv::rgb_to_yuv({rgb[i], rgb[i + 1], rgb[i + 2]});
        // An 8-bit plane holds the values as bytes.
        for (std::size_t c = 0; c < 3; ++c) {
            out[i + c] = std::clamp(std::round(yuv[c]), 0.0F, 255.0F);
        }
    }
    return out;
}

} // namespace zyk::model_adapters::testing
