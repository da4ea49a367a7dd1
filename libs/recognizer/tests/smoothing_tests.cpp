#include <zyk/recognizer/internal/algorithms/beautification/smoothing.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace zyk::algorithms {
namespace {

using rgb = std::array<int, 3>;

rgb pixel_at(const cv::Mat& m, int row, int col)
{
    const auto p = m.at<cv::Vec3b>(row, col);
    return {p[0], p[1], p[2]};
}

// A mask that wipes its bytes when the frame lets it go, so a matrix that
// still lies over them afterwards reads no skin.
class wiped_mask : public base_event<wiped_mask> {
public:
    ~wiped_mask() override { std::fill(bytes.begin(), bytes.end(), std::uint8_t{0}); }

    std::int32_t width = 0;
    std::int32_t height = 0;
    byte_vector bytes;
};

// Finds "skin" in the left half of every crop it gets and remembers what the
// frame showed it.
class left_half_skin : public features::base<left_half_skin> {
public:
    left_half_skin()
        : features::base<left_half_skin>("left_half_skin")
    {
    }

    void process_impl(frame_data& frame) override
    {
        const auto& image = frame.get_event<full_image_t>();
        format = image.get_format();
        pixel_format = image.get_bpc8().pixel_format;
        const std::uint8_t* pixels = image.get_bpc8().data.get();
        centre = {pixels[(512 * 1024 + 512) * 3], pixels[(512 * 1024 + 512) * 3 + 1], pixels[(512 * 1024 + 512) * 3 + 2]};

        auto mask = allocate_unique<wiped_mask>();
        mask->width = static_cast<std::int32_t>(format.width);
        mask->height = static_cast<std::int32_t>(format.height);
        mask->bytes.assign(format.width * format.height, 0);
        for (std::uint32_t y = 0; y < format.height; ++y) {
            std::fill_n(mask->bytes.begin() + y * format.width, format.width / 2, std::uint8_t{200});
        }
        frame.add_event(std::move(mask));
    }

    image_format format;
    interfaces::pixel_format pixel_format = interfaces::pixel_format::argb;
    rgb centre{};
};

// Lays a matrix over the mask event's own bytes, which are only valid while
// the feature's frame lives: the smoothing keeps a copy.
cv::Mat mask_over_event(frame_data& frame)
{
    auto& mask = frame.get_event<wiped_mask>();
    return {mask.height, mask.width, CV_8UC1, mask.bytes.data()};
}

TEST(smoothing, a_uniform_crop_comes_out_as_the_overlay_of_the_rounded_offsets)
{
    // A flat crop has no detail: e is 130, 130 and 129, and each channel is
    // the overlay of its own value with e / 255.
    struct row {
        int value;
        rgb expected;
    };
    const row rows[] = {
        {0, {0, 0, 0}}, // a blurred 0 stays 0
        {100, {101, 101, 101}},
        {128, {130, 130, 129}}, // B = 128 with e = 130 gives 130
        {200, {201, 201, 200}},
        {255, {255, 255, 255}}, // a blurred 255 stays 255
    };
    for (const auto& r : rows) {
        const cv::Mat crop(64, 96, CV_8UC3, cv::Scalar::all(r.value));
        cv::Mat result;
        smooth_image(crop, result);
        ASSERT_EQ(result.size(), crop.size());
        ASSERT_EQ(result.type(), CV_8UC3);
        EXPECT_EQ(pixel_at(result, 0, 0), r.expected) << r.value;
        EXPECT_EQ(pixel_at(result, 63, 95), r.expected) << r.value;
    }
}

// The blend of one byte, worked out directly from its definition.
int blend(int original, int blurred, int channel)
{
    constexpr std::array<float, 3> gain{0.655418f, 0.32945174f, 0.55300575f};
    constexpr std::array<float, 3> offset{130.17386f, 129.50008f, 128.98073f};
    const int d = std::clamp(original - blurred, 0, 255);
    const float e_raw = static_cast<float>(d) * gain[channel] + offset[channel];
    const int e = std::clamp(static_cast<int>(std::nearbyint(e_raw)), 0, 255);
    const auto a = static_cast<float>(blurred / 255.0);
    const auto b = static_cast<float>(e / 255.0);
    const double v = a < 0.5 ? 2.0 * a * b : 1.0 - 2.0 * (1.0 - a) * (1.0 - b);
    return static_cast<int>(static_cast<float>(v) * 255.0f);
}

TEST(smoothing, every_pixel_is_the_overlay_of_the_blurred_picture_with_its_brighter_detail)
{
    // Noise over a ramp: plenty of pixels above and below their blurred value.
    cv::Mat crop(300, 200, CV_8UC3);
    cv::randu(crop, cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = 0; y < crop.rows; ++y) {
        crop.row(y) = crop.row(y) * 0.5 + cv::Scalar::all(y * 127 / crop.rows);
    }
    cv::Mat small;
    cv::resize(crop, small, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    cv::Mat filtered;
    cv::bilateralFilter(small, filtered, 7, 89.324196313186, 34.49980974009378);
    cv::Mat blurred;
    cv::resize(filtered, blurred, crop.size(), 0, 0, cv::INTER_LINEAR);

    cv::Mat result;
    smooth_image(crop, result);
    int darker = 0;
    int mismatches = 0;
    for (int y = 0; y < crop.rows; ++y) {
        for (int x = 0; x < crop.cols; ++x) {
            const auto o = crop.at<cv::Vec3b>(y, x);
            const auto b = blurred.at<cv::Vec3b>(y, x);
            const auto r = result.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                darker += o[c] < b[c] ? 1 : 0;
                if (r[c] != blend(o[c], b[c], c) && ++mismatches < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(r[c])
                                  << " from O " << int(o[c]) << " B " << int(b[c]);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(darker, 1000); // darker pixels were there, and read as flat ones

    // A pixel darker than its blurred value is blended like a flat one.
    EXPECT_EQ(blend(10, 128, 0), blend(128, 128, 0));
}

TEST(smoothing, apply_crops_the_face_smooths_it_and_returns_colours_with_the_skin_mask_as_alpha)
{
    // A 200 x 100 grey picture; the square {50, 25, 50, 50} is the face.
    const cv::Mat picture(100, 200, CV_8UC3, cv::Scalar::all(128));
    const transformation crop(rect{50, 25, 50, 50}, rect{0, 0, 1024, 1024});
    smoothing s;
    left_half_skin seen;
    s.segmentation = [&seen](frame_data& frame) { seen.process_impl(frame); };

    const cv::Mat result = s.apply(picture, crop, mask_over_event);

    // The segmentation feature saw the crop as an upright RGB picture.
    EXPECT_EQ(seen.format.width, 1024u);
    EXPECT_EQ(seen.format.height, 1024u);
    EXPECT_EQ(seen.format.orientation, camera_orientation::deg_0);
    EXPECT_FALSE(seen.format.require_mirroring);
    EXPECT_EQ(seen.pixel_format, interfaces::pixel_format::rgb);
    EXPECT_EQ(seen.centre, (rgb{128, 128, 128}));

    ASSERT_EQ(result.rows, 100);
    ASSERT_EQ(result.cols, 200);
    ASSERT_EQ(result.type(), CV_8UC4);
    const auto at = [&](int row, int col) {
        const auto p = result.at<cv::Vec4b>(row, col);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // The face's left half is skin, its right half not; colours are smoothed
    // throughout the face.
    EXPECT_EQ(at(50, 60), (std::array<int, 4>{130, 130, 129, 200}));
    EXPECT_EQ(at(50, 90), (std::array<int, 4>{130, 130, 129, 0}));
    // Outside the face nothing at all.
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{50, 20}, std::pair{50, 150}, std::pair{10, 75},
             std::pair{90, 75}, std::pair{99, 199}}) {
        EXPECT_EQ(at(row, col), (std::array<int, 4>{0, 0, 0, 0})) << row << "," << col;
    }
}

TEST(smoothing, failures_of_the_mask_and_its_getter_reach_the_caller)
{
    const cv::Mat picture(100, 200, CV_8UC3, cv::Scalar::all(90));
    const transformation crop(rect{50, 25, 50, 50}, rect{0, 0, 1024, 1024});

    struct row {
        const char* name;
        smoothing::mask_getter getter;
        std::string message;
        std::string path; // empty when the error is not located
    };
    const row rows[] = {
        {"colour mask",
            [](frame_data&) { return cv::Mat(1024, 1024, CV_8UC3, cv::Scalar::all(255)); },
            "src.type() == dst.type()", "At libs/recognizer/zyk/recognizer/internal/algorithms/network_helpers:"},
        {"float mask",
            [](frame_data&) { return cv::Mat(1024, 1024, CV_32FC1, cv::Scalar::all(1.0)); },
            "src.type() == dst.type()", "At libs/recognizer/zyk/recognizer/internal/algorithms/network_helpers:"},
        {"missing mask event",
            [](frame_data& frame) {
                (void)frame.get_event<hair_mask_event>();
                return cv::Mat();
            },
            "in frame_data", ""},
    };
    for (const auto& r : rows) {
        smoothing s;
        left_half_skin finder;
        s.segmentation = [&finder](frame_data& frame) { finder.process_impl(frame); };
        try {
            (void)s.apply(picture, crop, r.getter);
            ADD_FAILURE() << r.name << ": no error";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(r.message), std::string::npos) << r.name << ": " << text;
            if (!r.path.empty()) {
                EXPECT_NE(dynamic_cast<const std::logic_error*>(&e), nullptr) << r.name;
                EXPECT_EQ(text.rfind(r.path, 0), 0u) << r.name << ": " << text;
            }
        }
    }
}

} // namespace
} // namespace zyk::algorithms
