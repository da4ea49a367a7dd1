#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/ftk_engine/solver.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/tflite/tools/model_builder.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/face_model_tables.hpp>
#include <zyk/utils/resource_manager.hpp>

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"
#include "synthetic_models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

namespace tfl = zyk::tflite;
using nn::tflite_runner;

constexpr std::uint32_t frame_width = 480;
constexpr std::uint32_t frame_height = 640;

const std::array<std::size_t, 5> output_sizes{84, 40, 22, 22, 1};

// Which landmark each output point fills (later outputs win).
std::array<std::vector<int>, 4> landmark_tables()
{
    std::array<std::vector<int>, 4> t;
    for (int i = 0; i <= 36; ++i) {
        t[0].push_back(i);
    }
    t[0].insert(t[0].end(), {39, 42, 45, 48, 54});
    for (int i = 48; i <= 67; ++i) {
        t[1].push_back(i);
    }
    for (int i : {17, 18, 19, 20, 21, 36, 37, 38, 39, 40, 41}) {
        t[2].push_back(i);
    }
    for (int i : {22, 23, 24, 25, 26, 42, 43, 44, 45, 46, 47}) {
        t[3].push_back(i);
    }
    return t;
}

std::shared_ptr<const lbf::HeadModel> head()
{
    static const std::shared_ptr<const lbf::HeadModel> model = lbf::testing::synthetic_head_model();
    return model;
}

head_model_holder make_model()
{
    return head_model_holder(head(),
        {lbf::reference_landmark_vertices.begin(), lbf::reference_landmark_vertices.begin() + landmark_count},
        lbf::testing::mesh_edge_topology(head()->mesh()));
}

full_image_t picture(std::uint8_t value, std::uint32_t w = frame_width, std::uint32_t h = frame_height)
{
    return full_image_t(bpc8_image_t(image_format(w, h), color_plane_vector(std::vector<std::uint8_t>(w * h * 3, value)),
        interfaces::pixel_format::rgb));
}

// A face of 200 x 200 pixels in the middle of the frame, looking straight.
prior_record centred_prior()
{
    prior_record p;
    p.crop = transformation(rect{-100, -100, 200, 200}, rect{0, 0, 128, 128});
    p.input_rect = rect{0, 0, 128, 128};
    p.scale = 1.0f;
    return p;
}

void add_priors(frame_data& frame, std::vector<prior_record> records)
{
    auto priors = allocate_unique<ftk_prior_result>();
    priors->records = std::move(records);
    frame.add_event(std::move(priors));
}

frame_data frame_of(full_image_t image)
{
    frame_data frame;
    frame.add_full_img(std::move(image));
    return frame;
}

// The four point outputs that put the landmarks back where they are when
// cropped around themselves (or, given `around`, around those).
landmark_outputs outputs_reproducing(
    const std::vector<float>& landmarks, std::int32_t N, float score, const std::vector<float>* around = nullptr)
{
    const auto points_of = [](const std::vector<float>& values) {
        nn::helpers::landmarks points;
        for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
            points.push_back({values[i], values[i + 1]});
        }
        return points;
    };
    const nn::helpers::landmarks points = points_of(landmarks);
    const transformation C = nn::helpers::face_alignment_transform(
        around != nullptr ? points_of(*around) : points, static_cast<std::uint32_t>(N), landmark_crop_margins);
    landmark_outputs outputs;
    const auto tables = landmark_tables();
    for (std::size_t o = 0; o < 4; ++o) {
        for (const int k : tables[o]) {
            const point2d p = C.transform_point(points[static_cast<std::size_t>(k)]);
            outputs[o].push_back(p.x / static_cast<float>(N));
            outputs[o].push_back(p.y / static_cast<float>(N));
        }
    }
    outputs[4] = {score};
    return outputs;
}

// A network over an N x N x 3 input whose point outputs are fixed and whose
// score is score_bias + score_weight x (mean pixel value).
std::string landmark_network(std::int32_t N, const landmark_outputs& fixed, float score_bias, float score_weight)
{
    tfl::tools::model_builder b;
    const auto input = b.tensor({1, N, N, 3});
    const auto axes = b.constant_ints({2}, {1, 2});
    const auto means = b.tensor({1, 3});
    b.op(tfl::schema::mean, {input, axes}, {means}, tfl::schema::reducer_options,
        {{tfl::schema::reducer_fields::keep_dims, false}});
    std::vector<std::int32_t> outputs;
    for (std::size_t o = 0; o < landmark_output_count; ++o) {
        const auto n = static_cast<std::int32_t>(output_sizes[o]);
        std::vector<float> bias(output_sizes[o], 0.0f);
        std::vector<float> weights(output_sizes[o] * 3, 0.0f);
        if (o < 4) {
            std::copy_n(fixed[o].begin(), std::min(fixed[o].size(), bias.size()), bias.begin());
        } else {
            bias[0] = score_bias;
            weights.assign(3, score_weight / 3.0f);
        }
        const auto w = b.constant({n, 3}, weights);
        const auto c = b.constant({n}, bias);
        const auto out = b.tensor({1, n});
        b.op(tfl::schema::fully_connected, {means, w, c}, {out}, tfl::schema::fully_connected_options,
            tfl::tools::activation_options(tfl::activation::none));
        outputs.push_back(out);
    }
    b.inputs({input});
    b.outputs(outputs);
    const auto bytes = b.finish();
    return {bytes.begin(), bytes.end()};
}

void expect_matrix_near(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-3f) << i;
    }
}

class landmark_stage_test : public ::testing::Test {
protected:
    landmark_stage_test()
    {
        rm.add_scheme_handler("file");
        rm.add_base_url("file://" + folder.str());
    }

    std::shared_ptr<nn::runner> runner(const std::string& name, std::int32_t N, const landmark_outputs& fixed,
        float score_bias, float score_weight = 0.0f)
    {
        folder.write("flow/" + name + ".tflite", landmark_network(N, fixed, score_bias, score_weight));
        return std::make_shared<tflite_runner>("flow/" + name + ".tflite", name, tflite_runner::mode::cpu, 1);
    }

    // The landmarks the stage starts the centred prior with.
    std::vector<float> started_landmarks()
    {
        auto model = make_model();
        model.update_camera(frame_width, frame_height);
        return model.project_landmarks(prior_to_latents(picture(0), centred_prior()));
    }

    zyk::testing::temp_folder folder;
    zyk::resource_manager rm;
    options_storage options;
};

TEST(landmark_smoother, first_update_keeps_the_points_then_a_still_point_moves_a_third_and_speeds_carry_over)
{
    landmark_smoother smoother;
    std::vector<float> first(136, 0.0f);
    for (std::size_t i = 0; i < 136; ++i) {
        first[i] = static_cast<float>(i);
    }
    auto points = first;
    smoother.update(points, 1000);
    EXPECT_EQ(points, first);

    // No motion before: every value moves a third of the way.
    auto moved = first;
    moved[0] += 3.0f;
    moved[1] -= 3.0f;
    smoother.update(moved, 2000);
    EXPECT_FLOAT_EQ(moved[0], 1.0f);
    EXPECT_FLOAT_EQ(moved[1], 0.0f);
    EXPECT_FLOAT_EQ(moved[2], 2.0f);

    // Value 0 moved 1 on that update, over 2000 us (the first update leaves
    // the clock alone, so the step counts from 0): its gain now exceeds a
    // third; value 2 (which did not move) stays at a third.
    auto again = moved;
    again[0] += 3.0f;
    again[2] += 3.0f;
    smoother.update(again, 3000);
    const float extent = 135.0f; // y from 0 to 135
    const float l = 2.376e9f / extent;
    const float a = (1.0f / 2000.0f) * (1.0f / 2000.0f) * 7.0631945e-6f * l * l + 0.5f;
    EXPECT_NEAR(again[0], 1.0f + 3.0f / (1.0f / a + 1.0f), 1e-4f);
    EXPECT_FLOAT_EQ(again[2], 3.0f);

    smoother.reset();
    auto fresh = first;
    fresh[5] = 99.0f;
    const auto expected = fresh;
    smoother.update(fresh, 4000);
    EXPECT_EQ(fresh, expected);
}

TEST(head_model_holder, the_camera_and_meshes_are_rebuilt_only_when_the_frame_size_changes)
{
    auto model = make_model();
    EXPECT_EQ(model.camera, nullptr);
    model.update_camera(frame_width, frame_height);
    ASSERT_NE(model.camera_model, nullptr);
    EXPECT_EQ(model.camera_fov, 55.0f);
    EXPECT_EQ(model.camera_size, 640.0f);
    EXPECT_EQ(model.full_mesh->vertex_count(), lbf::head_vertex_count);
    EXPECT_EQ(model.landmark_mesh->vertex_count(), landmark_count);
    const auto default_mean = model.landmark_mesh->mean;

    // A mesh of other vertices (as a tracking fit leaves it) survives a frame
    // of the same size and goes back to the default list on a new size.
    const std::vector<std::int32_t> other(landmark_count, 7);
    model.landmark_mesh = std::make_unique<ftk_face_mesh>(ftk_build_face_mesh(*model.camera_model, other));
    const auto* camera = model.camera_model.get();
    model.update_camera(frame_width, frame_height);
    EXPECT_EQ(model.camera_model.get(), camera);
    EXPECT_NE(model.landmark_mesh->mean, default_mean);

    model.update_camera(720, 1280);
    EXPECT_EQ(model.camera->width, 720U);
    EXPECT_EQ(model.camera->height, 1280U);
    EXPECT_EQ(model.camera_model->width, 720);
    EXPECT_EQ(model.camera_size, 1280.0f);
    EXPECT_EQ(model.landmark_mesh->mean, default_mean);
    EXPECT_EQ(model.landmark_mesh->width, 720);
}

TEST(landmark_stage, prior_latents_follow_the_mapped_box)
{
    // A camera picture stored landscape, shown a quarter turn clockwise as a
    // 480 x 640 portrait: the latents are those of the stored pixels, where
    // the landmark network looks and the prior's roll was measured.
    const full_image_t turned(bpc8_image_t(image_format(640, 480, camera_orientation::deg_90),
        color_plane_vector(std::vector<std::uint8_t>(640 * 480 * 3, 0)), interfaces::pixel_format::rgb));
    struct prior_case {
        const char* what;
        const full_image_t& image;
        rect own_box; // in the picture's own space (centred on the origin)
        float tx, ty, scale;
        std::array<float, 6> expected;
    };
    const full_image_t upright = picture(0);
    const prior_case cases[] = {
        {"centred box", upright, {-100, -100, 200, 200}, 0.0f, 0.0f, 1.0f, {0.1f, 0.2f, 0.3f, 0.0f, 0.0f, 0.3125f}},
        {"shifted estimate", upright, {-64, -64, 128, 128}, 0.5f, 0.5f, 1.0f, {0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.2f}},
        {"box above the centre", upright, {-64, -128, 128, 128}, 0.0f, 0.0f, 2.0f,
            {0.1f, 0.2f, 0.3f, 0.0f, 0.5f, 0.4f}},
        {"turned picture, centred box", turned, {-100, -100, 200, 200}, 0.0f, 0.0f, 1.0f,
            {0.1f, 0.2f, 0.3f, 0.0f, 0.0f, 0.3125f}},
        // Above the shown centre is left of the stored centre.
        {"turned picture, box above the shown centre", turned, {-64, -128, 128, 128}, 0.0f, 0.0f, 2.0f,
            {0.1f, 0.2f, 0.3f, -0.5f, 0.0f, 0.4f}},
    };
    for (const auto& c : cases) {
        const full_image_t& image = c.image;
        prior_record p;
        p.crop = transformation(c.own_box, rect{0, 0, 128, 128});
        p.input_rect = rect{0, 0, 128, 128};
        p.yaw = 0.2f;
        p.pitch = 0.1f;
        p.roll = 0.3f;
        p.tx = c.tx;
        p.ty = c.ty;
        p.scale = c.scale;
        const auto latents = prior_to_latents(image, p);
        ASSERT_EQ(latents.size(), latent_count) << c.what;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(latents[i], c.expected[i], 1e-5f) << c.what << " latent " << i;
        }
        EXPECT_TRUE(std::all_of(latents.begin() + 6, latents.end(), [](float v) { return v == 0.0f; })) << c.what;
    }

    prior_record singular = centred_prior();
    singular.crop = transformation(std::array<float, 9>{0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(zyk::testing::message_of<std::logic_error>([&] { static_cast<void>(prior_to_latents(upright, singular)); }),
        "transformation::inverse(): transformation matrix is singular");
}

TEST_F(landmark_stage_test, starting_faces_fills_empty_slots_in_order_only_in_frames_with_priors)
{
    auto model = make_model();
    model.update_camera(frame_width, frame_height);
    std::vector<tracked_face> faces(2);
    options.max_faces = 3;

    frame_data plain = frame_of(picture(0));
    start_tracked_faces(faces, plain, model, options);
    EXPECT_EQ(faces.size(), 2U);

    // Slot 0 holds a face; of slots 1 and 2 only slot 1 gets the one record.
    faces[0].landmarks.assign(136, 5.0f);
    faces[0].latents.assign(36, 1.0f);
    faces[1].latents.assign(36, 1.0f);
    frame_data with_prior = frame_of(picture(0));
    add_priors(with_prior, {centred_prior()});
    start_tracked_faces(faces, with_prior, model, options);
    ASSERT_EQ(faces.size(), 3U);
    EXPECT_EQ(faces[0].landmarks, std::vector<float>(136, 5.0f));
    EXPECT_EQ(faces[0].latents.size(), 36U);
    EXPECT_EQ(faces[1].landmarks, started_landmarks());
    EXPECT_TRUE(faces[1].latents.empty());
    EXPECT_TRUE(faces[1].smoother.fresh());
    EXPECT_TRUE(faces[2].landmarks.empty());

    // The started face lies around the box: 200 pixels about the centre.
    float min_x = 1e9f, max_x = -1e9f;
    for (std::size_t i = 0; i < 136; i += 2) {
        min_x = std::min(min_x, faces[1].landmarks[i]);
        max_x = std::max(max_x, faces[1].landmarks[i]);
    }
    EXPECT_GT(min_x, 240.0f - 110.0f);
    EXPECT_LT(max_x, 240.0f + 110.0f);
    EXPECT_GT(max_x - min_x, 90.0f);

    options.max_faces = 1;
    start_tracked_faces(faces, with_prior, model, options);
    EXPECT_EQ(faces.size(), 1U);
}

// A record that takes up a tracked face (one lost in the frame, or found
// where the detector sees no face) starts it again in its own slot; the
// others fill the empty slots in order.
TEST_F(landmark_stage_test, a_face_that_moved_starts_again_in_its_own_slot)
{
    auto model = make_model();
    model.update_camera(frame_width, frame_height);
    options.max_faces = 3;
    std::vector<tracked_face> faces(3);
    faces[0].landmarks.assign(136, 5.0f);
    faces[2].landmarks.assign(136, 7.0f);
    faces[2].latents.assign(36, 1.0f);
    prior_record moved = centred_prior();
    moved.track = 2;
    frame_data frame = frame_of(picture(0));
    add_priors(frame, {centred_prior(), moved});
    EXPECT_EQ(start_tracked_faces(faces, frame, model, options), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(faces[0].landmarks, std::vector<float>(136, 5.0f));
    EXPECT_EQ(faces[1].landmarks, started_landmarks());
    EXPECT_EQ(faces[2].landmarks, started_landmarks());
    EXPECT_TRUE(faces[2].latents.empty()) << "fitted anew";
}

TEST_F(landmark_stage_test, network_points_are_assembled_into_68_landmarks_by_output)
{
    std::vector<tracked_face> faces(2);
    faces[0].landmarks = started_landmarks();
    const auto before = faces[0].landmarks;
    frame_data frame = frame_of(picture(128));
    std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);

    // Output o, point k = (o + k / 100, o + 0.5 + k / 100) in crop units.
    landmark_outputs outputs;
    for (std::size_t o = 0; o < 4; ++o) {
        for (std::size_t k = 0; k < output_sizes[o] / 2; ++k) {
            outputs[o].push_back(static_cast<float>(o) + static_cast<float>(k) / 100.0f);
            outputs[o].push_back(static_cast<float>(o) + 0.5f + static_cast<float>(k) / 100.0f);
        }
    }
    outputs[4] = {0.9f};
    int calls = 0;
    run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer, [&](const cv::Mat& crop) {
        ++calls;
        EXPECT_EQ(crop.rows, 128);
        EXPECT_EQ(crop.cols, 128);
        EXPECT_EQ(crop.type(), CV_8UC3);
        EXPECT_EQ(crop.at<cv::Vec3b>(64, 64), cv::Vec3b(128, 128, 128));
        return outputs;
    });
    EXPECT_EQ(calls, 1) << "an empty slot is not run";
    EXPECT_TRUE(faces[1].landmarks.empty());
    EXPECT_TRUE(std::all_of(crop_buffer.begin(), crop_buffer.end(), [](std::uint8_t v) { return v == 0; }));

    nn::helpers::landmarks points;
    for (std::size_t i = 0; i < before.size(); i += 2) {
        points.push_back({before[i], before[i + 1]});
    }
    const transformation back
        = nn::helpers::face_alignment_transform(points, 128, landmark_crop_margins).inverse();
    const auto source_of = [&](std::size_t landmark) {
        const auto tables = landmark_tables();
        std::pair<std::size_t, std::size_t> found{9, 0};
        for (std::size_t o = 0; o < 4; ++o) {
            for (std::size_t k = 0; k < tables[o].size(); ++k) {
                if (static_cast<std::size_t>(tables[o][k]) == landmark) {
                    found = {o, k};
                }
            }
        }
        return found;
    };
    ASSERT_EQ(faces[0].landmarks.size(), 136U);
    struct source_case {
        std::size_t landmark;
        std::size_t output;
    };
    const source_case sources[] = {{0, 0}, {16, 0}, {30, 0}, {48, 1}, {54, 1}, {67, 1}, {17, 2}, {36, 2}, {39, 2},
        {41, 2}, {22, 3}, {42, 3}, {45, 3}, {47, 3}};
    for (const auto& s : sources) {
        const auto [o, k] = source_of(s.landmark);
        EXPECT_EQ(o, s.output) << "landmark " << s.landmark;
        const point2d expected = back.transform_point(
            {outputs[o][2 * k] * 128.0f, outputs[o][2 * k + 1] * 128.0f});
        EXPECT_NEAR(faces[0].landmarks[2 * s.landmark], expected.x, 1e-3f) << "landmark " << s.landmark;
        EXPECT_NEAR(faces[0].landmarks[2 * s.landmark + 1], expected.y, 1e-3f) << "landmark " << s.landmark;
    }
}

TEST_F(landmark_stage_test, a_score_below_one_half_loses_the_face_and_one_half_keeps_it)
{
    struct score_case {
        float score;
        bool kept;
    };
    for (const auto c : {score_case{0.5f, true}, score_case{0.4999f, false}, score_case{0.0f, false}}) {
        std::vector<tracked_face> faces(1);
        faces[0].landmarks = started_landmarks();
        faces[0].latents.assign(36, 0.5f);
        std::vector<float> points = faces[0].landmarks;
        faces[0].smoother.update(points, 1);
        frame_data frame = frame_of(picture(0));
        std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);
        const auto outputs = outputs_reproducing(faces[0].landmarks, 128, c.score);
        run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer, [&](const cv::Mat&) { return outputs; });
        EXPECT_EQ(!faces[0].landmarks.empty(), c.kept) << c.score;
        EXPECT_EQ(!faces[0].latents.empty(), c.kept) << c.score;
        EXPECT_EQ(faces[0].smoother.fresh(), !c.kept) << c.score;
    }
}

// A tracked face's crop stays put while its landmarks move it by at most
// crop_hold of its side, and follows them past that; a lost face forgets
// it. Kept, a still face's landmarks come out of the same crop every frame.
TEST_F(landmark_stage_test, a_tracked_faces_crop_holds_until_its_landmarks_move_it_past_the_hold)
{
    tracked_face face;
    face.landmarks = started_landmarks();
    const transformation first = tracked_face_crop(face, 128);
    ASSERT_TRUE(face.crop.has_value());
    const transformation back = first.inverse();
    const float side = std::hypot(back.transform_point({128.0f, 0.0f}).x - back.transform_point({0.0f, 0.0f}).x,
        back.transform_point({128.0f, 0.0f}).y - back.transform_point({0.0f, 0.0f}).y);
    ASSERT_GT(crop_hold * side, 3.0f) << "a hold of a few pixels";
    const point2d centre = back.transform_point({64.0f, 64.0f});
    // Where the crop of the face moved by dx puts the first crop's centre,
    // and where the crop round its landmarks puts it.
    const auto moved = [&](float dx) {
        tracked_face f = face;
        for (std::size_t i = 0; i < f.landmarks.size(); i += 2) {
            f.landmarks[i] += dx;
        }
        nn::helpers::landmarks points;
        for (std::size_t i = 0; i + 1 < f.landmarks.size(); i += 2) {
            points.push_back({f.landmarks[i], f.landmarks[i + 1]});
        }
        const transformation round = nn::helpers::face_alignment_transform(points, 128, landmark_crop_margins);
        return std::pair{tracked_face_crop(f, 128).transform_point(centre).x, round.transform_point(centre).x};
    };
    // Under the hold (with the corners' whole pixels) the crop is the one
    // before; past it the crop is the one round the landmarks.
    for (const float dx : {0.3f, -1.6f, 0.5f * crop_hold * side}) {
        EXPECT_NEAR(moved(dx).first, 64.0f, 1e-3f) << dx;
    }
    for (const float dx : {1.5f * crop_hold * side, -0.2f * side}) {
        const auto [crop, round] = moved(dx);
        EXPECT_NEAR(crop, round, 1e-3f) << dx;
        EXPECT_GT(std::abs(crop - 64.0f), crop_hold * 128.0f) << dx;
    }

    std::vector<tracked_face> faces{face};
    frame_data frame = frame_of(picture(0));
    std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);
    const auto lost = outputs_reproducing(face.landmarks, 128, 0.0f);
    run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer, [&](const cv::Mat&) { return lost; });
    EXPECT_FALSE(faces[0].crop.has_value()) << "a lost face";
}

// While another face is near, a face's crop is framed round its landmarks
// held within the reach it learnt: a track whose landmarks spread onto a
// head coming out from behind it keeps to its own face. A face within its
// reach gets the crop round its landmarks, held or not. Near: another
// face's box touches its own, or a person lost where she touched it (who may
// be behind it) is still remembered.
TEST_F(landmark_stage_test, a_face_with_another_near_is_cropped_within_the_reach_it_learnt)
{
    const std::vector<float> own = started_landmarks();
    const std::vector<float> reach = face_reach(own);
    ASSERT_EQ(reach.size(), landmark_count);
    // Its landmarks right of the nose tip spread `by` times as far from it,
    // as onto a head at its right.
    const float tip = own[2 * 30];
    const auto spread_by = [&](float by) {
        std::vector<float> spread = own;
        for (std::size_t i = 0; i < spread.size(); i += 2) {
            spread[i] = spread[i] > tip ? tip + by * (spread[i] - tip) : spread[i];
        }
        return spread;
    };
    const std::vector<float> spread = spread_by(1.8f);
    // Where the crop's right edge lies in the frame.
    const auto right_of = [](const transformation& crop) { return crop.inverse().transform_point({128.0f, 64.0f}).x; };
    const auto crop_of = [&](const std::vector<float>& landmarks, bool held) {
        tracked_face f;
        f.landmarks = landmarks;
        f.reach = reach;
        return right_of(tracked_face_crop(f, 128, held));
    };
    const transformation own_crop = [&] {
        tracked_face f;
        f.landmarks = own;
        return tracked_face_crop(f, 128);
    }();
    const float right = right_of(own_crop);
    const float width = right - own_crop.inverse().transform_point({0.0f, 64.0f}).x;
    EXPECT_NEAR(crop_of(own, true), right, 1e-3f);
    // However far they spread, held, the crop's edge stays within a little
    // of where the face's own puts it; not held, it follows them.
    for (const float by : {1.8f, 3.0f, 5.0f}) {
        EXPECT_LT(crop_of(spread_by(by), true) - right, 0.15f * width) << by;
    }
    EXPECT_GT(crop_of(spread_by(3.0f), false) - right, 0.2f * width);

    const rect box = nn::helpers::points_bounding_rect([&] {
        nn::helpers::landmarks points;
        for (std::size_t i = 0; i < own.size(); i += 2) {
            points.push_back({own[i], own[i + 1]});
        }
        return points;
    }());
    struct near_case {
        const char* what;
        bool tracked; // the other face tracked, else a person lost there
        bool remembered; // the lost person's look kept
        float dx; // where the other face lies, in widths of the box
        bool held;
    };
    const near_case cases[] = {
        {"a face beside it", true, true, 1.2f, true},
        {"a face apart", true, true, 2.5f, false},
        {"a person lost beside it", false, true, 1.2f, true},
        {"a person lost apart", false, true, 2.5f, false},
        {"a person lost beside it, forgotten", false, false, 1.2f, false},
    };
    for (const near_case& c : cases) {
        std::vector<tracked_face> faces(2);
        faces[0].landmarks = spread;
        faces[0].reach = reach;
        std::vector<float> other = own;
        for (std::size_t i = 0; i < other.size(); i += 2) {
            other[i] += c.dx * static_cast<float>(box.width);
        }
        if (c.tracked) {
            faces[1].landmarks = other;
        } else {
            faces[1].last_seen = rect{box.x + static_cast<std::int32_t>(c.dx * static_cast<float>(box.width)), box.y,
                box.width, box.height};
        }
        if (c.remembered) {
            faces[1].look.assign(48, 100.0f);
        }
        frame_data frame = frame_of(picture(0));
        std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);
        const auto outputs = outputs_reproducing(spread, 128, 1.0f);
        run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer, [&](const cv::Mat&) { return outputs; });
        ASSERT_TRUE(faces[0].crop.has_value()) << c.what;
        EXPECT_NEAR(right_of(*faces[0].crop), crop_of(spread, c.held), 1e-3f) << c.what;
    }
}

// Two people who cross: a track that moved and whose face no longer looks
// like its person followed another and is lost; one that held still where
// nothing passed over it is the face it was (a still face's look moves as
// its landmarks settle); of two tracks on one face the one whose person
// looks unlike it is, whatever its slot, and without looks, or with looks
// alike, the one that came from further; a face found apart from the others
// moves its person's look toward the frame's.
TEST_F(landmark_stage_test, a_track_on_a_face_unlike_its_person_is_lost)
{
    const std::vector<float> hers(48, 100.0f);
    const std::vector<float> other(48, 100.0f + 3.0f * look_change);
    const std::vector<float> close(48, 100.0f + 0.5f * look_change);
    const std::vector<float> alike(48, 100.0f + 0.3f * look_change);
    const std::vector<float> face = started_landmarks();
    const auto box = [](const std::vector<float>& l) {
        nn::helpers::landmarks points;
        for (std::size_t i = 0; i + 1 < l.size(); i += 2) {
            points.push_back({l[i], l[i + 1]});
        }
        return std::optional<rect>(nn::helpers::points_bounding_rect(points));
    };
    std::vector<float> beside = face;
    for (std::size_t i = 0; i < beside.size(); i += 2) {
        beside[i] += 400.0f;
    }
    struct track_case {
        const char* name;
        std::vector<std::vector<float>> landmarks; // by slot
        std::vector<std::vector<float>> looks;     // the slots' persons'
        std::vector<std::vector<float>> now;       // their faces' in the frame
        std::vector<std::optional<rect>> before;
        std::vector<bool> lost;
        // Whether the picture under each face's box before held still.
        std::vector<bool> unchanged{};
    };
    std::vector<float> near_face = face;
    std::vector<float> a_fifth_aside = face;
    for (std::size_t i = 0; i < near_face.size(); i += 2) {
        near_face[i] += 10.0f;
        a_fifth_aside[i] += 0.2f * static_cast<float>(box(face)->width);
    }
    const track_case cases[] = {
        {"a face that changed", {face, {}}, {hers, other}, {other, {}}, {box(a_fifth_aside), {}}, {true, false}},
        {"a face that changed where it was", {face, {}}, {hers, other}, {other, {}}, {box(face), {}}, {false, false},
            {true, false}},
        {"a face that changed where it was, something passing over it", {face, {}}, {hers, other}, {other, {}},
            {box(face), {}}, {true, false}, {false, false}},
        {"a face alike", {face}, {hers}, {close}, {box(face)}, {false}},
        {"two on one face, the first unlike its person", {face, face}, {other, hers}, {hers, hers},
            {box(face), box(face)}, {true, false}},
        {"two on one face, the second unlike its person", {face, face}, {hers, other}, {close, close},
            {box(beside), box(face)}, {false, true}},
        {"two on one face, looks alike, the second came further", {face, face}, {hers, alike}, {close, close},
            {box(face), box(beside)}, {false, true}},
        {"two on one face without looks, the first came further", {face, near_face}, {{}, {}}, {{}, {}},
            {box(beside), box(face)}, {true, false}},
        {"two faces apart", {face, beside}, {hers, other}, {close, other}, {box(face), box(beside)}, {false, false}},
    };
    for (const track_case& c : cases) {
        std::vector<tracked_face> faces(c.landmarks.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            faces[i].landmarks = c.landmarks[i];
            faces[i].look = c.looks[i];
        }
        EXPECT_EQ(check_tracked_looks(faces, c.before, c.now, c.unchanged), c.lost) << c.name;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            EXPECT_EQ(faces[i].landmarks.empty(), c.lost[i] || c.landmarks[i].empty()) << c.name << ", slot " << i;
            // A lost slot keeps its person's look.
            EXPECT_EQ(faces[i].look.empty(), c.looks[i].empty() && (c.lost[i] || c.now[i].empty()))
                << c.name << ", slot " << i;
        }
    }
    // Apart from the others, her look moves a fifth of the way toward the
    // frame's, however far it lies where she held still.
    for (const std::vector<float>& seen : {close, other}) {
        std::vector<tracked_face> one(1);
        one[0].landmarks = face;
        one[0].look = hers;
        const std::vector<std::optional<rect>> before{box(face)};
        const std::vector<std::vector<float>> now{seen};
        static_cast<void>(check_tracked_looks(one, before, now, {true}));
        EXPECT_FLOAT_EQ(one[0].look[0], 100.0f + look_weight * (seen[0] - 100.0f));
    }
}

// A face started in a frame goes to the slot whose person it looks like:
// out of a slot that remembers another person into the empty one that
// remembers her, or one that remembers no one; a face that looks like no
// person of a free slot is dropped. The older woman's face on the left half
// of a picture painted red and blue, the astronaut's on the right.
TEST_F(landmark_stage_test, a_started_face_goes_to_the_slot_of_the_person_it_looks_like)
{
    const frame_data frame = frame_of(test::painted_image(frame_width, frame_height, interfaces::pixel_format::rgb,
        [](std::uint32_t x, std::uint32_t) {
            return x < frame_width / 2 ? test::rgb_colour{220, 40, 40} : test::rgb_colour{40, 40, 220};
        }));
    // The started face shrunk to a quarter about its middle, its middle at x.
    const auto face_at = [&](float x) {
        std::vector<float> l = started_landmarks();
        float cx = 0.0f;
        float cy = 0.0f;
        for (std::size_t i = 0; i < l.size(); i += 2) {
            cx += l[i] * 2.0f / static_cast<float>(l.size());
            cy += l[i + 1] * 2.0f / static_cast<float>(l.size());
        }
        for (std::size_t i = 0; i < l.size(); i += 2) {
            l[i] = x + (l[i] - cx) / 4.0f;
            l[i + 1] = cy + (l[i + 1] - cy) / 4.0f;
        }
        return l;
    };
    const std::vector<float> left = face_at(frame_width / 4.0f);
    const std::vector<float> right = face_at(3.0f * frame_width / 4.0f);
    const std::vector<float> red = face_look(frame, left);
    const std::vector<float> blue = face_look(frame, right);
    ASSERT_GT(looks_apart(red, blue), 2.0f * look_change);

    // Where a face was last seen: the box of `l`, `dx` pixels to the right.
    const auto seen_at = [](const std::vector<float>& l, std::int32_t dx) {
        nn::helpers::landmarks points;
        for (std::size_t i = 0; i + 1 < l.size(); i += 2) {
            points.push_back({l[i], l[i + 1]});
        }
        rect r = nn::helpers::points_bounding_rect(points);
        r.x += dx;
        return std::optional<rect>(r);
    };
    struct place_case {
        const char* name;
        std::vector<std::vector<float>> landmarks; // by slot
        std::vector<std::vector<float>> looks;
        std::vector<bool> started;
        std::vector<char> expected; // L, R or - by slot
        std::vector<bool> started_after;
        // Where each slot's person was last seen, how she moved a frame and
        // for how many frames she has been lost.
        std::vector<std::optional<rect>> seen{};
        std::vector<point2d> velocity{};
        std::vector<std::int32_t> lost_for{};
    };
    const place_case cases[] = {
        {"in the other's slot, hers empty", {left, {}}, {blue, red}, {true, false}, {'-', 'L'}, {false, true}},
        {"in the other's slot, a slot of no one's", {right, {}, {}}, {red, red, {}}, {true, false, false},
            {'-', '-', 'R'}, {false, false, true}},
        {"two started in each other's slots", {right, left}, {red, blue}, {true, true}, {'L', 'R'}, {true, true}},
        {"in her own slot", {left, {}}, {red, {}}, {true, false}, {'L', '-'}, {true, false}},
        {"no free slot of hers", {right, left}, {red, red}, {true, false}, {'-', 'L'}, {false, false}},
        // Persons who look alike: the face goes to the one who would be where
        // it is, had she gone on as she moved (the face is 50 pixels wide).
        {"look-alikes, she who stood there", {{}, left}, {red, red}, {false, true}, {'L', '-'}, {true, false},
            {seen_at(left, 0), seen_at(left, 100)}, {{0.0f, 0.0f}, {0.0f, 0.0f}}, {1, 0}},
        {"look-alikes, she who walked there", {left, {}}, {red, red}, {true, false}, {'-', 'L'}, {false, true},
            {seen_at(left, 60), seen_at(left, -100)}, {{0.0f, 0.0f}, {50.0f, 0.0f}}, {0, 2}},
    };
    for (const place_case& c : cases) {
        std::vector<tracked_face> faces(c.landmarks.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            faces[i].landmarks = c.landmarks[i];
            faces[i].look = c.looks[i];
            if (i < c.seen.size()) {
                faces[i].last_seen = c.seen[i];
                faces[i].velocity = c.velocity[i];
                faces[i].frames_lost = c.lost_for[i];
            }
        }
        std::vector<bool> started = c.started;
        place_started_faces(faces, started, frame);
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const char got = faces[i].landmarks.empty() ? '-' : (faces[i].landmarks == left ? 'L' : 'R');
            EXPECT_EQ(got, c.expected[i]) << c.name << ", slot " << i;
        }
        EXPECT_EQ(started, c.started_after) << c.name;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            // Each slot keeps its person's look; a slot of no one's takes
            // the look of the face it now holds.
            EXPECT_EQ(faces[i].look.empty(), c.looks[i].empty() && faces[i].landmarks.empty()) << c.name << ", slot " << i;
        }
    }
}

// A new person's young track whose face comes to look like a person lost no
// later than it started, and still remembered, moves into her slot, the
// nearest look first; a track that is not young, a person lost after the
// track started, one whose slot holds a face again, or a look too far, keeps
// each where it is. Slot 0 (or 0 and 1) remembers, the last slot holds the
// track.
TEST_F(landmark_stage_test, a_new_persons_track_that_turns_out_a_lost_person_takes_her_slot)
{
    const std::vector<float> hers(48, 100.0f);
    const std::vector<float> near_hers(48, 100.0f + 1.5f * look_change);
    const std::vector<float> unlike(48, 100.0f + 2.5f * look_change);
    const std::vector<float> face = started_landmarks();
    struct return_case {
        const char* name;
        std::vector<std::vector<float>> looks; // the persons' the slots remember, the track's last
        std::vector<bool> found;               // whether each remembering slot holds a face
        std::vector<std::int32_t> lost_for;    // their frames lost
        std::vector<float> seen;               // the track's face's look in the frame
        std::int32_t frames_new;
        std::int32_t to; // the slot the track ends in
    };
    const return_case cases[] = {
        {"she is lost and remembered", {hers, unlike}, {false}, {5}, near_hers, 3, 0},
        {"she was lost in the frame the track started", {hers, unlike}, {false}, {4}, hers, 3, 0},
        {"she was lost after the track started", {hers, unlike}, {false}, {3}, hers, 3, 1},
        {"the track is not young", {hers, unlike}, {false}, {5}, hers, -1, 1},
        {"her slot holds a face", {hers, unlike}, {true}, {0}, hers, 3, 1},
        {"the look is too far", {hers, unlike}, {false}, {5}, unlike, 3, 1},
        {"of two persons, the nearer look", {near_hers, hers, unlike}, {false, false}, {5, 5}, hers, 3, 1},
    };
    for (const return_case& c : cases) {
        std::vector<tracked_face> faces(c.looks.size());
        for (std::size_t i = 0; i + 1 < faces.size(); ++i) {
            faces[i].look = c.looks[i];
            faces[i].frames_lost = c.lost_for[i];
            if (c.found[i]) {
                faces[i].landmarks = face;
                for (std::size_t k = 0; k < face.size(); k += 2) {
                    faces[i].landmarks[k] += 400.0f;
                }
            }
        }
        tracked_face& track = faces.back();
        track.landmarks = face;
        track.look = c.looks.back();
        track.last_look = c.seen;
        track.frames_new = c.frames_new;
        track.velocity = {7.0f, 0.0f};
        const auto last = static_cast<std::int32_t>(faces.size()) - 1;
        std::vector<bool> moved(faces.size(), false);
        moved.back() = c.to != last;
        EXPECT_EQ(return_to_own_slots(faces), moved) << c.name;
        const tracked_face& now = faces[static_cast<std::size_t>(c.to)];
        EXPECT_EQ(now.landmarks, face) << c.name;
        if (c.to == last) {
            EXPECT_EQ(now.look, c.looks.back()) << c.name;
            continue;
        }
        // Her slot keeps her look, moved to the face's (which stands apart),
        // not the new person's, and how she moved; she is no longer new, and
        // the slot the track left remembers no one.
        EXPECT_EQ(now.look, c.seen) << c.name;
        EXPECT_EQ(now.velocity.x, 0.0f) << c.name;
        EXPECT_EQ(now.frames_new, -1) << c.name;
        EXPECT_EQ(now.frames_lost, 0) << c.name;
        EXPECT_TRUE(faces.back().landmarks.empty() && faces.back().look.empty()) << c.name;
    }
}

TEST_F(landmark_stage_test, a_face_whose_network_output_is_not_finite_is_lost)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct output_case {
        const char* what;
        float score;
        std::size_t output; // the point output that gets `value`, 4 for none
        float value;
    };
    const output_case cases[] = {
        {"score not a number", nan, 4, 0.0f},
        {"score infinite", inf, 4, 0.0f},
        {"a point not a number", 1.0f, 0, nan},
        {"a point infinite", 1.0f, 2, -inf},
        {"a point too far to map back", 1.0f, 1, 3e38f},
    };
    for (const auto& c : cases) {
        std::vector<tracked_face> faces(1);
        faces[0].landmarks = started_landmarks();
        faces[0].latents.assign(36, 0.5f);
        frame_data frame = frame_of(picture(0));
        std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);
        auto outputs = outputs_reproducing(faces[0].landmarks, 128, c.score);
        if (c.output < 4) {
            outputs[c.output][1] = c.value;
        }
        run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer, [&](const cv::Mat&) { return outputs; });
        EXPECT_TRUE(faces[0].landmarks.empty()) << c.what;
        EXPECT_TRUE(faces[0].latents.empty()) << c.what;
        EXPECT_TRUE(faces[0].smoother.fresh()) << c.what;
    }
}

TEST_F(landmark_stage_test, short_network_outputs_are_refused)
{
    std::vector<tracked_face> faces(1);
    faces[0].landmarks = started_landmarks();
    frame_data frame = frame_of(picture(0));
    std::vector<std::uint8_t> crop_buffer(7 * 128 * 128);
    auto outputs = outputs_reproducing(faces[0].landmarks, 128, 1.0f);
    outputs[1].resize(38);
    EXPECT_LOCATED_THROW(run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer,
                             [&](const cv::Mat&) { return outputs; }),
        std::runtime_error, "libs/recognizer/zyk/recognizer/internal/features/ftk/landmark_stage",
        "The landmark network's output 1 holds 38 values, 40 are needed");
    outputs[4].clear();
    EXPECT_LOCATED_THROW(run_landmark_network(faces, frame, landmark_input_size(1), crop_buffer,
                             [&](const cv::Mat&) { return outputs; }),
        std::runtime_error, "libs/recognizer/zyk/recognizer/internal/features/ftk/landmark_stage",
        "The landmark network gave no face score");
}

TEST_F(landmark_stage_test, the_network_follows_the_video_processing_flag_and_a_switch_empties_the_slots)
{
    const landmark_outputs none;
    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, none, 1.0f), runner("landmarks_224", 224, none, 1.0f), make_model());
    landmark_detector_nn feature(options, std::move(state));
    const auto& s = feature.state();
    EXPECT_EQ(feature.get_name(), "landmark_detector_nnTFL");
    EXPECT_EQ(s.network_kind, 1);
    EXPECT_EQ(s.network, s.network_128);
    EXPECT_EQ(s.input_shape, (nn::tensor_shape{128, 128, 3}));
    EXPECT_EQ(s.input_buffer.size(), 128U * 128U * 3U);
    EXPECT_EQ(s.crop_buffer.size(), 7U * 128U * 128U);
    for (std::size_t i = 0; i < landmark_output_count; ++i) {
        EXPECT_EQ(s.output_buffers[i].size(), output_sizes[i]) << i;
    }
    EXPECT_EQ(landmark_input_size(1).area, 16384);
    EXPECT_EQ(landmark_input_size(2).area, 50176);

    frame_data first = frame_of(picture(0));
    add_priors(first, {centred_prior()});
    feature.process_impl(first);
    ASSERT_EQ(s.faces.size(), 1U);
    EXPECT_FALSE(s.faces[0].landmarks.empty());

    // The switch empties the slot before faces are started: without a prior
    // the frame has no face.
    options.video_processing = true;
    frame_data second = frame_of(picture(0));
    feature.process_impl(second);
    EXPECT_EQ(s.network_kind, 2);
    EXPECT_EQ(s.network, s.network_224);
    EXPECT_EQ(s.input_shape, (nn::tensor_shape{224, 224, 3}));
    EXPECT_EQ(s.crop_buffer.size(), 7U * 224U * 224U);
    EXPECT_TRUE(s.faces.empty());
    EXPECT_EQ(second.get_event<ftk_recognition_result>().faces.size(), 1U);
    EXPECT_FALSE(second.get_event<ftk_recognition_result>().faces[0].has_face());

    // A started face is run through the 224 network.
    frame_data third = frame_of(picture(0));
    add_priors(third, {centred_prior()});
    feature.process_impl(third);
    ASSERT_EQ(s.faces.size(), 1U);
    EXPECT_FALSE(s.faces[0].landmarks.empty());

    feature.reset();
    EXPECT_TRUE(s.faces.empty());
}

TEST_F(landmark_stage_test, a_frame_publishes_one_face_record_per_slot_with_the_fitted_face)
{
    const auto started = started_landmarks();
    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, outputs_reproducing(started, 128, 0.0f), 0.0f, 1.0f / 255.0f), nullptr,
        make_model());
    landmark_detector_nn feature(options, std::move(state));
    options.max_faces = 2;

    // A white frame scores 1: the face is kept and fitted.
    frame_data frame = frame_of(picture(255));
    add_priors(frame, {centred_prior()});
    feature.process_impl(frame);
    const auto& result = frame.get_event<ftk_recognition_result>();
    ASSERT_EQ(result.faces.size(), 2U);
    const face_data& d = result.faces[0];
    ASSERT_TRUE(d.has_face());
    EXPECT_EQ(d.model_kind, face_model_kind::head_model);
    ASSERT_EQ(d.landmarks.size(), 136U);
    for (std::size_t i = 0; i < 136; ++i) {
        EXPECT_NEAR(d.landmarks[i], started[i], 0.05f) << i;
    }
    ASSERT_EQ(d.latents.size(), 36U);
    EXPECT_NEAR(d.latents[5], 0.3125f, 0.02f);
    EXPECT_EQ(d.vertices.size(), 3U * lbf::head_vertex_count);
    EXPECT_EQ(result.aux_vector.size(), 2U * lbf::head_vertex_count);
    EXPECT_EQ(result.triangles.size(), 3U * lbf::head_triangle_count);
    EXPECT_EQ(result.triangles[3], head()->mesh().triangles[1][0]);
    EXPECT_EQ(result.aux_vector[1], head()->mesh().pairs[0][1]);

    const auto camera = d.get_camera_position();
    EXPECT_EQ(camera.valid, 1);
    EXPECT_EQ(camera.engine_values[0], 0.0f);
    EXPECT_EQ(camera.model_view.size(), 16U);
    EXPECT_LT(camera.translation_z, 0.0f);
    EXPECT_NEAR(camera.rotation_x, d.latents[0], 1e-4f);

    const auto box = d.get_face_rect();
    const auto bounds = nn::helpers::points_bounding_rect([&] {
        nn::helpers::landmarks p;
        for (std::size_t i = 0; i < 136; i += 2) {
            p.push_back({d.landmarks[i], d.landmarks[i + 1]});
        }
        return p;
    }());
    EXPECT_EQ(box, (interfaces::pixel_rect{bounds.x, bounds.y, bounds.width, bounds.height}));

    // The faces lie in the picture's pixels, which the result's basis reaches
    // from the picture's centred upright frame.
    const auto t = result.get_transform();
    expect_matrix_near(t.matrix, {1, 0, 240, 0, 1, 320, 0, 0, 1});
    EXPECT_EQ(t.width, 480);
    EXPECT_EQ(t.height, 640);

    const face_data& empty = result.faces[1];
    EXPECT_FALSE(empty.has_face());
    EXPECT_TRUE(empty.landmarks.empty());
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_EQ(empty.camera_pos.valid, 0);

    // The next frame tracks the face from its latents; a black frame scores 0
    // and loses it in that frame.
    frame_data next = frame_of(picture(255));
    feature.process_impl(next);
    EXPECT_TRUE(next.get_event<ftk_recognition_result>().faces[0].has_face());
    frame_data dark = frame_of(picture(0));
    feature.process_impl(dark);
    const auto& lost = dark.get_event<ftk_recognition_result>();
    ASSERT_EQ(lost.faces.size(), 2U);
    EXPECT_FALSE(lost.faces[0].has_face());
    EXPECT_TRUE(lost.faces[0].latents.empty());
    EXPECT_TRUE(lost.faces[0].vertices.empty());
    EXPECT_TRUE(feature.state().faces[0].landmarks.empty());
}

TEST_F(landmark_stage_test, the_faces_of_a_mirrored_picture_lie_in_its_pixels_seen_mirrored)
{
    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, outputs_reproducing(started_landmarks(), 128, 0.0f), 1.0f), nullptr,
        make_model());
    landmark_detector_nn feature(options, std::move(state));
    frame_data frame;
    frame.add_full_img(full_image_t(bpc8_image_t(image_format(frame_width, frame_height, camera_orientation::deg_0, true),
        color_plane_vector(std::vector<std::uint8_t>(frame_width * frame_height * 3, 9)), interfaces::pixel_format::rgb)));
    add_priors(frame, {centred_prior()});
    feature.process_impl(frame);
    const auto& result = frame.get_event<ftk_recognition_result>();
    expect_matrix_near(result.get_transform().matrix, {1, 0, 240, 0, 1, 320, 0, 0, 1});
    expect_matrix_near(result_to(result, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels).get_matrix(),
        {-1, 0, 480, 0, 1, 0, 0, 0, 1});
}

TEST_F(landmark_stage_test, without_a_usable_network_the_frame_passes_untouched)
{
    severity_logger logger = make_severity_logger("landmark test");
    auto state = std::make_unique<landmark_detector_state>(
        std::shared_ptr<nn::runner>(nn::load_runner("flow/landmarks_128.tflite", "TFLLandmarks128", logger)),
        nullptr, make_model());
    EXPECT_EQ(state->network_128, nullptr) << "the file does not exist";
    landmark_detector_nn feature(options, std::move(state));
    frame_data frame = frame_of(picture(0));
    add_priors(frame, {centred_prior()});
    feature.process_impl(frame);
    EXPECT_EQ(frame.find_event<ftk_recognition_result>(), nullptr);
}

TEST_F(landmark_stage_test, a_frame_without_its_picture_fails_and_adds_no_result)
{
    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, landmark_outputs{}, 1.0f), nullptr, make_model());
    landmark_detector_nn feature(options, std::move(state));
    frame_data frame;
    EXPECT_THROW(feature.process_impl(frame), std::runtime_error);
    EXPECT_EQ(frame.find_event<ftk_recognition_result>(), nullptr);
}

TEST_F(landmark_stage_test, a_face_mock_replaces_every_tracked_face)
{
    std::string landmarks = "[";
    const auto started = started_landmarks();
    for (std::size_t i = 0; i < started.size(); ++i) {
        landmarks += (i ? "," : "") + std::to_string(started[i] + 1.0f);
    }
    landmarks += "]";
    std::string latents = "[0,0,0,1,2,0.3";
    for (int i = 0; i < 30; ++i) {
        latents += ",0";
    }
    latents += "]";
    folder.write("mock.json",
        R"({"faceCharacteristics": )" + latents + R"(, "landmarks": )" + landmarks + R"(, "verts": [1,2,3]})");

    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, outputs_reproducing(started, 128, 0.0f), 1.0f), nullptr, make_model());
    landmark_detector_nn feature(options, std::move(state));
    options.max_faces = 2;
    frame_data frame = frame_of(picture(0));
    prior_record second = centred_prior();
    second.tx = 0.2f;
    add_priors(frame, {centred_prior(), second});
    frame.add_event(allocate_unique<ftk_debug_info_t>("mock.json"));
    feature.process_impl(frame);

    const auto& result = frame.get_event<ftk_recognition_result>();
    ASSERT_EQ(result.faces.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const face_data& d = result.faces[i];
        ASSERT_TRUE(d.has_face()) << i;
        EXPECT_EQ(d.vertices, (std::vector<float>{1, 2, 3})) << i;
        ASSERT_EQ(d.latents.size(), 36U);
        EXPECT_FLOAT_EQ(d.latents[2], 1.5707964f);
        EXPECT_FLOAT_EQ(d.latents[3], -2.0f);
        EXPECT_FLOAT_EQ(d.latents[4], 1.0f);
        EXPECT_FLOAT_EQ(d.landmarks[0], started[0] + 1.0f);
        EXPECT_EQ(feature.state().faces[i].latents, d.latents);
    }
    EXPECT_TRUE(std::all_of(result.aux_vector.begin(), result.aux_vector.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(result.triangles.begin(), result.triangles.end(), [](std::int32_t v) { return v == 0; }));

    // A mock whose arrays do not fit the face's buffers is refused.
    struct bad_mock {
        std::string landmarks, verts, message;
    };
    std::string verts = "[0";
    for (std::size_t i = 1; i <= 3 * lbf::head_vertex_count; ++i) {
        verts += ",0";
    }
    verts += "]";
    const bad_mock bad[] = {
        {"[1,2,3,4]", "[1,2,3]", "The face mock bad.json holds 4 landmark values, 136 are needed"},
        {landmarks, verts,
            "The face mock bad.json holds " + std::to_string(3 * lbf::head_vertex_count + 1)
                + " vertex values, the mesh has " + std::to_string(3 * lbf::head_vertex_count)},
    };
    for (const auto& b : bad) {
        folder.write("bad.json", R"({"faceCharacteristics": )" + latents + R"(, "landmarks": )" + b.landmarks
                + R"(, "verts": )" + b.verts + "}");
        frame_data mocked = frame_of(picture(0));
        add_priors(mocked, {centred_prior()});
        mocked.add_event(allocate_unique<ftk_debug_info_t>("bad.json"));
        EXPECT_LOCATED_THROW(feature.process_impl(mocked), std::runtime_error,
            "libs/recognizer/zyk/recognizer/internal/features/ftk/landmark_stage", b.message);
    }
}

} // namespace
} // namespace zyk::features

namespace zyk::features {
namespace {

TEST(landmark_stage_faces, each_face_keeps_its_own_landmark_mesh)
{
    const auto latents_of = [](float yaw, float tx) {
        std::vector<float> l(latent_count, 0.0f);
        l[1] = yaw;
        l[3] = tx;
        l[5] = 0.3f;
        l[6] = 0.2f;
        return l;
    };
    const auto tracked = [](const head_model_holder& model, std::vector<float> latents) {
        tracked_face f;
        f.landmarks = model.project_landmarks(latents);
        f.latents = std::move(latents);
        return f;
    };
    const auto run = [&](bool with_second) {
        auto model = make_model();
        model.update_camera(frame_width, frame_height);
        std::vector<tracked_face> faces{tracked(model, latents_of(0.05f, -0.4f))};
        if (with_second) {
            faces.push_back(tracked(model, latents_of(0.6f, 0.4f)));
        }
        frame_data frame = frame_of(picture(0));
        std::vector<std::vector<float>> first_face;
        for (int i = 0; i < 3; ++i) {
            ftk_recognition_result result;
            fill_recognition_result(faces, model, frame, result);
            first_face.push_back(result.faces[0].latents);
        }
        if (with_second) {
            EXPECT_NE(faces[1].landmark_mesh->mean, model.landmark_mesh->mean)
                << "the turned face's jaw line follows its silhouette";
            EXPECT_NE(faces[0].landmark_mesh->mean, faces[1].landmark_mesh->mean);
        }
        return first_face;
    };
    EXPECT_EQ(run(true), run(false));
}

} // namespace
} // namespace zyk::features

namespace zyk::features {
namespace {

std::string bytes_of(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::string int_pairs(const std::vector<std::array<std::int32_t, 2>>& pairs)
{
    std::string out(pairs.size() * 8, '\0');
    std::memcpy(out.data(), pairs.data(), out.size());
    return out;
}

TEST_F(landmark_stage_test, the_feature_reads_its_head_model_folder_and_runs_without_networks)
{
    // Without the folder the feature is still made; it keeps no network.
    landmark_detector_nn without_model(options);
    EXPECT_EQ(without_model.state().network, nullptr);
    EXPECT_EQ(without_model.state().model.head_model, nullptr);
    frame_data untouched = frame_of(picture(0));
    add_priors(untouched, {centred_prior()});
    without_model.process_impl(untouched);
    EXPECT_EQ(untouched.find_event<ftk_recognition_result>(), nullptr);
    // A folder that is not there is named, never looked for at the root.
    EXPECT_LOCATED_THROW(static_cast<void>(head_model_holder::load("MoMoFTK")), std::runtime_error,
        "libs/recognizer/zyk/recognizer/internal/features/ftk/landmark_stage",
        "The head-model folder \"MoMoFTK\" was not found");

    const auto files = lbf::testing::synthetic_head_model_files();
    folder.write("MoMoFTK/head.verts", bytes_of(files[0]));
    folder.write("MoMoFTK/head1.triangles", bytes_of(files[1]));
    folder.write("MoMoFTK/head_au.tex", bytes_of(files[2]));
    folder.write("MoMoFTK/head.3308.DA.c30.tm.pca2.86.blendshapes", bytes_of(files[5]));
    folder.write("MoMoFTK/head.3308.DA.c30.tm.pca2.86.means", bytes_of(files[6]));
    const auto topology = lbf::testing::mesh_edge_topology(head()->mesh());
    folder.write("MoMoFTK/edgetopology1.ef", int_pairs(topology.edge_faces));
    folder.write("MoMoFTK/edgetopology1.ev", int_pairs(topology.edge_vertices));

    const auto model = head_model_holder::load("MoMoFTK");
    EXPECT_EQ(model.head_model->mesh().base, head()->mesh().base);
    EXPECT_EQ(model.edge_topology.face_flags, topology.face_flags);
    EXPECT_EQ(model.landmark_vertices,
        std::vector<std::int32_t>(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end()));
    EXPECT_EQ(model.camera, nullptr);

    // The network files are not there: the feature is made, and its frames
    // pass without a result.
    landmark_detector_nn feature(options);
    EXPECT_EQ(feature.state().network, nullptr);
    frame_data frame = frame_of(picture(0));
    feature.process_impl(frame);
    EXPECT_EQ(frame.find_event<ftk_recognition_result>(), nullptr);

    std::filesystem::remove(folder.path() / "MoMoFTK" / "edgetopology1.ev");
    EXPECT_THROW(static_cast<void>(head_model_holder::load("MoMoFTK")), std::runtime_error);
}

} // namespace
} // namespace zyk::features

namespace zyk::features {
namespace {

TEST_F(landmark_stage_test, a_two_plane_camera_picture_is_cropped_as_rgb_for_the_network)
{
    auto state = std::make_unique<landmark_detector_state>(
        runner("landmarks_128", 128, outputs_reproducing(started_landmarks(), 128, 0.0f), -0.4f, 1.0f / 255.0f),
        nullptr, make_model());
    landmark_detector_nn feature(options, std::move(state));
    struct plane_case {
        std::uint8_t luma;
        bool kept;
    };
    for (const auto c : {plane_case{255, true}, plane_case{60, false}}) {
        feature.reset();
        std::vector<std::uint8_t> chroma(frame_width * frame_height / 2, 128);
        frame_data frame = frame_of(full_image_t(yuv_image_t(image_format(frame_width, frame_height),
            color_plane_vector(std::vector<std::uint8_t>(frame_width * frame_height, c.luma)),
            color_plane_vector(std::move(chroma)))));
        add_priors(frame, {centred_prior()});
        feature.process_impl(frame);
        EXPECT_EQ(frame.get_event<ftk_recognition_result>().faces[0].has_face(), c.kept) << int{c.luma};
    }
}

} // namespace
} // namespace zyk::features

namespace zyk::features {
namespace {

using fake_landmark_stage = landmark_detector_nn;

// A landmark network of side N on the fake runner, answering `answers` in
// turn.
std::shared_ptr<test::fake_network> fake_landmark_network(std::int64_t N, std::vector<landmark_outputs> answers)
{
    auto network = std::make_shared<test::fake_network>();
    network->input = {N, N, 3};
    for (const std::size_t size : output_sizes) {
        network->outputs.push_back({static_cast<std::int64_t>(size), 1, 1});
    }
    for (const auto& a : answers) {
        network->answers.emplace_back(a.begin(), a.end());
    }
    return network;
}

std::unique_ptr<landmark_detector_state> fake_state(
    const std::shared_ptr<test::fake_network>& n128, const std::shared_ptr<test::fake_network>& n224)
{
    return std::make_unique<landmark_detector_state>(std::make_shared<test::fake_runner>(n128),
        std::make_shared<test::fake_runner>(n224), make_model());
}

TEST_F(landmark_stage_test, on_fake_runners_the_flag_switches_networks_and_later_outputs_name_shared_landmarks)
{
    const auto started = started_landmarks();
    // Output 0 puts every landmark that a later output also names at the
    // crop's corner: the later outputs' points must win.
    auto answer_128 = outputs_reproducing(started, 128, 1.0f);
    for (const std::size_t k : {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 36, 37, 38, 39, 40, 41}) {
        answer_128[0][2 * k] = 0.0f;
        answer_128[0][2 * k + 1] = 0.0f;
    }
    const auto n128 = fake_landmark_network(128, {answer_128});
    const auto n224 = fake_landmark_network(224, {outputs_reproducing(started, 224, 1.0f)});
    fake_landmark_stage feature(options, fake_state(n128, n224));
    const auto& s = feature.state();
    EXPECT_EQ(feature.get_name(), "landmark_detector_nnTFL");
    options.max_faces = 2;

    frame_data first = frame_of(picture(0));
    add_priors(first, {centred_prior()});
    feature.process_impl(first);
    EXPECT_EQ(n128->runs, 1);
    EXPECT_EQ(n224->runs, 0);
    ASSERT_EQ(n128->inputs.size(), 1U);
    EXPECT_EQ(n128->inputs[0].size(), 128U * 128U * 3U);
    const auto& result = first.get_event<ftk_recognition_result>();
    ASSERT_EQ(result.faces.size(), 2U) << "max faces 2, one prior record";
    const face_data& d = result.faces[0];
    ASSERT_TRUE(d.has_face());
    EXPECT_FALSE(result.faces[1].has_face());
    EXPECT_EQ(d.model_kind, face_model_kind::head_model);
    EXPECT_EQ(d.vertices.size(), 9924U);
    EXPECT_EQ(result.aux_vector.size(), 6616U);
    EXPECT_EQ(result.triangles.size(), 19308U);
    ASSERT_EQ(d.landmarks.size(), 136U);
    for (const std::size_t landmark : {17, 21, 22, 26, 36, 39, 42, 45, 48, 54}) {
        EXPECT_NEAR(d.landmarks[2 * landmark], started[2 * landmark], 0.05f) << landmark;
        EXPECT_NEAR(d.landmarks[2 * landmark + 1], started[2 * landmark + 1], 0.05f) << landmark;
    }

    // Video processing: the 224 network, and the tracked face is dropped.
    options.video_processing = true;
    frame_data second = frame_of(picture(0));
    feature.process_impl(second);
    EXPECT_EQ(s.network_kind, 2);
    EXPECT_EQ(n128->runs, 1);
    EXPECT_EQ(n224->runs, 0) << "no face is left to track";
    EXPECT_FALSE(second.get_event<ftk_recognition_result>().faces[0].has_face());

    frame_data third = frame_of(picture(0));
    add_priors(third, {centred_prior()});
    feature.process_impl(third);
    EXPECT_EQ(n224->runs, 1);
    ASSERT_EQ(n224->inputs.size(), 1U);
    EXPECT_EQ(n224->inputs[0].size(), 224U * 224U * 3U);
    EXPECT_TRUE(third.get_event<ftk_recognition_result>().faces[0].has_face());

    options.video_processing = false;
    frame_data fourth = frame_of(picture(0));
    feature.process_impl(fourth);
    EXPECT_EQ(s.network_kind, 1);
    EXPECT_EQ(n128->runs, 1);
    EXPECT_EQ(n224->runs, 1);
    EXPECT_FALSE(fourth.get_event<ftk_recognition_result>().faces[0].has_face());
}

// The tracked faces are followed into a frame before its detections are
// looked at: follow runs the network on them and tells where each was found
// (in the engine frame) or, lost, where it was found last; start then runs it
// only on the faces it starts.
TEST_F(landmark_stage_test, on_fake_runners_follow_tells_the_faces_found_and_lost_and_start_runs_only_new_faces)
{
    const auto started = started_landmarks();
    const auto found = outputs_reproducing(started, 128, 1.0f);
    const auto n128 = fake_landmark_network(128, {found, outputs_reproducing(started, 128, 0.1f), found, found});
    fake_landmark_stage feature(options, fake_state(n128, fake_landmark_network(224, {})));
    options.max_faces = 2;
    // The landmarks' box in the engine frame, which a 480 x 640 picture fills.
    float min_x = 1e9f, max_x = -1e9f;
    for (std::size_t i = 0; i < started.size(); i += 2) {
        min_x = std::min(min_x, started[i]);
        max_x = std::max(max_x, started[i]);
    }
    const auto at_face = [&](const face_box& box) {
        EXPECT_EQ(box.valid, 1);
        EXPECT_NEAR(box.x0, min_x, 1.0f);
        EXPECT_NEAR(box.x2, max_x, 1.0f);
    };

    frame_data first = frame_of(picture(0));
    EXPECT_TRUE(feature.follow(first).found.empty()) << "nothing tracked yet";
    add_priors(first, {centred_prior()});
    feature.start(first);
    EXPECT_EQ(n128->runs, 1);
    EXPECT_TRUE(first.get_event<ftk_recognition_result>().faces[0].has_face());

    // Lost: where it was found last.
    frame_data second = frame_of(picture(0));
    followed_faces followed = feature.follow(second);
    EXPECT_EQ(n128->runs, 2);
    ASSERT_EQ(followed.lost.size(), 2U);
    at_face(followed.lost[0]);
    EXPECT_EQ(followed.lost[1].valid, 0);
    EXPECT_EQ(followed.found[0].valid, 0);
    prior_record moved = centred_prior();
    moved.track = 0;
    add_priors(second, {moved});
    feature.start(second);
    EXPECT_EQ(n128->runs, 3) << "the started face alone";
    EXPECT_TRUE(second.get_event<ftk_recognition_result>().faces[0].has_face());

    // Found, and a frame without records: no run of start's own.
    frame_data third = frame_of(picture(0));
    followed = feature.follow(third);
    at_face(followed.found[0]);
    EXPECT_EQ(followed.lost[0].valid, 0);
    feature.start(third);
    EXPECT_EQ(n128->runs, 4);
    EXPECT_TRUE(third.get_event<ftk_recognition_result>().faces[0].has_face());
}

// A lost person is remembered for look_memory frames: the recognition
// passes of one processed video frame (its time repeated) count once, a
// frame without a video time once each.
TEST_F(landmark_stage_test, on_fake_runners_a_lost_person_is_remembered_for_frames_not_recognition_passes)
{
    const auto started = started_landmarks();
    for (const int passes : {3, 1}) {
        SCOPED_TRACE(passes == 3 ? "three passes a video frame" : "frames without a video time");
        const auto n128 = fake_landmark_network(
            128, {outputs_reproducing(started, 128, 1.0f), outputs_reproducing(started, 128, 0.0f)});
        fake_landmark_stage feature(options, fake_state(n128, fake_landmark_network(224, {})));
        const auto face = [&]() -> const tracked_face& { return feature.state().faces.at(0); };
        const auto pass = [&](std::uint64_t f) {
            frame_data frame = frame_of(picture(90));
            if (passes > 1) {
                frame.add_event(allocate_unique<video_time_event>(f * 33'333'333U));
            }
            return frame;
        };
        frame_data first = pass(0);
        static_cast<void>(feature.follow(first));
        add_priors(first, {centred_prior()});
        feature.start(first);
        ASSERT_FALSE(face().landmarks.empty());
        ASSERT_FALSE(face().look.empty());
        for (std::uint64_t f = 1; f <= look_memory + 1; ++f) {
            for (int k = 0; k < passes; ++k) {
                frame_data frame = pass(f);
                static_cast<void>(feature.follow(frame));
            }
            EXPECT_EQ(face().look.empty(), f > look_memory) << "frame " << f;
        }
        EXPECT_TRUE(face().landmarks.empty());
    }
}

// How far a face moves a frame is measured from one video frame to the
// next: the later recognition passes of a frame, which find it where the
// first did, leave it.
TEST_F(landmark_stage_test, on_fake_runners_a_face_moves_as_far_a_frame_as_between_video_frames)
{
    const auto here = started_landmarks();
    auto there = here;
    for (std::size_t i = 0; i < there.size(); i += 2) {
        there[i] += 12.0f;
    }
    // Found 12 pixels to the right in the crop round where it was, then
    // where it is.
    const auto n128 = fake_landmark_network(
        128, {outputs_reproducing(there, 128, 1.0f, &here), outputs_reproducing(there, 128, 1.0f)});
    const std::unique_ptr<landmark_detector_state> state = fake_state(n128, fake_landmark_network(224, {}));
    ftk_landmark_stage_apply(*state, options, true);
    state->faces.resize(1);
    state->faces[0].landmarks = here;
    for (int pass = 0; pass < 3; ++pass) {
        frame_data frame = frame_of(picture(90));
        frame.add_event(allocate_unique<video_time_event>(33'333'333U));
        static_cast<void>(follow_landmark_faces(*state, options, frame));
        ASSERT_FALSE(state->faces[0].landmarks.empty()) << "pass " << pass;
        EXPECT_NEAR(state->faces[0].landmarks[0], there[0], 0.5f) << "pass " << pass;
        EXPECT_NEAR(state->faces[0].velocity.x, 12.0f, 1.0f) << "pass " << pass;
    }
}

TEST_F(landmark_stage_test, on_fake_runners_a_score_of_one_half_keeps_the_face_and_just_below_drops_it)
{
    const auto started = started_landmarks();
    const auto n128 = fake_landmark_network(
        128, {outputs_reproducing(started, 128, 0.5f), outputs_reproducing(started, 128, 0.4999f)});
    fake_landmark_stage feature(options, fake_state(n128, fake_landmark_network(224, {})));

    frame_data first = frame_of(picture(0));
    add_priors(first, {centred_prior()});
    feature.process_impl(first);
    EXPECT_TRUE(first.get_event<ftk_recognition_result>().faces[0].has_face()) << "score 0.5";

    frame_data second = frame_of(picture(0));
    feature.process_impl(second);
    EXPECT_EQ(n128->runs, 2);
    EXPECT_FALSE(second.get_event<ftk_recognition_result>().faces[0].has_face()) << "score 0.4999";
    ASSERT_EQ(feature.state().faces.size(), 1U);
    EXPECT_TRUE(feature.state().faces[0].landmarks.empty());

    // Without a prior record nothing is tracked, so the network stays idle.
    frame_data third = frame_of(picture(0));
    feature.process_impl(third);
    EXPECT_EQ(n128->runs, 2);
}

} // namespace
} // namespace zyk::features
