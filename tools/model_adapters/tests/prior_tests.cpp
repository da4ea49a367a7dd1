// The adapted prior network: equal to the public face mesh network on the
// four turned views behind the same arithmetic done on the host; giving
// back the pose of the head model's own landmarks; and on pictures, the
// roll bin of a turned face, the yaw's sign and the face score.

#include "pictures.hpp"
#include "public_mesh.hpp"
#include "written_head_model.hpp"

#include <face_mesh.hpp>
#include <prior.hpp>

#include <zyk/tflite/tools/graph_arithmetic.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;
const std::string adapted_path = deps + "/flow/ftk_prior.tflite";

const prior::calibration& calibration()
{
    static const auto c = prior::calibrate(lbf::tools::builtin_head_model());
    return c;
}

// The prior's outputs as the contract orders them.
struct prior_outputs {
    std::array<double, 2> angles{}; // pitch, yaw
    std::array<double, 12> bins{};
    std::array<double, 3> shift_scale{};
    std::array<double, 2> score{};

    [[nodiscard]] int roll_bin() const
    {
        return static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
    }
};

prior_outputs outputs_of(const std::vector<std::vector<float>>& outputs)
{
    prior_outputs o;
    if (outputs.size() != 4 || outputs[0].size() != 2 || outputs[1].size() != 12 || outputs[2].size() != 3
        || outputs[3].size() != 2) {
        ADD_FAILURE() << "the prior's outputs are not shaped 2, 12, 3, 2";
        return o;
    }
    std::copy(outputs[0].begin(), outputs[0].end(), o.angles.begin());
    std::copy(outputs[1].begin(), outputs[1].end(), o.bins.begin());
    std::copy(outputs[2].begin(), outputs[2].end(), o.shift_scale.begin());
    std::copy(outputs[3].begin(), outputs[3].end(), o.score.begin());
    return o;
}

// The arithmetic behind the network, with the standard library's functions
// and the network's clamps, from the four views' meshes and flags.
prior_outputs expected_outputs(const std::vector<testing::mesh_result>& views, const prior::calibration& c)
{
    const auto root = [](double square, double unit) {
        return std::sqrt(std::clamp(square / unit, double{tflite::tools::iterative_min},
                                    double{tflite::tools::iterative_max}) * unit);
    };
    const auto angle = [](double tangent) { return std::atan(std::clamp(tangent, -1.0, 1.0)); };
    prior_outputs o;
    double flag_max = -1e30;
    for (const auto& v : views) {
        flag_max = std::max(flag_max, double{v.flag});
    }
    double total = 0;
    for (const auto& v : views) {
        total += std::exp(v.flag - flag_max);
    }
    for (std::size_t k = 0; k < views.size(); ++k) {
        const auto& view = views[k];
        const double w = std::exp(view.flag - flag_max) / total;
        std::array<std::array<double, 2>, 68> p{};
        std::array<double, 2> origin{};
        for (std::size_t l = 0; l < p.size(); ++l) {
            const auto m = testing::landmark_of(view.mesh, static_cast<int>(l));
            p[l] = {m[0], m[1]};
            origin = {origin[0] + c.origin_weights[l] * m[0], origin[1] + c.origin_weights[l] * m[1]};
        }
        const auto m = prior::measure(p);
        const auto& e = m.eye_line;
        const double eye_length = root(e[0] * e[0] + e[1] * e[1], prior::eye_line_unit);
        for (int b = 0; b < 12; ++b) {
            const double a = (b * 30.0 - 180.0) * std::numbers::pi / 180.0;
            const double cosine = (e[0] * std::cos(a) - e[1] * std::sin(a)) / eye_length;
            o.bins[static_cast<std::size_t>((b + 3 * static_cast<int>(k)) % 12)] += w * cosine;
        }
        o.angles[0] += w * angle((c.a1 - m.pitch_fraction * c.a2) / (c.b1 - m.pitch_fraction * c.b2));
        o.angles[1] += w * angle(m.yaw_ratio / c.yaw_factor);
        const double half_extent = root(m.spread * m.spread, prior::spread_unit) * prior::head_half_extent / c.spread;
        std::array<double, 2> shift{(origin[0] - 96.0) / half_extent, (origin[1] - 96.0) / half_extent};
        for (std::size_t turn = 0; turn < k; ++turn) {
            shift = {shift[1], -shift[0]}; // a quarter turn back, anticlockwise
        }
        o.shift_scale[0] += w * shift[0];
        o.shift_scale[1] -= w * shift[1];
        o.shift_scale[2] += w * 2.0 * half_extent / 192.0;
        o.score[0] += w * testing::logistic(view.flag);
    }
    o.score[1] = 1.0 - o.score[0];
    return o;
}

void expect_near(const prior_outputs& actual, const prior_outputs& expected, double tolerance)
{
    const auto near = [&](const auto& a, const auto& e, const char* what) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], e[i], tolerance) << what << " " << i;
        }
    };
    near(actual.angles, expected.angles, "angles");
    near(actual.bins, expected.bins, "roll bin");
    near(actual.shift_scale, expected.shift_scale, "shift and scale");
    near(actual.score, expected.score, "score");
}

const testing::picture& picture(const std::string& name)
{
    static std::map<std::string, testing::picture> pictures;
    auto found = pictures.find(name);
    if (found == pictures.end()) {
        found = pictures.emplace(name, testing::load_picture(deps + "/images/" + name + ".png")).first;
    }
    return found->second;
}

testing::square astronaut_crop()
{
    const float* f = testing::astronaut_face;
    return testing::alignment_crop(f[0], f[1], f[2], f[3]);
}

class adapted_prior : public ::testing::TestWithParam<path> {};

TEST_P(adapted_prior, equals_the_public_network_on_four_views_behind_the_host_arithmetic)
{
    loaded_model adapted(tflite::testing::read_file(adapted_path), GetParam());
    testing::public_mesh original(GetParam());
    ASSERT_TRUE(adapted.ok()) << adapted.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors();
    const auto* in = TfLiteInterpreterGetInputTensor(adapted.interpreter(), 0);
    ASSERT_EQ(TfLiteTensorNumDims(in), 4);
    EXPECT_EQ(TfLiteTensorDim(in, 1), 192);
    EXPECT_EQ(TfLiteTensorDim(in, 2), 192);
    EXPECT_EQ(TfLiteTensorDim(in, 3), 3);

    struct crop_case {
        const char* picture;
        testing::square square;
        bool mirrored;
        int turns;
    };
    const crop_case cases[] = {
        {"astronaut", astronaut_crop(), false, 0},
        {"astronaut", astronaut_crop(), true, 3}, // the best view is not the first
        {"brick", {100, 100, 200}, false, 0},     // no face in any view
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + (c.mirrored ? " mirrored" : "") + " turned " + std::to_string(c.turns));
        const auto crop = testing::crop(picture(c.picture), c.square, 192, c.mirrored, c.turns);
        std::vector<std::vector<float>> views;
        for (int v = 0; v < prior::views; ++v) {
            views.push_back(testing::crop(picture(c.picture), c.square, 192, c.mirrored, c.turns + v));
        }
        const auto meshes = original.run(views, 192);
        ASSERT_EQ(meshes.size(), views.size()) << original.errors();
        const auto actual = adapted.run({crop});
        ASSERT_EQ(actual.size(), 4U) << adapted.errors().joined();
        expect_near(outputs_of(actual), expected_outputs(meshes, calibration()), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(paths, adapted_prior, ::testing::Values(path::reference, path::xnnpack),
                         [](const auto& info) { return std::string(tflite::testing::path_name(info.param)); });

// The head model's landmarks projected for a pose into a frame four times
// the crop's side give that pose back from the crop in the frame's middle:
// the angles, the roll's bin, dx = tx, dy = ty, and scale = 4 x the pose's
// scale (the head's projected height against the crop's side). The
// constants were fitted at this framing, to other poses.
TEST(prior_calibration, gives_back_the_pose_of_the_head_models_landmarks)
{
    constexpr int frame = prior::reference_frame_crops * 192;
    loaded_model head(prior::head_only(calibration()), path::reference);
    ASSERT_TRUE(head.ok()) << head.errors().joined();
    const std::array<float, 6> poses[] = {
        // pitch, yaw, roll, tx, ty, scale
        {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.3F},
        {0.0F, 0.4F, 0.0F, 0.0F, 0.0F, 0.3F},
        {0.0F, -0.4F, 0.0F, 0.0F, 0.0F, 0.3F},
        {0.3F, 0.0F, 0.0F, 0.0F, 0.0F, 0.3F},
        {-0.3F, 0.0F, 0.0F, 0.0F, 0.0F, 0.3F},
        {0.0F, 0.0F, 0.3F, 0.0F, 0.0F, 0.3F},
        {0.0F, 0.0F, -0.6F, 0.0F, 0.0F, 0.3F},
        {0.0F, 0.0F, 0.0F, 0.2F, -0.1F, 0.25F},
        {-0.2F, 0.3F, 0.2F, -0.15F, 0.1F, 0.35F},
    };
    for (const auto& pose : poses) {
        SCOPED_TRACE(::testing::PrintToString(pose));
        const auto points = testing::project_landmarks(pose, frame, frame);
        constexpr float crop_corner = (frame - 192) / 2.0F;
        // The first view holds the landmarks; the others have no face.
        std::vector<float> mesh(prior::views * 3 * face_mesh::mesh_points, 0.0F);
        for (std::size_t l = 0; l < 68; ++l) {
            for (const int m : face_mesh::landmark_mesh_points()[l]) {
                mesh[3 * static_cast<std::size_t>(m)] = points[2 * l] - crop_corner;
                mesh[3 * static_cast<std::size_t>(m) + 1] = points[2 * l + 1] - crop_corner;
            }
        }
        const auto o = outputs_of(head.run({mesh, {20.0F, -30.0F, -30.0F, -30.0F}}));
        EXPECT_NEAR(o.angles[0], pose[0], 0.05) << "pitch";
        EXPECT_NEAR(o.angles[1], pose[1], 0.05) << "yaw";
        EXPECT_EQ(o.roll_bin(), 6 + static_cast<int>(std::lround(pose[2] / (std::numbers::pi / 6))));
        EXPECT_NEAR(o.shift_scale[0], pose[3], 0.05) << "dx";
        EXPECT_NEAR(o.shift_scale[1], pose[4], 0.05) << "dy";
        // The spread of the landmarks stands for the head's size; a head
        // seen from above or below shows less of it.
        EXPECT_NEAR(o.shift_scale[2] / (prior::reference_frame_crops * pose[5]), 1.0, 0.08) << "scale";
        EXPECT_GT(o.score[0], 0.99);
    }
}

prior_outputs run_prior(const std::string& name, const testing::square& square, bool mirrored = false, int turns = 0)
{
    static loaded_model model(tflite::testing::read_file(adapted_path), path::xnnpack);
    EXPECT_TRUE(model.ok()) << model.errors().joined();
    return outputs_of(model.run({testing::crop(picture(name), square, 192, mirrored, turns)}));
}

TEST(prior_on_pictures, finds_the_roll_bin_of_a_turned_face)
{
    // Turned clockwise as seen, the face rolls by -90 degrees.
    const std::pair<int, int> turns_and_bins[] = {{0, 6}, {1, 3}, {2, 0}, {3, 9}};
    for (const auto& [turns, bin] : turns_and_bins) {
        const auto o = run_prior("astronaut", astronaut_crop(), false, turns);
        EXPECT_EQ(o.roll_bin(), bin) << turns << " quarter turns";
        EXPECT_GT(o.bins[static_cast<std::size_t>(bin)], 0.95) << turns << " quarter turns";
    }
}

TEST(prior_on_pictures, turns_the_yaw_with_the_mirrored_face)
{
    // The portrait looks almost straight ahead; the camera man turns his
    // nose to the picture's right.
    const struct {
        const char* name;
        testing::square square;
        double least_yaw;
    } faces[] = {{"astronaut", astronaut_crop(), 0.002}, {"camera", testing::alignment_crop(204, 126, 268, 190), 0.4}};
    for (const auto& f : faces) {
        const auto plain = run_prior(f.name, f.square);
        const auto mirrored = run_prior(f.name, f.square, true);
        EXPECT_GT(std::abs(plain.angles[1]), f.least_yaw) << f.name;
        EXPECT_LT(plain.angles[1] * mirrored.angles[1], 0.0) << f.name << ": " << plain.angles[1] << " and "
                                                             << mirrored.angles[1];
        EXPECT_NEAR(plain.angles[0], mirrored.angles[0], 0.02) << f.name << ": the pitch stays";
        EXPECT_NEAR(plain.shift_scale[0], -mirrored.shift_scale[0], 0.05) << f.name << ": dx turns";
    }
    EXPECT_GT(run_prior("camera", testing::alignment_crop(204, 126, 268, 190)).angles[1], 0.4);
}

TEST(prior_on_pictures, scores_a_face_above_and_a_wall_below_one_half)
{
    EXPECT_GT(run_prior("astronaut", astronaut_crop()).score[0], 0.5);
    EXPECT_LT(run_prior("brick", {100, 100, 200}).score[0], 0.5);
    EXPECT_LT(run_prior("brick", {0, 0, 512}).score[0], 0.5);
}

} // namespace
} // namespace zyk::model_adapters
