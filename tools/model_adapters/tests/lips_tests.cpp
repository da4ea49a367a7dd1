// The adapted lips model: the contract's shapes, the fourth input channel
// unread and the second plane the complement; its mask the public face mesh
// network's lip ring from the same framing, 1 on the lips and 0 off them
// away from the contours and 1/2 on the contours themselves; and the ring as
// strong where the network sees no face. The engine runs it through XNNPACK,
// as here (the public network on the reference kernels takes seconds in a
// sanitised build).

#include "pictures.hpp"
#include "public_mesh.hpp"

#include <face_mesh.hpp>
#include <lips.hpp>

#include <zyk/tflite/tools/model_builder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace zyk::model_adapters {
namespace {

using tflite::testing::loaded_model;
using tflite::testing::path;

const std::string deps = ZYK_DEPS_DIR;

constexpr std::size_t plane = static_cast<std::size_t>(lips::side) * lips::side;

using point = std::array<float, 2>;
using contour = std::vector<point>;

// A contour of the mesh in crop pixels.
contour crop_contour(const std::vector<float>& mesh, const std::array<int, 20>& points)
{
    contour c;
    for (const int m : points) {
        c.push_back(lips::to_crop(mesh.at(3 * static_cast<std::size_t>(m)), mesh.at(3 * static_cast<std::size_t>(m) + 1)));
    }
    return c;
}

bool inside(const contour& c, point p)
{
    bool in = false;
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        if ((c[i][1] > p[1]) != (c[j][1] > p[1])
            && p[0] < (c[j][0] - c[i][0]) * (p[1] - c[i][1]) / (c[j][1] - c[i][1]) + c[i][0]) {
            in = !in;
        }
    }
    return in;
}

float distance_to(const contour& c, point p)
{
    float best = std::numeric_limits<float>::max();
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        const float dx = c[i][0] - c[j][0];
        const float dy = c[i][1] - c[j][1];
        const float t = std::clamp(((p[0] - c[j][0]) * dx + (p[1] - c[j][1]) * dy) / (dx * dx + dy * dy + 1e-9F), 0.0F, 1.0F);
        best = std::min(best, std::hypot(p[0] - c[j][0] - t * dx, p[1] - c[j][1] - t * dy));
    }
    return best;
}

// The crop as the model's input (RGB and the previous output).
std::vector<float> model_input(const std::vector<float>& rgb, float previous)
{
    std::vector<float> input(plane * 4, previous);
    for (std::size_t i = 0; i < plane; ++i) {
        std::copy_n(&rgb[i * 3], 3, &input[i * 4]);
    }
    return input;
}

// The network's input framed on the host: the crop shrunk into its place
// over the shrunk crop's mean colour, in 0..1.
std::vector<float> framed(const std::vector<float>& rgb)
{
    const auto shrunk = testing::resize(rgb, lips::side, lips::side, 3, lips::framed_side, lips::framed_side);
    constexpr auto shrunk_pixels = static_cast<std::size_t>(lips::framed_side * lips::framed_side);
    std::array<float, 3> mean{};
    for (std::size_t i = 0; i < shrunk_pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            mean[c] += shrunk[i * 3 + c] / static_cast<float>(shrunk_pixels);
        }
    }
    constexpr int n = face_mesh::input_side;
    std::vector<float> out(static_cast<std::size_t>(n * n * 3));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int sx = x - lips::frame_left;
            const int sy = y - lips::frame_top;
            const bool in = sx >= 0 && sy >= 0 && sx < lips::framed_side && sy < lips::framed_side;
            for (std::size_t c = 0; c < 3; ++c) {
                out[(static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 3 + c] = in
                    ? shrunk[(static_cast<std::size_t>(sy) * lips::framed_side + static_cast<std::size_t>(sx)) * 3 + c]
                    : mean[c];
            }
        }
    }
    return out;
}

// The height of a contour's half (points `first` to `last` round it) at
// column x, where an edge of it spans x; none past its corners.
std::optional<float> height_at(const contour& c, std::size_t first, std::size_t last, float x)
{
    for (std::size_t i = first; i < last; ++i) {
        const point a = c[i % c.size()];
        const point b = c[(i + 1) % c.size()];
        if (std::min(a[0], b[0]) <= x && x <= std::max(a[0], b[0]) && a[0] != b[0]) {
            return a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]);
        }
    }
    return std::nullopt;
}

TEST(adapted_lips, draw_the_public_networks_lip_ring_from_the_mouth_crop)
{
    loaded_model model(tflite::testing::read_file(deps + "/flow/lips_segmentation.tflite"), path::xnnpack);
    testing::public_mesh original(path::xnnpack);
    ASSERT_TRUE(model.ok()) << model.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors();
    ASSERT_EQ(TfLiteInterpreterGetInputTensorCount(model.interpreter()), 1);
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(model.interpreter()), 1);
    const TfLiteTensor* tensors[2] = {
        TfLiteInterpreterGetInputTensor(model.interpreter(), 0), TfLiteInterpreterGetOutputTensor(model.interpreter(), 0)};
    const int expected_dims[2][4] = {{1, lips::side, lips::side, 4}, {1, lips::side, lips::side, 2}};
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(TfLiteTensorNumDims(tensors[t]), 4);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(TfLiteTensorDim(tensors[t], d), expected_dims[t][d]) << "tensor " << t << " dimension " << d;
        }
    }

    // Her mouth, level enough, as the lips feature crops it (the corners
    // about a quarter of the side in from either edge; her teeth show).
    const auto astronaut = testing::load_picture(deps + "/images/astronaut.png");
    const auto mouth = testing::crop(astronaut, {180.0F, 108.0F, 90.0F}, lips::side);
    const auto meshes = original.run({framed(mouth)}, face_mesh::input_side);
    ASSERT_EQ(meshes.size(), 1U) << original.errors();
    const contour outer = crop_contour(meshes[0].mesh, lips::outer_contour);
    const contour inner = crop_contour(meshes[0].mesh, lips::inner_contour);

    const auto fresh = model.run({model_input(mouth, 0.0F)});
    ASSERT_EQ(fresh.size(), 1U) << model.errors().joined();
    ASSERT_EQ(fresh[0].size(), plane * 2);
    EXPECT_EQ(model.run({model_input(mouth, 1.0F)}), fresh) << "the previous output is not read";
    const auto mask = [&](int x, int y) { return fresh[0][static_cast<std::size_t>(y * lips::side + x) * 2]; };
    int lips = 0;
    int checked = 0;
    for (int y = 0; y < lips::side; ++y) {
        for (int x = 0; x < lips::side; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * lips::side + x);
            const float p = fresh[0][i * 2];
            ASSERT_NEAR(fresh[0][i * 2 + 1], 1.0F - p, 1e-5F) << x << ", " << y;
            ASSERT_GE(p, 0.0F);
            ASSERT_LE(p, 1.0F);
            const point centre{static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F};
            // Within a pixel and a half of an edge the mask fades.
            if (std::min(distance_to(outer, centre), distance_to(inner, centre)) < 1.5F) {
                continue;
            }
            const bool lip = inside(outer, centre) && !inside(inner, centre);
            ++checked;
            lips += lip ? 1 : 0;
            ASSERT_NEAR(p, lip ? 1.0F : 0.0F, 0.05F) << x << ", " << y << (lip ? " on her lips" : " off them");
        }
    }
    // Her lips lie round her teeth, a few pixels thick.
    EXPECT_GT(lips, 150);
    EXPECT_LT(lips, 1500);
    EXPECT_GT(checked, static_cast<int>(plane) * 3 / 4);

    // Down every column between the mouth's inner corners the mask passes
    // 1/2 where each contour runs: over the upper lip's top and bottom and
    // the lower lip's (a quarter of a pixel allowed: the crossing is read
    // between the pixel centres either side).
    const float left = std::min(inner[0][0], inner[10][0]) + 3.0F;
    const float right = std::max(inner[0][0], inner[10][0]) - 3.0F;
    int columns = 0;
    for (int x = static_cast<int>(std::ceil(left)); static_cast<float>(x) + 0.5F < right; ++x) {
        const float cx = static_cast<float>(x) + 0.5F;
        const std::optional<float> heights[] = {height_at(outer, 0, 10, cx), height_at(inner, 0, 10, cx),
            height_at(inner, 10, 20, cx), height_at(outer, 10, 20, cx)};
        for (const auto& h : heights) {
            ASSERT_TRUE(h.has_value()) << "column " << x;
            const int above = static_cast<int>(std::floor(*h - 0.5F));
            const float m0 = mask(x, above);
            const float m1 = mask(x, above + 1);
            ASSERT_LE((m0 - 0.5F) * (m1 - 0.5F), 0.0F)
                << "column " << x << ": " << m0 << " and " << m1 << " either side of the contour at " << *h;
            const float crossing = static_cast<float>(above) + 0.5F + (0.5F - m0) / (m1 - m0);
            EXPECT_NEAR(crossing, *h, 0.25F) << "column " << x;
        }
        ++columns;
    }
    EXPECT_GT(columns, 40);
}

// The trunk's first stages run on the framed picture less the flat rows and
// columns of its margins, and give the features of the whole trunk: for the
// lips' framing, windows at the input's edges and corner, a narrow one and
// the whole input (nothing to take out), on her mouth and on noise.
TEST(adapted_lips, the_trunk_without_the_flat_margins_gives_the_whole_trunks_features)
{
    const auto network = tflite::testing::read_file(testing::public_mesh_path);
    const auto trunk_model = [&](const std::optional<face_mesh::window>& w, face_mesh::copied_trunk& trunk) {
        tflite::tools::model_builder b;
        trunk = face_mesh::copy_trunk(b, network, 1, w);
        b.inputs({trunk.input});
        b.outputs({trunk.features});
        return b.finish();
    };
    face_mesh::copied_trunk whole_trunk{};
    loaded_model whole(trunk_model(std::nullopt, whole_trunk), path::xnnpack);
    ASSERT_TRUE(whole.ok()) << whole.errors().joined();
    constexpr int n = face_mesh::input_side;
    const auto astronaut = testing::load_picture(deps + "/images/astronaut.png");
    const auto mouth = framed(testing::crop(astronaut, {180.0F, 108.0F, 90.0F}, lips::side));
    const face_mesh::window windows[] = {{lips::frame_left, lips::frame_top, lips::framed_side, lips::framed_side},
        {0, 0, 100, 120}, {92, 60, 100, 132}, {70, 30, 24, 150}, {0, 0, n, n}};
    for (const auto& w : windows) {
        face_mesh::copied_trunk trunk{};
        loaded_model narrowed(trunk_model(w, trunk), path::xnnpack);
        ASSERT_TRUE(narrowed.ok()) << narrowed.errors().joined();
        const bool lips_framing = w.left == lips::frame_left && w.top == lips::frame_top;
        const bool whole_input = w.width == n && w.height == n;
        if (lips_framing) {
            // Most of the flat margins above and beside her mouth go.
            EXPECT_GE(trunk.above, 60);
            EXPECT_GE(trunk.left + trunk.right, 48);
        }
        if (whole_input) {
            EXPECT_EQ(trunk.above + trunk.below + trunk.left + trunk.right, 0);
        }
        for (int source = 0; source < 2; ++source) {
            // The window's pixels (her mouth framed, or noise) over one colour.
            std::vector<float> input(static_cast<std::size_t>(n * n * 3));
            unsigned noise = 12345;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    const bool in = x >= w.left && y >= w.top && x < w.left + w.width && y < w.top + w.height;
                    for (int c = 0; c < 3; ++c) {
                        const auto i = static_cast<std::size_t>((y * n + x) * 3 + c);
                        noise = noise * 1103515245U + 12345U;
                        const float value = source == 0 ? mouth[i] / 255.0F : static_cast<float>(noise >> 16 & 255U) / 255.0F;
                        input[i] = in ? value : 0.2F + 0.3F * static_cast<float>(c);
                    }
                }
            }
            // The same picture less the rows and columns taken out.
            std::vector<float> less;
            for (int y = trunk.above; y < n - trunk.below; ++y) {
                for (int x = trunk.left; x < n - trunk.right; ++x) {
                    const auto i = static_cast<std::size_t>((y * n + x) * 3);
                    less.insert(less.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                                input.begin() + static_cast<std::ptrdiff_t>(i + 3));
                }
            }
            const auto expected = whole.run({input});
            const auto got = narrowed.run({less});
            ASSERT_EQ(expected.size(), 1U) << whole.errors().joined();
            ASSERT_EQ(got.size(), 1U) << narrowed.errors().joined();
            ASSERT_EQ(got[0].size(), expected[0].size());
            float largest = 0;
            for (const float v : expected[0]) {
                largest = std::max(largest, std::abs(v));
            }
            for (std::size_t i = 0; i < got[0].size(); ++i) {
                ASSERT_NEAR(got[0][i], expected[0][i], 1e-5F * largest)
                    << "window " << w.left << ", " << w.top << ", " << w.width << " x " << w.height << ", source "
                    << source << ", feature " << i;
            }
        }
    }
}

// The ring's strength is not the network's face flag: the engine cuts the
// crop round a face it tracks. On a crop in which the network sees no face
// the ring is drawn where it puts the lips, as strong as on a face.
TEST(adapted_lips, draw_the_ring_as_strong_where_the_network_sees_no_face)
{
    loaded_model model(tflite::testing::read_file(deps + "/flow/lips_segmentation.tflite"), path::xnnpack);
    testing::public_mesh original(path::xnnpack);
    ASSERT_TRUE(model.ok()) << model.errors().joined();
    ASSERT_TRUE(original.ok()) << original.errors();
    const auto brick = testing::crop(testing::load_picture(deps + "/images/brick.png"), {100, 100, 200}, lips::side);
    const auto meshes = original.run({framed(brick)}, face_mesh::input_side);
    ASSERT_EQ(meshes.size(), 1U) << original.errors();
    ASSERT_LT(testing::logistic(meshes[0].flag), 0.01) << "the network sees no face in a brick wall";
    const auto drawn = model.run({model_input(brick, 0.0F)});
    ASSERT_EQ(drawn.size(), 1U) << model.errors().joined();
    float most = 0;
    int over_half = 0;
    for (std::size_t i = 0; i < plane; ++i) {
        most = std::max(most, drawn[0][i * 2]);
        over_half += drawn[0][i * 2] > 0.5F ? 1 : 0;
    }
    EXPECT_GT(most, 0.95F);
    EXPECT_GT(over_half, 100);
}

} // namespace
} // namespace zyk::model_adapters
