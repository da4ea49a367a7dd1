// The fixture effects' reference pictures show what each effect is made to
// show, so that a reference written afresh from a wrong drawing is caught.

#include "effect_fixtures.hpp"

namespace {

namespace effect_fixtures = zyk::testing::effect_fixtures;

std::array<int, 3> rgb_at(const effect_fixtures::stored_picture& picture, int x, int y)
{
    const auto* p = &picture.rgba[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

// Every picture of a fixture drawn at several times differs from the others.
TEST(effect_fixture_references, pictures_at_different_times_differ)
{
    for (const auto& f : effect_fixtures::all()) {
        for (std::size_t i = 1; i < f.times_ns.size(); ++i) {
            const auto first = effect_fixtures::load_png(effect_fixtures::reference_path(f.name, 0));
            const auto later = effect_fixtures::load_png(effect_fixtures::reference_path(f.name, i));
            ASSERT_FALSE(first.rgba.empty() || later.rgba.empty()) << f.name;
            EXPECT_NE(first.rgba, later.rgba) << f.name << " shows the same picture at " << f.times_ns[i] << " ns";
        }
    }
}

// The video fixture shows the clip's red picture, then its blue one, over
// the top half; the camera's grey bands stay below.
TEST(effect_fixture_references, video_texture_shows_the_clips_pictures)
{
    const auto first = effect_fixtures::load_png(effect_fixtures::reference_path("video_texture", 0));
    const auto later = effect_fixtures::load_png(effect_fixtures::reference_path("video_texture", 1));
    ASSERT_EQ(first.width, 32);
    ASSERT_EQ(later.width, 32);
    const auto near = [](std::array<int, 3> actual, std::array<int, 3> expected) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(actual[c] - expected[c]) > 24) {
                return false;
            }
        }
        return true;
    };
    // The colour source's red and blue through the decoder's BT.601 range.
    EXPECT_TRUE(near(rgb_at(first, 16, 4), {255, 0, 0})) << "first picture not red";
    EXPECT_TRUE(near(rgb_at(later, 16, 4), {0, 0, 255})) << "later picture not blue";
    for (const auto* picture : {&first, &later}) {
        const auto grey = rgb_at(*picture, 16, 28);
        EXPECT_TRUE(near(grey, {grey[1], grey[1], grey[1]}) && grey[1] > 150) << "no light grey band below";
    }
}

// The beauty morph pulls the synthetic face's chin down across a boundary of
// the camera's bands: the reference differs from the plain bands there, and
// only in the middle of the picture, where the face is.
TEST(effect_fixture_references, face_morph_moves_the_picture_around_the_face)
{
    const auto picture = effect_fixtures::load_png(effect_fixtures::reference_path("face_morph", 0));
    ASSERT_EQ(picture.width, 128);
    ASSERT_EQ(picture.height, 128);
    int moved = 0;
    for (int y = 0; y < picture.height; ++y) {
        const int band = zyk::testing::fixture_draw::luma_bands[std::size_t(y * 4 / picture.height)];
        for (int x = 0; x < picture.width; ++x) {
            if (std::abs(rgb_at(picture, x, y)[1] - band) > 3) {
                ++moved;
                EXPECT_TRUE(x >= 32 && x < 96 && y >= 32 && y < 112) << "moved at " << x << "," << y;
            }
        }
    }
    EXPECT_GE(moved, 8) << "the morph left the picture as the camera gave it";
}

} // namespace
