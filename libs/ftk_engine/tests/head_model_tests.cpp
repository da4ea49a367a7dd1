/*
 * Tests the head model made from its files' bytes: the blendshapes it counts, the missing or
 * damaged files it refuses, the mesh it exports, and the camera, pose and landmarks it computes.
 * The file tests damage a copy of one synthetic file set, or remove files on disk, and read the
 * exception's text. The fixture tests share one model, built before the first of them and deleted
 * after the last. They see it as const, so the test that adds a landmark submodel builds its own.
 * The last test checks the quaternion and matrix helpers without a model.
 */
#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/ftk_engine/model_files.hpp>
#include <zyk/ftk_engine/shape_model.hpp>

#include "synthetic_models.hpp"

#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <zyk/utils/face_model_tables.hpp>
#include <cstdlib>
#include <filesystem>

using namespace lbf;
using lbf::testing::Bytes;
using ::testing::HasSubstr;

namespace {

// One float triple for each vertex takes V * 12 bytes, which is the size of the base, of the mean
// and of one blendshape.
constexpr std::size_t V = head_vertex_count;

using Files = std::array<Bytes, head_model_file_count>;

// Hands the model spans that only refer to the bytes in files, in the order of the synthetic
// names. The defaults give a portrait image, whose aspect of 0.75 the camera test relies on.
std::unique_ptr<HeadModel> build(const Files& files, int width = 480, int height = 640, float fov = 55.0F)
{
    std::array<std::span<const std::uint8_t>, head_model_file_count> spans;
    for (std::size_t i = 0; i < files.size(); ++i) {
        spans[i] = files[i];
    }
    return HeadModel::build(width, height, fov, spans, lbf::testing::synthetic_head_model_names());
}

// Generated once and shared. It has 8 blendshapes, which is why the tests pass 8 parameters. A
// test that wants to damage a file copies the set first.
const Files& synthetic_files()
{
    static const Files files = lbf::testing::synthetic_head_model_files(8);
    return files;
}

// Copies the bytes instead of casting the pointer, as a byte buffer need not be aligned for
// floats. A partial value at the end is left out.
std::vector<float> floats_of(const Bytes& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// The real part comes first, so this is no rotation.
const Quaternion identity{1, 0, 0, 0};

// Building a model takes the whole file set, so the suite builds one and shares it. Tests reach it
// through model(), which is const, so that no test can change what the next one sees.
class HeadModelTest : public ::testing::Test {
protected:
    // release() passes ownership to the static pointer, so TearDownTestSuite has to delete it.
    static void SetUpTestSuite() { s_model = build(synthetic_files()).release(); }
    static void TearDownTestSuite()
    {
        delete s_model;
        s_model = nullptr;
    }
    const HeadModel& model() const { return *s_model; }

    static HeadModel* s_model;
};

HeadModel* HeadModelTest::s_model = nullptr;

} // namespace

TEST(HeadModelFiles, BlendshapeCountIsTheWholeNumberOfBlendshapesInTheFile)
{
    struct Case {
        std::size_t bytes;
        std::size_t count;
    };
    // A blendshape takes V * 12 = 39696 bytes. Eleven bytes over 40 blendshapes are ignored, one
    // byte short of a blendshape counts as none, and an empty file is accepted as a model without
    // parameters.
    for (const auto& c : std::vector<Case>{{V * 12 * 40, 40}, {V * 12 * 40 + 11, 40}, {V * 12 - 1, 0}, {0, 0}}) {
        auto files = synthetic_files();
        files[5].assign(c.bytes, 0);
        EXPECT_EQ(build(files)->ParameterCount(), c.count) << c.bytes << " bytes";
    }
}

TEST(HeadModelFiles, AMissingFileIsNamedBeforeAnythingIsRead)
{
    // The process id keeps test runs going on at the same time out of each other's folder; the
    // removal below clears what an earlier run with the same id may have left.
    const auto folder = std::filesystem::temp_directory_path() / ("zyk_ftk_head_model_missing_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    lbf::testing::write_synthetic_head_model(folder.string(), 2);
    HeadModelPaths paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        paths[i] = ftk_join_model_path(folder.string(), lbf::testing::synthetic_head_model_names()[i]);
    }
    // The complete set must load first, or the refusal below could have some other cause.
    EXPECT_TRUE(ftk_build_head_model(480, 640, 55, paths)->loaded());

    // With the third and the sixth file gone, the checks from the seventh
    // back meet the sixth first.
    std::filesystem::remove(paths[2]);
    std::filesystem::remove(paths[5]);
    const auto text = zyk::testing::message_of<std::runtime_error>([&] { (void)ftk_build_head_model(480, 640, 55, paths); });
    // The whole text is compared, so the wording has to match to the letter.
    EXPECT_EQ(zyk::testing::without_line(text),
              zyk::testing::located("libs/ftk_engine/zyk/ftk_engine/model_files",
                                    "File " + paths[5] + " should exists"));
    std::filesystem::remove_all(folder);
}

TEST(HeadModelFiles, DamagedFilesAreRefused)
{
    struct Case {
        const char* what;
        std::size_t file;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    // Overwrites four bytes at a byte offset, without needing the position to be aligned.
    const auto put_index = [](Bytes& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // The damage sits at the limits. 12 * 6435 bytes are one triangle short of 6436. Offset 4 is
    // the second corner of triangle 0, and 12 * 6435 + 8 is the last corner of the last triangle.
    // 3308 is the first index past the mesh, and 8 * 3308 - 4 bytes lack one float.
    const std::vector<Case> cases{
        {"short base", 0, [](Bytes& b) { b.resize(b.size() - 1); }, "head.verts is too short for the base vertex positions"},
        {"short triangles", 1, [](Bytes& b) { b.resize(12 * 6435); }, "head.triangles is too short for the triangles"},
        {"negative vertex", 1, [&](Bytes& b) { put_index(b, 4, -1); }, "triangle 0 names vertex -1 outside the 3308 vertices"},
        {"vertex past the mesh", 1, [&](Bytes& b) { put_index(b, 12 * 6435 + 8, 3308); }, "triangle 6435 names vertex 3308"},
        {"short pairs", 2, [](Bytes& b) { b.resize(8 * 3308 - 4); }, "head.pairs is too short"},
        {"short mean", 6, [](Bytes& b) { b.clear(); }, "head.means is too short for the mean shape"},
        {"all vertices in one point", 0, [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, "empty reference box"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, as the shared set must stay whole.
        auto files = synthetic_files();
        if (c.file == 0) {
            // The mean must vanish too for a degenerate neutral face.
            files[6].assign(files[6].size(), 0);
        }
        c.damage(files[c.file]);
        const auto text = zyk::testing::message_of<std::runtime_error>([&] { (void)build(files); });
        EXPECT_THAT(text, HasSubstr(c.message)) << c.what;
        EXPECT_THAT(text, HasSubstr("libs/ftk_engine/zyk/ftk_engine/head_model")) << c.what;
    }
    // Good files, but an image without width: the size is checked too.
    EXPECT_THAT(zyk::testing::message_of<std::runtime_error>([&] { (void)build(synthetic_files(), 0, 640); }),
                HasSubstr("Head model image plane 0 x 640 has no area"));
}

TEST_F(HeadModelTest, ZeroParametersGiveBasePlusMeanExactly)
{
    const auto base = floats_of(synthetic_files()[0]);
    const auto mean = floats_of(synthetic_files()[6]);
    // A zero count and a null pointer ask ExportMesh to allocate the buffer. It belongs to the
    // caller, who releases it with std::free.
    int count = 0;
    float* vertices = nullptr;
    model().ExportMesh(std::vector<float>(8, 0.0F), &count, &vertices, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(count, static_cast<int>(3 * V));
    for (std::size_t i = 0; i < 3 * V; ++i) {
        // Compared exactly, since zero parameters must not disturb the sum of base and mean by
        // even a rounding step.
        ASSERT_EQ(vertices[i], base[i] + mean[i]) << i;
    }

    // One parameter adds its blendshape.
    const auto blend = floats_of(synthetic_files()[5]);
    std::vector<float> p(8, 0.0F);
    p[3] = 0.5F;
    float* const before = vertices;
    model().ExportMesh(p, &count, &vertices, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertices, before) << "a buffer of the right size is reused";
    for (std::size_t i = 0; i < 3 * V; ++i) {
        // The file holds blendshape after blendshape, each of 3 * V floats, so blendshape 3 starts
        // at 3 * 3 * V. The tolerance covers the rounding of the weighted sum.
        ASSERT_NEAR(vertices[i], base[i] + mean[i] + 0.5F * blend[3 * 3 * V + i], 1e-4) << i;
    }
    std::free(vertices);
}

TEST_F(HeadModelTest, ExportsPairsAndTrianglesIntoCallerBuffers)
{
    // The count that goes in tells how large the buffer is. Five floats do not fit the mesh, so
    // the buffer has to be replaced, which is why it comes from malloc and not from new.
    int vertex_count = 5;
    auto* vertices = static_cast<float*>(std::malloc(5 * sizeof(float)));
    int pair_count = 0;
    float* pairs = nullptr;
    int triangle_count = 0;
    int* triangles = nullptr;
    model().ExportMesh({}, &vertex_count, &vertices, &pair_count, &pairs, &triangle_count, &triangles);
    // 3 * 3308 coordinates, 2 * 3308 texture values and 3 * 6436 indices: the counts are of single
    // values, not of vertices or triangles.
    EXPECT_EQ(vertex_count, 9924);
    EXPECT_EQ(pair_count, 6616);
    EXPECT_EQ(triangle_count, 19308);
    const auto& mesh = zyk::builtin_face_geometry().at(1);
    EXPECT_EQ(triangles[0], mesh.indices[0]);
    EXPECT_EQ(triangles[19307], mesh.indices[19307]);
    // The built-in table keeps texture coordinates as integers; dividing by 65535 brings them to
    // the range 0 to 1.
    EXPECT_FLOAT_EQ(pairs[6615], static_cast<float>(mesh.texture_coordinates[6615]) / 65535.0F);
    std::free(vertices);
    std::free(pairs);
    std::free(triangles);

    // Without a vertex buffer nothing is written at all.
    int untouched = 7;
    float* none = nullptr;
    // Both counts point at the same variable, so a write through either one would show.
    model().ExportMesh({}, &untouched, nullptr, &untouched, &none, nullptr, nullptr);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HeadModelTest, TheOriginOfAHeadOnPoseProjectsToTheImageCentre)
{
    const auto camera = model().CameraFromQuaternion(identity, 0, 0, 0);
    const auto m = model().ProjectionMatrix(camera);
    // The origin is (0, 0, 0, 1), so the matrix maps it to its last column: entries 3 and 7
    // divided by entry 15. In a 480 x 640 image the centre is (240, 320).
    EXPECT_FLOAT_EQ(m[3] / m[15], 240.0F);
    EXPECT_FLOAT_EQ(m[7] / m[15], 320.0F);

    const std::vector<std::int32_t> vertices(reference_landmark_vertices.begin(), reference_landmark_vertices.end());
    // The scale is passed plain here, 1, while CameraFromQuaternion above takes its logarithm, 0.
    // Both mean the same size.
    const auto out = model().EvaluateLandmarks({}, identity, 0, 0, 1, vertices, false);
    ASSERT_EQ(out.size(), 2 * 86 + 14U);
    // The first 172 values are x and y of the 86 landmarks. The 14 after them begin with the
    // projected origin.
    EXPECT_NEAR(out[172], 240.0F, 1e-3);
    EXPECT_NEAR(out[173], 320.0F, 1e-3);
}

TEST_F(HeadModelTest, CameraDistanceFollowsTheFieldOfViewAndStaysOutsideTheHead)
{
    const float h = head_half_size;
    struct Case {
        float scale;
        float distance;
    };
    // Half of the 55 degree field of view is 27.5 degrees, so at scale 1 the half size h just
    // fills the view. At scale 10 the distance is held at 1.3 h. The near plane, 1.2 h closer,
    // then stays in front of the camera at 0.1 h.
    for (const auto& c : std::vector<Case>{{1.0F, h / std::tan(27.5F * 3.1415927F / 180)}, {10.0F, 1.3F * h}}) {
        const auto camera = model().CameraFromQuaternion(identity, 0.5F, -0.25F, std::log(c.scale));
        EXPECT_NEAR(-camera.T[2], c.distance, 1e-3) << c.scale;
        EXPECT_NEAR(camera.near_plane, c.distance - 1.2F * h, 1e-3);
        EXPECT_NEAR(camera.far_plane, c.distance + 1.2F * h, 1e-3);
        // Sideways offsets are given in units of the half size: 0.5 moves the head by half of h.
        EXPECT_FLOAT_EQ(camera.T[0], 0.5F * h);
        EXPECT_FLOAT_EQ(camera.T[1], -0.25F * h);
    }
    EXPECT_NEAR(-model().CameraFromQuaternion(identity, 0, 0, 0).T[2], 271.7F, 0.05F);
    EXPECT_NEAR(-model().CameraFromQuaternion(identity, 0, 0, std::log(10.0F)).T[2], 183.9F, 0.05F);

    // The narrower side of the image gets the larger focal scale.
    const auto camera = model().CameraFromQuaternion(identity, 0, 0, 0);
    const float t = std::tan(27.5F * 3.1415927F / 180);
    // 0.75 is 480 / 640. With t about 0.521, fx is about 2.56 and fy about 1.92.
    EXPECT_NEAR(camera.fx, 1 / (0.75F * t), 1e-4);
    EXPECT_NEAR(camera.fy, 1 / t, 1e-4);
    EXPECT_NEAR(camera.right, 0.75F * camera.near_plane * t, 1e-3);
    EXPECT_NEAR(camera.top, camera.near_plane * t, 1e-3);
}

TEST_F(HeadModelTest, PoseBlockGivesBackTheAnglesOfItsCamera)
{
    const float theta = 0.2F;
    const float phi = -0.3F;
    const float psi = 0.4F;
    // The rotation about x is applied first, then y, then z. The angles read back from the block
    // are right only for this order.
    const auto q = quaternion_multiply(quaternion_multiply(quaternion_z(psi), quaternion_y(theta)), quaternion_x(phi));
    const auto block = model().PoseBlock(q, 0.1F, 0.2F, 0.0F);
    // The block holds the angles in the order phi, theta, psi, whereas CameraFromAngles below
    // takes theta first.
    EXPECT_NEAR(block[6], phi, 1e-5);
    EXPECT_NEAR(block[7], theta, 1e-5);
    EXPECT_NEAR(block[8], psi, 1e-5);

    const auto camera = model().CameraFromAngles(theta, phi, psi, 0.1F, 0.2F, 0.0F);
    // A camera built directly from the angles must agree with the block made from the quaternion.
    EXPECT_FLOAT_EQ(block[0], camera.left);
    EXPECT_FLOAT_EQ(block[2], camera.top);
    EXPECT_FLOAT_EQ(block[5], camera.far_plane);
    // Model-view column by column: column 3 is the translation.
    EXPECT_FLOAT_EQ(block[12 + 1], camera.R[3]);
    EXPECT_FLOAT_EQ(block[12 + 12], camera.T[0]);
    EXPECT_FLOAT_EQ(block[12 + 14], camera.T[2]);
    EXPECT_FLOAT_EQ(block[12 + 15], 1.0F);
    // Projection: fx, fy on the diagonal, -1 in row 3 of column 2.
    EXPECT_FLOAT_EQ(block[28], camera.fx);
    EXPECT_FLOAT_EQ(block[28 + 5], camera.fy);
    EXPECT_FLOAT_EQ(block[28 + 11], -1.0F);
    EXPECT_FLOAT_EQ(block[28 + 14], -2 * camera.far_plane * camera.near_plane / (camera.far_plane - camera.near_plane));
}

TEST_F(HeadModelTest, InitialPoseOfABoxProjectsTheEyesOntoThatBox)
{
    const auto& reference = model().reference_box();
    EXPECT_GT(reference[2], 50);
    // The reference box is a square of whole pixels, so one ratio of widths is enough to give the
    // scale.
    EXPECT_EQ(reference[2], reference[3]);
    const std::vector<std::int32_t> vertices(reference_landmark_vertices.begin(), reference_landmark_vertices.end());

    // Boxes centred across the image: sideways offsets are scaled by the
    // image's aspect (width / largest side) on the way in.
    for (const auto& box : std::vector<std::array<float, 4>>{{165, 200, 150, 150}, {195, 100, 90, 90}, {140, 400, 200, 200}}) {
        const auto pose = model().InitialPose(box[0], box[1], box[2], box[3], 0.0F);
        EXPECT_EQ(pose[0], 0.0F);
        EXPECT_EQ(pose[1], 0.0F);
        EXPECT_EQ(pose[2], 0.0F);
        // The pose stores the logarithm of the scale: a box of the reference width gives 0. The
        // exp below undoes it.
        EXPECT_NEAR(pose[5], std::log(box[2] / static_cast<float>(reference[2])), 1e-5);
        const auto out = model().EvaluateLandmarks({}, identity, pose[3], pose[4], std::exp(pose[5]), vertices, false);
        std::array<int, 4> found{};
        // Only the 86 coordinate pairs go into the box; the 14 values after them would distort it.
        face_box_from_landmarks(std::span<const float>(out).first(172), found);
        // The pose is approximate, so the limits follow the box: for a width of 150, the centre
        // may be off by 7.5 pixels and the width by 18.
        EXPECT_NEAR(found[0] + found[2] / 2, box[0] + box[2] / 2, 0.05 * box[2]) << box[1];
        EXPECT_NEAR(found[1] + found[2] / 2, box[1] + box[2] / 2, 0.05 * box[2]) << box[1];
        EXPECT_NEAR(found[2], box[2], 0.12 * box[2]) << box[1];
    }
}

TEST_F(HeadModelTest, LandmarkSubmodelEvaluatesLikeTheFullMesh)
{
    // Building the submodel changes the model, so this test works on its own and keeps the shared
    // one as the full-mesh reference.
    auto with_submodel = build(synthetic_files());
    const std::vector<std::int32_t> vertices(reference_landmark_vertices.begin(), reference_landmark_vertices.end());
    with_submodel->BuildLandmarkSubmodel(vertices);
    ASSERT_TRUE(with_submodel->has_landmark_submodel());
    EXPECT_EQ(with_submodel->landmark_submodel().vertex_count(), 86U);

    const std::vector<float> p{0.3F, -0.2F, 0, 0, 0.1F, 0, 0, 0.4F};
    const auto q = make_quaternion(0.95F, 0.1F, -0.2F, 0.05F);
    for (const bool sparse : {false, true}) {
        const auto full = model().EvaluateLandmarks(p, q, 0.1F, -0.1F, 1.2F, vertices, sparse);
        const auto sub = with_submodel->EvaluateLandmarks(p, q, 0.1F, -0.1F, 1.2F, vertices, sparse);
        ASSERT_EQ(full.size(), sub.size());
        // Sparse output has three values to a landmark, 258 in all; the other form has two to a
        // landmark and 14 more, 186.
        ASSERT_EQ(full.size(), sparse ? 3 * 86U : 2 * 86U + 14);
        // Positions agree; the sub-model's normals come from the base mesh,
        // the full mesh's from the shaped one, so they only nearly agree.
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_NEAR(full[i], sub[i], i < 172 ? 1e-3 : 0.1) << i;
        }
    }
    // Seen head-on, the face looks at the camera.
    const auto sparse = with_submodel->EvaluateLandmarks({}, identity, 0, 0, 1, vertices, true);
    // In the sparse form, one value for each landmark follows the 172 coordinates. Their mean must
    // be above 0.5, which allows single landmarks to face away.
    double facing = 0;
    for (std::size_t i = 172; i < sparse.size(); ++i) {
        facing += sparse[i];
    }
    EXPECT_GT(facing / 86, 0.5);

    // 3308 is one past the last vertex, the smallest index that must be refused.
    EXPECT_THAT(zyk::testing::message_of<std::runtime_error>([&] {
                    with_submodel->BuildLandmarkSubmodel(std::vector<std::int32_t>{0, 3308});
                }),
                HasSubstr("Landmark vertex 3308 lies outside the head model's 3308 vertices"));
}

TEST(HeadModelGeometry, QuaternionHelpers)
{
    // A quaternion of length zero stays zero instead of being divided by its length; others are
    // scaled to length 1, as (2, 0, 0, 0) shows.
    EXPECT_EQ(make_quaternion(0, 0, 0, 0), (Quaternion{0, 0, 0, 0}));
    const auto q = make_quaternion(2, 0, 0, 0);
    EXPECT_EQ(q, (Quaternion{1, 0, 0, 0}));
    // Two quarter turns about z make a half turn.
    const auto half = quaternion_multiply(quaternion_z(M_PI / 2), quaternion_z(M_PI / 2));
    // A half turn about z has real part 0 and z part 1 or -1. Both signs are the same rotation,
    // hence the absolute value.
    EXPECT_NEAR(half[0], 0.0F, 1e-6);
    EXPECT_NEAR(std::abs(half[3]), 1.0F, 1e-6);
    const auto r = quaternion_to_matrix(quaternion_z(M_PI / 2));
    // (1, 0, 0) turns to (0, 1, 0).
    EXPECT_NEAR(r[0], 0.0F, 1e-6);
    // Entry 3 is row 1, column 0 of the row-by-row matrix, the y that the x axis turns into.
    EXPECT_NEAR(r[3], 1.0F, 1e-6);

    Matrix4 a{};
    Matrix4 b{};
    for (std::size_t i = 0; i < 16; ++i) {
        a[i] = static_cast<float>(i);
        b[i] = i % 5 == 0 ? 1.0F : 0.0F; // identity
    }
    Matrix4 out{};
    EXPECT_EQ(ftk_transform_points4(out, a, b), a);
    // Passing a as both output and input must work, and the function returns the output itself,
    // not a copy.
    EXPECT_EQ(&ftk_transform_points4(a, a, b), &a) << "the output may be an input";
}
