#include "ksm2_writer.hpp"

#include <zyk/scene/internal/io/ksm2_mesh.hpp>
#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using ::testing::ElementsAre;

const std::string bad = "Bad skinned mesh file: model.ksm2";

zyk::ksm2_mesh read(const std::vector<std::uint8_t>& bytes)
{
    return zyk::read_ksm2_file(bytes.data(), bytes.size(), "model.ksm2");
}

std::string failure_of(const std::vector<std::uint8_t>& bytes)
{
    try {
        (void)read(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<read without error>";
}

TEST(ksm2_reader, every_section_is_read_back_as_written)
{
    const auto written = fixtures::small_skinned_mesh();
    const auto mesh = read(fixtures::write_ksm2(written));
    EXPECT_EQ(mesh.vertices, written.vertices);
    EXPECT_THAT(mesh.indices, ElementsAre(0, 1, 2));
    // The third field of a draw range is taken over as it stands.
    EXPECT_EQ(mesh.draw_ranges, written.draw_ranges);
    EXPECT_EQ(mesh.bone_count, 2);
    EXPECT_THAT(mesh.sub_geometries, ElementsAre("body"));
    ASSERT_EQ(mesh.animations.size(), 1u);
    EXPECT_EQ(mesh.animations[0].name, "wave");
    EXPECT_EQ(mesh.animations[0].duration, 1000000000u);
    EXPECT_EQ(mesh.animations[0].frame_time, 500000000u);
    EXPECT_EQ(mesh.animations[0].matrices, written.animations[0].matrices);
    EXPECT_THAT(mesh.bones.parents, ElementsAre(0, 0));
    EXPECT_EQ(mesh.bones.matrices, written.bones.matrices);
    EXPECT_THAT(mesh.bones.names, ElementsAre("root", "arm"));
}

TEST(ksm2_reader, six_zero_counts_make_an_empty_mesh)
{
    const auto mesh = read(std::vector<std::uint8_t>(24, 0));
    EXPECT_TRUE(mesh.vertices.empty() && mesh.indices.empty() && mesh.draw_ranges.empty());
    EXPECT_TRUE(mesh.sub_geometries.empty() && mesh.animations.empty());
    EXPECT_EQ(mesh.bone_count, 0);
    EXPECT_TRUE(mesh.bones.parents.empty() && mesh.bones.matrices.empty() && mesh.bones.names.empty());
}

// Cutting the file anywhere fails, in every section, except right after the
// animations: the skeleton is optional.
TEST(ksm2_reader, a_file_cut_inside_any_section_is_refused)
{
    fixtures::ksm2_sections at;
    const auto file = fixtures::write_ksm2(fixtures::small_skinned_mesh(), &at);
    ASSERT_LT(at.vertices, at.indices);
    ASSERT_LT(at.animations, at.skeleton);
    ASSERT_LT(at.skeleton, at.end);
    for (std::size_t length = 0; length < at.end; ++length) {
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        if (length == at.skeleton) {
            const auto mesh = read(cut);
            EXPECT_TRUE(mesh.bones.parents.empty() && mesh.bones.names.empty());
            EXPECT_EQ(mesh.animations.size(), 1u);
        } else {
            EXPECT_EQ(failure_of(cut), bad) << "cut at byte " << length;
        }
    }
}

TEST(ksm2_reader, empty_names_zero_bones_and_trailing_bytes)
{
    // Empty names: the next field follows at once.
    zyk::ksm2_mesh named;
    named.sub_geometries = {"", "b"};
    auto mesh = read(fixtures::write_ksm2(named));
    EXPECT_THAT(mesh.sub_geometries, ElementsAre("", "b"));

    // Animations without bones have no matrices; reading goes on with the
    // next one, and a byte left over is an empty skeleton.
    zyk::ksm2_mesh boneless;
    boneless.animations = {{"", 5, 1, {}}, {"idle", 7, 2, {}}};
    auto file = fixtures::write_ksm2(boneless);
    file.push_back(0x2A);
    mesh = read(file);
    ASSERT_EQ(mesh.animations.size(), 2u);
    EXPECT_EQ(mesh.animations[1].name, "idle");
    EXPECT_EQ(mesh.animations[1].duration, 7u);
    EXPECT_TRUE(mesh.animations[1].matrices.empty());
    EXPECT_TRUE(mesh.bones.parents.empty());

    // With bones, a byte left over starts a skeleton, which must be whole.
    auto skinned = fixtures::small_skinned_mesh();
    skinned.bones = {};
    file = fixtures::write_ksm2(skinned);
    file.push_back(0);
    EXPECT_EQ(failure_of(file), bad);

    // Bytes after the skeleton are ignored.
    file = fixtures::write_ksm2(fixtures::small_skinned_mesh());
    file.insert(file.end(), {1, 2, 3});
    EXPECT_THAT(read(file).bones.names, ElementsAre("root", "arm"));
}

// Crafted counts and values are refused with the reader's own message, never
// by a huge allocation or an index past the data.
TEST(ksm2_reader, counts_and_indices_that_do_not_fit_are_refused)
{
    const auto header = [](std::size_t at, std::uint32_t v) {
        return [=](zyk::ksm2_mesh&, std::vector<std::uint8_t>* bytes) {
            if (bytes != nullptr) {
                std::memcpy(bytes->data() + at, &v, 4);
            }
        };
    };
    const auto record = [](std::function<void(zyk::ksm2_mesh&)> change) {
        return [=](zyk::ksm2_mesh& mesh, std::vector<std::uint8_t>* bytes) {
            if (bytes == nullptr) {
                change(mesh);
            }
        };
    };
    const struct {
        const char* what;
        std::function<void(zyk::ksm2_mesh&, std::vector<std::uint8_t>*)> change;
    } cases[] = {
        {"negative bone count", header(12, 0xFFFFFFFFu)},
        {"huge vertex count", header(0, 0xFFFFFFF0u)},
        {"huge index count", header(4, 0x7FFFFFFFu)},
        {"huge draw-range count", header(8, 0x40000000u)},
        {"huge name count", header(16, 0xFFFFFFFFu)},
        {"huge animation count", header(20, 0xFFFFFFFFu)},
        {"index at the vertex count", record([](auto& m) { m.indices[2] = 3; })},
        {"vertex bone at the bone count", record([](auto& m) { m.vertices[1][27] = 2; })},
        {"parent at the bone count", record([](auto& m) { m.bones.parents[1] = 2; })},
        // Draw ranges are checked against the index count, in 64 bits.
        {"draw range one index too long", record([](auto& m) { m.draw_ranges[0] = {1, 3, 0}; })},
        {"draw range starting past the indices", record([](auto& m) { m.draw_ranges[0] = {4, 0, 0}; })},
        {"draw range wrapping round 32 bits", record([](auto& m) { m.draw_ranges[0] = {2, 0xFFFFFFFFu, 0}; })},
    };
    for (const auto& c : cases) {
        auto mesh = fixtures::small_skinned_mesh();
        c.change(mesh, nullptr);
        auto file = fixtures::write_ksm2(mesh);
        c.change(mesh, &file);
        EXPECT_EQ(failure_of(file), bad) << c.what;
    }

    // A range may end exactly at the last index, or be empty there.
    auto ranges = fixtures::small_skinned_mesh();
    ranges.draw_ranges = {{0, 3, 0}, {3, 0, 0}, {1, 2, 7}};
    EXPECT_EQ(read(fixtures::write_ksm2(ranges)).draw_ranges, ranges.draw_ranges);

    // Without bones the bone numbers of the vertices are not looked at.
    auto mesh = fixtures::small_skinned_mesh();
    mesh.bone_count = 0;
    mesh.animations.clear();
    mesh.bones = {};
    EXPECT_EQ(read(fixtures::write_ksm2(mesh)).vertices, mesh.vertices);
}

} // namespace
