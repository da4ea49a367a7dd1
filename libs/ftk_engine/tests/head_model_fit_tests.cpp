// The head-model folder the build writes, as the fitting sees it: the
// silhouette search shapes only the edges' vertices, a whole run at a time,
// and finds what the vertex-by-vertex form finds; and tracking a real face
// frame after frame bends the mesh without tearing it, whatever the frame's
// size.

#include <zyk/ftk_engine/fitting.hpp>
#include <zyk/ftk_engine/head_model_folder.hpp>
#include <zyk/ftk_engine/tools/head_model_writer.hpp>

#include <zyk/testing/temp_folder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Writes the built-in model and reads it back on the first call; later calls return the same
// object. The tests share it, so it is handed out const.
const ftk_head_model_folder& written_folder()
{
    static const ftk_head_model_folder folder = [] {
        // The temporary folder lives only inside this initialiser, so the model has to be loaded
        // before the lambda returns.
        const zyk::testing::temp_folder temp;
        lbf::tools::write_head_model_folder(temp.str() + "/MoMoFTK", lbf::tools::builtin_head_model());
        return ftk_load_head_model_folder(temp.str() + "/MoMoFTK");
    }();
    return folder;
}

// The head and landmark vertices stay the same from camera to camera and only the image size
// varies. The 55.0F is the value that the fitting calls below are given as well.
ftk_camera_model camera_of(int width, int height)
{
    const auto& folder = written_folder();
    return ftk_camera_model_create(folder.head, width, height, 55.0F, folder.landmark_vertices);
}

// Each vertex on its own: base and mean plus the blendshapes weighted by the
// coefficients, through the projection of the pose.
std::vector<std::int32_t> silhouette_vertex_by_vertex(const ftk_camera_model& camera, const ftk_pose_record& pose,
                                                      std::span<const float> coefficients,
                                                      const ftk_edge_topology& topology)
{
    // Used row by row below: M[r * 4 + c] is row r, column c.
    const lbf::Matrix4 M = ftk_pose_clip_matrix(camera, pose);
    const auto& mesh = camera.mesh;
    const std::size_t V = mesh.vertex_count();
    // Coefficients beyond the mesh's K are ignored, and blendshapes without a coefficient add
    // nothing.
    const std::size_t n = std::min(mesh.K, coefficients.size());
    std::vector<float> points(2 * V, 0.0F);
    for (std::size_t v = 0; v < V; ++v) {
        // Vertices that no edge names keep the point (0, 0). A vertex past the end of the flags
        // counts as unmarked, so the flags are not read out of range.
        if (v >= topology.vertex_flags.size() || topology.vertex_flags[v] < 1) {
            continue;
        }
        std::array<float, 4> p{0.0F, 0.0F, 0.0F, 1.0F};
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t row = 3 * v + j;
            float value = mesh.base_and_mean[row];
            for (std::size_t i = 0; i < n; ++i) {
                // The K weights of one coordinate lie together. With K = 30, coordinate 1 of
                // vertex 2 is row 7, and its value for blendshape 3 is at 7 * 30 + 3 = 213.
                value += mesh.blendshapes[row * mesh.K + i] * coefficients[i];
            }
            p[j] = value;
        }
        std::array<float, 4> q{};
        for (std::size_t r = 0; r < 4; ++r) {
            q[r] = M[r * 4] * p[0] + M[r * 4 + 1] * p[1] + M[r * 4 + 2] * p[2] + M[r * 4 + 3] * p[3];
        }
        // The perspective division is done only for a positive fourth coordinate. Otherwise x and
        // y stay undivided, which also rules out dividing by zero.
        points[2 * v] = q[3] > 0.0F ? q[0] / q[3] : q[0];
        points[2 * v + 1] = q[3] > 0.0F ? q[1] / q[3] : q[1];
    }
    const auto orientation = ftk_triangle_orientation(points, mesh.triangles, topology.face_flags);
    std::vector<std::int32_t> result;
    for (std::size_t i = 0; i < topology.edge_faces.size(); ++i) {
        const auto& [first, second] = topology.edge_faces[i];
        // An edge is on the silhouette when its two triangles are turned differently. The test for
        // -1 has to come first: a border edge has no first triangle, and -1 cast to an unsigned
        // index would read far outside the array.
        if (first != -1 && orientation[static_cast<std::size_t>(second)] != orientation[static_cast<std::size_t>(first)]) {
            result.push_back(topology.edge_vertices[i][0]);
            result.push_back(topology.edge_vertices[i][1]);
        }
    }
    // Neighbouring edges share vertices, and std::unique drops only equal values that stand side
    // by side, so the sort must come before it: 5, 2, 2, 7, 5 becomes 2, 5, 7.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// Builds 36 latents: six pose values, then 30 coefficients. Values 3 and 4 are the same in every
// view.
std::vector<float> latents_of(float pitch, float yaw, float roll, float scale, float coefficient_size)
{
    std::vector<float> latents(36, 0.0F);
    latents[0] = pitch;
    latents[1] = yaw;
    latents[2] = roll;
    latents[3] = 0.1F;
    latents[4] = -0.05F;
    latents[5] = scale;
    for (std::size_t i = 6; i < latents.size(); ++i) {
        // The sine gives coefficients of mixed sign that repeat on every run and never exceed
        // coefficient_size in magnitude. With size 2, entry 6 is 2 * sin(10.2), about -1.4; with
        // size 0 all are zero, the neutral face.
        latents[i] = coefficient_size * std::sin(1.7F * static_cast<float>(i));
    }
    return latents;
}

TEST(Silhouette, TheEdgeVerticesAloneGiveWhatEveryVertexGives)
{
    const auto& folder = written_folder();
    // The folder lists every edge; a topology listing every third edge
    // leaves runs of vertices out.
    std::vector<std::array<std::int32_t, 2>> faces;
    std::vector<std::array<std::int32_t, 2>> vertices;
    // Keeps edges 0, 3, 6 and so on. Triangles and vertices are taken at the same i, because the
    // two lists are matched by position.
    for (std::size_t i = 0; i < folder.topology.edge_faces.size(); i += 3) {
        faces.push_back(folder.topology.edge_faces[i]);
        vertices.push_back(folder.topology.edge_vertices[i]);
    }
    const auto& mesh = folder.head->mesh();
    const auto sparse = ftk_edge_topology_from_pairs(faces, vertices, mesh.triangles.size(), mesh.vertex_count());
    // Unless enough vertices are unmarked, the sparse topology would test nothing that the full
    // one does not.
    ASSERT_TRUE(std::count(sparse.vertex_flags.begin(), sparse.vertex_flags.end(), -1) > 100);

    struct view {
        const char* name;
        int width;
        int height;
        std::vector<float> latents;
    };
    // The sizes cover portrait, landscape and square images. The angles run from head-on to a roll
    // of 3.1 radians, almost half a turn, and the scale from 0.3 to 4.
    const std::vector<view> views{
        {"frontal, neutral", 480, 640, latents_of(0.0F, 0.0F, 0.0F, 1.0F, 0.0F)},
        {"frontal, shaped", 720, 1280, latents_of(0.05F, 0.0F, -0.02F, 0.4F, 2.0F)},
        {"turned left", 1280, 720, latents_of(0.1F, 0.6F, 0.1F, 0.3F, 1.0F)},
        {"turned right, rolled", 1024, 1024, latents_of(-0.2F, -0.7F, 1.2F, 0.5F, 3.0F)},
        {"upside down, coefficients at the clamp", 512, 512, latents_of(0.3F, 0.2F, 3.1F, 0.8F, 15.0F)},
        {"near", 720, 1280, latents_of(0.0F, 0.3F, 0.0F, 4.0F, 1.0F)},
    };
    for (const auto& v : views) {
        const auto camera = camera_of(v.width, v.height);
        const auto pose = pose_record_from_latents(v.latents);
        // Skips the six pose values. The span only refers to v.latents, which outlives it.
        const std::span<const float> coefficients = std::span<const float>(v.latents).subspan(6);
        for (const auto* topology : {&folder.topology, &sparse}) {
            const auto expected = silhouette_vertex_by_vertex(camera, pose, coefficients, *topology);
            // Two empty lists would compare equal, so the view must show some silhouette before
            // the comparison means anything.
            EXPECT_FALSE(expected.empty()) << v.name;
            // The lists must match exactly, order included, so silhouette_vertices has to return
            // its vertices sorted and without duplicates, as the reference does.
            EXPECT_EQ(silhouette_vertices(camera, pose, coefficients, *topology), expected)
                << v.name << (topology == &sparse ? ", every third edge" : ", every edge");
        }
    }
}

// The 68 landmarks the landmark network gives on the 512 x 512 astronaut
// (x, y pixels).
constexpr std::array<float, 136> astronaut_landmarks{
    181.7F, 109.1F, 182.1F, 116.9F, 183.6F, 125.5F, 186.6F, 133.8F, 192.5F, 143.6F, 198.2F, 148.8F, 205.7F, 154.3F,
    214.7F, 158.5F, 223.0F, 159.7F, 231.5F, 159.3F, 241.0F, 156.0F, 249.2F, 151.3F, 255.5F, 146.6F, 262.5F, 137.4F,
    266.3F, 129.5F, 268.6F, 121.2F, 269.7F, 113.5F, 185.7F, 88.5F,  190.7F, 88.1F,  196.4F, 87.1F,  204.5F, 88.1F,
    214.6F, 89.8F,  236.8F, 91.0F,  247.0F, 90.3F,  255.2F, 90.1F,  260.9F, 91.7F,  266.5F, 92.6F,  225.3F, 101.2F,
    224.7F, 111.7F, 224.3F, 120.7F, 224.1F, 126.0F, 214.2F, 128.2F, 218.2F, 130.8F, 224.1F, 131.5F, 230.1F, 131.3F,
    234.3F, 129.1F, 194.2F, 99.8F,  198.3F, 97.5F,  206.0F, 97.7F,  213.6F, 103.1F, 207.4F, 103.7F, 200.1F, 103.2F,
    237.3F, 104.1F, 245.4F, 99.5F,  253.1F, 100.0F, 257.0F, 102.7F, 250.7F, 105.4F, 243.4F, 105.3F, 204.1F, 138.5F,
    211.9F, 137.6F, 217.8F, 137.6F, 223.8F, 138.6F, 229.9F, 138.0F, 235.9F, 138.4F, 244.1F, 140.1F, 234.7F, 146.3F,
    229.4F, 147.7F, 223.5F, 147.8F, 217.6F, 147.2F, 212.6F, 145.3F, 206.8F, 138.8F, 219.1F, 140.5F, 223.8F, 141.0F,
    228.5F, 140.9F, 241.3F, 140.1F, 228.7F, 143.4F, 223.7F, 143.5F, 218.7F, 143.0F,
};

TEST(HeadModelFit, TrackingARealFaceBendsTheMeshWithoutTearingIt)
{
    const auto& folder = written_folder();
    const auto& mesh = folder.head->mesh();
    // The astronaut's landmarks in frames of several sizes: scaled by
    // `scale` and moved by (dx, dy), and from frame to frame off by up to
    // a fifth of a percent of the frame, as a network's are.
    struct placement {
        int width;
        int height;
        float scale;
        float dx;
        float dy;
    };
    // The first two fill the frame. The third centres the 512-pixel picture in 720 x 1280: (720 -
    // 512) / 2 = 104 and (1280 - 512) / 2 = 384. The fourth enlarges it to about 1075 pixels, just
    // inside the width of 1080.
    for (const placement p : {placement{512, 512, 1.0F, 0.0F, 0.0F}, placement{1024, 1024, 2.0F, 0.0F, 0.0F},
             placement{720, 1280, 1.0F, 104.0F, 384.0F}, placement{1080, 1920, 2.1F, 0.0F, 400.0F}}) {
        const auto camera = camera_of(p.width, p.height);
        // The longer side of the frame sets the size of the noise and is passed to both fits.
        const float side = static_cast<float>(std::max(p.width, p.height));
        const auto landmarks = [&](int frame) {
            std::vector<float> points(astronaut_landmarks.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                // A sine of the value's index and the frame number stands in for noise, so each
                // frame differs yet every run is the same. In the 512-pixel frame it reaches about
                // 1 pixel, in the 1920-pixel frame about 3.8.
                const float noise = 0.002F * side * std::sin(12.9898F * static_cast<float>(i) + 78.233F * static_cast<float>(frame));
                // Even positions are x and odd ones y, hence the choice between dx and dy.
                points[i] = astronaut_landmarks[i] * p.scale + (i % 2 == 0 ? p.dx : p.dy) + noise;
            }
            return points;
        };
        const auto landmark_mesh = ftk_build_face_mesh(camera, camera.landmark_vertices);
        // Frame 0 is fitted from all-zero latents on the mesh of the landmark vertices; its
        // latents start the tracking.
        auto latents = fit_face_initial(landmark_mesh, camera, folder.topology, landmarks(0), std::vector<float>(36, 0.0F),
                                        3.0F, 3, 15.0F, 55.0F, side);
        auto tracked_mesh = landmark_mesh;
        // Each frame starts from the latents of the frame before and the mesh made of the vertices
        // that fit returned, so an error could build up over the nine frames.
        for (int frame = 1; frame < 10; ++frame) {
            // The sixth argument grows with the current scale, latents[5], where the initial fit
            // passes a fixed 3.0F.
            auto fit = fit_face_tracking(tracked_mesh, camera, folder.topology, landmarks(frame), latents,
                                         10.0F * latents[5], 3, 15.0F, 55.0F, side);
            tracked_mesh = ftk_build_face_mesh(camera, fit.vertices);
            // Only the latents are moved out; fit.vertices has already been used for the next
            // mesh.
            latents = std::move(fit.latents);
        }
        // No edge of the shaped head is stretched far beyond its neutral
        // length: the mesh bends, it does not tear.
        const auto shaped = ftk_model_vertices(mesh, std::span<const float>(latents).subspan(6));
        // Distance between vertices a and b in a flat array of x, y, z triples.
        const auto length = [](const std::vector<float>& at, std::int32_t a, std::int32_t b) {
            float sum = 0.0F;
            for (std::size_t j = 0; j < 3; ++j) {
                const float d = at[3 * static_cast<std::size_t>(a) + j] - at[3 * static_cast<std::size_t>(b) + j];
                sum += d * d;
            }
            return std::sqrt(sum);
        };
        // The largest ratio over all edges, for the shape after the last frame. An edge of neutral
        // length 2 that grows to 5 gives 2.5 and passes, while 6 gives 3.0 and fails. Shortened
        // edges do not count.
        float stretch = 0.0F;
        for (const auto& [a, b] : folder.topology.edge_vertices) {
            const float neutral = length(mesh.base_and_mean, a, b);
            // An edge whose ends coincide in the neutral face has no ratio, and dividing by its
            // length would give infinity or NaN.
            if (neutral > 0.0F) {
                stretch = std::max(stretch, length(shaped, a, b) / neutral);
            }
        }
        EXPECT_LT(stretch, 3.0F) << p.width << " x " << p.height;
    }
}

} // namespace
