// The coordinate frames of face tracking, and the one rule by which every
// producer of a face result places its faces in them.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>

#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/utils/face_model_tables.hpp>
#include <zyk/utils/resource_manager.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

// A picture as the camera stores it: `width` x `height` bytes, to be turned
// by `orientation` quarter turns clockwise (and mirrored) to be shown.
struct picture_shape {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    camera_orientation orientation;
    bool mirrored;
};

const picture_shape picture_shapes[] = {
    {"upright landscape", 640, 480, camera_orientation::deg_0, false},
    {"upright portrait", 480, 640, camera_orientation::deg_0, false},
    {"turned a quarter", 640, 480, camera_orientation::deg_90, false},
    {"upside down", 640, 480, camera_orientation::deg_180, false},
    {"turned three quarters", 480, 640, camera_orientation::deg_270, false},
    {"mirrored", 640, 480, camera_orientation::deg_0, true},
    {"mirrored and turned", 480, 640, camera_orientation::deg_90, true},
};

full_image_t shaped_picture(const picture_shape& s)
{
    return full_image_t(bpc8_image_t(image_format(s.width, s.height, s.orientation, s.mirrored),
        color_plane_vector(std::vector<std::uint8_t>(static_cast<std::size_t>(s.width) * s.height * 3, 0)),
        interfaces::pixel_format::rgb));
}

bool shown_turned(const picture_shape& s)
{
    return s.orientation == camera_orientation::deg_90 || s.orientation == camera_orientation::deg_270;
}

// The size of the picture as it is shown.
std::array<float, 2> shown_size(const picture_shape& s)
{
    return shown_turned(s) ? std::array<float, 2>{static_cast<float>(s.height), static_cast<float>(s.width)}
                     : std::array<float, 2>{static_cast<float>(s.width), static_cast<float>(s.height)};
}

// Where a point of the shown picture (origin at its top-left corner) is
// stored: mirrored when it is shown mirrored, then turned back a quarter
// turn anticlockwise per quarter turn it is shown turned.
point2d stored_at(const picture_shape& s, point2d shown)
{
    const auto [w, h] = shown_size(s);
    point2d p = shown;
    if (s.mirrored) {
        p.x = w - p.x;
    }
    switch (s.orientation) {
    case camera_orientation::deg_90: return {p.y, w - p.x};
    case camera_orientation::deg_180: return {w - p.x, h - p.y};
    case camera_orientation::deg_270: return {h - p.y, p.x};
    case camera_orientation::deg_0: break;
    }
    return p;
}

void expect_frame_point(point2d actual, point2d expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-2f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-2f) << what;
}

TEST(face_frames, every_frame_meets_the_picture_where_its_pixels_are)
{
    for (const picture_shape& s : picture_shapes) {
        const full_image_t image = shaped_picture(s);
        const auto [w, h] = shown_size(s);
        // Points of the shown picture: its top-left region, a point right
        // of its middle, and its middle.
        for (const point2d shown : {point2d{10.0f, 20.0f}, point2d{0.75f * w, 0.5f * h}, point2d{0.5f * w, 0.5f * h}}) {
            const std::string what = std::string(s.what) + " at " + std::to_string(shown.x) + ", "
                + std::to_string(shown.y);
            const point2d upright{shown.x - w / 2.0f, shown.y - h / 2.0f};
            const point2d stored = stored_at(s, shown);
            expect_frame_point(from_upright(image, coordinate_frame::picture_pixels).transform_point(upright), stored,
                what + " (pixels)");
            // The landmark frame is the shown picture turned as its pixels are
            // stored: the stored grid, unless the picture is shown mirrored.
            picture_shape unmirrored = s;
            unmirrored.mirrored = false;
            expect_frame_point(from_upright(image, coordinate_frame::landmark).transform_point(upright),
                stored_at(unmirrored, shown), what + " (landmark frame)");
            expect_frame_point(from_upright(image, coordinate_frame::host).transform_point(upright), shown, what + " (host)");
            expect_frame_point(frame_map(image, coordinate_frame::picture_pixels, coordinate_frame::upright)
                             .transform_point(stored),
                upright, what + " (pixels back to upright)");
        }
        // Every picture is fitted into the engine frame about its centre.
        expect_frame_point(from_upright(image, coordinate_frame::engine).transform_point({0.0f, 0.0f}), {240.0f, 320.0f},
            std::string(s.what) + " (engine centre)");

        EXPECT_EQ(frame_rect_of(image, coordinate_frame::picture_pixels),
            (rect{0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)}))
            << s.what;
        EXPECT_EQ(frame_rect_of(image, coordinate_frame::landmark), frame_rect_of(image, coordinate_frame::picture_pixels))
            << s.what;
        EXPECT_EQ(frame_rect_of(image, coordinate_frame::host),
            (rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}))
            << s.what;
        EXPECT_EQ(frame_rect_of(image, coordinate_frame::engine), (rect{0, 0, 480, 640})) << s.what;
        EXPECT_EQ(frame_rect_of(image, coordinate_frame::upright), image.frame_rect) << s.what;
    }

    // A landscape picture lies sideways in the portrait engine frame, its
    // top-left corner at the frame's top-right; a 480 x 640 portrait fills it
    // as it is shown.
    expect_frame_point(from_upright(shaped_picture(picture_shapes[0]), coordinate_frame::engine).transform_point({-320.0f, -240.0f}),
        {480.0f, 0.0f}, "landscape corner in the engine frame");
    expect_frame_point(from_upright(shaped_picture(picture_shapes[1]), coordinate_frame::engine).transform_point({-240.0f, -320.0f}),
        {0.0f, 0.0f}, "portrait corner in the engine frame");
}

// A tiny engine that tracks nothing.
struct idle_engine : ftk_engine_calls {
    char context = 0;
    FTKContext* create_context(const char*, const char*, int, ftk_info* info) override
    {
        *info = ftk_info{68, 36, 480, 640, 55};
        return reinterpret_cast<FTKContext*>(&context);
    }
    void make_current(FTKContext*) override {}
    void destroy_current() override {}
    void set_rotation(int) override {}
    void set_mode_flag(bool) override {}
    void set_option_flag(bool) override {}
    unsigned set_rate_step(unsigned rate) override { return rate; }
    bool set_face_rects(int, int, int, int, float, ftk_face_box*, int, const ftk_face_prior*, int) override
    {
        return false;
    }
    void process_frame(std::int64_t, const std::uint8_t*, ftk_face_box*, int, int*, int*, float*, int*) override {}
    void get_results(int, int*, float*, ftk_face_pose*, int*, float*, int*, float**, int*, float**, int*, float**,
        int*, int**) override
    {
    }
    void reset() override {}
};

head_model_holder frames_head_model()
{
    static const std::shared_ptr<const lbf::HeadModel> head = lbf::testing::synthetic_head_model();
    return head_model_holder(head,
        std::vector<std::int32_t>(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end()),
        lbf::testing::mesh_edge_topology(head->mesh()));
}

// The result of one producer for a frame of the picture.
using producer = std::function<void(frame_data&)>;

TEST(face_frames, every_producer_maps_the_upright_frame_into_the_frame_of_its_faces)
{
    resource_manager resources;
    options_storage options;
    struct producer_case {
        const char* what;
        producer run;
        coordinate_frame frame;
    };
    head_model_holder model = frames_head_model();
    const producer_case producers[] = {
        {"landmark stage, no face",
            [&](frame_data& frame) {
                std::vector<tracked_face> faces(1);
                auto result = allocate_unique<ftk_recognition_result>();
                fill_recognition_result(faces, model, frame, *result);
                frame.add_event(std::move(result));
            },
            coordinate_frame::landmark},
        {"engine stage",
            [&](frame_data& frame) {
                frame.add_event(allocate_unique<ftk_y_plane>());
                ftk_stage(options, std::make_shared<idle_engine>()).process_impl(frame);
            },
            coordinate_frame::engine},
        {"arkit regressor",
            [&](frame_data& frame) {
                std::vector<float> mesh;
                for (std::size_t i = 0; i < 1217; ++i) {
                    mesh.insert(mesh.end(), {static_cast<float>(i % 40) * 0.01f, static_cast<float>(i / 40) * 0.01f, 0.0f});
                }
                const std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.5f, 1};
                std::vector<external_face> host{external_face{mesh, identity, identity,
                    {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0}}};
                frame.add_event(allocate_unique<external_faces_data>(1, std::move(host)));
                arkit_regressor(frames_head_model()).process_impl(frame);
            },
            coordinate_frame::host},
    };
    for (const producer_case& p : producers) {
        for (const picture_shape& s : picture_shapes) {
            const std::string what = std::string(p.what) + ", " + s.what;
            frame_data frame = test::frame_of(shaped_picture(s));
            p.run(frame);
            const auto& result = frame.get_event<ftk_recognition_result>();
            const auto& image = frame.get_event<full_image_t>();
            const auto expected = from_upright(image, p.frame).get_matrix();
            const auto actual = upright_to_result(result).get_matrix();
            for (std::size_t i = 0; i < 9; ++i) {
                EXPECT_NEAR(actual[i], expected[i], 1e-3f) << what << ", value " << i;
            }
            EXPECT_EQ(result.frame_rect, frame_rect_of(image, p.frame)) << what;
            // The result's frame reaches the picture's pixels through the
            // upright frame: its centre is the picture's.
            const rect& r = result.frame_rect;
            expect_frame_point(result_to(result, image, coordinate_frame::picture_pixels)
                             .transform_point({static_cast<float>(r.x) + static_cast<float>(r.width) / 2.0f,
                                 static_cast<float>(r.y) + static_cast<float>(r.height) / 2.0f}),
                {static_cast<float>(s.width) / 2.0f, static_cast<float>(s.height) / 2.0f}, what + " (centre)");
        }
    }
}

} // namespace
} // namespace zyk::features
