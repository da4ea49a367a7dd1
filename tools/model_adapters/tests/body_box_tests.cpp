// The adapted body box model: the public person detector behind the same
// decode and person selection done on the host, on both runtime paths.

#include "pictures.hpp"
#include "runner.hpp"

#include <body_box.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;
namespace bb = body_box;

const std::string deps = ZYK_DEPS_DIR;
const std::string adapted_path = deps + "/flow/ssd_body_box.tflite";
const std::string public_path = deps + "/models/pose_detection.tflite";
constexpr int side = 224;

// The contract's outputs, in order: boxes, classes, scores, count.
using outputs = std::array<std::vector<double>, 4>;

double overlap(const std::array<double, 4>& a, const std::array<double, 4>& b)
{
    const double h = std::max(0.0, std::min(a[2], b[2]) - std::max(a[0], b[0]));
    const double w = std::max(0.0, std::min(a[3], b[3]) - std::max(a[1], b[1]));
    const double area_a = std::max(0.0, a[2] - a[0]) * std::max(0.0, a[3] - a[1]);
    const double area_b = std::max(0.0, b[2] - b[0]) * std::max(0.0, b[3] - b[1]);
    return h * w / (area_a + area_b - h * w);
}

// The step of the model: 0 below `threshold`, 1 from 1 / step_slope above.
double step(double x, double threshold)
{
    return std::clamp((x - threshold) * bb::step_slope, 0.0, 1.0);
}

// The person of the highest logit (less tie_break per anchor number, and
// less taken_penalty for each anchor `taken` by the first): the
// probability-weighted mean box of the anchors whose faces overlap its face
// by more than member_overlap and are not taken, and its score. Its anchors
// are added to `taken` (0 to 1 each).
std::array<double, 5> find_person(const std::vector<double>& logits, const std::vector<std::array<double, 4>>& faces,
                                  const std::vector<std::array<double, 5>>& values, std::vector<double>& taken)
{
    const auto biased = [&](std::size_t i) {
        return logits[i] - double{bb::taken_penalty} * taken[i] - double{bb::tie_break} * static_cast<double>(i);
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < logits.size(); ++i) {
        if (biased(i) > biased(best)) {
            best = i;
        }
    }
    std::array<double, 5> sum{};
    double total = 0;
    std::vector<double> members(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        members[i] = step(overlap(faces[i], faces[best]), bb::member_overlap) * (1.0 - taken[i]);
        total += members[i] * values[i][4];
        for (std::size_t k = 0; k < 4; ++k) {
            sum[k] += members[i] * values[i][4] * values[i][k];
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        taken[i] += members[i];
    }
    for (std::size_t k = 0; k < 4; ++k) {
        sum[k] /= total;
    }
    sum[4] = values[best][4];
    return sum;
}

// The decode and selection of the adapted model, on the public outputs.
outputs expected(const std::vector<float>& regression, const std::vector<float>& scores)
{
    const auto centres = bb::anchor_centres(side);
    std::vector<double> logits(scores.begin(), scores.end());
    std::vector<std::array<double, 5>> values(centres.size());
    std::vector<std::array<double, 4>> faces(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const float* r = &regression[i * 12];
        const double face_x = r[0] / double{side} + centres[i][0];
        const double face_y = r[1] / double{side} + centres[i][1];
        const double face_w = r[2] / double{side};
        const double face_h = r[3] / double{side};
        faces[i] = {face_y - face_h / 2, face_x - face_w / 2, face_y + face_h / 2, face_x + face_w / 2};
        const double x = r[4] / double{side} + centres[i][0];
        const double y = r[5] / double{side} + centres[i][1];
        const double dx = bb::distance_scale * (r[6] - r[4]) / side;
        const double dy = bb::distance_scale * (r[7] - r[5]) / side;
        const double square = std::clamp(dx * dx + dy * dy, double{bb::min_square}, double{bb::max_square});
        const double half = std::sqrt(square) * bb::half_side_per_distance / bb::distance_scale;
        values[i] = {y - half, x - half, y + half, x + half, 1.0 / (1.0 + std::exp(-logits[i]))};
    }
    std::vector<double> taken(values.size(), 0.0);
    const auto first = find_person(logits, faces, values, taken);
    const auto second = find_person(logits, faces, values, taken);
    outputs out;
    double count = 0;
    for (const auto* person : {&first, &second}) {
        out[0].insert(out[0].end(), person->begin(), person->begin() + 4);
        out[1].push_back(0.0);
        out[2].push_back((*person)[4]);
        count += step((*person)[4], bb::count_threshold);
    }
    out[3] = {count};
    return out;
}

// The picture fitted into the detector's input, in [-1, 1].
std::vector<float> detector_input(const std::string& name)
{
    auto f = testing::fit_into(testing::load_picture(deps + "/images/" + name + ".png"), side, side);
    for (auto& v : f.image.rgb) {
        v = v / 127.5F - 1.0F;
    }
    return f.image.rgb;
}

class adapted_body_box : public ::testing::TestWithParam<path> {};

TEST_P(adapted_body_box, equals_the_public_detector_behind_the_host_selection)
{
    loaded_model adapted(tflite::testing::read_file(adapted_path), GetParam());
    // The public detector's outputs come from XNNPACK on either path: the
    // adapted model holds the whole detector, so its run on the plain
    // kernels checks them against XNNPACK's too.
    loaded_model original(tflite::testing::read_file(public_path), path::xnnpack);
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors().joined();
    const auto* in = TfLiteInterpreterGetInputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(in), 4);
    EXPECT_EQ(TfLiteTensorDim(in, 1), side);
    EXPECT_EQ(TfLiteTensorDim(in, 2), side);
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(adapted.interpreter()), 4);
    const auto* boxes = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(boxes), 3);
    EXPECT_EQ(TfLiteTensorDim(boxes, 1), bb::people);
    EXPECT_EQ(TfLiteTensorDim(boxes, 2), 4);

    // The astronaut is one person; the brick wall none, on either path.
    for (const auto& [name, people] : {std::pair{"astronaut", 1.0}, std::pair{"brick", 0.0}}) {
        SCOPED_TRACE(name);
        const auto input = detector_input(name);
        const auto actual = adapted.run({input});
        auto reference = original.run({input});
        ASSERT_EQ(actual.size(), 4U) << adapted.errors().joined();
        ASSERT_EQ(reference.size(), 2U) << original.errors().joined();
        if (reference[0].size() < reference[1].size()) {
            std::swap(reference[0], reference[1]);
        }
        const auto want = expected(reference[0], reference[1]);
        for (std::size_t o = 0; o < want.size(); ++o) {
            ASSERT_EQ(actual[o].size(), want[o].size()) << "output " << o;
            for (std::size_t i = 0; i < want[o].size(); ++i) {
                EXPECT_NEAR(actual[o][i], want[o][i], 1e-4) << "output " << o << " value " << i;
            }
        }
        EXPECT_EQ(actual[3][0], people);
    }
}

INSTANTIATE_TEST_SUITE_P(paths, adapted_body_box, ::testing::Values(path::reference, path::xnnpack),
                         [](const auto& info) { return std::string(tflite::testing::path_name(info.param)); });

} // namespace
} // namespace zyk::model_adapters
