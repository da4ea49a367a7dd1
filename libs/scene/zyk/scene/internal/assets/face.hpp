#pragma once

#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstddef>

namespace zyk {
class gpu_asset_builder;
}

namespace zyk::assets {

// Which tracked face a face tracker follows and which mesh is drawn as it.
class face : public interfaces::face {
public:
    face(std::string name, gpu_asset_builder* builder);

    [[nodiscard]] std::string get_name() override;
    // The bytes of what scripts can make it keep: its name.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_name.size(); }
    [[nodiscard]] std::uint32_t get_index() override;
    void set_index(std::uint32_t index) override;
    void set_face_mesh(const std::shared_ptr<interfaces::mesh>& face_mesh) override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh> get_face_mesh() override;

    // Registers the face with the asset builder; its mesh must be built.
    std::uint32_t build();
    [[nodiscard]] std::uint32_t get_face_id() const noexcept { return m_face_id; }

private:
    std::uint32_t m_index = 0;
    std::string m_name;
    std::shared_ptr<interfaces::mesh> m_face_mesh;
    gpu_asset_builder* m_builder;
    std::uint32_t m_face_id = invalid_id;
};

} // namespace zyk::assets
