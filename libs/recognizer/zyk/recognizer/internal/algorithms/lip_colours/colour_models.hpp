#pragma once

// The colours of the picture round a lips mask, and the normal distributions
// of colours taken from its parts (lip_colours.hpp).

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace zyk::algorithms::lips {

// A normal distribution of colours: its mean, the upper half of the inverse
// of its covariance and half the log of the covariance's determinant.
struct colour_model {
    cv::Vec3f mean;
    float i00 = 0.0f, i01 = 0.0f, i02 = 0.0f, i11 = 0.0f, i12 = 0.0f, i22 = 0.0f;
    float half_log_det = 0.0f;

    // The squared Mahalanobis distance of `c` from the mean.
    [[nodiscard]] float distance(const cv::Vec3f& c) const
    {
        const float d0 = c[0] - mean[0];
        const float d1 = c[1] - mean[1];
        const float d2 = c[2] - mean[2];
        return d0 * (i00 * d0 + 2.0f * (i01 * d1 + i02 * d2)) + d1 * (i11 * d1 + 2.0f * i12 * d2) + i22 * d2 * d2;
    }

    // The negative log likelihood of `c`, less the constant all models share.
    [[nodiscard]] float cost(const cv::Vec3f& c) const { return 0.5f * distance(c) + half_log_det; }
};

// The cost of a colour that no model explains: that of an even spread over
// the colours' whole range (the log ratios and the log brightness span
// about 4 each), beside the normal distributions' costs, which leave out
// their shared constant 3/2 log 2 pi.
inline const float outlier_cost = static_cast<float>(std::log(64.0) - 1.5 * std::log(2.0 * std::numbers::pi));

// How much darker than the lips' mean colour a lip's shaded rows may be
// (log brightness): the inside of an open mouth is darker still.
constexpr float deepest_shade = -1.5f;

// The colours of a part of the picture as one or two normal distributions:
// a mouth's opening holds bright teeth and a dark inside, the skin round a
// mouth may hold a dark moustache, which one distribution would spread over
// the lips' colours between them. No distribution: too few pixels to tell.
struct colour_models {
    std::vector<colour_model> parts;

    [[nodiscard]] bool empty() const noexcept { return parts.empty(); }

    // The squared distance of `c` from the nearest part's mean.
    [[nodiscard]] float distance(const cv::Vec3f& c) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            best = std::min(best, m.distance(c));
        }
        return best;
    }

    // The cost of the part that explains `c` best.
    [[nodiscard]] float cost(const cv::Vec3f& c) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            best = std::min(best, m.cost(c));
        }
        return best;
    }

    // The same with a colour darker than a part's mean taken as bright as
    // it (a lip's shaded rows), down to `deepest`, the distance of its
    // ratios from the mean shrunk in step with the square root of that
    // brightening (a dark colour's ratios are noisy); with `brightest` above
    // 0 a brighter colour likewise, up to that (a lit colour is paler).
    [[nodiscard]] float cost_in_shade(
        const cv::Vec3f& c, float brightest = 0.0f, float deepest = deepest_shade) const
    {
        float best = std::numeric_limits<float>::infinity();
        for (const colour_model& m : parts) {
            const float shade = std::clamp(c[2] - m.mean[2], deepest, brightest);
            if (shade == 0.0f) {
                best = std::min(best, m.cost(c));
                continue;
            }
            const float s = std::exp(-0.5f * std::abs(shade));
            best = std::min(best,
                m.cost(cv::Vec3f(m.mean[0] + s * (c[0] - m.mean[0]), m.mean[1] + s * (c[1] - m.mean[1]), c[2] - shade)));
        }
        return best;
    }
};

// The part's pixels row by row: their colours (log red / green, log blue /
// green, log brightness, each channel in 0..1 plus a little so that black
// stays finite) and their brightness (0..255). Only the pixels the step
// reads are filled in; the others hold whatever an earlier step left.
struct part_colours {
    std::vector<cv::Vec3f> colours;
    std::vector<std::uint8_t> grey;
};

// Fills `out` for the pixels at (y, x) that `read` takes.
template <typename read_t>
void colours_of(const cv::Mat& rgb, const read_t& read, part_colours& out)
{
    static const std::array<float, 256> logs = [] {
        std::array<float, 256> table{};
        for (std::size_t v = 0; v < table.size(); ++v) {
            table[v] = static_cast<float>(std::log(static_cast<double>(v) / 255.0 + 0.02));
        }
        return table;
    }();
    out.colours.resize(rgb.total());
    out.grey.resize(rgb.total());
    std::size_t i = 0;
    for (int y = 0; y < rgb.rows; ++y) {
        const auto* c = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; ++x, ++i) {
            if (!read(y, x)) {
                continue;
            }
            const float green = logs[c[x][1]];
            const auto grey = static_cast<std::uint8_t>((77 * c[x][0] + 150 * c[x][1] + 29 * c[x][2] + 128) >> 8);
            out.colours[i] = cv::Vec3f(logs[c[x][0]] - green, logs[c[x][2]] - green, logs[grey]);
            out.grey[i] = grey;
        }
    }
}

// One normal distribution of the listed pixels' colours (at least one).
colour_model model_of(const part_colours& part, const std::vector<int>& pixels, double noise);

// One model of the listed pixels, or with `split` two: the pixels darker
// and brighter than their mean, each with `min_pixels` or more. None when
// there are fewer than `min_pixels`.
colour_models models_of(const part_colours& part, const std::vector<int>& pixels, double noise, bool split,
    int min_pixels);

// One model of the listed pixels that leaves out those far from most of
// them (a moustache or teeth under a lip drawn too far): started from their
// median colour and its spread, channel by channel, and taken again three
// times from the pixels it puts within the 99 % bound of a normal
// distribution.
// None when there are fewer than `min_pixels`.
colour_models robust_models_of(const part_colours& part, const std::vector<int>& pixels, double noise, int min_pixels);

// The listed pixels that `own` explains at least as well as `other` does,
// and better than a colour that no model explains.
std::vector<int> explained_by(const part_colours& part, const std::vector<int>& pixels, const colour_models& own,
    const colour_models& other);

} // namespace zyk::algorithms::lips
