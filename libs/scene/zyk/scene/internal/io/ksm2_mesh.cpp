#include <zyk/scene/internal/io/ksm2_mesh.hpp>

#include <cstring>
#include <stdexcept>

namespace zyk {

namespace {

// Little-endian reads with a bounds check before every copy.
class reader {
public:
    reader(const std::uint8_t* bytes, std::size_t size, const std::string& file_name)
        : m_cursor(bytes)
        , m_remaining(size)
        , m_file_name(file_name)
    {
    }

    void read(void* out, std::size_t n)
    {
        if (n > m_remaining) {
            fail();
        }
        if (n != 0) {
            std::memcpy(out, m_cursor, n);
        }
        m_cursor += n;
        m_remaining -= n;
    }

    template<typename T>
    T value()
    {
        T v{};
        read(&v, sizeof(T));
        return v;
    }

    // A length that runs past the end is refused before the text is made.
    std::string text()
    {
        std::string s(count(value<std::uint32_t>(), 1), '\0');
        read(s.data(), s.size());
        return s;
    }

    [[nodiscard]] std::size_t remaining() const noexcept { return m_remaining; }

    // A count of records of at least `record_size` bytes each that the rest
    // of the file cannot hold is refused before anything is allocated.
    std::size_t count(std::uint64_t n, std::size_t record_size) const
    {
        if (n > m_remaining / record_size) {
            fail();
        }
        return static_cast<std::size_t>(n);
    }

    [[noreturn]] void fail() const { throw std::runtime_error("Bad skinned mesh file: " + m_file_name); }

private:
    const std::uint8_t* m_cursor;
    std::size_t m_remaining;
    const std::string& m_file_name;
};

// Where a vertex record keeps the numbers of the four bones that move it.
constexpr std::size_t bone_indices_offset = 24;

} // namespace

ksm2_mesh read_ksm2_file(const std::uint8_t* bytes, std::size_t size, const std::string& file_name)
{
    reader in(bytes, size, file_name);
    ksm2_mesh mesh;
    const auto vertex_count = in.value<std::uint32_t>();
    const auto index_count = in.value<std::uint32_t>();
    const auto range_count = in.value<std::uint32_t>();
    mesh.bone_count = in.value<std::int32_t>();
    if (mesh.bone_count < 0) {
        in.fail();
    }
    const auto bones = static_cast<std::uint32_t>(mesh.bone_count);
    const auto name_count = in.value<std::uint32_t>();
    const auto animation_count = in.value<std::uint32_t>();
    mesh.vertices.resize(in.count(vertex_count, 32));
    mesh.indices.resize(in.count(index_count, 2));
    mesh.draw_ranges.resize(in.count(range_count, 12));
    mesh.sub_geometries.resize(in.count(name_count, 4));
    mesh.animations.resize(in.count(animation_count, 24));

    in.read(mesh.vertices.data(), mesh.vertices.size() * 32);
    in.read(mesh.indices.data(), mesh.indices.size() * 2);
    in.read(mesh.draw_ranges.data(), mesh.draw_ranges.size() * 12);
    for (auto& name : mesh.sub_geometries) {
        name = in.text();
    }
    for (auto& animation : mesh.animations) {
        animation.name = in.text();
        animation.duration = in.value<std::uint64_t>();
        animation.frame_time = in.value<std::uint64_t>();
        const std::uint32_t frames = in.value<std::uint32_t>();
        // In 64 bits: a 32-bit product wraps on crafted counts and would pass.
        animation.matrices.resize(in.count(std::uint64_t{frames} * bones, sizeof(bone_matrix)));
        in.read(animation.matrices.data(), animation.matrices.size() * sizeof(bone_matrix));
    }
    if (in.remaining() != 0) {
        mesh.bones.parents.resize(in.count(bones, 1 + 64 + 4));
        in.read(mesh.bones.parents.data(), bones);
        mesh.bones.matrices.resize(bones);
        in.read(mesh.bones.matrices.data(), std::size_t{bones} * 64);
        mesh.bones.names.resize(bones);
        for (auto& name : mesh.bones.names) {
            name = in.text();
        }
    }

    // The renderer and the bone simulation index with these values, so one
    // that points outside the mesh's vertices or bones refuses the file, as
    // does a draw range that reaches past the indices (the draw calls read
    // its indices).
    for (const auto& range : mesh.draw_ranges) {
        if (std::uint64_t{range[0]} + range[1] > mesh.indices.size()) {
            in.fail();
        }
    }
    for (const auto index : mesh.indices) {
        if (index >= mesh.vertices.size()) {
            in.fail();
        }
    }
    if (bones != 0) {
        for (const auto& vertex : mesh.vertices) {
            for (std::size_t b = bone_indices_offset; b < bone_indices_offset + 4; ++b) {
                if (vertex[b] >= bones) {
                    in.fail();
                }
            }
        }
    }
    for (const auto parent : mesh.bones.parents) {
        if (parent >= bones) {
            in.fail();
        }
    }
    return mesh;
}

} // namespace zyk
