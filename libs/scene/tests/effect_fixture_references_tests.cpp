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

// The beauty morph lifts the synthetic face's chin (a face this near takes
// the near shapes): just above the boundary below the face (y = 96) the
// lighter band is pulled up. The picture moves only over the face (0.256
// pixels a unit: about 52 x 56 pixels round the middle) and the fringe the
// morph's outer shells reach (75 units, 19 pixels), and over far more than
// the slivers a warp mesh turned away from the camera leaves (16 pixels).
TEST(effect_fixture_references, face_morph_moves_the_picture_around_the_face)
{
    const auto picture = effect_fixtures::load_png(effect_fixtures::reference_path("face_morph", 0));
    ASSERT_EQ(picture.width, 128);
    ASSERT_EQ(picture.height, 128);
    int moved = 0;
    int lifted = 0;
    for (int y = 0; y < picture.height; ++y) {
        const int band = zyk::testing::fixture_draw::luma_bands[std::size_t(y * 4 / picture.height)];
        for (int x = 0; x < picture.width; ++x) {
            const int change = rgb_at(picture, x, y)[1] - band;
            if (std::abs(change) > 3) {
                ++moved;
                EXPECT_TRUE(x >= 16 && x < 112 && y >= 16 && y < 112) << "moved at " << x << "," << y;
            }
            if (y >= 88 && y < 96 && change > 3) {
                ++lifted;
            }
        }
    }
    EXPECT_GE(moved, 64) << "the morph left the picture (almost) as the camera gave it";
    EXPECT_GE(lifted, 32) << "the chin was not lifted";
}

} // namespace
