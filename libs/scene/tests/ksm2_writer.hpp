#pragma once

// Writes a zyk::ksm2_mesh back into the bytes of a ".ksm2" file, so tests can
// describe their files as records and then cut or change single fields.

#include <zyk/scene/internal/io/ksm2_mesh.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

class ksm2_writer {
public:
    ksm2_writer& u32(std::uint32_t v) { return put(&v, 4); }
    ksm2_writer& i32(std::int32_t v) { return put(&v, 4); }
    ksm2_writer& u64(std::uint64_t v) { return put(&v, 8); }
    ksm2_writer& text(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        return put(s.data(), s.size());
    }
    ksm2_writer& put(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_bytes.size(); }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Byte offsets where each section of a written file starts.
struct ksm2_sections {
    std::size_t vertices = 0;
    std::size_t indices = 0;
    std::size_t draw_ranges = 0;
    std::size_t names = 0;
    std::size_t animations = 0;
    std::size_t skeleton = 0;
    std::size_t end = 0;
};

// The file of `mesh`: counts from the vectors (bone count from the record),
// and a skeleton section only when the record has parents.
inline std::vector<std::uint8_t> write_ksm2(const zyk::ksm2_mesh& mesh, ksm2_sections* sections = nullptr)
{
    ksm2_sections at;
    ksm2_writer w;
    w.u32(static_cast<std::uint32_t>(mesh.vertices.size()))
        .u32(static_cast<std::uint32_t>(mesh.indices.size()))
        .u32(static_cast<std::uint32_t>(mesh.draw_ranges.size()))
        .i32(mesh.bone_count)
        .u32(static_cast<std::uint32_t>(mesh.sub_geometries.size()))
        .u32(static_cast<std::uint32_t>(mesh.animations.size()));
    at.vertices = w.size();
    w.put(mesh.vertices.data(), mesh.vertices.size() * 32);
    at.indices = w.size();
    w.put(mesh.indices.data(), mesh.indices.size() * 2);
    at.draw_ranges = w.size();
    w.put(mesh.draw_ranges.data(), mesh.draw_ranges.size() * 12);
    at.names = w.size();
    for (const auto& name : mesh.sub_geometries) {
        w.text(name);
    }
    at.animations = w.size();
    for (const auto& animation : mesh.animations) {
        w.text(animation.name).u64(animation.duration).u64(animation.frame_time);
        const auto frames = mesh.bone_count > 0 ? animation.matrices.size() / static_cast<std::size_t>(mesh.bone_count) : 0;
        w.u32(static_cast<std::uint32_t>(frames));
        w.put(animation.matrices.data(), animation.matrices.size() * sizeof(zyk::bone_matrix));
    }
    at.skeleton = w.size();
    if (!mesh.bones.parents.empty()) {
        w.put(mesh.bones.parents.data(), mesh.bones.parents.size());
        w.put(mesh.bones.matrices.data(), mesh.bones.matrices.size() * 64);
        for (const auto& name : mesh.bones.names) {
            w.text(name);
        }
    }
    at.end = w.size();
    if (sections != nullptr) {
        *sections = at;
    }
    return w.bytes();
}

// A small skinned mesh with something in every section: 3 vertices moved by
// bones 0 and 1, one triangle in one draw range named "body", two bones, and
// an animation "wave" of 2 frames, then the skeleton.
inline zyk::ksm2_mesh small_skinned_mesh()
{
    zyk::ksm2_mesh mesh;
    mesh.bone_count = 2;
    for (std::uint8_t v = 0; v < 3; ++v) {
        std::array<std::uint8_t, 32> vertex{};
        const float position[3] = {float(v), float(v) * 2, 0.5f};
        std::memcpy(vertex.data(), position, 12);
        vertex[24] = 0;
        vertex[25] = 1;
        vertex[28] = 200;
        vertex[29] = 55;
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = {0, 1, 2};
    mesh.draw_ranges = {{0, 3, 0xDEADBEEF}};
    mesh.sub_geometries = {"body"};
    zyk::skinned_animation wave{"wave", 1000000000, 500000000, {}};
    for (int m = 0; m < 4; ++m) {
        wave.matrices.push_back({1, 0, 0, float(m), 0, 1, 0, 0, 0, 0, 1, 0});
    }
    mesh.animations.push_back(wave);
    mesh.bones.parents = {0, 0};
    mesh.bones.matrices = {std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}};
    mesh.bones.names = {"root", "arm"};
    return mesh;
}

} // namespace fixtures
