/*
 * Fits normal distributions to the colours of listed pixels and picks pixels by how well such fits
 * explain them. model_of does the single fit; the split and the robust variants only choose which
 * pixels go into it, and hand back an empty colour_models when the list is too short. explained_by
 * then compares two such sets pixel by pixel. The lists hold indices into part_colours, so
 * colours_of must have filled in those entries first.
 */
#include <zyk/recognizer/internal/algorithms/lip_colours/colour_models.hpp>

namespace zyk::algorithms::lips {

colour_model model_of(const part_colours& part, const std::vector<int>& pixels, double noise)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s11 = 0.0, s12 = 0.0, s22 = 0.0;
    for (const int i : pixels) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(i)];
        const double c0 = c[0];
        const double c1 = c[1];
        const double c2 = c[2];
        s0 += c0;
        s1 += c1;
        s2 += c2;
        s00 += c0 * c0;
        s01 += c0 * c1;
        s02 += c0 * c2;
        s11 += c1 * c1;
        s12 += c1 * c2;
        s22 += c2 * c2;
    }
    // The list must not be empty, since n divides every sum.
    const double n = static_cast<double>(pixels.size());
    const cv::Vec3d mean(s0 / n, s1 / n, s2 / n);
    // The noise goes on the diagonal only and keeps the matrix invertible when the pixels hardly
    // differ. For a single colour and a noise of 4e-4 the diagonal is 4e-4 and that of the inverse
    // 2500; without noise there would be no inverse.
    const cv::Matx33d covariance(s00 / n - mean[0] * mean[0] + noise, s01 / n - mean[0] * mean[1],
        s02 / n - mean[0] * mean[2], s01 / n - mean[0] * mean[1], s11 / n - mean[1] * mean[1] + noise,
        s12 / n - mean[1] * mean[2], s02 / n - mean[0] * mean[2], s12 / n - mean[1] * mean[2],
        s22 / n - mean[2] * mean[2] + noise);
    const cv::Matx33d inverse = covariance.inv(cv::DECOMP_CHOLESKY);
    colour_model m;
    m.mean = cv::Vec3f(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
    m.i00 = static_cast<float>(inverse(0, 0));
    m.i01 = static_cast<float>(inverse(0, 1));
    m.i02 = static_cast<float>(inverse(0, 2));
    m.i11 = static_cast<float>(inverse(1, 1));
    m.i12 = static_cast<float>(inverse(1, 2));
    m.i22 = static_cast<float>(inverse(2, 2));
    // The floor keeps the logarithm finite should the determinant round to zero or below.
    m.half_log_det = static_cast<float>(0.5 * std::log(std::max(cv::determinant(covariance), 1e-300)));
    return m;
}

colour_models models_of(const part_colours& part, const std::vector<int>& pixels, double noise, bool split,
    int min_pixels)
{
    colour_models models;
    if (static_cast<int>(pixels.size()) < min_pixels) {
        return models;
    }
    if (split) {
        int sum = 0;
        for (const int i : pixels) {
            sum += part.grey[static_cast<std::size_t>(i)];
        }
        // Multiplying by the count avoids a rounded mean. Greys 10, 10, 10, 50 sum to 80: 10 * 4
        // is below 80 and goes to dark, 50 * 4 to bright. A pixel equal to the mean counts as
        // bright.
        std::vector<int> dark;
        std::vector<int> bright;
        for (const int i : pixels) {
            // Darker than the mean: grey < sum / n.
            (static_cast<std::size_t>(part.grey[static_cast<std::size_t>(i)]) * pixels.size()
                        < static_cast<std::size_t>(sum)
                    ? dark
                    : bright)
                .push_back(i);
        }
        // If either side is too small, as when all greys are equal and dark stays empty, one model
        // of all the pixels is taken instead.
        if (static_cast<int>(dark.size()) >= min_pixels && static_cast<int>(bright.size()) >= min_pixels) {
            models.parts = {model_of(part, dark, noise), model_of(part, bright, noise)};
            return models;
        }
    }
    models.parts = {model_of(part, pixels, noise)};
    return models;
}

colour_models robust_models_of(const part_colours& part, const std::vector<int>& pixels, double noise, int min_pixels)
{
    colour_models models;
    if (static_cast<int>(pixels.size()) < min_pixels) {
        return models;
    }
    constexpr float bound = 11.34f; // the squared distance 99 % of a normal distribution in 3 dimensions lie within
    colour_model m;
    std::vector<float> channel(pixels.size());
    // The iterator stays valid for all three channels because the vector is refilled but never
    // resized.
    const auto middle = channel.begin() + static_cast<std::ptrdiff_t>(channel.size() / 2);
    std::array<float, 3> inverse{};
    for (int c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            channel[k] = part.colours[static_cast<std::size_t>(pixels[k])][c];
        }
        std::nth_element(channel.begin(), middle, channel.end());
        const float median = *middle;
        for (float& v : channel) {
            v = std::abs(v - median);
        }
        std::nth_element(channel.begin(), middle, channel.end());
        const double spread = 1.4826 * *middle; // the standard deviation of a normal distribution
        m.mean[c] = median;
        // With a median deviation of 0.1 and a noise of 4e-4 the variance is about 0.0224 and its
        // inverse 44.7, so a colour 0.5 off in this channel alone (11.2) is within the bound and
        // one 0.51 off (11.6) is not.
        inverse[static_cast<std::size_t>(c)] = static_cast<float>(1.0 / (spread * spread + noise));
    }
    m.i00 = inverse[0];
    m.i11 = inverse[1];
    m.i22 = inverse[2];
    std::vector<int> near;
    near.reserve(pixels.size());
    bool fitted = false;
    for (int round = 0; round < 3; ++round) {
        near.clear();
        // Each round chooses from the whole list again, so a pixel left out earlier can come back
        // once the model has moved.
        for (const int i : pixels) {
            if (m.distance(part.colours[static_cast<std::size_t>(i)]) < bound) {
                near.push_back(i);
            }
        }
        if (static_cast<int>(near.size()) < min_pixels) {
            break;
        }
        m = model_of(part, near, noise);
        fitted = true;
    }
    // When a later round finds too few pixels the last fit stands; when the first one does, all
    // the pixels are fitted, outliers included.
    models.parts = {fitted ? m : model_of(part, pixels, noise)};
    return models;
}

std::vector<int> explained_by(const part_colours& part, const std::vector<int>& pixels, const colour_models& own,
    const colour_models& other)
{
    std::vector<int> kept;
    kept.reserve(pixels.size());
    for (const int i : pixels) {
        const cv::Vec3f& c = part.colours[static_cast<std::size_t>(i)];
        const float cost = own.cost(c);
        // An empty `own` costs infinity and so keeps nothing; an empty `other` leaves only the
        // outlier test, a cost of about 1.40.
        if (cost <= outlier_cost && (other.empty() || cost <= other.cost(c))) {
            kept.push_back(i);
        }
    }
    return kept;
}

} // namespace zyk::algorithms::lips
