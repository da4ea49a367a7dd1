// A run over a synthetic face video: the stock portrait drifting across the
// working frame, its face placed by a face mock and then tracked frame by
// frame through the entry points.

#include <zyk/ftk_engine/face_mock.hpp>
#include <zyk/ftk_engine/ftk_api.hpp>
#include <zyk/ftk_engine/ftk_context.hpp>

#include "synthetic_models.hpp"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace {

constexpr int engine_width = 480; // engine x
constexpr int engine_height = 640; // engine y

// One grey byte per pixel, row by row. The vector stays empty if the image can't be read.
struct Portrait {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
};

Portrait load_portrait()
{
    const std::string path = std::string(ZYK_DEPS_DIR) + "/images/astronaut.png";
    Portrait p;
    int channels = 0;
    // Asking for 1 channel makes the decoder convert to grey; channels merely receives the file's
    // own count. The deleter releases the pixels on every path and isn't called for a null
    // pointer.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &p.width, &p.height, &channels, 1),
                                                     stbi_image_free);
    if (pixels) {
        p.grey.assign(pixels.get(), pixels.get() + static_cast<std::ptrdiff_t>(p.width) * p.height);
    }
    return p;
}

// The working plane with the portrait's corner at engine (ox, oy); engine
// point (x, y) is plane byte y + 640 (479 - x).
std::vector<std::uint8_t> frame_at(const Portrait& p, int ox, int oy)
{
    // Pixels the portrait doesn't cover keep the flat grey 110.
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(engine_width * engine_height), 110);
    for (int y = 0; y < engine_height; ++y) {
        for (int x = 0; x < engine_width; ++x) {
            const int ix = x - ox;
            const int iy = y - oy;
            // Clips the portrait to the frame, so negative offsets are fine: with ox = -10 the
            // frame starts at portrait column 10.
            if (ix >= 0 && iy >= 0 && ix < p.width && iy < p.height) {
                // The plane stores engine columns as runs of 640 bytes, last column first. Engine
                // point (0, 0) lands at byte 640 * 479 = 306560, and (479, 639) at byte 639.
                plane[static_cast<std::size_t>(y + engine_height * (engine_width - 1 - x))] =
                    p.grey[static_cast<std::size_t>(iy * p.width + ix)];
            }
        }
    }
    return plane;
}

// A mock of the portrait's face: 68 landmarks around the face (portrait
// pixels 170..280 across, 95..190 down) moved to the portrait's corner.
std::string face_mock_text(int ox, int oy)
{
    std::vector<std::array<float, 2>> points;
    for (int i = 0; i <= 16; ++i) { // jaw line
        const float t = static_cast<float>(i) / 16.0F * 3.1415927F;
        // Half an ellipse from (170, 110) through the chin at (225, 190) to (280, 110).
        points.push_back({225.0F - 55.0F * std::cos(t), 110.0F + 80.0F * std::sin(t)});
    }
    for (int i = 0; i < 10; ++i) { // brows
        points.push_back({180.0F + 10.0F * static_cast<float>(i), i < 5 ? 100.0F : 100.0F});
    }
    for (int i = 0; i < 9; ++i) { // nose
        // Four points go down the bridge at x = 222, then five run across at y = 138, from x = 210
        // to 234.
        points.push_back({i < 4 ? 222.0F : 210.0F + 6.0F * static_cast<float>(i - 4), i < 4 ? 112.0F + 7.0F * static_cast<float>(i) : 138.0F});
    }
    for (const float cx : {198.0F, 245.0F}) { // eyes
        for (int i = 0; i < 6; ++i) {
            const float t = static_cast<float>(i) / 6.0F * 6.2831853F;
            points.push_back({cx - 9.0F * std::cos(t), 112.0F - 4.0F * std::sin(t)});
        }
    }
    for (int i = 0; i < 20; ++i) { // mouth
        const float t = static_cast<float>(i % 12) / 12.0F * 6.2831853F;
        // The first twelve points form the outer ring. The other eight reuse the first eight
        // angles at 0.6 of the size, which brings the total to 17 + 10 + 9 + 12 + 20 = 68.
        const float r = i < 12 ? 1.0F : 0.6F;
        points.push_back({222.0F - 22.0F * r * std::cos(t), 150.0F - 7.0F * r * std::sin(t)});
    }
    std::string landmarks;
    for (const auto& [x, y] : points) {
        // Flattens the points to x, y, x, y and adds the portrait's corner, so the mock matches a
        // frame drawn with the same offsets.
        landmarks += (landmarks.empty() ? "" : ", ") + std::to_string(x + static_cast<float>(ox)) + ", " +
                     std::to_string(y + static_cast<float>(oy));
    }
    return R"({"faceCharacteristics": [0, 0, 0, 0, 0, 1], "landmarks": [)" + landmarks + "]}";
}

// Holds a state for every frame but landmarks just for frames whose box was valid, so equal
// lengths show that the face was held throughout.
struct Run {
    std::vector<int> states;
    std::vector<std::vector<float>> landmarks;
};

Run track(const Portrait& portrait, const lbf::testing::SyntheticClassifierFiles& files, int threads, int frames)
{
    // The later calls don't take this context; they work on the current one. A run therefore has
    // to end with ftk_destroy_current before the next one starts.
    auto* context = ftk_create_context(files.classifier.c_str(), files.model_folder.c_str(), threads, nullptr);
    ftk_set_rate_step(15);
    ftk_set_option_flag(false); // the mock places the face
    std::vector<ftk_face_box> boxes(1, ftk_face_box{});
    // These offsets serve both the mock and frame 0, so the placed rectangle lies on the face in
    // the first image.
    const int ox = -10;
    const int oy = 40;
    const auto mock = ftk_parse_face_mock(face_mock_text(ox, oy), "astronaut.json");
    // Starts inverted so that the first landmark sets all four bounds. The mock text written here
    // spans x 160 to 270 and y 140 to 230, a rectangle of 110 x 90.
    float x0 = 1e9F, y0 = 1e9F, x1 = -1e9F, y1 = -1e9F;
    for (std::size_t i = 0; i + 1 < mock.landmarks.size(); i += 2) {
        x0 = std::min(x0, mock.landmarks[i]);
        x1 = std::max(x1, mock.landmarks[i]);
        y0 = std::min(y0, mock.landmarks[i + 1]);
        y1 = std::max(y1, mock.landmarks[i + 1]);
    }
    // The face is placed once, before the loop. No rectangle is given after that, so later frames
    // depend on the tracking.
    EXPECT_TRUE(ftk_set_face_rects(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                   static_cast<int>(y1 - y0), 1000.0F, boxes.data(), 1, nullptr, 0));
    Run run;
    for (int f = 0; f < frames; ++f) {
        // Integer division moves the portrait by at most one pixel per axis and frame. By frame 23
        // it has gone from (-10, 40) to (1, 47).
        const auto plane = frame_at(portrait, ox + f / 2, oy + f / 3);
        int state = 0;
        ftk_process_frame(f, plane.data(), boxes.data(), 1, &state, nullptr, nullptr, nullptr);
        run.states.push_back(state);
        if (boxes[0].valid != 0) {
            // Room for x and y of 86 landmarks, the count that the small classifier declares.
            std::vector<float> landmarks(2 * 86);
            int count = 0;
            ftk_get_results(0, &count, landmarks.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
            run.landmarks.push_back(landmarks);
        }
    }
    // Read before the context is destroyed, as the pointer must not be used afterwards.
    EXPECT_EQ(context->rotation, 90);
    ftk_destroy_current();
    return run;
}

} // namespace

TEST(VideoTracking, AMockPlacedFaceStaysTrackedAlikeForEveryThreadCount)
{
    const auto portrait = load_portrait();
    // A fatal check: without the image the frames would be plain grey and the rest of the test
    // pointless.
    ASSERT_EQ(portrait.width, 512);
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("zyk_ftk_video_" + std::to_string(::getpid()));
    const auto files = lbf::testing::write_small_classifier(folder.string());

    constexpr int frames = 24;
    const auto two = track(portrait, files, 2, frames);
    EXPECT_EQ(two.states, std::vector<int>(frames, 3));
    ASSERT_EQ(two.landmarks.size(), static_cast<std::size_t>(frames));
    for (const auto& landmarks : two.landmarks) {
        EXPECT_TRUE(std::all_of(landmarks.begin(), landmarks.end(), [](float v) { return std::isfinite(v); }));
    }
    // The shapes move with the frames rather than standing still.
    EXPECT_NE(two.landmarks.front(), two.landmarks.back());
    const auto one = track(portrait, files, 1, frames);
    const auto three = track(portrait, files, 3, frames);
    // Compared exactly, without a tolerance: the number of threads may not change even the
    // rounding of a result.
    EXPECT_EQ(one.landmarks, two.landmarks);
    EXPECT_EQ(three.landmarks, two.landmarks);
    std::filesystem::remove_all(folder);
}
