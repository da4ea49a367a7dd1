// The adapted landmark networks: equal to the public face mesh network
// behind the same selection done on the host, and landmarks on a portrait
// where a face's features lie.

#include "pictures.hpp"
#include "public_mesh.hpp"

#include <face_mesh.hpp>
#include <landmarks.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

// Runs the adapted landmark models on square crops and checks them against the public network
// value by value, against the layout of a face, against their own runs on a mirrored crop and at
// the other size, and against a model adapted from the attention variant. A run gives four
// coordinate lists and a score; gather() puts the lists back into landmark order so that the
// portrait tests can index by landmark number. The astronaut's picture and crop are made once and
// shared, while the models are loaded afresh by the test or helper that runs them.
const std::string deps = ZYK_DEPS_DIR;

// The file must already be there for the side asked for: 128 gives flow/landmarks_128.tflite under
// deps. The tests here ask for 128 and 224.
std::string adapted_path(int side)
{
    return deps + "/flow/landmarks_" + std::to_string(side) + ".tflite";
}

// The function-local static decodes the picture on the first call only; later calls return the
// same object, so the reference stays good between tests.
const testing::picture& astronaut()
{
    static const auto p = testing::load_picture(deps + "/images/astronaut.png");
    return p;
}

// The face box goes in as left, top, right, bottom. The square that comes back is also what turns
// normalised landmarks into picture pixels again.
const testing::square& astronaut_crop()
{
    static const auto s = testing::alignment_crop(testing::astronaut_face[0], testing::astronaut_face[1],
                                                  testing::astronaut_face[2], testing::astronaut_face[3]);
    return s;
}

// The 68 landmarks (x, y normalised to the crop side) from the contract's
// outputs, later outputs overwriting earlier ones.
std::vector<float> gather(const std::vector<std::vector<float>>& outputs)
{
    // NaN marks a landmark that no output lists: comparisons with NaN are false, so a gap fails
    // the expectations, where a 0 could pass for a coordinate.
    std::vector<float> points(2 * face_mesh::landmark_count, NAN);
    for (std::size_t o = 0; o < 4; ++o) {
        const auto& list = landmarks::output_landmarks()[o];
        for (std::size_t j = 0; j < list.size(); ++j) {
            // Landmark n takes the places 2n and 2n + 1, so an entry 30 in the list fills points
            // 60 and 61. A list longer than its output throws from at(), but outputs[o] is
            // unchecked: callers make sure of five outputs first.
            points[2 * static_cast<std::size_t>(list[j])] = outputs[o].at(2 * j);
            points[2 * static_cast<std::size_t>(list[j]) + 1] = outputs[o].at(2 * j + 1);
        }
    }
    return points;
}

class adapted_landmarks : public ::testing::TestWithParam<std::tuple<int, path>> {};

TEST_P(adapted_landmarks, equal_the_public_network_behind_the_host_selection)
{
    const auto [side, p] = GetParam();
    loaded_model adapted(tflite::testing::read_file(adapted_path(side)), p);
    // On the same execution path as the adapted model, so the comparison does not mix kernels.
    testing::public_mesh original(p);
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors();
    const auto* in = TfLiteInterpreterGetInputTensor(adapted.interpreter(), 0);
    // Fatal, since the dimensions read next exist only in a tensor of rank 4.
    ASSERT_EQ(TfLiteTensorNumDims(in), 4);
    EXPECT_EQ(TfLiteTensorDim(in, 1), side);
    EXPECT_EQ(TfLiteTensorDim(in, 2), side);
    EXPECT_EQ(TfLiteTensorDim(in, 3), 3);
    // Floats per output, two for each listed landmark: 42 + 20 + 11 + 11 = 84 entries for 68
    // landmarks, so some landmarks are listed more than once. The last output is the score.
    const std::size_t sizes[] = {84, 40, 22, 22, 1};
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(adapted.interpreter()), 5);
    for (int o = 0; o < 5; ++o) {
        const auto* out = TfLiteInterpreterGetOutputTensor(adapted.interpreter(), o);
        EXPECT_EQ(TfLiteTensorByteSize(out), sizes[o] * sizeof(float)) << "output " << o;
    }

    // The face, and a picture without one (the flag far below 0).
    const std::vector<std::vector<float>> crops{
        testing::crop(astronaut(), astronaut_crop(), side),
        testing::crop(testing::load_picture(deps + "/images/brick.png"), {100, 100, 200}, side)};
    const auto meshes = original.run(crops, side);
    ASSERT_EQ(meshes.size(), crops.size()) << original.errors();
    for (std::size_t k = 0; k < crops.size(); ++k) {
        SCOPED_TRACE(k);
        const auto actual = adapted.run({crops[k]});
        ASSERT_EQ(actual.size(), 5U) << adapted.errors().joined();
        float worst = 0;
        for (std::size_t o = 0; o < 4; ++o) {
            const auto& list = landmarks::output_landmarks()[o];
            ASSERT_EQ(actual[o].size(), 2 * list.size());
            for (std::size_t j = 0; j < list.size(); ++j) {
                const auto l = testing::landmark_of(meshes[k].mesh, list[j]);
                // The mesh is in 192-pixel units and the contract in shares of the crop: 96
                // becomes 0.5. The bound of 1e-4 on the worst difference is thus about 0.02 of a
                // mesh pixel.
                worst = std::max({worst, std::abs(actual[o][2 * j] - l[0] / 192.0F),
                                  std::abs(actual[o][2 * j + 1] - l[1] / 192.0F)});
            }
        }
        EXPECT_LE(worst, 1e-4F);
        // The public network's flag is a raw value and the contract's score lies in 0..1, so the
        // flag goes through the logistic function before the two are compared.
        EXPECT_NEAR(actual[4].at(0), testing::logistic(meshes[k].flag), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(models, adapted_landmarks,
                         ::testing::Combine(::testing::Values(128, 224), ::testing::Values(path::reference, path::xnnpack)),
                         [](const auto& info) {
                             // GoogleTest wants test names unique and made of letters, digits and
                             // underscores; side and path together tell the four cases apart.
                             return std::to_string(std::get<0>(info.param)) + "_"
                                    + tflite::testing::path_name(std::get<1>(info.param));
                         });

// Empty points mean that the run failed.
struct landmark_run {
    std::vector<float> points; // normalised to the crop side
    float score = 0;
};

// The checks here do not stop the function, because GoogleTest's ASSERT macros need one that
// returns void. A failed run comes back empty instead, so callers must check for 136 values before
// they index.
landmark_run run_landmarks(int side, bool mirrored)
{
    loaded_model model(tflite::testing::read_file(adapted_path(side)), path::xnnpack);
    EXPECT_TRUE(model.ok()) << model.errors().joined();
    const auto outputs = model.run({testing::crop(astronaut(), astronaut_crop(), side, mirrored)});
    EXPECT_EQ(outputs.size(), 5U) << model.errors().joined();
    if (outputs.size() != 5) {
        return {};
    }
    return {gather(outputs), outputs[4].at(0)};
}

// Both ends count: 17 to 26 averages ten landmarks. Coordinate 0 is x and 1 is y; last must not be
// less than first.
float mean_of(const std::vector<float>& points, int first, int last, int coordinate)
{
    float sum = 0;
    for (int i = first; i <= last; ++i) {
        sum += points[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(coordinate)];
    }
    return sum / static_cast<float>(last - first + 1);
}

TEST(landmarks_on_a_portrait, lie_on_the_face_in_the_landmark_layout)
{
    const auto run = run_landmarks(224, false);
    ASSERT_EQ(run.points.size(), 136U);
    EXPECT_GT(run.score, 0.9F);
    // Inside the detector's face box, give or take 5 % of its side (the
    // detector's own test holds the box to 8 pixels).
    const auto& s = astronaut_crop();
    const float* box = testing::astronaut_face;
    // The width sets the margin for both axes: a box 100 pixels wide allows 5 on each side.
    const float margin = 0.05F * (box[2] - box[0]);
    for (int i = 0; i < face_mesh::landmark_count; ++i) {
        // From a share of the crop back to picture pixels: with left 100 and side 200, a share of
        // 0.25 is x = 150.
        const float x = s.left + run.points[2 * static_cast<std::size_t>(i)] * s.side;
        const float y = s.top + run.points[2 * static_cast<std::size_t>(i) + 1] * s.side;
        EXPECT_TRUE(x >= box[0] - margin && x <= box[2] + margin && y >= box[1] - margin && y <= box[3] + margin)
            << "landmark " << i << " at " << x << ", " << y;
    }
    // These stay in shares of the crop, where y grows downwards, so "above" below means a smaller
    // y.
    const auto x = [&](int i) { return run.points[2 * static_cast<std::size_t>(i)]; };
    const auto y = [&](int i) { return run.points[2 * static_cast<std::size_t>(i) + 1]; };
    // Eyes above the nose tip above the mouth, brows above the eyes, the
    // chin lowest.
    EXPECT_LT(mean_of(run.points, 17, 26, 1), mean_of(run.points, 36, 47, 1));
    EXPECT_LT(mean_of(run.points, 36, 47, 1), y(30));
    EXPECT_LT(y(30), mean_of(run.points, 48, 67, 1));
    EXPECT_LT(mean_of(run.points, 48, 67, 1), y(8));
    // The subject's right on the picture's left.
    for (const auto& [left, right] : std::vector<std::pair<int, int>>{
             {0, 8}, {8, 16}, {17, 21}, {22, 26}, {21, 22}, {36, 39}, {39, 42}, {42, 45}, {31, 35}, {48, 54}, {60, 64}}) {
        // Strictly less, so landmarks fallen together on one spot fail too.
        EXPECT_LT(x(left), x(right)) << left << " left of " << right;
    }
    EXPECT_LT(mean_of(run.points, 36, 41, 0), mean_of(run.points, 27, 30, 0));
    EXPECT_LT(mean_of(run.points, 27, 30, 0), mean_of(run.points, 42, 47, 0));
}

TEST(landmarks_on_a_portrait, mirror_with_the_picture)
{
    const auto plain = run_landmarks(224, false);
    const auto mirrored = run_landmarks(224, true);
    ASSERT_EQ(plain.points.size(), 136U);
    ASSERT_EQ(mirrored.points.size(), 136U);
    for (int i = 0; i < face_mesh::landmark_count; ++i) {
        // A mirrored face swaps its sides, so landmark i must be sought under its counterpart's
        // number; the same number would name the other side of the face. There x = 0.3 turns into
        // 0.7 and y stays.
        const auto m = static_cast<std::size_t>(face_mesh::mirrored_landmarks()[static_cast<std::size_t>(i)]);
        const auto k = static_cast<std::size_t>(i);
        EXPECT_NEAR(mirrored.points[2 * m], 1.0F - plain.points[2 * k], 0.02F) << "landmark " << i;
        EXPECT_NEAR(mirrored.points[2 * m + 1], plain.points[2 * k + 1], 0.02F) << "landmark " << i;
    }
}

TEST(landmarks_on_a_portrait, agree_between_the_two_sizes)
{
    const auto small = run_landmarks(128, false);
    const auto large = run_landmarks(224, false);
    ASSERT_EQ(small.points.size(), 136U);
    ASSERT_EQ(large.points.size(), 136U);
    for (std::size_t i = 0; i < small.points.size(); ++i) {
        // The loop runs over single coordinates, so i / 2 names the landmark: values 60 and 61
        // both belong to 30. Being shares of the crop, they compare across sizes without scaling.
        EXPECT_NEAR(small.points[i], large.points[i], 0.02F) << "landmark " << i / 2;
    }
    EXPECT_NEAR(small.score, large.score, 0.05F);
}

// The contract written from the face mesh network's attention variant, whose
// mesh comes from other weights: on the test faces its landmarks lie within
// a few pixels of the plain network's (in 192-pixel units, the network's
// input), its face score as sure.
TEST(landmarks_with_attention, lie_beside_the_plain_networks_on_the_test_faces)
{
    const auto attention_bytes = tflite::testing::read_file(deps + "/models/face_landmark_with_attention.tflite");
    struct face {
        const char* picture;
        testing::square part;
    };
    // Bounds over the 68 landmarks, in 192-pixel units.
    constexpr float mean_bound = 2.5F;
    constexpr float farthest_bound = 8.0F;
    constexpr int side = 128;
    loaded_model plain(tflite::testing::read_file(adapted_path(side)), path::xnnpack);
    // Adapted in memory from the network's bytes, whereas the plain model is read ready-made from
    // its file.
    loaded_model attention(landmarks::adapt(attention_bytes, side), path::xnnpack);
    ASSERT_TRUE(plain.ok()) << plain.errors().joined();
    ASSERT_TRUE(attention.ok()) << attention.errors().joined();
    // The astronaut as the landmark stage crops her; the older woman framed
    // wide and tighter.
    for (const face& f : {face{"astronaut.png", astronaut_crop()}, face{"grace_hopper.jpg", {95, 60, 340}},
                          face{"grace_hopper.jpg", {130, 110, 260}}}) {
        SCOPED_TRACE(f.picture);
        const auto input = testing::crop(testing::load_picture(deps + "/images/" + f.picture), f.part, side);
        const auto a = plain.run({input});
        const auto b = attention.run({input});
        ASSERT_EQ(a.size(), 5U) << plain.errors().joined();
        ASSERT_EQ(b.size(), 5U) << attention.errors().joined();
        const auto p = gather(a);
        const auto q = gather(b);
        // Face contour, brows, nose, eyes, lips.
        const std::array<std::pair<int, int>, 5> groups{{{0, 16}, {17, 26}, {27, 35}, {36, 47}, {48, 67}}};
        double sum = 0;
        float worst = 0;
        std::string per_group;
        for (const auto& [first, last] : groups) {
            double group_sum = 0;
            float group_worst = 0;
            for (int i = first; i <= last; ++i) {
                const auto k = 2 * static_cast<std::size_t>(i);
                // Shares scaled to 192-pixel units: a difference of (0.003, 0.004) is 0.005 of the
                // side, or 0.96 pixels.
                const float d = 192.0F * std::hypot(p[k] - q[k], p[k + 1] - q[k + 1]);
                group_sum += d;
                group_worst = std::max(group_worst, d);
            }
            sum += group_sum;
            worst = std::max(worst, group_worst);
            char text[64];
            // One entry reads " 48-67 1.20/3.40": the range, its mean and its farthest distance.
            std::snprintf(text, sizeof text, " %d-%d %.2f/%.2f", first, last, group_sum / (last - first + 1),
                          static_cast<double>(group_worst));
            per_group += text;
        }
        // The five groups cover 0 to 67 without gap or overlap (17 + 10 + 9 + 12 + 20 = 68), so
        // their sums over the landmark count give the true mean.
        const double mean = sum / face_mesh::landmark_count;
        // Printed ahead of the bounds, so the figures show whether or not they hold.
        std::printf("%s (%.0f, %.0f, %.0f): attention from plain, mean %.2f px, farthest %.2f px; mean/farthest per "
                    "group:%s; scores %.3f, %.3f\n",
                    f.picture, static_cast<double>(f.part.left), static_cast<double>(f.part.top),
                    static_cast<double>(f.part.side), mean, static_cast<double>(worst), per_group.c_str(),
                    static_cast<double>(a[4].at(0)), static_cast<double>(b[4].at(0)));
        EXPECT_LT(mean, mean_bound);
        EXPECT_LT(worst, farthest_bound);
        EXPECT_GT(b[4].at(0), 0.9F);
    }
}

} // namespace
} // namespace zyk::model_adapters
