#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zyk::algorithms::lips {

namespace {

// A normal distribution of colours: its mean, the inverse of its
// covariance and the log of the covariance's determinant.
struct colour_model {
    cv::Vec3d mean;
    cv::Matx33d inverse;
    double log_det = 0.0;
    int pixels = 0;

    // The negative log likelihood of `c`, less the constant all models share.
    [[nodiscard]] double cost(const cv::Vec3d& c) const
    {
        const cv::Vec3d d = c - mean;
        return 0.5 * (d.dot(inverse * d) + log_det);
    }
};

colour_model model_of(const cv::Mat& rgb, const cv::Mat& where, double noise)
{
    colour_model m;
    cv::Vec3d sum(0.0, 0.0, 0.0);
    cv::Matx33d squares = cv::Matx33d::zeros();
    for (int y = 0; y < rgb.rows; ++y) {
        const auto* c = rgb.ptr<cv::Vec3b>(y);
        const auto* w = where.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            if (w[x] == 0) {
                continue;
            }
            const cv::Vec3d v(c[x][0] / 255.0, c[x][1] / 255.0, c[x][2] / 255.0);
            sum += v;
            squares += v * v.t();
            ++m.pixels;
        }
    }
    if (m.pixels == 0) {
        return m;
    }
    const double n = m.pixels;
    m.mean = sum / n;
    cv::Matx33d covariance = squares * (1.0 / n) - m.mean * m.mean.t();
    for (int i = 0; i < 3; ++i) {
        covariance(i, i) += noise;
    }
    m.inverse = covariance.inv(cv::DECOMP_CHOLESKY);
    m.log_det = std::log(std::max(cv::determinant(covariance), 1e-300));
    return m;
}

// The pixels of `now` in parts (8-connected) that share no pixel with
// `before` take their value in `refined` back from `original`.
void keep_connected(const cv::Mat& now, const cv::Mat& before, cv::Mat& refined, const cv::Mat& original)
{
    cv::Mat labels;
    const int count = cv::connectedComponents(now, labels, 8, CV_32S);
    std::vector<std::uint8_t> anchored(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<std::int32_t>(y);
        const auto* b = before.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (b[x] != 0) {
                anchored[static_cast<std::size_t>(l[x])] = 1;
            }
        }
    }
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<std::int32_t>(y);
        const auto* n = now.ptr<std::uint8_t>(y);
        const auto* o = original.ptr<std::uint8_t>(y);
        auto* r = refined.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (n[x] != 0 && anchored[static_cast<std::size_t>(l[x])] == 0) {
                r[x] = o[x];
            }
        }
    }
}

// The colours of a part of the picture as one or two normal distributions:
// a mouth's opening holds bright teeth and a dark inside, which one
// distribution would spread over the lips' colours between them.
struct colour_models {
    std::vector<colour_model> parts;

    // The cost of the part that explains `c` best.
    [[nodiscard]] double cost(const cv::Vec3d& c) const
    {
        double best = std::numeric_limits<double>::infinity();
        for (const colour_model& m : parts) {
            best = std::min(best, m.cost(c));
        }
        return best;
    }
};

// One model of the pixels of `where`, or with `split` two: the pixels
// darker and brighter than their mean, each with `min_pixels` or more.
colour_models models_of(const cv::Mat& rgb, const cv::Mat& where, double noise, bool split, int min_pixels)
{
    colour_models models;
    const colour_model whole = model_of(rgb, where, noise);
    if (whole.pixels < min_pixels) {
        return models;
    }
    if (split) {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        const double mean = cv::mean(grey, where)[0];
        const cv::Mat dark = where & (grey < mean);
        const cv::Mat bright = where & (grey >= mean);
        const colour_model d = model_of(rgb, dark, noise);
        const colour_model b = model_of(rgb, bright, noise);
        if (d.pixels >= min_pixels && b.pixels >= min_pixels) {
            models.parts = {d, b};
            return models;
        }
    }
    models.parts = {whole};
    return models;
}

} // namespace

namespace {

// refine_by_colour on the part of the picture round the lips.
void refine_part(const cv::Mat& rgb, cv::Mat mask, const colour_refinement& options)
{
    const cv::Mat lips = mask >= 128;
    // The mask's outline filled: what it encloses and is not lips is the
    // mouth's opening, the rest lies outside the lips.
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(lips.clone(), outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat filled = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::drawContours(filled, outlines, -1, cv::Scalar(255), cv::FILLED);
    const cv::Mat opening = filled & ~lips;

    // Distances (in pixels) to the mask's edge from either side, to the
    // opening and to the outside, and from the outside to the outline.
    const auto distances = [](const cv::Mat& from) {
        cv::Mat d;
        cv::distanceTransform(from, d, cv::DIST_L2, cv::DIST_MASK_3);
        return d;
    };
    const cv::Mat inside = distances(lips);
    const cv::Mat outside = distances(~lips);
    const cv::Mat in_opening = distances(opening);
    const cv::Mat to_opening = distances(~opening);
    const cv::Mat to_outside = distances(filled);
    const cv::Mat from_outline = distances(~filled);

    const int reach = options.reach;
    const auto farther = [](const cv::Mat& d, double r) {
        cv::Mat m;
        cv::compare(d, r, m, cv::CMP_GT);
        return m;
    };
    const cv::Mat lip_core = farther(inside, 1.0);
    // The opening's core leaves out the pixels near the mask's edge, which
    // may be lips; a small opening leaves out fewer.
    cv::Mat opening_core;
    for (int radius = std::max(1, reach - 1); radius >= 1; --radius) {
        opening_core = farther(in_opening, radius);
        if (cv::countNonZero(opening_core) >= 2 * options.min_pixels) {
            break;
        }
    }
    const cv::Mat skin_ring = farther(from_outline, reach + 1) & ~farther(from_outline, reach + 4);
    const colour_model lip_model = model_of(rgb, lip_core, options.colour_noise);
    const colour_models opening_model
        = models_of(rgb, opening_core, options.colour_noise, true, options.min_pixels);
    const colour_models skin_model = models_of(rgb, skin_ring, options.colour_noise, false, options.min_pixels);
    if (lip_model.pixels < options.min_pixels) {
        return;
    }

    const auto limit = static_cast<float>(reach);
    const float floor = std::clamp(options.prior_floor, 1e-4f, 0.5f);
    cv::Mat refined = mask.clone();
    for (int y = 0; y < mask.rows; ++y) {
        const auto* c = rgb.ptr<cv::Vec3b>(y);
        const auto* m = mask.ptr<std::uint8_t>(y);
        auto* out = refined.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (inside.at<float>(y, x) > limit || outside.at<float>(y, x) > limit) {
                continue;
            }
            const colour_models& other
                = to_opening.at<float>(y, x) < to_outside.at<float>(y, x) ? opening_model : skin_model;
            if (other.parts.empty()) {
                continue;
            }
            const cv::Vec3d v(c[x][0] / 255.0, c[x][1] / 255.0, c[x][2] / 255.0);
            const float p = std::clamp(static_cast<float>(m[x]) / 255.0f, floor, 1.0f - floor);
            const double z
                = other.cost(v) - lip_model.cost(v) + static_cast<double>(options.prior_weight) * std::log(p / (1.0f - p));
            const double lip = 1.0 / (1.0 + std::exp(-std::clamp(z, -50.0, 50.0)));
            const auto value = static_cast<std::uint8_t>(std::lround(255.0 * lip));
            // Towards the skin the mask only shrinks: what the network did not
            // draw over the skin stays undrawn.
            out[x] = &other == &skin_model ? std::min(value, m[x]) : value;
        }
    }
    // A change that makes an island (a highlight on a lip taken for teeth,
    // a shadow in the opening taken for lip) is undone: what leaves the lips
    // must reach the opening or the outside, what joins them must reach them.
    const cv::Mat now_lips = refined >= 128;
    keep_connected(now_lips, lips, refined, mask);
    keep_connected(~now_lips, ~lips, refined, mask);
    refined.copyTo(mask);
}

} // namespace

void refine_by_colour(const cv::Mat& rgb, cv::Mat& mask, const colour_refinement& options)
{
    if (mask.type() != CV_8UC1 || rgb.type() != CV_8UC3 || mask.size() != rgb.size() || options.reach < 1) {
        return;
    }
    const cv::Mat lips = mask >= 128;
    if (cv::countNonZero(lips) == 0) {
        return;
    }
    // The lips with room round them for the skin ring: nothing farther
    // away is read or changed.
    const int margin = options.reach + 6;
    const cv::Rect part = (cv::boundingRect(lips) - cv::Point(margin, margin) + cv::Size(2 * margin, 2 * margin))
        & cv::Rect(0, 0, mask.cols, mask.rows);
    refine_part(rgb(part), mask(part), options);
}

} // namespace zyk::algorithms::lips
