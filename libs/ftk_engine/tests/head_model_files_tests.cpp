// The head-model files as the pipelines read them: raw little-endian values,
// the head model built from five of them, the edge topology from the other
// two, and files whose indices would write outside the model refused with
// the file and the offset of the bad value.

#include <zyk/ftk_engine/head_model_files.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The path, without extension, that the two refusal tests hand to EXPECT_LOCATED_THROW along with
// the message they expect.
constexpr const char* source = "libs/ftk_engine/zyk/ftk_engine/head_model_files";

// Copies the values' memory as it lies. The 4 stands in place of sizeof(T), so T must be a type of
// four bytes, and the result is little-endian only where the machine is. The tests write
// everything but their deliberate byte tails and zero fill through this.
template<typename T>
std::string bytes_of(const std::vector<T>& values)
{
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Four vertices, two blendshapes, two triangles.
struct small_model {
    // Base positions, three floats to a vertex: the corners of a unit square in the plane z = 0.
    std::vector<float> verts{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Offsets added to the base, different for each vertex, so that values landing on the wrong
    // vertex show: vertex 0 moves 0.5 in x, vertex 1 0.5 in y, vertex 2 0.5 in z, vertex 3 by (1,
    // 2, 3).
    std::vector<float> means{0.5F, 0, 0, 0, 0.5F, 0, 0, 0, 0.5F, 1, 2, 3};
    // One whole blendshape of 12 values after the other. The second is the first negated, so a
    // value's sign tells which blendshape it came from.
    std::vector<float> blendshapes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12};
    // Three vertex indices to a triangle, four bytes each, so the value at position n lies at byte
    // offset 4n.
    std::vector<std::int32_t> triangles{0, 1, 2, 0, 2, 3};
    std::vector<float> texture{0, 0, 1, 0, 1, 1, 0, 1};

    // Writes the five files into `folder` and returns their paths.
    [[nodiscard]] ftk_head_model_files<std::string> write(const zyk::testing::temp_folder& folder) const
    {
        // The order here is the order in which load() passes the paths on. The names are fixed, so
        // writing another small_model into the same folder replaces the earlier one's files; the
        // tests that write repeatedly count on that.
        return {folder.write("head.verts", bytes_of(verts)), folder.write("head.means", bytes_of(means)),
                folder.write("head.blendshapes", bytes_of(blendshapes)),
                folder.write("head1.triangles", bytes_of(triangles)), folder.write("head_au.tex", bytes_of(texture))};
    }
};

ftk_head_model load(const ftk_head_model_files<std::string>& p)
{
    return ftk_load_head_model(p[0], p[1], p[2], p[3], p[4]);
}

TEST(HeadModelReader, ReadersTakeWholeValuesAndIgnoreAPartialTrailingOne)
{
    const zyk::testing::temp_folder folder;
    const std::vector<float> floats{1.5F, -2.0F, 3.25F};
    // Tails of 0 to 3 bytes make files of 12 to 15 bytes, and each still holds just three whole
    // floats.
    for (std::size_t extra = 0; extra < 4; ++extra) {
        const auto path = folder.write("floats", bytes_of(floats) + std::string(extra, '\x7f'));
        EXPECT_EQ(ftk_read_float_file(path), floats) << extra;
    }
    const std::vector<std::int32_t> ints{-1, 12, 70000};
    EXPECT_EQ(ftk_read_int_file(folder.write("ints", bytes_of(ints) + "ab")), ints);
    // Three bytes hold no whole value. That gives an empty result and no exception, unlike the
    // missing file below.
    EXPECT_TRUE(ftk_read_int_file(folder.write("short", "abc")).empty());
    // Little-endian whatever the machine.
    EXPECT_EQ(ftk_int_values(std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x84}),
              (std::vector<std::int32_t>{static_cast<std::int32_t>(0x84030201U)}));
    EXPECT_THROW((void)ftk_read_float_file(folder.str() + "/missing"), std::runtime_error);
    // A texture file of 26464 bytes holds the pairs of 3308 vertices.
    EXPECT_EQ(ftk_read_float_file(folder.write("head_au.tex", std::string(26464, '\0'))).size() / 2, 3308U);
}

TEST(HeadModelReader, TheModelIsBuiltFromItsFiles)
{
    const zyk::testing::temp_folder folder;
    const small_model files;
    const auto model = load(files.write(folder));
    const auto& mesh = model.mesh;
    EXPECT_EQ(mesh.vertex_count(), 4U);
    EXPECT_EQ(mesh.K, 2U);
    EXPECT_EQ(mesh.base, files.verts);
    EXPECT_EQ(mesh.mean, files.means);
    // The file stores blendshape after blendshape, while the mesh stores the K values of one
    // coordinate side by side. For i = 4, mesh.blendshapes[8] is the file's value 4, which is 5,
    // and mesh.blendshapes[9] is its value 16, which is -5.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(mesh.base_and_mean[i], files.verts[i] + files.means[i]) << i;
        // Column k of row i is value i of blendshape k.
        EXPECT_EQ(mesh.blendshapes[i * 2], files.blendshapes[i]) << i;
        EXPECT_EQ(mesh.blendshapes[i * 2 + 1], files.blendshapes[12 + i]) << i;
    }
    EXPECT_EQ(mesh.triangles, (std::vector<std::array<std::int32_t, 3>>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(mesh.pairs, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    // The landmark vertices come from the built-in table and not from the five files, so they are
    // the same even for this mesh of four vertices.
    EXPECT_EQ(model.landmark_vertices,
              std::vector<std::int32_t>(zyk::landmark_to_head_vertex.begin(), zyk::landmark_to_head_vertex.end()));

    // With all means 0 the base is the verts.
    small_model zero_means;
    zero_means.means.assign(12, 0.0F);
    EXPECT_EQ(load(zero_means.write(folder)).mesh.base_and_mean, files.verts);

    // The texture coordinates need not match the vertex count.
    small_model more_pairs;
    // Eight values grow to ten, which makes five pairs for four vertices.
    more_pairs.texture.resize(10, 0.5F);
    EXPECT_EQ(load(more_pairs.write(folder)).mesh.pairs.size(), 5U);
}

TEST(HeadModelReader, BadFilesAreRefusedNamingTheFileAndTheOffset)
{
    const zyk::testing::temp_folder folder;
    const std::string f = folder.str() + "/";
    struct bad_case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(small_model&);
        std::string message;
    };
    // Each case breaks one file. Offsets are four times the position of the bad value:
    // triangles[4] is at byte 16 and triangles[5] at byte 20. Index 4 is the first one past four
    // vertices. Nine means are enough for three vertices where four need 12, and 18 blendshape
    // values are one and a half blendshapes of 12.
    const std::vector<bad_case> cases{
        {"negative vertex", [](small_model& m) { m.triangles[4] = -1; },
         f + "head1.triangles: the index -1 at byte offset 16 is outside the model's 4 vertices"},
        {"vertex past the mesh", [](small_model& m) { m.triangles[5] = 4; },
         f + "head1.triangles: the index 4 at byte offset 20 is outside the model's 4 vertices"},
        {"partial triangle", [](small_model& m) { m.triangles.push_back(1); },
         f + "head1.triangles: 7 values do not make whole triangles of 3 values"},
        {"short means", [](small_model& m) { m.means.resize(9); },
         f + "head.means: 9 mean values for 4 vertices, 12 needed"},
        {"partial blendshape", [](small_model& m) { m.blendshapes.resize(18); },
         f + "head.blendshapes: 18 values do not make whole blendshapes of 12 values"},
        {"partial vertex", [](small_model& m) { m.verts.resize(11); },
         f + "head.verts: 11 values do not make whole vertices of 3 values"},
        {"no vertices", [](small_model& m) { m.verts.clear(); }, f + "head.verts: the head model has no vertices"},
        {"partial texture pair", [](small_model& m) { m.texture.resize(7); },
         f + "head_au.tex: 7 values do not make whole texture coordinates of 2 values"},
    };
    for (const auto& c : cases) {
        // A fresh model for each case, and all five files written again, so the damage of one case
        // does not reach the next.
        small_model files;
        c.change(files);
        const auto paths = files.write(folder);
        EXPECT_LOCATED_THROW((void)load(paths), std::runtime_error, source, c.message) << c.what;
    }
}

TEST(HeadModelReader, EdgeTopologyMarksTheNamedTrianglesAndVertices)
{
    const zyk::testing::temp_folder folder;
    // Values are taken in pairs, one pair to an edge: the first edge has triangles (-1, 12) and
    // vertices (0, 2), the second has (3, 4) and (2, 5).
    const auto faces = folder.write("edgetopology1.ef", bytes_of(std::vector<std::int32_t>{-1, 12, 3, 4}));
    const auto vertices = folder.write("edgetopology1.ev", bytes_of(std::vector<std::int32_t>{0, 2, 2, 5}));
    const auto topology = ftk_build_edge_topology(faces, vertices, 14, 6);
    EXPECT_EQ(topology.edge_faces, (std::vector<std::array<std::int32_t, 2>>{{-1, 12}, {3, 4}}));
    EXPECT_EQ(topology.edge_vertices, (std::vector<std::array<std::int32_t, 2>>{{0, 2}, {2, 5}}));
    // (-1, 12) marks triangle 12 alone.
    std::vector<std::int32_t> face_markers(14, -1);
    // The flag is 1 for a triangle that some edge names and -1 for the others.
    face_markers[3] = face_markers[4] = face_markers[12] = 1;
    EXPECT_EQ(topology.face_flags, face_markers);
    // The flags may be longer than the vertex count, so only the first six are compared. Fewer
    // than six must stop the test here, because begin() + 6 would then run past the end.
    ASSERT_GE(topology.vertex_flags.size(), 6U);
    EXPECT_EQ(std::vector<std::int32_t>(topology.vertex_flags.begin(), topology.vertex_flags.begin() + 6),
              (std::vector<std::int32_t>{1, -1, 1, -1, -1, 1}));
}

TEST(HeadModelReader, EdgeIndicesOutsideTheModelAreRefusedBeforeAnyMarking)
{
    const zyk::testing::temp_folder folder;
    // Valid for the 3 triangles and 4 vertices that the load below is given; they fill in for
    // whichever file a case leaves alone.
    const auto good_faces = bytes_of(std::vector<std::int32_t>{-1, 1, 0, 2});
    const auto good_vertices = bytes_of(std::vector<std::int32_t>{0, 1, 1, 3});
    // An empty list means that the case uses the good bytes for that file, so this table cannot
    // express an empty file.
    struct bad_case {
        std::vector<std::int32_t> faces;
        std::vector<std::int32_t> vertices;
        std::string message;
    };
    const std::string ef = folder.str() + "/edgetopology1.ef";
    const std::string ev = folder.str() + "/edgetopology1.ev";
    const std::vector<bad_case> cases{
        {{-1, 1, 0, 3}, {}, ef + ": the index 3 at byte offset 12 is outside the model's 3 triangles"},
        {{-2, 1}, {}, ef + ": the index -2 at byte offset 0 is outside the model's 3 triangles"},
        // Only the first triangle of an edge may be missing.
        {{0, -1}, {}, ef + ": the index -1 at byte offset 4 is outside the model's 3 triangles"},
        {{}, {0, 1, 4, 2}, ev + ": the index 4 at byte offset 8 is outside the model's 4 vertices"},
        {{}, {-1, 0}, ev + ": the index -1 at byte offset 0 is outside the model's 4 vertices"},
        {{}, {0, 1, 2}, ev + ": 3 values do not make whole pairs of 2 values"},
    };
    for (const auto& c : cases) {
        // Both files are written in every round, which also replaces the bad one of the round
        // before.
        folder.write("edgetopology1.ef", c.faces.empty() ? good_faces : bytes_of(c.faces));
        folder.write("edgetopology1.ev", c.vertices.empty() ? good_vertices : bytes_of(c.vertices));
        // With 3 triangles and 4 vertices, 3 and 4 are the lowest indices too large for their
        // files. The (void) discards the result, since only the exception matters.
        EXPECT_LOCATED_THROW((void)ftk_build_edge_topology(ef, ev, 3, 4), std::runtime_error, source, c.message);
    }
}

} // namespace
