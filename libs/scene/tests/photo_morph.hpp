#pragma once

// The face_morph fixture effect over a real photograph, drawn as a picture
// is processed offline (one frame): the astronaut (512 x 512) is the camera's
// picture and the tracking result puts one face where the face tracker puts
// hers. The whole beauty morph and each of its parts are drawn at weight 1
// and compared with the photograph. Shared by the OpenGL and the WebGPU test
// programs.

#include "effect_fixtures.hpp"

#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/types/transformation.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace zyk::testing::photo_morph {

inline std::string astronaut_path() { return std::string(ZYK_DEPS_DIR) + "/images/astronaut.png"; }

// Where the face tracker puts the astronaut's face (zyk_viewer -p, release
// build, 2026-12-18): turned a little and 806 units away, seen through the
// tracker's 55-degree field of view; about half a pixel a unit.
inline constexpr std::array<float, 16> astronaut_model_view{0.993112504f, -0.0943515152f, -0.0694671571f, 0,
    0.112720966f, 0.931154311f, 0.346764922f, 0, 0.0319668353f, -0.352206945f, 0.935376227f, 0, -47.350502f,
    236.659744f, -806.04834f, 1};
inline constexpr std::array<float, 16> astronaut_projection{
    1.92098212f, 0, 0, 0, 0, 1.92098212f, 0, 0, 0, 0, -3.79911137f, -1, 0, 0, -2850.09961f, 0};

struct photo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The frame of the photograph: its picture (RGB) and the tracking result
// with the face at the recorded pose, its vertices where the face model has
// them (a face that keeps its shape).
inline zyk::frame_data frame_of(const photo& p)
{
    std::vector<std::uint8_t> rgb(std::size_t{p.width} * p.height * 3);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            rgb[i * 3 + c] = p.rgba[i * 4 + c];
        }
    }
    zyk::frame_data frame;
    frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(p.width, p.height),
        zyk::color_plane_vector(std::move(rgb)), zyk::interfaces::pixel_format::rgb)));
    zyk::face_data face;
    face.face_rect.valid = 1;
    std::copy(astronaut_model_view.begin(), astronaut_model_view.end(), face.camera_pos.model_view.begin());
    std::copy(astronaut_projection.begin(), astronaut_projection.end(), face.camera_pos.projection.begin());
    const auto& model = zyk::builtin_face_geometry().at(1);
    face.vertices.assign(model.positions, model.positions + model.positions_size / sizeof(float));
    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    result->faces = {face};
    // As the tracker reports a picture: its rectangle from the corner, and
    // the map from the picture's centred frame onto it.
    const auto w = static_cast<std::int32_t>(p.width);
    const auto h = static_cast<std::int32_t>(p.height);
    result->frame_rect = {0, 0, w, h};
    result->basis_transform =
        zyk::transformation(zyk::transformation::matrix_t{1, 0, float(w) / 2, 0, 1, float(h) / 2, 0, 0, 1});
    frame.add_event(std::move(result));
    return frame;
}

struct weights {
    float face = 0;
    float eyes = 0;
    float nose = 0;
};

// Where a drawn picture differs from the photograph by more than 8 levels
// in a channel.
struct changes {
    long moved = 0;
    // The sum of the largest channel difference over the moved pixels.
    long amount = 0;
    int left = 0;
    int right = -1;
    int top = 0;
    int bottom = -1;
    double centre_x = 0;
    double centre_y = 0;
    // Moved pixels left and right of `split_x`.
    long left_of_split = 0;
    long right_of_split = 0;
};

inline changes compare(const photo& p, const std::vector<std::uint8_t>& drawn, double split_x = 0)
{
    changes c;
    c.left = static_cast<int>(p.width);
    c.top = static_cast<int>(p.height);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const std::size_t at = (std::size_t{y} * p.width + x) * 4;
            int worst = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                worst = std::max(worst, std::abs(int(drawn[at + k]) - int(p.rgba[at + k])));
            }
            if (worst <= 8) {
                continue;
            }
            ++c.moved;
            c.amount += worst;
            c.left = std::min(c.left, int(x));
            c.right = std::max(c.right, int(x));
            c.top = std::min(c.top, int(y));
            c.bottom = std::max(c.bottom, int(y));
            c.centre_x += x;
            c.centre_y += y;
            (x < split_x ? c.left_of_split : c.right_of_split) += 1;
        }
    }
    if (c.moved > 0) {
        c.centre_x /= double(c.moved);
        c.centre_y /= double(c.moved);
    }
    return c;
}

inline std::ostream& operator<<(std::ostream& out, const changes& c)
{
    return out << c.moved << " pixels moved (amount " << c.amount << ") in x " << c.left << "-" << c.right << ", y "
               << c.top << "-" << c.bottom << " round (" << c.centre_x << ", " << c.centre_y << ")";
}

// The photograph through the face_morph fixture on a back end: each draw is
// one frame, the first as a picture processed offline.
class photo_scene {
public:
    photo_scene(const photo& p, zyk::backend_context_type backend, void* native_surface)
        : m_scene(fixture_draw::folder("face_morph"), {p.width, p.height}, backend, native_surface, ZYK_SDK_RESOURCES)
    {
        m_scene.set_frames([&p] { return frame_of(p); });
    }

    // The frame with the morph's weights `w`; RGBA rows top to bottom.
    std::vector<std::uint8_t> draw(const weights& w)
    {
        zyk::walk_below(static_cast<zyk::entity&>(*m_scene.scene().get_root()), [&w](zyk::entity& e) {
            if (const auto& morphing = e.get_face_morphing()) {
                const auto beauty = morphing->as_beauty_morphing();
                beauty->set_face_weight(w.face);
                beauty->set_eyes_weight(w.eyes);
                beauty->set_nose_weight(w.nose);
            }
        });
        m_time_ns += 33'333'333;
        return m_scene.draw(m_time_ns);
    }

private:
    fixture_draw::fixture_scene m_scene;
    std::uint64_t m_time_ns = 0;
};

// The astronaut; empty when she cannot be read.
inline photo astronaut()
{
    const auto stored = effect_fixtures::load_png(astronaut_path());
    return {static_cast<std::uint32_t>(stored.width), static_cast<std::uint32_t>(stored.height), stored.rgba};
}

// At weight 0 the photograph comes back as it was; at weight 1 the face
// narrows below the eyes, the eyes grow on both sides of the nose and the
// nose narrows between them, each over more pixels than a weak morph would
// move; the whole morph moves nothing far from the face.
inline void check(zyk::backend_context_type backend, void* native_surface)
{
    const auto p = astronaut();
    if (p.rgba.empty()) {
        GTEST_SKIP() << astronaut_path() << " is missing (scripts/setup.sh fetches it)";
    }
    ASSERT_EQ(p.width, 512u);
    ASSERT_EQ(p.height, 512u);
    // The whole morph first: it is the one a picture processed offline
    // shows in its one frame.
    photo_scene scene(p, backend, native_surface);
    const auto all_drawn = scene.draw({1, 1, 1});
    const auto none = scene.draw({0, 0, 0});
    const auto nose_drawn = scene.draw({0, 0, 1});
    const auto eyes_drawn = scene.draw({0, 1, 0});
    const auto face_drawn = scene.draw({1, 0, 0});
    const auto slight_drawn = scene.draw({0.1f, 0, 0});
    const auto unchanged = compare(p, none);
    const auto nose = compare(p, nose_drawn);
    const auto eyes = compare(p, eyes_drawn, nose.centre_x);
    const auto face = compare(p, face_drawn);
    const auto all = compare(p, all_drawn);
    const auto slight = compare(p, slight_drawn);
    std::cout << "weight 0: " << unchanged << "\nface: " << face << "\neyes: " << eyes << " (" << eyes.left_of_split
              << " left of the nose, " << eyes.right_of_split << " right)\nnose: " << nose << "\nall: " << all
              << "\nface at 0.1: " << slight << "\n";

    EXPECT_EQ(unchanged.moved, 0);
    EXPECT_GE(face.moved, 2000);
    EXPECT_GE(eyes.moved, 400);
    EXPECT_GE(nose.moved, 150);
    EXPECT_GE(all.moved, 4000);
    EXPECT_GE(all.amount, 80000);
    // A tenth of the face's weight moves the jaw by half a pixel at most,
    // which a point-filtered read of the frame would round away.
    EXPECT_GE(slight.moved, 200);
    // Her eyes lie above her nose, her jaw below it; the eyes change on both
    // sides of it.
    EXPECT_LT(eyes.centre_y + 10, nose.centre_y);
    EXPECT_LT(nose.centre_y + 10, face.centre_y);
    EXPECT_GE(eyes.left_of_split, eyes.moved / 4);
    EXPECT_GE(eyes.right_of_split, eyes.moved / 4);
    // At this pose the face mesh covers x 180-265, y 40-180 of the picture;
    // the morph's outer shells reach 75 units (about 40 pixels) past it.
    EXPECT_GE(all.left, 180 - 60);
    EXPECT_LE(all.right, 265 + 60);
    EXPECT_GE(all.top, 40 - 60);
    EXPECT_LE(all.bottom, 180 + 60);

    if (::testing::Test::HasFailure()) {
        const std::pair<const char*, const std::vector<std::uint8_t>*> pictures[] = {{"weight_0", &none},
            {"face_1", &face_drawn}, {"eyes_1", &eyes_drawn}, {"nose_1", &nose_drawn}, {"all_1", &all_drawn},
            {"face_0.1", &slight_drawn}};
        std::cout << "drawn:";
        for (const auto& [name, drawn] : pictures) {
            std::cout << " " << effect_fixtures::kept_picture(std::string("astronaut_") + name, p.width, p.height, *drawn);
        }
        std::cout << "\n";
    }
}

} // namespace zyk::testing::photo_morph
