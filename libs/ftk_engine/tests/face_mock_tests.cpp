/*
 * Checks how a JSON face mock becomes latents, landmarks and vertices, first from text in memory
 * and then from a file found through the resource manager. The parsing tests need no setup, while
 * the reading test builds its own folder and manager and relies on no manager being alive
 * beforehand. The expected numbers fix how the pose entries change on the way in.
 */
#include <zyk/ftk_engine/face_mock.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using ::testing::HasSubstr;
using zyk::testing::message_of;

namespace {

// Yields [0,1,...,135], so a value equals its index and a shifted or shortened read shows up at
// landmarks[135].
std::string landmark_text()
{
    std::string text = "[";
    for (int i = 0; i < 136; ++i) {
        text += (i > 0 ? "," : "") + std::to_string(i);
    }
    return text + "]";
}

} // namespace

TEST(FaceMock, LatentsAreTurnedIntoTheSolversConvention)
{
    const std::string text = R"({"faceCharacteristics": [0, 0, 0, 1, 2, 1, 0.5, -0.25], "landmarks": )" +
                             landmark_text() + R"(, "extra": [7], "verts": [1, 2, 3]})";
    // Entry 2 gains 1.5707964, and entries 3 and 4 swap with the new entry 3 negated, so 1, 2
    // becomes -2, 1; the rest pass through. The unknown key "extra" is accepted because its value
    // is an array of numbers.
    const auto mock = ftk_parse_face_mock(text, "mock.json");
    EXPECT_EQ(mock.latents, (std::vector<float>{0.0F, 0.0F, 1.5707964F, -2.0F, 1.0F, 1.0F, 0.5F, -0.25F}));
    ASSERT_EQ(mock.landmarks.size(), 136U);
    EXPECT_EQ(mock.landmarks[135], 135.0F);
    EXPECT_EQ(mock.vertices, (std::vector<float>{1.0F, 2.0F, 3.0F}));

    // Six characteristics are the minimum, and two landmarks are enough here: the parser does not
    // insist on 136.
    const auto without_verts =
        ftk_parse_face_mock(R"({"faceCharacteristics": [0, 0, 0, 0, 0, 1], "landmarks": [1, 2]})", "mock.json");
    EXPECT_TRUE(without_verts.vertices.empty());
}

TEST(FaceMock, MalformedMocksAreRefused)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases{
        {"{\"landmarks\": [1, 2", "parse error"},
        {"[1, 2, 3]", "type must be object, but is array"},
        {"null", "type must be object, but is null"},
        {R"({"faceCharacteristics": [0, 0, 0, 0, 0, 1], "landmarks": [1], "name": "x"})", "type must be array, but is string"},
        {R"({"faceCharacteristics": [0, 0, 0], "landmarks": [1, 2]})",
         "The face mock m.json holds 3 face characteristics, fewer than the six of a pose"},
        {R"({"faceCharacteristics": [0, 0, 0, 0, 0, 1]})", "The face mock m.json holds no landmarks"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(message_of<std::exception>([&] { (void)ftk_parse_face_mock(c.text, "m.json"); }), HasSubstr(c.message)) << c.text;
    }
}

TEST(FaceMock, ReadThroughTheResourceManager)
{
    // Has to come before rm is constructed below, since the expected failure is the absence of the
    // singleton itself.
    EXPECT_THAT(message_of<std::exception>([] { (void)ftk_read_face_mock("face.json"); }),
                HasSubstr("You are trying to use singleton which doesn't exist."));

    const auto folder = std::filesystem::temp_directory_path() / ("zyk_ftk_mock_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "face.json") << R"({"faceCharacteristics": [0.1, 0.2, 0.3, 4, 5, 1.5], "landmarks": )"
                                        << landmark_text() << "}";
    {
        // The inner scope ends the manager's life before the folder it serves is deleted.
        zyk::resource_manager rm;
        rm.add_scheme_handler("file");
        rm.add_base_url("file://" + folder.string() + "/");
        const auto mock = ftk_read_face_mock("face.json");
        EXPECT_FLOAT_EQ(mock.latents[2], 0.3F + 1.5707964F);
        EXPECT_EQ(mock.latents[3], -5.0F);
        EXPECT_EQ(mock.latents[4], 4.0F);
        EXPECT_EQ(mock.landmarks.size(), 136U);
        EXPECT_THAT(message_of<std::exception>([] { (void)ftk_read_face_mock("other.json"); }), HasSubstr("\"other.json\""));
    }
    std::filesystem::remove_all(folder);
}
