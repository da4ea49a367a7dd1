#pragma once

#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstddef>

namespace zyk {
class gpu_asset_builder;
}

namespace zyk::assets {

// A face deformation of beauty or mesh type; it owns the parameter block
// through which its weight reaches the shaders.
class morphing : public interfaces::morphing {
public:
    morphing(std::string name, gpu_asset_builder* builder);

    void set_type(interfaces::morphing_type type) override;
    [[nodiscard]] interfaces::morphing_type get_type() override;
    [[nodiscard]] std::string get_name() override;
    // The bytes of what scripts can make it keep: its name.
    [[nodiscard]] std::size_t held_bytes() const noexcept { return m_name.size(); }
    void set_warp_mesh(const std::shared_ptr<interfaces::mesh>& warp_mesh) override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh> get_warp_mesh() override;

    // Registers the weight block "<name>" with the vec4 "<name>_weight",
    // then the morph.
    void build();
    [[nodiscard]] std::uint32_t get_morph_id() const noexcept { return m_morph_id; }
    [[nodiscard]] std::uint32_t get_parameters_block_id() const noexcept { return m_parameters_block_id; }

private:
    std::shared_ptr<interfaces::mesh> m_warp_mesh;
    interfaces::morphing_type m_type = interfaces::morphing_type::beauty;
    std::uint32_t m_morph_id = invalid_id;
    std::uint32_t m_parameters_block_id = invalid_id;
    std::string m_name;
    gpu_asset_builder* m_builder;
};

} // namespace zyk::assets
