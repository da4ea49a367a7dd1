// The pipeline's head-model folder: what the writer puts there, the engine
// reads back whole, and a folder with a file missing is refused.

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/head_model_folder.hpp>
#include <zyk/ftk_engine/tools/head_model_writer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

TEST(HeadModelFolder, ReadsBackWhatTheWriterWrote)
{
    const zyk::testing::temp_folder folder;
    const auto content = lbf::tools::builtin_head_model();
    lbf::tools::write_head_model_folder(folder.str() + "/MoMoFTK", content);
    for (const char* name : lbf::head_model_folder_names) {
        EXPECT_TRUE(std::filesystem::exists(folder.str() + "/MoMoFTK" + name)) << name;
    }

    const auto model = ftk_load_head_model_folder(folder.str() + "/MoMoFTK");
    const auto& mesh = model.head->mesh();
    EXPECT_EQ(mesh.vertex_count(), 3308U);
    EXPECT_EQ(mesh.parameter_count(), 30U);
    ASSERT_EQ(mesh.triangles.size(), 6436U);
    EXPECT_EQ(mesh.base, content.base);
    EXPECT_EQ(mesh.mean, content.mean);
    EXPECT_EQ(mesh.triangles[6435][2], content.triangles.back());
    ASSERT_EQ(mesh.pairs.size(), 3308U);
    EXPECT_EQ(mesh.pairs[17][1], content.texture[35]);
    // Every triangle lies on an edge; a border edge has -1 first.
    EXPECT_TRUE(std::all_of(model.topology.face_flags.begin(), model.topology.face_flags.end(),
                            [](std::int32_t flag) { return flag == 1; }));
    EXPECT_TRUE(std::any_of(model.topology.edge_faces.begin(), model.topology.edge_faces.end(),
                            [](const auto& faces) { return faces[0] == -1; }));

    // The pipeline's result buffers are filled whole.
    const auto camera = ftk_camera_model_create(model.head, 480, 640, 55.0F, {});
    std::vector<float> vertices(9924);
    std::vector<float> uv(6616);
    std::vector<std::int32_t> triangles(19308);
    ftk_face_mesh_fill(camera, std::vector<float>(30, 0.0F), vertices, uv, triangles);
    EXPECT_EQ(vertices[9923], content.base[9923] + content.mean[9923]);
    EXPECT_EQ(uv[6615], content.texture[6615]);
    EXPECT_EQ(triangles[19307], content.triangles[19307]);
}

TEST(HeadModelFolder, AFolderWithAFileMissingIsRefused)
{
    const zyk::testing::temp_folder folder;
    const auto content = lbf::tools::builtin_head_model(2);
    for (const char* missing : {"/edgetopology1.ev", "/head_au.tex"}) {
        lbf::tools::write_head_model_folder(folder.str(), content);
        std::filesystem::remove(folder.str() + missing);
        EXPECT_THROW((void)ftk_load_head_model_folder(folder.str()), std::runtime_error) << missing;
    }
    EXPECT_LOCATED_THROW((void)ftk_load_head_model_folder(""), std::runtime_error,
                         "libs/ftk_engine/zyk/ftk_engine/head_model_folder", "The head-model folder path is empty");
}

} // namespace
