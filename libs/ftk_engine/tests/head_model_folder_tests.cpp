// The pipeline's head-model folder: what the writer puts there, the engine
// reads back whole, and a folder with a file missing, unreadable or of the
// wrong size is refused naming that file.

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/head_model_folder.hpp>
#include <zyk/ftk_engine/tools/head_model_writer.hpp>

#include <zyk/testing/file_rights.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(HeadModelFolder, ReadsBackWhatTheWriterWrote)
{
    const zyk::testing::temp_folder folder;
    const auto content = lbf::tools::builtin_head_model();
    lbf::tools::write_head_model_folder(folder.str() + "/MoMoFTK", content);
    // The names begin with their own slash, so they are appended to the folder path directly.
    for (const char* name : lbf::head_model_folder_names) {
        EXPECT_TRUE(std::filesystem::exists(folder.str() + "/MoMoFTK" + name)) << name;
    }

    const auto model = ftk_load_head_model_folder(folder.str() + "/MoMoFTK");
    const auto& mesh = model.head->mesh();
    EXPECT_EQ(mesh.vertex_count(), 3308U);
    EXPECT_EQ(mesh.parameter_count(), 30U);
    // An assertion that stops the test, because triangle 6435 is read below.
    ASSERT_EQ(mesh.triangles.size(), 6436U);
    EXPECT_EQ(mesh.base, content.base);
    EXPECT_EQ(mesh.mean, content.mean);
    EXPECT_EQ(mesh.triangles[6435][2], content.triangles.back());
    ASSERT_EQ(mesh.pairs.size(), 3308U);
    // Pair 17 takes texture values 34 and 35, so its second half is value 35.
    EXPECT_EQ(mesh.pairs[17][1], content.texture[35]);
    // Every triangle lies on an edge; a border edge has -1 first.
    EXPECT_TRUE(std::all_of(model.topology.face_flags.begin(), model.topology.face_flags.end(),
                            [](std::int32_t flag) { return flag == 1; }));
    EXPECT_TRUE(std::any_of(model.topology.edge_faces.begin(), model.topology.edge_faces.end(),
                            [](const auto& faces) { return faces[0] == -1; }));

    // The pipeline's result buffers are filled whole.
    const auto camera = ftk_camera_model_create(model.head, 480, 640, 55.0F, {});
    // Sized for the whole mesh: 3308 vertices of 3 values, 3308 texture pairs of 2 values, and
    // 6436 triangles of 3 indices.
    std::vector<float> vertices(9924);
    std::vector<float> uv(6616);
    std::vector<std::int32_t> triangles(19308);
    ftk_face_mesh_fill(camera, std::vector<float>(30, 0.0F), vertices, uv, triangles);
    // With all 30 coefficients zero, a vertex is exactly base plus mean. Looking at the last
    // element of each buffer shows that the filling reaches the end.
    EXPECT_EQ(vertices[9923], content.base[9923] + content.mean[9923]);
    EXPECT_EQ(uv[6615], content.texture[6615]);
    EXPECT_EQ(triangles[19307], content.triangles[19307]);
}

TEST(HeadModelFolder, AFolderWithAFileMissingIsRefused)
{
    const zyk::testing::temp_folder folder;
    const auto content = lbf::tools::builtin_head_model(2);
    for (const char* missing : {"/edgetopology1.ev", "/head_au.tex"}) {
        // The whole folder is written again in each round, which brings back the file removed in
        // the round before, so that just one is missing.
        lbf::tools::write_head_model_folder(folder.str(), content);
        std::filesystem::remove(folder.str() + missing);
        EXPECT_THROW((void)ftk_load_head_model_folder(folder.str()), std::runtime_error) << missing;
    }
    // An empty path is refused with a message of its own and not as a missing file.
    EXPECT_LOCATED_THROW((void)ftk_load_head_model_folder(""), std::runtime_error,
                         "libs/ftk_engine/zyk/ftk_engine/head_model_folder", "The head-model folder path is empty");
}

// The files hold 3308 vertices, as their names say: a base file of another
// count is the one named, not the first file that disagrees with it.
TEST(HeadModelFolder, AFileOfTheWrongSizeIsTheOneNamed)
{
    const zyk::testing::temp_folder folder;
    const std::string f = folder.str() + "/";
    const std::string means = "head.3308.DA.c30.tm.pca2.86.means";
    struct bad_case {
        const char* what;
        // Takes the content by reference, since each change works on the copy about to be written.
        std::function<void(lbf::tools::HeadModelContent&)> change;
        std::string message;
    };
    // Three floats are one vertex, so adding or dropping three gives 3309 or 3307. In those two
    // cases the means no longer fit the base either, yet the base must be the file named. Only
    // with a correct base are the means blamed: 9924 - 3 = 9921.
    const std::vector<bad_case> cases{
        {"a vertex too many", [](auto& c) { c.base.insert(c.base.end(), {1.0F, 2.0F, 3.0F}); },
         f + "head.verts: 3309 vertices, the head model has 3308"},
        {"a vertex too few", [](auto& c) { c.base.resize(c.base.size() - 3); },
         f + "head.verts: 3307 vertices, the head model has 3308"},
        {"short means", [](auto& c) { c.mean.resize(c.mean.size() - 3); },
         f + means + ": 9921 mean values for 3308 vertices, 9924 needed"},
    };
    for (const auto& c : cases) {
        auto content = lbf::tools::builtin_head_model(2);
        c.change(content);
        // The writer has to put out the damaged content as it stands, or the load would have
        // nothing to refuse.
        lbf::tools::write_head_model_folder(folder.str(), content);
        EXPECT_LOCATED_THROW((void)ftk_load_head_model_folder(folder.str()), std::runtime_error,
                             "libs/ftk_engine/zyk/ftk_engine/head_model_files", c.message)
            << c.what;
    }

    // A file that is there but may not be read says so.
    lbf::tools::write_head_model_folder(folder.str(), lbf::tools::builtin_head_model(2));
    // The file still exists but gives nobody the right to open it, which is a different failure
    // from a missing file.
    std::filesystem::permissions(folder.str() + "/head1.triangles", std::filesystem::perms::none);
    std::string text;
    // Root can read a file whatever its permissions, so the load runs with that right held back.
    // The message is carried out through text, which stays empty if the callback does not run.
    const bool ran = zyk::testing::with_file_rights_held([&] {
        text = zyk::testing::message_of<std::runtime_error>([&] { (void)ftk_load_head_model_folder(folder.str()); });
    });
    if (!ran) {
        GTEST_SKIP() << "running as root, and no thread of this process can give up root's right to read any file";
    }
    // The line number is taken off before comparing, so moving code in that source does not break
    // the test. The location is model_files here, where the cases above expect head_model_files.
    EXPECT_EQ(zyk::testing::without_line(text),
              zyk::testing::located("libs/ftk_engine/zyk/ftk_engine/model_files",
                                    "File " + f + "head1.triangles cannot be opened: Permission denied"));
}

} // namespace
