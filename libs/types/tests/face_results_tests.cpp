/*
 * Checks the face results handed between the engine side and its readers: their default state, the
 * rectangle derived from a face box, and the growth of the face list. Most tests allocate a
 * result, write its public fields directly and read them back through getters. The last one sends
 * a filled result through a frame_data and reads it again through the interface the frame lends
 * out.
 */
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(face_results, a_new_result_holds_one_default_face_and_the_default_engine_status)
{
    const auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    // Stops the test here if the list is empty, since the next line binds a reference to its first
    // element.
    ASSERT_EQ(result->faces.size(), 1U);
    const zyk::face_data& face = result->faces[0];
    EXPECT_FALSE(face.has_face());
    EXPECT_TRUE(face.get_landmarks().empty());
    EXPECT_TRUE(face.get_latents().empty());
    EXPECT_TRUE(face.get_vertices().empty());
    EXPECT_EQ(face.model_kind, zyk::face_model_kind::engine);
    EXPECT_EQ(face.get_camera_position().valid, 0);
    EXPECT_TRUE(result->get_aux_vector().empty());
    EXPECT_TRUE(result->get_triangles().empty());
    EXPECT_EQ(result->engine_status_2, 0);
    EXPECT_EQ(result->engine_status_3, 1.0f);
    EXPECT_EQ(result->engine_state, 0);
    EXPECT_EQ(result->engine_status_4, 1);
    const auto t = result->get_transform();
    EXPECT_EQ(t.matrix, zyk::transformation().get_matrix());
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
}

// In the first row the width is 110.2 - 10.7 = 99.5, cut to 99, and the height 220.5 - 20.9 =
// 199.6, cut to 199. Truncating the corners first would give 100 and 200.
TEST(face_results, the_face_rectangle_truncates_after_taking_differences_in_float)
{
    struct rect_case {
        zyk::face_box box;
        zyk::interfaces::pixel_rect expected;
    };
    // The second row leaves two corners at zero, so its size can come only from the first and
    // third: 9.2 + 10.7 = 19.9 gives 19. Its origin -10.7 becomes -10, toward zero, where rounding
    // down would give -11.
    const rect_case cases[] = {
        {{1, 10.7f, 20.9f, 110.2f, 20.9f, 110.2f, 220.5f, 10.7f, 220.5f}, {10, 20, 99, 199}},
        {{1, -10.7f, -20.9f, 0.0f, 0.0f, 9.2f, 30.0f, 0.0f, 0.0f}, {-10, -20, 19, 50}},
    };
    for (const auto& c : cases) {
        zyk::face_data face;
        face.face_rect = c.box;
        EXPECT_EQ(face.get_face_rect(), c.expected);
        EXPECT_TRUE(face.has_face());
    }
}

TEST(face_results, more_faces_keep_the_first_and_add_default_ones)
{
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    result->faces[0].face_rect.valid = 1;
    result->faces[0].landmarks = {1.0f, 2.0f};
    result->faces[0].model_kind = zyk::face_model_kind::head_model;
    result->faces.resize(3);
    EXPECT_TRUE(result->faces[0].has_face());
    EXPECT_EQ(result->faces[0].get_landmarks(), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(result->faces[0].model_kind, zyk::face_model_kind::head_model);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(result->faces[i].has_face());
        EXPECT_TRUE(result->faces[i].get_landmarks().empty());
        EXPECT_EQ(result->faces[i].model_kind, zyk::face_model_kind::engine);
    }
    EXPECT_EQ(result->get_faces().size(), 3U);
}

TEST(face_results, a_new_detector_result_holds_no_face_and_the_identity)
{
    const auto rects = zyk::allocate_unique<zyk::face_rect_result>();
    EXPECT_TRUE(rects->faces.empty());
    EXPECT_EQ(rects->basis_transform.get_matrix(), zyk::transformation().get_matrix());
    const zyk::face_detection d{};
    EXPECT_EQ(d.box.valid, 0);
    EXPECT_EQ(d.score, 0.0f);
}

TEST(face_results, faces_are_handed_out_without_ownership_and_the_camera_leaves_the_engine_matrix_out)
{
    zyk::frame_data frame;
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    // Kept for the address comparison below, because the owning pointer is moved into the frame.
    auto* raw = result.get();
    result->faces.resize(3);
    result->faces[1].face_rect.valid = 1;
    // Taken after the resize, which may move the elements and would leave an earlier reference
    // dangling.
    zyk::camera_pos_t& c = result->faces[1].camera_pos;
    c.valid = 1;
    c.z_far = 7.0f;
    c.translation_z = -3.0f;
    c.engine_values = {4.0f, 5.0f};
    // Different numbers in each slot make a swapped, shifted or transposed matrix show up in the
    // comparisons below.
    for (std::size_t i = 0; i < 16; ++i) {
        c.model_view[i] = static_cast<float>(i);
        c.projection[i] = static_cast<float>(100 + i);
        c.engine_matrix[i] = 9.0f;
    }
    result->aux_vector = {0.5f, 0.25f};
    result->triangles = {0, 1, 2};
    frame.add_event(std::move(result));

    const auto read = frame.get_ftk_recognition_result();
    const auto faces = read->get_faces();
    ASSERT_EQ(faces.size(), 3U);
    // The same address proves that the face is the stored object and not a copy.
    EXPECT_EQ(faces[1].get(), &raw->faces[1]);
    EXPECT_FALSE(faces[0]->has_face());
    EXPECT_TRUE(faces[1]->has_face());
    const auto camera = faces[1]->get_camera_position();
    EXPECT_EQ(camera.valid, 1);
    EXPECT_EQ(camera.z_far, 7.0f);
    EXPECT_EQ(camera.translation_z, -3.0f);
    EXPECT_EQ(camera.engine_values[1], 5.0f);
    EXPECT_EQ(camera.model_view, std::vector<float>(c.model_view.begin(), c.model_view.end()));
    EXPECT_EQ(camera.projection, std::vector<float>(c.projection.begin(), c.projection.end()));
    EXPECT_EQ(read->get_aux_vector(), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(read->get_triangles(), (std::vector<std::int32_t>{0, 1, 2}));
}

} // namespace
