// Background and hair segmentation: which network runs for which frame, the
// recurrent input, the mask bytes, unusable models, and the adapted models on
// a real picture.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace zyk::features {
namespace {

using interfaces::pixel_format;
using test::fake_network;
using test::fake_runner;
using test::rgb_colour;

// The expected bytes fit a background of (1 - p) * 255 cut down and a hair value of p * 255
// rounded: 0.5 gives 127.5 both ways, hence 127 and 128. The two masks are therefore not exact
// complements for every p; at 0.75, used further down, they are 63 and 191.
TEST(segmentation_bytes, probabilities_become_bytes_clamped_to_0_and_1)
{
    // Not-a-number must act like probability 0, which is full background and no hair. Comparisons
    // with it are false, so a clamp has to be written with that case in mind.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float p;
        std::uint8_t background;
        std::uint8_t hair;
    };
    const row rows[] = {
        {1.0f, 0, 255},
        {0.0f, 255, 0},
        {0.999f, 0, 255},
        {0.5f, 127, 128},
        {-0.002f, 255, 0},
        {1.01f, 0, 255},
        {-3.0f, 255, 0},
        {7.0f, 0, 255},
        {nan, 255, 0},
    };
    for (const row& r : rows) {
        std::array<std::uint8_t, 1> background{};
        std::array<std::uint8_t, 1> hair{};
        // Each call converts a single value, so a row tests one probability on its own.
        background_mask_bytes(std::span(&r.p, 1), background);
        hair_mask_bytes(std::span(&r.p, 1), hair);
        EXPECT_EQ(background[0], r.background) << "p = " << r.p;
        EXPECT_EQ(hair[0], r.hair) << "p = " << r.p;
    }
}

// Two fake networks, upright 4x6 and sideways 6x4, each answering one value
// everywhere, and a count of how often each was loaded.
struct networks {
    // Index 0 is the upright network and 1 the sideways one. They are shared with the runners so
    // that a test can still read the recorded inputs, runs and resets after the feature has taken
    // its runner.
    std::array<std::shared_ptr<fake_network>, 2> nets;
    std::array<int, 2> loads{};

    // image_input tells which input takes the picture, 0 for the first and 1 for the second; the
    // other one is the recurrent input. The background tests use 0 and the hair tests 1.
    networks(std::uint64_t image_input, float answer)
    {
        for (int side = 0; side < 2; ++side) {
            const nn::tensor_shape image = side == 0 ? nn::tensor_shape{4, 6, 3} : nn::tensor_shape{6, 4, 3};
            // The output and the recurrent input share this one-channel shape, because the output
            // of one frame is fed back with the next.
            const nn::tensor_shape plane{image.width, image.height, 1};
            auto n = std::make_shared<fake_network>();
            n->input = image_input == 0 ? image : plane;
            n->more_inputs = {image_input == 0 ? plane : image};
            n->outputs = {plane};
            // One answer value for each element: 4 x 6 and 6 x 4 both make 24 floats.
            n->answers.push_back({std::vector<float>(static_cast<std::size_t>(plane.element_count()), answer)});
            nets[static_cast<std::size_t>(side)] = n;
        }
    }

    // The returned function keeps a pointer to this object, so the object must outlive the feature
    // that holds the loader and must stay where it is.
    auto loader()
    {
        return [this](bool landscape) {
            // Counted on every call, so a feature that loads a network twice shows up even though
            // both runners would share the same fake.
            ++loads[landscape ? 1 : 0];
            return std::make_unique<fake_runner>(nets[landscape ? 1 : 0]);
        };
    }

    // The recurrent input of every run of one network.
    [[nodiscard]] const std::vector<std::vector<float>>& previous(int side, std::uint64_t image_input) const
    {
        // The recurrent values are in the input that the picture does not use.
        const auto& n = *nets[static_cast<std::size_t>(side)];
        return image_input == 0 ? n.second_inputs : n.inputs;
    }
};

// The frame is wider or taller by its size alone; face_orientation is given in degrees and lets a
// test turn the face without changing the picture's size.
frame_data frame(std::uint32_t width, std::uint32_t height, std::int32_t face_orientation = 0)
{
    image_format shape;
    shape.face_orientation = face_orientation;
    return test::frame_of(test::painted_image(
        width, height, pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return rgb_colour{10, 20, 30}; }, shape));
}

bool all_zero(const std::vector<float>& v)
{
    // An empty vector also passes, so callers first check that the run they look at was recorded.
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Drives one feature through upright, upright, turned and three more upright frames. The load, run
// and reset counts add up over the whole sequence, so a step put in or taken out changes the
// numbers expected after it.
template<typename Feature, typename Mask>
void check_orientation_changes(std::uint64_t image_input, std::uint8_t expected_byte)
{
    networks n(image_input, 0.75f);
    Feature feature(n.loader());

    // Upright: the vertical network alone, from a zero recurrent input, no
    // reset; the mask has the network's size.
    frame_data upright = frame(36, 64);
    feature.process_impl(upright);
    // Only the network for this orientation is loaded; the sideways one has to wait until a frame
    // needs it.
    EXPECT_EQ(n.loads, (std::array<int, 2>{1, 0}));
    EXPECT_EQ(n.nets[0]->resets, 0);
    ASSERT_EQ(n.previous(0, image_input).size(), 1U);
    EXPECT_TRUE(all_zero(n.previous(0, image_input)[0]));
    const auto* mask = upright.find_event<Mask>();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 4);
    EXPECT_EQ(mask->height, 6);
    // The mask has 4 x 6 = 24 bytes, all made from the answer 0.75.
    EXPECT_EQ(mask->mask, std::vector<std::uint8_t>(24, expected_byte));

    // The next upright frame gets the last output back.
    frame_data again = frame(36, 64);
    feature.process_impl(again);
    ASSERT_EQ(n.previous(0, image_input).size(), 2U);
    // What comes back is the raw network output of 0.75, not the byte made from it for the mask.
    EXPECT_EQ(n.previous(0, image_input)[1], std::vector<float>(24, 0.75f));

    // Turned: the horizontal network is loaded once, the state zeroed.
    frame_data turned = frame(64, 36);
    feature.process_impl(turned);
    EXPECT_EQ(n.loads, (std::array<int, 2>{1, 1}));
    // The reset reaches the upright network when the feature turns away from it. It gets a second
    // one on the return, so the count goes from 0 to 1 and then to 2.
    EXPECT_EQ(n.nets[0]->resets, 1);
    ASSERT_EQ(n.previous(1, image_input).size(), 1U);
    EXPECT_TRUE(all_zero(n.previous(1, image_input)[0]));
    mask = turned.find_event<Mask>();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 6);
    EXPECT_EQ(mask->height, 4);

    // Back upright: reset again, nothing loaded; a landscape frame whose
    // face lies sideways counts as upright.
    for (const std::int32_t face : {0, 90, 270}) {
        // With a face angle of 0 the picture itself is upright; with 90 or 270 it is 64 x 36, and
        // the angle alone must bring the upright network into use.
        frame_data back = face == 0 ? frame(36, 64) : frame(64, 36, face);
        feature.process_impl(back);
        EXPECT_NE(back.find_event<Mask>(), nullptr) << face;
    }
    EXPECT_EQ(n.loads, (std::array<int, 2>{1, 1}));
    // Three upright frames in a row add one reset, since only the first of them is a turn.
    EXPECT_EQ(n.nets[0]->resets, 2);
    EXPECT_EQ(n.nets[1]->runs, 1);
    // Two runs before the turn and three after it.
    EXPECT_EQ(n.nets[0]->runs, 5);
    // Index 2 is the third run, the first after the return. It must start from zeros and not from
    // the 0.75 left by the earlier upright frames.
    EXPECT_TRUE(all_zero(n.previous(0, image_input)[2]));
}

TEST(segmentation, background_loads_each_orientation_once_and_resets_on_every_turn)
{
    // The picture is the first input, and 0.25 * 255 = 63.75 is cut down to 63.
    check_orientation_changes<background, background_mask_event>(0, 63);
}

TEST(segmentation, hair_loads_each_orientation_once_and_resets_on_every_turn)
{
    // The picture is the second input, and 0.75 * 255 = 191.25 becomes 191.
    check_orientation_changes<hair_segmentation, hair_mask_event>(1, 191);
}

TEST(segmentation, a_frame_without_picture_fails_the_background_and_is_skipped_by_hair)
{
    networks n(0, 0.5f);
    background bg(n.loader());
    frame_data empty;
    // The two features differ on purpose-built empty input: background raises an error, while hair
    // returns without adding a mask.
    EXPECT_THROW(bg.process_impl(empty), std::runtime_error);
    networks h(1, 0.5f);
    hair_segmentation hair(h.loader());
    hair.process_impl(empty);
    EXPECT_EQ(empty.find_event<hair_mask_event>(), nullptr);
    // Hair leaves before it asks for a network, so an empty frame costs no load.
    EXPECT_EQ(h.loads, (std::array<int, 2>{0, 0}));
}

// Each unusable model is offered on three frames. The feature has to remember the failure, or it
// would repeat the load and the warning on every frame.
TEST(segmentation, a_missing_or_unfitting_model_is_reported_once_and_not_loaded_again)
{
    struct unusable {
        const char* what;
        std::function<void(fake_network&)> spoil; // null: no model at all
    };
    const unusable cases[] = {
        {"missing", nullptr},
        {"output smaller than the picture", [](fake_network& n) { n.outputs = {{2, 3, 1}}; }},
        {"two output channels", [](fake_network& n) { n.outputs = {{4, 6, 2}}; }},
        {"recurrent input unlike the output", [](fake_network& n) { n.more_inputs = {{4, 6, 2}}; }},
        {"one input only", [](fake_network& n) { n.more_inputs.clear(); }},
    };
    for (const unusable& c : cases) {
        // A new capture for each case keeps the warnings of one case out of the count of the next.
        zyk::testing::log_capture logs;
        networks n(0, 0.5f);
        int loads = 0;
        // The orientation argument is ignored because all frames in this test are upright.
        background feature([&](bool) -> std::unique_ptr<fake_runner> {
            ++loads;
            if (!c.spoil) {
                return nullptr; // the loader itself says why
            }
            // The network is altered inside the loader, so it is already unfit when the feature
            // first looks at its shapes.
            c.spoil(*n.nets[0]);
            return std::make_unique<fake_runner>(n.nets[0]);
        });
        for (int i = 0; i < 3; ++i) {
            frame_data f = frame(36, 64);
            feature.process_impl(f);
            EXPECT_EQ(f.find_event<background_mask_event>(), nullptr) << c.what;
        }
        EXPECT_EQ(loads, 1) << c.what;
        // The shapes are checked before the first run, so an unfit network never gets a picture.
        EXPECT_EQ(n.nets[0]->runs, 0) << c.what;
        const auto warnings = logs.at_least(severity_level::warning, "BackgroundTFL");
        // The feature warns about a network it was given and rejected. For a null runner it stays
        // silent, as the loader has already given the reason, so that case expects 0 warnings.
        ASSERT_EQ(warnings.size(), c.spoil ? 1U : 0U) << c.what;
        if (c.spoil) {
            EXPECT_NE(warnings[0].message.find("will not be tried again"), std::string::npos) << warnings[0].message;
        }
    }
}

// An exception from the loader means "not yet", while a null or unfit runner is final. If the
// feature recorded the exception as a failure, it would stay off even after the resource manager
// appears.
TEST(segmentation, a_load_that_raises_is_tried_again_on_the_next_frame)
{
    // What each call of the loader does, in turn: raise as a missing
    // resource manager does, give the network, give none (the loader has
    // said why), or give one that does not fit.
    enum class call { raise, good, none, unfitting };
    struct row {
        const char* what;
        std::vector<call> calls;
        std::vector<const char*> frames; // per frame: "raises", "mask" or "nothing"
        int warnings;
    };
    const row rows[] = {
        {"the resource manager comes with the second frame", {call::raise, call::good}, {"raises", "mask", "mask"}, 0},
        {"it comes with the third", {call::raise, call::raise, call::good}, {"raises", "raises", "mask", "mask"}, 0},
        {"then the model is missing", {call::raise, call::none}, {"raises", "nothing", "nothing", "nothing"}, 0},
        {"then the model does not fit", {call::raise, call::unfitting}, {"raises", "nothing", "nothing"}, 1},
    };
    for (const row& r : rows) {
        zyk::testing::log_capture logs;
        networks n(1, 0.5f);
        std::size_t loads = 0;
        hair_segmentation feature([&](bool) -> std::unique_ptr<fake_runner> {
            // The scripted calls are used up in order, and at() throws if the feature asks for a
            // network more often than the row allows.
            const call c = r.calls.at(loads++);
            switch (c) {
            case call::raise: throw std::logic_error("You are trying to use singleton which doesn't exist.");
            case call::good: return std::make_unique<fake_runner>(n.nets[0]);
            case call::none: return nullptr;
            // Shrinks the output to 2 x 3 before handing the network over, which takes the same
            // path as the unfit models in the test above.
            case call::unfitting: n.nets[0]->outputs = {{2, 3, 1}}; return std::make_unique<fake_runner>(n.nets[0]);
            }
            return nullptr;
        });
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            frame_data f = frame(36, 64);
            // Held as a string so that the comparisons below compare text and not pointers.
            const std::string expected = r.frames[i];
            if (expected == "raises") {
                EXPECT_THROW(feature.process_impl(f), std::logic_error) << r.what << " frame " << i;
            } else {
                feature.process_impl(f);
            }
            // Checked for raising frames too: an exception must not leave a mask behind in the
            // frame.
            EXPECT_EQ(f.find_event<hair_mask_event>() != nullptr, expected == "mask") << r.what << " frame " << i;
        }
        // Each scripted call was made and none beyond them. In the first row that is two loads for
        // three frames, because the good network is kept.
        EXPECT_EQ(loads, r.calls.size()) << r.what;
        const auto warnings = logs.at_least(severity_level::warning, "hair_segmentationTFL");
        // Raising adds no warning of its own; only the row that ends with an unfit network expects
        // one.
        EXPECT_EQ(warnings.size(), static_cast<std::size_t>(r.warnings)) << r.what;
        for (const auto& w : warnings) {
            EXPECT_NE(w.message.find("will not be tried again"), std::string::npos) << w.message;
        }
    }
}

TEST(segmentation, without_model_files_the_real_features_stay_off_with_one_warning_per_orientation)
{
    zyk::testing::log_capture logs;
    // Made before any resource manager exists, so construction alone must not need one.
    hair_segmentation hair;
    {
        // Before the resource manager exists nothing is tried for good.
        frame_data f = frame(36, 64);
        EXPECT_THROW(hair.process_impl(f), std::logic_error);
    }
    // The manager is not passed to the feature, which finds it by itself once it exists.
    resource_manager resources;
    // No base address is added, so the relative model path leads to no file and the load fails for
    // good.
    resources.add_scheme_handler("file");
    for (int i = 0; i < 3; ++i) {
        frame_data f = frame(36, 64);
        hair.process_impl(f);
        EXPECT_EQ(f.find_event<hair_mask_event>(), nullptr);
    }
    // Asking for the upright runner directly gives null and, as the count below shows, no second
    // warning.
    EXPECT_EQ(hair.runner(false), nullptr);
    const auto warnings = logs.at_least(severity_level::warning, "hair_segmentationTFL");
    // Only upright frames were processed, so the sideways model was not tried and has no warning.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].message.find("flow/hair_lite_vert.tflite is not available and will not be tried again"),
        std::string::npos)
        << warnings[0].message;
}

// The adapted background model and the written hair model through the
// recognizer.
class adapted_segmentation_test : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests may take the
    // files as present.
    void SetUp() override
    {
        for (const char* file : {"/flow/bg_desktop_vert.tflite", "/flow/hair_lite_vert.tflite", "/images/astronaut.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    zyk::testing::log_capture logs;
    resource_manager resources;
};

// This test does not use the fixture, because the fixture creates a resource manager before the
// body starts and the first frame here must find none. That is why the file check is repeated.
TEST(adapted_segmentation, a_frame_before_the_resource_manager_exists_leaves_the_model_to_the_next)
{
    for (const char* file : {"/flow/bg_desktop_vert.tflite", "/flow/hair_lite_vert.tflite", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(test::deps_folder() + file)) {
            GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
        }
    }
    struct row {
        const char* what;
        std::function<std::unique_ptr<i_feature_base>()> make;
        std::function<bool(const frame_data&)> has_mask;
    };
    const row rows[] = {
        {"background", [] { return std::make_unique<background>(); },
            [](const frame_data& f) { return f.find_event<background_mask_event>() != nullptr; }},
        {"hair", [] { return std::make_unique<hair_segmentation>(); },
            [](const frame_data& f) { return f.find_event<hair_mask_event>() != nullptr; }},
    };
    // Returns an owning pointer, so each caller decides how long the manager exists.
    const auto resources = [] {
        auto r = std::make_unique<resource_manager>();
        r->add_scheme_handler("file");
        r->add_base_url("file://" + test::deps_folder());
        return r;
    };
    // The picture is loaded under a manager that ends with this function, so none is left when the
    // first row starts.
    const test::rgb_picture astronaut = [&] {
        const auto loading = resources();
        return test::test_picture("astronaut");
    }();
    // Builds a new frame from a copy of the pixels each time, so a mask added to one frame cannot
    // be found in the next.
    const auto picture = [&] {
        return test::frame_of(full_image_t(bpc8_image_t(image_format(astronaut.width, astronaut.height),
            color_plane_vector(std::vector(astronaut.rgb)), pixel_format::rgb)));
    };
    zyk::testing::log_capture logs;
    for (const row& r : rows) {
        std::unique_ptr<i_feature_base> feature = r.make();
        frame_data before = picture();
        // The exception must reach the caller, and the same feature object has to work afterwards.
        EXPECT_THROW(feature->process_impl(before), std::logic_error) << r.what;
        EXPECT_FALSE(r.has_mask(before)) << r.what;

        // Lives until the end of this pass through the loop, so the second feature also starts
        // without a manager.
        const auto present = resources();
        for (int i = 0; i < 2; ++i) {
            frame_data after = picture();
            feature->process_impl(after);
            EXPECT_TRUE(r.has_mask(after)) << r.what << " frame " << i;
        }
    }
    // (The hair model's runner says it falls back from the GPU.)
    EXPECT_TRUE(logs.at_least(severity_level::warning, "BackgroundTFL").empty());
    EXPECT_TRUE(logs.at_least(severity_level::warning, "hair_segmentationTFL").empty());
}

TEST_F(adapted_segmentation_test, the_astronaut_is_person_and_the_top_corner_background)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    // The sample points further down are given in pixels of the 512 x 512 picture.
    ASSERT_EQ(astronaut.width, 512U);
    // In synchronous mode the result can be popped right after the push, without waiting.
    recognizer rec(recognizer::synchronous, 2);
    rec.set_features_ids({background::rule.id.value(),
        hair_segmentation::rule.id.value()});
    frame_data out;
    frame_data in = test::frame_of(full_image_t(bpc8_image_t(image_format(astronaut.width, astronaut.height),
        color_plane_vector(std::vector(astronaut.rgb)), pixel_format::rgb)));
    rec.push_frame_data_direct(in);
    ASSERT_TRUE(rec.pop_frame_data_direct(out));

    const auto* bg = out.find_event<background_mask_event>();
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(bg->width, 256);
    ASSERT_EQ(bg->height, 256);
    // The mask lies over the picture scaled by a half: her chest and face,
    // then the top left corner (the space station behind her).
    const auto at = [&](int x, int y) { return bg->mask[static_cast<std::size_t>(y / 2 * bg->width + x / 2)]; };
    // The point (220, 420) is read at column 110, row 210 of the 256 wide mask. Background bytes
    // are high where there is no person, so a value below 128 means person.
    EXPECT_LT(at(220, 420), 128);
    EXPECT_LT(at(220, 130), 128);
    EXPECT_GT(at(8, 8), 128);

    const auto* hair = out.find_event<hair_mask_event>();
    ASSERT_NE(hair, nullptr);
    // The hair mask keeps its network's own size of 96 x 128, independent of the background mask.
    // Its contents are not checked here.
    EXPECT_EQ(hair->width, 96);
    EXPECT_EQ(hair->height, 128);
    EXPECT_EQ(hair->mask.size(), 96U * 128U);
}

} // namespace
} // namespace zyk::features
