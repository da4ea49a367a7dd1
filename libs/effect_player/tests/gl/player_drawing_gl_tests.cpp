// The player drawing on OpenGL (llvmpipe under the test display): the render
// consistency modes with frames that went through the recognizer, the
// surface reaching the effect, and a fixture effect drawn over the frames of
// a video file, read back and compared with the reference picture beside
// this file (written afresh with ZYK_UPDATE_REFERENCES=1).

#include "../support/effect_folder.hpp"
#include "../support/eventually.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using testing::Each;
using testing::ElementsAre;

// Builds a picture of one flat mid-grey, enough where only frame numbers and sizes matter. The
// width is widened to size_t first, so the byte count is not computed in 32 bits: 72x128 gives
// 27,648 bytes.
zyk::full_image_t picture(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 128);
    return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
        zyk::color_plane_vector(std::move(pixels)), zyk::interfaces::pixel_format::rgb));
}

using zyk::testing::eventually;

// Marks a frame as one the recognizer finished, with its number.
using processed_stamp = zyk::simple_event<std::uint64_t, 9001>;

// Stamps every frame the recognizer finishes, so that a test can tell when
// drawing has taken it.
struct processed_frames : zyk::interfaces::frame_data_listener {
    // The stamp travels inside the frame, so whichever frame data the player currently draws from
    // tells which number the recognizer finished. draw_until_taken reads it there.
    void on_frame_data_processed(std::shared_ptr<zyk::interfaces::frame_data> frame) override
    {
        // The listener receives the interface type, while events and the number are reached
        // through the concrete one. The reference cast throws std::bad_cast for a frame of another
        // type.
        auto& finished = dynamic_cast<zyk::frame_data&>(*frame);
        finished.replace_event(zyk::allocate_unique<processed_stamp>(finished.frame_number));
    }
};

// Unset, empty and "0" all mean that the picture is compared. Other values, such as "1" or "no",
// write the reference afresh.
bool rewriting_references()
{
    const char* value = std::getenv("ZYK_UPDATE_REFERENCES");
    // The null test has to stay first: building a std::string from a null pointer is undefined.
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// Sets up a player with the recognizer's stamps but no surface. Each test calls surface_created
// itself, so that it can load an effect first where the order matters.
class player_gl_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    // Surface, pushed pictures, video clip and reference picture share this size. The ffmpeg
    // command spells 72x128 out as text, so a change here has to be made there too, and the
    // reference written again.
    static constexpr std::int32_t width = 72;
    static constexpr std::int32_t height = 128;

    player_gl_test()
    {
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        // A context is made current before the OpenGL functions are looked up, and the player is
        // created only after both.
        zyk::testing::gl_context::current();
        zyk::utility::load_gl_functions();
        player = zyk::effect_player::create({width, height, 0, 2, false, false});
        // Registered before a test can push, so that no frame is finished without its stamp.
        player->add_frame_data_listener(processed);
    }

    ~player_gl_test() override
    {
        // A test that stops before surface_created leaves no surface alive, and then there is
        // nothing to destroy.
        if (zyk::impl_of(*player).surface_alive()) {
            player->surface_destroyed();
        }
    }

    // Draws until drawing has taken the recognizer's frame `number`; the
    // result of every draw.
    std::vector<std::int64_t> draw_until_taken(std::uint64_t number)
    {
        // Holds the -1 of draws that drew nothing as well as frame numbers. The last entry belongs
        // to the draw after which the awaited stamp was found.
        std::vector<std::int64_t> results;
        EXPECT_TRUE(eventually([&] {
            // The draw comes before the look at the stamp, so even a frame that was already taken
            // costs one more draw, and results.back() is the outcome of the draw that met the
            // condition.
            results.push_back(player->draw());
            const auto* stamp = zyk::impl_of(*player).current_frame_data().find_event<processed_stamp>();
            // No stamp means that the current frame data did not come through the recognizer. An
            // older number means that drawing still holds an earlier frame, so the wait goes on.
            return stamp != nullptr && stamp->value == number;
        })) << number;
        return results;
    }

    // A frame whose face-tracking result has its first face present.
    static std::shared_ptr<zyk::frame_data> frame_with_face()
    {
        auto frame = std::make_shared<zyk::frame_data>();
        frame->add_full_img(picture(width, height));
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->frame_rect = {0, 0, width, height};
        result->faces.resize(1);
        auto& face = result->faces[0];
        // After the leading 1 come four corners, x before y: a square of 20 pixels from (26, 54)
        // to (46, 74). Its centre is (36, 64), the middle of the 72x128 frame.
        face.face_rect = {1, 26, 54, 46, 54, 46, 74, 26, 74};
        // A camera looking at the face: 60 degrees high, depth 1 to 100.
        face.camera_pos.model_view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -30, 1};
        // 1.732 is 1 / tan(30°), half of the 60 degrees. The depth terms are -(100 + 1) / (100 -
        // 1) and -2 * 100 * 1 / (100 - 1), stored column by column. The F suffix keeps the
        // division in floating point; whole numbers would give -1 and -2.
        face.camera_pos.projection = {1.732F, 0, 0, 0, 0, 1.732F, 0, 0, 0, 0, -101.0F / 99, -1, 0, 0, -200.0F / 99, 0};
        // Has to come last: the event takes the result over, and `face` refers into it.
        frame->add_event(std::move(result));
        return frame;
    }

    std::shared_ptr<zyk::effect_player> player;
    // Initialised with the member, before the constructor body runs, so it exists when the body
    // registers it.
    std::shared_ptr<processed_frames> processed = std::make_shared<processed_frames>();
};

// In mode 0 a draw returns the frame's number once, when the recognizer's frame arrives, and -1
// before and after. Numbers given by the player start at 1.
TEST_F(player_gl_test, mode_0_draws_each_processed_frame_once)
{
    player->surface_created(width, height);
    EXPECT_EQ(player->draw(), -1);
    player->push_frame(picture(width, height));
    const auto results = draw_until_taken(1);
    EXPECT_EQ(results.back(), 1);
    // How many draws come before the frame depends on timing. If the very first one takes it, the
    // range is empty and the check holds.
    EXPECT_THAT(std::vector<std::int64_t>(results.begin(), results.end() - 1), Each(-1));
    EXPECT_EQ(player->draw(), -1);
}

// Mode 2 does not wait for the recognizer, so the pushed number comes back at once and on every
// repeat. The change to mode 0 keeps the number last drawn.
TEST_F(player_gl_test, mode_2_draws_the_newest_picture_and_mode_0_then_waits_for_a_frame_as_new)
{
    player->surface_created(width, height);
    player->set_render_consistency_mode(2);
    EXPECT_EQ(player->draw(), -1); // nothing pushed yet
    player->push_frame_with_number(picture(width, height), 5);
    EXPECT_EQ(player->draw(), 5);
    EXPECT_THAT(draw_until_taken(5), Each(5));
    EXPECT_EQ(player->draw(), 5);

    player->set_render_consistency_mode(0);
    player->push_frame_with_number(picture(width, height), 3);
    // Frame 3 is taken, but its number lies below the 5 already drawn, so even the draw that takes
    // it returns -1. Frame 7 is higher and is drawn.
    EXPECT_THAT(draw_until_taken(3), Each(-1));
    player->push_frame_with_number(picture(width, height), 7);
    EXPECT_EQ(draw_until_taken(7).back(), 7);
}

// Mode 3 repeats the last recognized frame instead of returning -1. While frame 2 is still being
// recognized, draws keep giving 1, and then they change to 2.
TEST_F(player_gl_test, mode_3_draws_the_last_frame_again_once_synchronised)
{
    player->surface_created(width, height);
    player->set_render_consistency_mode(3);
    player->push_frame(picture(width, height));
    // Only the last result is checked here, because the draws before the first recognized frame
    // are not what this test settles.
    EXPECT_EQ(draw_until_taken(1).back(), 1);
    EXPECT_EQ(player->draw(), 1);
    EXPECT_EQ(player->draw(), 1);
    player->push_frame(picture(width, height));
    const auto results = draw_until_taken(2);
    EXPECT_EQ(results.back(), 2);
    EXPECT_THAT(std::vector<std::int64_t>(results.begin(), results.end() - 1), Each(1));
}

TEST_F(player_gl_test, mode_1_follows_mode_2_without_a_face_and_mode_0_with_one)
{
    player->surface_created(width, height);
    player->set_render_consistency_mode(1);
    player->push_frame_with_number(picture(width, height), 10);
    EXPECT_EQ(player->draw(), 10); // no face: the newest picture
    EXPECT_THAT(draw_until_taken(10), Each(10));

    // Pushed without a number of its own, the frame gets the one after 10.
    player->push_frame_data(frame_with_face());
    EXPECT_EQ(draw_until_taken(11).back(), 11);
    EXPECT_EQ(player->draw(), -1); // a face: only new frames are drawn
}

TEST_F(player_gl_test, the_surface_reaches_the_effect_and_its_picture_can_be_read_back)
{
    player->surface_created(width, height);
    player->set_render_consistency_mode(2);
    player->push_frame(picture(width, height));
    // The draw has to come before the resize, since the effect is told of a new size only once it
    // is active.
    EXPECT_EQ(player->draw(), 1); // activates the built-in effect
    // Drops the lines of the activation, so that the list below holds nothing but the resize.
    logs.clear();
    player->surface_changed(80, 48);
    EXPECT_THAT(logs.messages(zyk::severity_level::info, "surface resized"),
        ElementsAre("surface resized (72x128) -> (80x48)"));
    // The read-back keeps the size of the drawn picture, 72 * 128 * 4 = 36,864 bytes, although the
    // surface is now 80x48.
    EXPECT_EQ(player->read_pixels().size(), std::size_t{width} * height * 4);
    EXPECT_NO_THROW(player->present_to_framebuffer(80, 48));

    auto external = std::make_shared<zyk::frame_data>();
    external->add_full_img(picture(width, height));
    external->set_frame_number(42);
    // The number returned is the one set on the external frame, not the player's own count, which
    // stands at 1.
    EXPECT_EQ(player->draw_with_external_frame_data(external), 42);
}

// Keeps a copy of each report, so the test can check both how often the listener was called and
// with what.
struct effect_infos : zyk::interfaces::effect_info_listener {
    std::vector<zyk::interfaces::effect_info> calls;
    void on_effect_info_updated(const zyk::interfaces::effect_info& info) override { calls.push_back(info); }
};

// Follows a request through three steps: the first draw activates the effect, the recognizer still
// has its old features, and the next push hands the new ones over and informs the listener. The
// inactive skin mask has to stay out of both.
TEST_F(player_gl_test, the_masks_of_an_activated_effect_become_recognizer_features_at_the_next_push)
{
    using zyk::interfaces::feature_id;
    write("fx/config.json", R"({"scene": "effect",
        "assets": {"attachments": {}, "materials": {}, "meshes": {},
            "images": {"h": {"type": "segmentation_mask", "recognizer_feature_name": "hair"},
                       "b": {"type": "segmentation_mask", "recognizer_feature_name": "background"},
                       "s": {"type": "segmentation_mask", "recognizer_feature_name": "skin", "active": false}}},
        "render_targets": {}, "layers": {}, "components": {}, "entities": {}, "hierarchy": {},
        "render_list": {"default": []}})");
    const auto infos = std::make_shared<effect_infos>();
    player->add_effect_info_listener(infos);
    player->effect_manager()->load_async(folder.str() + "/fx");
    player->surface_created(width, height);
    player->set_render_consistency_mode(2);
    player->push_frame(picture(width, height));
    EXPECT_EQ(player->draw(), 1); // activates the effect, which sends its request
    EXPECT_TRUE(logs.at_least(zyk::severity_level::warning).empty());
    EXPECT_TRUE(infos->calls.empty());
    const auto hair = zyk::feature_classes::of(feature_id::hair_segmentation);
    // Drawing alone leaves the recognizer's features as they were; the push below is what changes
    // them.
    EXPECT_FALSE(player->recognizer().get_features().contains(hair));

    player->push_frame(picture(width, height));
    const auto& features = player->recognizer().get_features();
    EXPECT_TRUE(features.contains(hair));
    EXPECT_TRUE(features.contains(zyk::feature_classes::of(feature_id::background)));
    EXPECT_FALSE(features.contains(zyk::feature_classes::of(feature_id::skin_segmentation)));
    ASSERT_EQ(infos->calls.size(), 1U);
    EXPECT_EQ(infos->calls[0].url, folder.str() + "/fx");
    EXPECT_EQ(infos->calls[0].kind, 1);
    EXPECT_EQ(infos->calls[0].recognizer_features,
        (std::unordered_set<feature_id>{feature_id::hair_segmentation, feature_id::background}));
}

// Pushes four video frames one at a time through the recognizer and the effect, then compares the
// last picture byte by byte with the stored one, or writes that file when asked to.
TEST_F(player_gl_test, a_fixture_effect_over_video_frames_matches_its_reference)
{
    // A lossless clip of the test pattern, so every decoder gives the same
    // pixels.
    const std::string clip = folder.str() + "/clip.mkv";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=72x128:rate=10 "
                                "-frames:v 4 -c:v ffv1 '" + clip + "'";
    // Needs an ffmpeg program that the shell can find. On a failure the whole command is printed,
    // so that it can be run by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    player->effect_manager()->load_async(std::string(ZYK_EFFECTS_DIR) + "/graded_texture");
    player->surface_created(width, height);

    cv::VideoCapture video(clip);
    ASSERT_TRUE(video.isOpened()) << clip;
    cv::Mat bgr;
    std::uint64_t pushed = 0;
    while (video.read(bgr)) {
        // The bytes are handed on as three per pixel with the fixture's size, so type and size are
        // checked before the pointer is used.
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.cols, width);
        ASSERT_EQ(bgr.rows, height);
        const auto* bytes = bgr.isContinuous() ? bgr.data : bgr.clone().data;
        player->push_frame(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
            zyk::color_plane_vector(bytes, bgr.total() * 3), zyk::interfaces::pixel_format::bgr)));
        ++pushed;
        // Each frame is drawn before the next one is pushed, so none is passed over and the
        // read-back shows the fourth.
        EXPECT_EQ(draw_until_taken(pushed).back(), static_cast<std::int64_t>(pushed));
    }
    // The loop also ends quietly when decoding breaks off, so the count is what proves that the
    // whole clip was seen.
    ASSERT_EQ(pushed, 4U);
    EXPECT_EQ(player->effect_manager()->current()->url(), std::string(ZYK_EFFECTS_DIR) + "/graded_texture");

    const auto read_back = player->read_pixels();
    // The matrix below only wraps these bytes and does not know their length, so the size has to
    // be right beforehand.
    ASSERT_EQ(read_back.size(), std::size_t{width} * height * 4);
    // The read-back's first row is the picture's bottom row.
    cv::Mat drawn(height, width, CV_8UC4, const_cast<std::uint8_t*>(read_back.data()));
    cv::Mat upright;
    cv::flip(drawn, upright, 0);
    cv::Mat stored;
    // OpenCV writes four-channel pictures in BGRA order, while the read-back is RGBA.
    cv::cvtColor(upright, stored, cv::COLOR_RGBA2BGRA);

    const std::string reference = std::string(ZYK_TEST_GL_DATA_DIR) + "/graded_texture_video.png";
    if (rewriting_references()) {
        ASSERT_TRUE(cv::imwrite(reference, stored)) << reference;
        // A rewriting run ends here and compares nothing; only a later run without the variable
        // tests the picture.
        return;
    }
    // Unchanged reading keeps the alpha channel. The default would give three channels, and the
    // type check below would fail.
    const cv::Mat expected = cv::imread(reference, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(expected.empty()) << "no reference " << reference << " (write it with ZYK_UPDATE_REFERENCES=1)";
    ASSERT_EQ(expected.size(), stored.size());
    ASSERT_EQ(expected.type(), stored.type());
    cv::Mat difference;
    cv::absdiff(expected, stored, difference);
    double worst = 0;
    // minMaxLoc takes a single channel, so the four channels are laid out as one. `worst` is thus
    // the largest difference of a single byte, alpha included.
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 3.0);
    // The picture is the pattern, not one flat colour.
    double lowest = 0;
    double highest = 0;
    cv::minMaxLoc(stored.reshape(1), &lowest, &highest);
    EXPECT_GT(highest - lowest, 64.0);
}

} // namespace
