// Image and video processing of the effect player with an OpenGL surface and
// the repository's camera effect: drawn pictures, the recognition passes and
// their feature sets, video advances and concurrent calls.

#include "../../../video_player/tests/playing_video_stub.hpp"
#include "camera_effect_player.hpp"

#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/recognizer/feature_classes.hpp>
#include <zyk/recognizer/interfaces/feature.hpp>
#include <zyk/recognizer/recognizer.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/identified_class.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/utils/stop_request.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::camera_orientation;
using zyk::interfaces::pixel_format;

// Expected errors name this source path. The comparisons that go through without_line leave the
// line number out, so that edits there do not break the tests.
constexpr const char* processing_source = "libs/effect_player/zyk/effect_player/internal/processing/offline_processing";

using rgb = std::array<std::uint8_t, 3>;
// The two colours lie 160 apart in their first and third bytes, far beyond the tolerance of 12
// used below, so neither can be taken for the other.
constexpr rgb red{200, 40, 40};
constexpr rgb blue{40, 40, 200};

// A 640x480 picture: red left half, blue right half.
zyk::full_image_t split_picture(camera_orientation orientation)
{
    constexpr std::uint32_t width = 640;
    constexpr std::uint32_t height = 480;
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& colour = x < width / 2 ? red : blue;
            // Rows are packed without padding: pixel (0, 1) starts at byte 640 * 3 = 1920. The
            // orientation is only noted in the image format and does not change these pixels.
            std::copy(colour.begin(), colour.end(), pixels.begin() + (std::size_t{y} * width + x) * 3);
        }
    }
    return zyk::full_image_t(zyk::bpc8_image_t(
        zyk::image_format(width, height, orientation), zyk::color_plane_vector(std::move(pixels)), pixel_format::rgb));
}

// A recognizer feature of the test: it does what it is given to each frame.
class stand_in_feature : public zyk::interfaces::feature {
public:
    explicit stand_in_feature(std::uint64_t id, std::function<void(zyk::frame_data&)> work = {})
        : m_id(id)
        , m_work(std::move(work))
    {
    }

    [[nodiscard]] std::uint64_t get_id() const override { return m_id; }
    [[nodiscard]] std::string get_name() const override { return "stand-in"; }
    [[nodiscard]] bool runs_on_processing_thread() const override { return false; }
    void clean() override {}
    void process(const std::shared_ptr<zyk::frame_data>& frame) override
    {
        if (m_work) {
            m_work(*frame);
        }
    }

private:
    std::uint64_t m_id;
    std::function<void(zyk::frame_data&)> m_work;
};

// Empty types that serve only to get an id each from identified_class, so that the test's features
// can be told apart.
struct light_tag {};
struct face_tag {};
struct blocking_tag {};

template<typename Tag>
std::uint64_t id_of()
{
    return zyk::identified_class<std::uint64_t, Tag>::id;
}

// A video of an effect that is always playing and notes every advance.
class noted_video : public zyk::testing::playing_video_stub {
public:
    noted_video()
        : playing_video_stub(0)
    {
    }

    std::vector<std::int64_t> advances;

    zyk::video_texture_state get_state() override { return {}; }
    bool state_flag() override { return false; }
    std::int64_t decode_frame_at(std::int64_t elapsed) override
    {
        // The list keeps one entry per call, so a draw that does not advance the video shows up as
        // a missing entry, not as a zero.
        advances.push_back(elapsed);
        return elapsed;
    }
};

class player_processing_gl : public zyk::testing::camera_effect_player {
protected:
    void TearDown() override
    {
        // A test that failed halfway may have left video processing running, so it is stopped
        // before the base class tears the player down. Where none is running the call throws
        // std::logic_error, which is the usual case here and is dropped.
        try {
            player->stop_video_processing(false);
        } catch (const std::logic_error&) {
        }
        camera_effect_player::TearDown();
    }

    // The recognizer runs stand-ins in place of the features that video
    // processing leaves out, and two of its own: a light one and one that
    // reports a face.
    void install_stand_ins()
    {
        auto& recognizer = player->recognizer();
        for (const auto id : zyk::feature_classes::video_processing_excluded()) {
            auto stand_in = std::make_shared<stand_in_feature>(id);
            recognizer.remove_feature(stand_in);
            recognizer.add_feature(stand_in, {}, false);
            stand_ins.push_back(stand_in);
        }
        for (auto stand_in : {std::make_shared<stand_in_feature>(id_of<light_tag>()),
                 std::make_shared<stand_in_feature>(id_of<face_tag>(), [](zyk::frame_data& frame) {
                     auto faces = zyk::allocate_unique<zyk::ftk_recognition_result>();
                     // This mark makes the first face count as present. The number of passes
                     // depends on it: ten asked passes run in full with a face, and are cut short
                     // without one.
                     faces->faces.front().face_rect.valid = 1;
                     frame.add_event(std::move(faces));
                 })}) {
            recognizer.add_feature(stand_in, {}, false);
            stand_ins.push_back(stand_in);
        }
    }

    std::vector<std::shared_ptr<stand_in_feature>> stand_ins;
};

// The picture comes back in RGBA, BGRA or ARGB byte order: the same pixels
// in each.
TEST_F(player_processing_gl, a_turned_still_image_comes_back_upright_in_the_asked_pixel_order)
{
    // The turn swaps the sides of the 640x480 picture, so 480 * 640 * 4 = 1,228,800 bytes come
    // back.
    const auto reference = player->process_image(split_picture(camera_orientation::deg_90), pixel_format::rgba, {});
    ASSERT_EQ(reference.size(), 1'228'800U);
    // 480 wide, 640 high: the halves lie above each other.
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return reference.data() + (y * 480 + x) * 4; };
    // Allows each colour byte to be 12 off for what drawing does to it, but alpha has to be
    // exactly 255.
    const auto near = [](const std::uint8_t* p, const rgb& colour) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(p[c] - colour[static_cast<std::size_t>(c)]) > 12) {
                return false;
            }
        }
        return p[3] == 255;
    };
    // One pixel settles which half lies on top, so the test accepts either direction of the turn.
    // The points below then have to agree with it.
    const bool red_on_top = near(pixel(240, 10), red);
    EXPECT_TRUE(red_on_top || near(pixel(240, 10), blue));
    // The halves meet at row 320. The points at rows 300 and 340 lie 20 rows on either side, clear
    // of blending at the edge.
    for (const auto& [x, y] : {std::pair<std::uint32_t, std::uint32_t>{5, 5}, {474, 5}, {240, 300}}) {
        EXPECT_TRUE(near(pixel(x, y), red_on_top ? red : blue)) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair<std::uint32_t, std::uint32_t>{5, 634}, {474, 634}, {240, 340}}) {
        EXPECT_TRUE(near(pixel(x, y), red_on_top ? blue : red)) << x << "," << y;
    }

    // The three still-image entry points give the same pixels.
    const auto as_bytes = [](const zyk::data_t& d) { return std::vector<std::uint8_t>(d.data(), d.data() + d.size()); };
    // `image` lives until the copy is made, so the raw pointer into it stays valid for as long as
    // it is used.
    const auto split_bytes = [] {
        const auto image = split_picture(camera_orientation::deg_0);
        const auto* bytes = image.get_bpc8().data.get();
        return std::vector<std::uint8_t>(bytes, bytes + std::size_t{640} * 480 * 3);
    };
    struct order {
        const char* entry;
        pixel_format format;
        // A red pixel, about 200 40 40 255 in the reference, becomes 40 40 200 255 with {2, 1, 0,
        // 3} and 255 200 40 40 with {3, 0, 1, 2}.
        std::array<int, 4> from_rgba; // output byte i is reference byte from_rgba[i]
        std::function<std::vector<std::uint8_t>()> draw;
    };
    const auto turned = [&](pixel_format format) {
        return as_bytes(player->process_image(split_picture(camera_orientation::deg_90), format, {}));
    };
    const std::vector<order> orders{
        {"process_image", pixel_format::bgra, {2, 1, 0, 3}, [&] { return turned(pixel_format::bgra); }},
        {"process_image", pixel_format::argb, {3, 0, 1, 2}, [&] { return turned(pixel_format::argb); }},
        {"process_image_frame_data", pixel_format::bgra, {2, 1, 0, 3},
            [&] {
                auto frame = std::make_shared<zyk::frame_data>();
                frame->add_full_img(split_picture(camera_orientation::deg_90));
                return as_bytes(player->process_image_frame_data(frame, pixel_format::bgra, {}));
            }},
        {"process_image_buffer", pixel_format::argb, {3, 0, 1, 2},
            [&] {
                // The sizes are those of the buffer as stored, before the turn; the result is
                // again 480 wide and 640 high.
                return player->process_image_buffer(split_bytes(), 640, 480, camera_orientation::deg_90, false,
                    pixel_format::rgb, pixel_format::argb, {});
            }},
    };
    for (const auto& o : orders) {
        const auto picture = o.draw();
        // The loop below reads the reference at this picture's positions, so the sizes must agree
        // first.
        ASSERT_EQ(picture.size(), reference.size()) << o.entry;
        // Counting gives one message per entry point, where a check on each byte could give more
        // than a million.
        std::size_t differing = 0;
        for (std::size_t p = 0; p < picture.size(); p += 4) {
            for (std::size_t i = 0; i < 4; ++i) {
                differing += picture[p + i] != reference.data()[p + static_cast<std::size_t>(o.from_rgba[i])];
            }
        }
        EXPECT_EQ(differing, 0U) << o.entry << " " << static_cast<int>(o.format);
    }
}

// Formats are refused in two places: known ones with three bytes by the processing itself, and a
// value outside the enumeration by the image types, each with its own text.
TEST_F(player_processing_gl, three_byte_and_unknown_output_formats_are_refused_and_the_player_stays_live)
{
    struct refusal {
        pixel_format format;
        std::string message;
    };
    // The thrown message is compared letter for letter, so this text has to keep the very same
    // spelling.
    const std::string unsupported = "Unssupported output format. Supported \"bgra, argb\"";
    for (const auto& r : {refusal{pixel_format::rgb, zyk::testing::located(processing_source, unsupported)},
             refusal{pixel_format::bgr, zyk::testing::located(processing_source, unsupported)},
             refusal{static_cast<pixel_format>(7),
                 zyk::testing::located("libs/types/zyk/types/full_image", "Unexpected pixel format value: 7")}}) {
        EXPECT_EQ(zyk::testing::without_line(zyk::testing::message_of<std::invalid_argument>(
                      [&] { (void)player->process_image(split_picture(camera_orientation::deg_0), r.format, {}); })),
            r.message);
        // That stopping is refused shows that the failed call left no video processing behind, so
        // the next call can start anew.
        EXPECT_LOCATED_THROW(player->stop_video_processing(false), std::logic_error, processing_source,
            "`start_video_processing` was not called");
    }
}

// Video processing draws at the picture's size: a picture beyond the largest
// texture of the context would come out black, so it is refused, naming the
// limit, and the player stays live.
TEST_F(player_processing_gl, a_picture_larger_than_the_largest_texture_is_refused_naming_the_limit)
{
    // Asked of the current context, because the limit differs between drivers. A zero would mean
    // that the query gave nothing, and the sizes below would make no sense.
    GLint largest = 0;
    zyk::gl::glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const auto limit = static_cast<std::uint32_t>(largest);
    const auto picture = [](std::uint32_t width, std::uint32_t height) {
        return zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
            zyk::color_plane_vector(std::vector<std::uint8_t>(std::size_t{width} * height * 3, 90)), pixel_format::rgb));
    };
    // One case is too wide, the other too high by a single pixel. The other side stays at 4, so
    // the pictures stay small: with a limit of 16384 the wide one takes 16400 * 4 * 3 = 196,800
    // bytes.
    for (const auto& [width, height] : {std::pair{limit + 16, 4U}, std::pair{4U, limit + 1}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_LOCATED_THROW((void)player->process_image(picture(width, height), pixel_format::rgba, {}),
            std::invalid_argument, "libs/effect_player/zyk/effect_player/utility",
            "The picture is " + size + " pixels, larger than the OpenGL back end draws: at most "
                + std::to_string(limit) + " pixels a side");
        EXPECT_LOCATED_THROW(player->stop_video_processing(false), std::logic_error, processing_source,
            "`start_video_processing` was not called");
    }
    // The largest side itself is drawn.
    const auto drawn = player->process_image(picture(limit, 4), pixel_format::rgba, {});
    ASSERT_EQ(drawn.size(), std::size_t{limit} * 4 * 4);
    // Looks at the first byte of the middle pixel in the third of the four rows, where a picture
    // that came out black would give 0 and not 90.
    EXPECT_NEAR(drawn.data()[(2 * std::size_t{limit} + limit / 2) * 4], 90, 2);
}

// A refused call must not disturb the processing under way, so after two refusals a frame is still
// processed and drawn at full size.
TEST_F(player_processing_gl, starting_twice_is_refused_and_the_running_processing_goes_on)
{
    player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
    EXPECT_LOCATED_THROW(player->start_video_processing(640, 480, camera_orientation::deg_0, false, true),
        std::logic_error, processing_source, "Video processing was already started");
    // A still image goes through the same start as a video, so it is refused while one is being
    // processed.
    EXPECT_LOCATED_THROW((void)player->process_image(split_picture(camera_orientation::deg_0), pixel_format::bgra, {}),
        std::logic_error, processing_source, "Video processing was already started");
    const auto processed = player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 1);
    EXPECT_EQ(player->draw_video_frame(processed, 1'000'000, pixel_format::bgra).size(), 640U * 480U * 4U);

    // A buffer too small for the picture is refused before drawing.
    EXPECT_LOCATED_THROW((void)player->draw_video_frame_in_format(processed, 2'000'000, pixel_format::bgra,
                             zyk::data_t(new std::uint8_t[16](), 16, [](std::uint8_t* b) { delete[] b; })),
        std::logic_error, processing_source,
        "The output buffer holds 16 bytes, the picture needs 1228800: "
        "buffer.data() != nullptr && buffer.size() >= needed");

    // The first stop ends the processing and the second finds none, so the refusals above neither
    // ended it nor started it twice.
    player->stop_video_processing(false);
    EXPECT_LOCATED_THROW(player->stop_video_processing(false), std::logic_error, processing_source,
        "`start_video_processing` was not called");
}

// The feature sets of the passes: R the effect's set without the features
// that video processing leaves out, F the effect's full set, and what the
// acne options add to it.
TEST_F(player_processing_gl, passes_run_with_the_reduced_set_first_and_the_full_set_last)
{
    install_stand_ins();
    auto& recognizer = player->recognizer();
    const auto excluded = zyk::feature_classes::video_processing_excluded();
    const auto skin = zyk::feature_classes::skin_segmentation();
    const auto acne = zyk::feature_classes::acne_detect_and_inpaint();
    const auto inpaint = zyk::feature_classes::acne_inpaint();
    // Takes some left-out feature other than the three the acne options may add. With one of
    // those, a set such as F+skin could equal F and the labels would no longer tell the passes
    // apart.
    std::uint64_t heavy = 0;
    for (const auto id : excluded) {
        if (id != skin && id != acne && id != inpaint) {
            heavy = id;
            break;
        }
    }

    std::vector<std::set<std::uint64_t>> seen;
    std::vector<std::uint64_t> frame_numbers;
    // Called once for each pass, it notes the features in force at that moment and the frame's
    // number. Both lists together give the order of the passes.
    const auto noted = std::make_shared<zyk::recognizer::data_processed_callback>([&](zyk::frame_data& frame) {
        seen.push_back(recognizer.get_features());
        frame_numbers.push_back(frame.frame_number);
    });
    recognizer.set_on_data_processed_callback(noted);

    struct pass_case {
        const char* name;
        // No value leaves the number of passes to the player, which then makes three. Zero is a
        // real count and runs none.
        std::optional<std::int32_t> count;
        bool face;
        bool uses_excluded;
        bool acne_processing;
        bool user_areas;
        std::vector<std::string> passes;
    };
    // Ten passes with a face: eight with the reduced set, then two with the full one.
    const std::vector<std::string> ten_with_face{"R", "R", "R", "R", "R", "R", "R", "R", "F", "F"};
    // Without a face the reduced passes end after three. If the effect uses nothing left out, the
    // full set would only repeat them, so it is skipped. An acne option changes the set, so the
    // two last passes run after all, with skin first and acne added in the final one. A single
    // pass goes straight to the full set.
    const std::vector<pass_case> cases{
        {"one pass", 1, false, true, false, false, {"F"}},
        {"one pass with acne", 1, true, false, true, false, {"F+acne"}},
        {"default", std::nullopt, true, true, false, false, {"R", "F", "F"}},
        {"default with acne", std::nullopt, true, false, true, false, {"R", "F+skin", "F+skin+acne"}},
        {"default with user areas", std::nullopt, true, true, false, true, {"R", "F", "F+inpaint"}},
        {"ten faceless, nothing left out", 10, false, false, false, false, {"R", "R", "R"}},
        {"ten faceless, something left out", 10, false, true, false, false, {"R", "R", "R", "F", "F"}},
        {"ten faceless with acne", 10, false, false, true, false, {"R", "R", "R", "F+skin", "F+skin+acne"}},
        {"ten with a face", 10, true, true, false, false, ten_with_face},
        {"none", 0, true, true, false, false, {}},
    };

    player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
    for (const auto& c : cases) {
        // The light feature is in every case, so the reduced set is never empty.
        std::set<std::uint64_t> effect{id_of<light_tag>()};
        if (c.face) {
            effect.insert(id_of<face_tag>());
        }
        if (c.uses_excluded) {
            effect.insert(heavy);
        }
        std::set<std::uint64_t> reduced = effect;
        std::erase_if(reduced, [&](std::uint64_t id) { return excluded.contains(id); });
        const auto with = [&](std::initializer_list<std::uint64_t> extra) {
            auto set = effect;
            set.insert(extra);
            return set;
        };
        // The order matters. Where the effect uses nothing left out, R and F are the same set, and
        // the first match names the pass R, as the table expects.
        const std::vector<std::pair<std::string, std::set<std::uint64_t>>> labels{{"R", reduced}, {"F", effect},
            {"F+skin", with({skin})}, {"F+skin+acne", with({skin, acne})}, {"F+acne", with({acne})},
            {"F+inpaint", with({inpaint})}};

        recognizer.set_features_ids(effect);
        // The callback appends to these lists for the whole test, so each case has to start with
        // them empty.
        seen.clear();
        frame_numbers.clear();
        zyk::process_image_params params;
        params.acne_processing = c.acne_processing;
        if (c.user_areas) {
            params.acne_user_areas = std::vector<zyk::rect>{{10, 20, 30, 40}};
        }
        const auto result = std::dynamic_pointer_cast<zyk::frame_data>(
            player->process_video_frame_image(split_picture(camera_orientation::deg_0), params, c.count));
        ASSERT_NE(result, nullptr) << c.name;

        std::vector<std::string> passes;
        for (const auto& set : seen) {
            // A set that fits no label stays as "?", which makes the comparison below fail and
            // shows at which pass it happened.
            std::string label = "?";
            for (const auto& [name, expected] : labels) {
                if (set == expected) {
                    label = name;
                    break;
                }
            }
            passes.push_back(label);
        }
        EXPECT_EQ(passes, c.passes) << c.name;
        EXPECT_EQ(recognizer.get_features(), effect) << c.name << ": the effect's set is given back";
        for (std::size_t i = 1; i < frame_numbers.size(); ++i) {
            // Each pass gets the number after the one before it, which also shows that no other
            // frame came in between.
            EXPECT_EQ(frame_numbers[i], frame_numbers[i - 1] + 1) << c.name;
        }
        // With no passes the call still returns frame data, but without a picture in it.
        if (frame_numbers.empty()) {
            EXPECT_EQ(result->find_event<zyk::full_image_t>(), nullptr) << c.name;
        } else {
            // The caller gets the frame of the last pass, the one recognized with the fullest set.
            EXPECT_EQ(result->frame_number, frame_numbers.back()) << c.name;
            EXPECT_NE(result->find_event<zyk::full_image_t>(), nullptr) << c.name;
        }
    }
}

// Through the interface the time base is 0: the first drawn frame advances
// the effect's videos by its time plus one microsecond.
TEST_F(player_processing_gl, drawn_frames_advance_the_effect_videos_by_the_time_between_them)
{
    noted_video video;
    player->start_video_processing(640, 480, camera_orientation::deg_0, false, false);
    // The player is given a bare pointer to a local object, so the video is taken out again below,
    // before it goes out of scope.
    zyk::impl_of(*player).video_player().add_video(&video);
    const auto processed = player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 1);
    // Times are in nanoseconds and advances in microseconds. 40,000,000 gives 40,000 + 1; the same
    // time again gives no advance; 80,000,000 gives 40,000; the last step of 999,999 is cut down
    // to 999. Four draws thus make three advances.
    for (const std::uint64_t time : {40'000'000ULL, 40'000'000ULL, 80'000'000ULL, 80'999'999ULL}) {
        (void)player->draw_video_frame(processed, time, pixel_format::argb);
    }
    zyk::impl_of(*player).video_player().remove_video(&video);
    EXPECT_EQ(video.advances, (std::vector<std::int64_t>{40'001, 40'000, 999}));
}

// Holds the first call inside a feature, so that the second is certain to meet it running, then
// releases it and checks that the first still finishes with its picture.
TEST_F(player_processing_gl, a_second_frame_processing_while_one_runs_is_refused)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    auto blocking = std::make_shared<stand_in_feature>(id_of<blocking_tag>(), [&](zyk::frame_data&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives the mutex up, so the test's thread can see `entered` and later set
        // `released`.
        changed.wait(lock, [&] { return released; });
    });
    auto& recognizer = player->recognizer();
    recognizer.add_feature(blocking, {}, false);

    player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
    // The blocking feature is the only one chosen, so one pass is enough to reach it.
    recognizer.set_features_ids({id_of<blocking_tag>()});
    auto first = std::async(std::launch::async, [&] {
        try {
            return player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 1);
        } catch (...) {
            // If the call fails before it reaches the feature, nobody else would set `entered` and
            // the test would wait forever. The error itself is passed on and appears at
            // first.get().
            const std::lock_guard lock(mutex);
            entered = true;
            changed.notify_all();
            throw;
        }
    });
    {
        std::unique_lock lock(mutex);
        // Only after this is the first call known to be inside the recognizer; without the wait
        // the second call could come first.
        changed.wait(lock, [&] { return entered; });
    }
    EXPECT_LOCATED_THROW((void)player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 1),
        std::logic_error, processing_source, "`process_video_frame` doesn't support concurent invocations");
    {
        // Changed under the mutex, so that the waiting feature cannot check the old value and then
        // miss the notification.
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Waits for the first call to end, and throws here what it threw there.
    const auto processed = std::dynamic_pointer_cast<zyk::frame_data>(first.get());
    ASSERT_NE(processed, nullptr);
    EXPECT_NE(processed->find_event<zyk::full_image_t>(), nullptr);
}

// A pass takes as long as the recognizer needs. A stage held on the first
// pass, while the engine's clock moves on 15 s (a first pass that loads the
// networks on a slow machine), is waited for: the call has not given up while
// the stage is held, and the picture comes back drawn once it is released.
TEST_F(player_processing_gl, a_slow_pass_is_waited_for_however_long_it_takes)
{
    // Takes the place of the engine's clock, starting from the present time, so that the 15
    // seconds pass without anyone waiting for them.
    zyk::testing::manual_clock clock(zyk::monotonic_clock::now().time_since_epoch());
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    auto stage = std::make_shared<zyk::recognizer::data_processed_callback>([&](zyk::frame_data&) {
        std::unique_lock lock(mutex);
        // Only the first pass is held. The later passes of the ten find `held` set and go straight
        // through.
        if (held) {
            return;
        }
        held = true;
        // The clock moves before the test's thread is woken, so the wait is tested with the 15
        // seconds already gone.
        clock.advance(std::chrono::seconds(15));
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    player->recognizer().set_on_data_processed_callback(stage);

    // Recognized on a thread of its own (the ten passes of a still image),
    // drawn here, where the surface's context is current.
    player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
    auto processed = std::async(std::launch::async,
        [&] { return player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 10); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // A ready future would mean that the call had returned or thrown while its stage was held.
    // These 200 ms are real time, since the standard library does not use the engine's clock.
    EXPECT_EQ(processed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the wait gave up on a recognizer that was working";
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // get() hands over the processed frame, or throws what the other thread threw, before anything
    // is drawn.
    const auto picture = player->draw_video_frame(processed.get(), 1000, pixel_format::rgba);
    player->stop_video_processing(false);
    ASSERT_EQ(picture.size(), std::size_t{640} * 480 * 4);
    // Reads the first byte of pixel (100, 240), which lies in the red left half, so it should be
    // near 200; a picture that was not drawn would not match.
    EXPECT_NEAR(picture.data()[(240 * 640 + 100) * 4], red[0], 12) << "the picture is drawn";
}

// A recognizer that can no longer give the frame back is reported at once,
// naming what happened: a stage that failed on it, or a stopped recognizer.
// The recognizer gets its features back, and leaving video processing runs it
// again.
TEST_F(player_processing_gl, a_recognizer_that_stops_is_reported_at_once_naming_why)
{
    auto light = std::make_shared<stand_in_feature>(id_of<light_tag>());
    auto& recognizer = player->recognizer();
    recognizer.add_feature(light, {}, false);
    // The text of this exception has to appear again in the reported error, which is how the
    // caller learns the cause.
    auto failing = std::make_shared<zyk::recognizer::data_processed_callback>(
        [](zyk::frame_data&) { throw std::runtime_error("the network file is broken"); });

    struct stop_case {
        const char* what;
        std::function<void()> cause;
        const char* reason;
    };
    // The order counts: the second case expects another reason, so the failing stage has to be out
    // of the way by then.
    const std::vector<stop_case> cases{
        {"a failed stage", [&] { recognizer.set_on_data_processed_callback(failing); },
            "processing it failed: the network file is broken"},
        {"a stopped recognizer", [&] { recognizer.stop(); }, "the recognizer is stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
        // Chosen before the cause is set off, so the check after the failure can tell that this
        // very set was given back.
        recognizer.set_features_ids({id_of<light_tag>()});
        c.cause();
        const auto message = zyk::testing::message_of<zyk::runtime_error>(
            [&] { (void)player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 3); });
        EXPECT_EQ(zyk::testing::without_line(message),
            zyk::testing::located(processing_source, std::string("The recognizer gave no processed frame: ") + c.reason));
        EXPECT_EQ(recognizer.get_features(), std::set<std::uint64_t>{id_of<light_tag>()});
        // Drops the test's hold on the failing stage after its one use. Both the next case and the
        // frame pushed at the end need a recognizer that no longer fails.
        failing.reset();
        player->stop_video_processing(false);
    }

    zyk::frame_data frame;
    frame.add_full_img(split_picture(camera_orientation::deg_0));
    recognizer.push_frame_data_direct(frame);
    zyk::frame_data processed;
    // Recognition runs on its own time, so the result is polled for, up to 10,000 tries of at
    // least a millisecond each. If none comes, `processed` stays without a picture and the check
    // below reports it.
    for (int tries = 0; tries < 10'000 && !recognizer.pop_frame_data_direct(processed); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(processed.find_event<zyk::full_image_t>(), nullptr) << "the recognizer runs again";
}

// An interruption of the program ends the wait at once, also while a pass is
// held, with the stop error (the host says why it stopped).
TEST_F(player_processing_gl, a_stop_request_ends_the_wait_for_a_held_pass)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    auto stage = std::make_shared<zyk::recognizer::data_processed_callback>([&](zyk::frame_data&) {
        // Requested from inside the pass, so the stage is certain to be running, and then held,
        // when the wait has to end.
        zyk::request_stop();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    });
    player->recognizer().set_on_data_processed_callback(stage);
    player->start_video_processing(640, 480, camera_orientation::deg_0, false, true);
    EXPECT_THROW((void)player->process_video_frame_image(split_picture(camera_orientation::deg_0), {}, 3),
        zyk::stop_requested_error);
    // The request applies to the whole program, so it is withdrawn here; later waits and other
    // tests would end on it too.
    zyk::clear_stop_request();
    {
        const std::lock_guard lock(mutex);
        // The stage uses the mutex, the condition and this flag by reference. It is released
        // before processing stops, since a pass still held could not finish.
        released = true;
    }
    changed.notify_all();
    player->stop_video_processing(false);
}

// The camera effect with a looped sound: while video processing manages the
// media, the sound is noted from the start, and the effect-sound file holds
// it mixed over the asked length.
TEST_F(player_processing_gl, a_looped_effect_sound_is_mixed_into_the_effect_sound_file)
{
    // 3200 samples for each of two channels at 32,000 per second: a tone of 0.1 s, shorter than
    // the file asked for below, so only looping can fill it. Its constant value of 1000 is easy to
    // find again.
    zyk::audio_samples tone{std::vector<std::int16_t>(3200 * 2, 1000), 2, 32000};
    const auto tone_wav = zyk::encode_wav(tone);
    write("sound_effect/tone.wav", std::string(tone_wav.begin(), tone_wav.end()));
    std::ifstream fixture(std::string(ZYK_EFFECTS_DIR) + "/camera/config.json");
    auto config = nlohmann::json::parse(fixture);
    // Only the media of the repository's camera effect are set; the rest of its configuration is
    // used as it stands.
    config["assets"]["media"] = {{"tone", {{"type", "audio"}, {"file_name", "tone.wav"}, {"looped", true}}}};
    const auto effect_folder = write("sound_effect/config.json", config.dump());
    // The write gives back the path of the file, while the load takes the folder, so the last part
    // is cut off.
    ASSERT_NE(player->effect_manager()->load(effect_folder.substr(0, effect_folder.rfind('/'))), nullptr);

    player->start_video_processing(640, 480, camera_orientation::deg_0, true, true);
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // 44-byte header of 16-bit PCM, then the samples.
    const auto mixed_path = folder.str() + "/mixed.wav";
    player->write_effect_audio(mixed_path, 1000);
    const auto mixed = read(mixed_path);
    // One second at 32,000 samples for two channels of two bytes makes 128,000 bytes after the
    // header.
    ASSERT_EQ(mixed.size(), 44U + 128'000U);
    std::size_t tone_samples = 0;
    for (std::size_t at = 44; at + 1 < mixed.size(); at += 2) {
        // Joins two bytes, the low one first: E8 03 gives 0x03E8 = 1000. The shift binds tighter
        // than the `|`, and the cast brings the sign back.
        tone_samples += static_cast<std::int16_t>(mixed[at] | mixed[at + 1] << 8) == 1000;
    }
    // 128,000 bytes hold 64,000 samples, so each one must be the tone: the loop starts at the
    // beginning, leaves no gaps and keeps its volume.
    EXPECT_EQ(tone_samples, 64'000U);

    // A length of 0 comes from the last sound: a loop from the start gives none.
    const auto derived_path = folder.str() + "/derived.wav";
    player->write_effect_audio(derived_path, 0);
    // Only the header is left, with no samples after it.
    EXPECT_EQ(read(derived_path).size(), 44U);
    player->stop_video_processing(true);
}

} // namespace
