// Face tracking whose head model or engine data is missing or damaged stays
// off with one warning naming what is missing, as with a missing network:
// every frame still leaves with a face result, without a face, so that the
// features of faces and the effect go on.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

namespace fs = std::filesystem;

struct off_case {
    const char* name;
    face_pipeline_mode pipeline_mode;
    // Fills the resource folder's "MoMoFTK" (it has the adapted networks).
    std::function<void(const fs::path& head_model)> prepare;
    // What the warning names.
    const char* named;
    // The host tracks the faces itself (the arkit regressor fits them).
    bool host_faces = false;
};

TEST(ftk_data_off, one_warning_names_what_is_missing_and_every_frame_gets_a_faceless_result)
{
    const std::string deps = test::deps_folder();
    for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
             "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
        if (!fs::exists(deps + file)) {
            GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
        }
    }
    const auto copy_head_model = [&](const fs::path& to) { fs::copy(deps + "/MoMoFTK", to); };
    const std::vector<off_case> cases{
        {"head model missing", face_pipeline_mode::landmarks, [](const fs::path&) {}, "\"MoMoFTK\" was not found"},
        {"head model cut short", face_pipeline_mode::landmarks,
            [&](const fs::path& to) {
                copy_head_model(to);
                fs::resize_file(to / "head.verts", 1000);
            },
            "head.verts"},
        {"engine data missing", face_pipeline_mode::engine, copy_head_model, "The face engine's data \"ftk/16.05.2018-char/\" was not found"},
        {"head model missing, the host's faces", face_pipeline_mode::landmarks, [](const fs::path&) {}, "\"MoMoFTK\" was not found", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zyk::testing::temp_folder folder;
        fs::create_directory_symlink(deps + "/flow", folder.path() / "flow");
        c.prepare(folder.path() / "MoMoFTK");
        resource_manager resources;
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
        const test::rgb_picture astronaut = test::test_picture("astronaut");

        zyk::testing::log_capture log;
        options_storage options;
        options.pipeline_mode = c.pipeline_mode;
        ftk_meta meta(options);
        for (int f = 0; f < 4; ++f) {
            frame_data frame = test::frame_of(full_image_t(bpc8_image_t(image_format(astronaut.width, astronaut.height),
                color_plane_vector(std::vector<std::uint8_t>(astronaut.rgb)), interfaces::pixel_format::rgb)));
            frame.frame_number = static_cast<std::uint64_t>(f);
            if (c.host_faces) {
                auto host = allocate_unique<external_faces_data>();
                host->faces.resize(1);
                frame.add_event(std::move(host));
            }
            ASSERT_NO_THROW(meta.process_impl(frame)) << "frame " << f;
            const auto* result = frame.find_event<ftk_recognition_result>();
            ASSERT_NE(result, nullptr) << "frame " << f;
            for (const face_data& face : result->faces) {
                EXPECT_FALSE(face.has_face()) << "frame " << f;
            }
        }
        const auto warnings = log.messages(severity_level::warning);
        ASSERT_EQ(warnings.size(), 1U) << ::testing::PrintToString(warnings);
        EXPECT_THAT(warnings[0], ::testing::HasSubstr(c.named));
    }
}

} // namespace
} // namespace zyk::features
