#pragma once

#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/types.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zyk {
class gpu_asset_builder;
}

namespace zyk::assets {

// How a sub-geometry is drawn: shader sources, render state and the
// parameters that feed the shader's parameter block.
class material : public interfaces::material {
public:
    material(std::string name, gpu_asset_builder* builder, std::string vertex_source, std::string fragment_source);

    [[nodiscard]] std::string get_name() override;
    void add_parameter(const std::shared_ptr<interfaces::parameter>& parameter) override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::parameter>> get_parameters() override;
    void remove_parameter(const std::shared_ptr<interfaces::parameter>& parameter) override;
    [[nodiscard]] std::shared_ptr<interfaces::parameter> find_parameter(const std::string& name) override;
    void set_geometry_topology(std::uint32_t topology) override;
    [[nodiscard]] std::uint32_t get_geometry_topology() override;
    void set_state(const interfaces::state& state) override;
    [[nodiscard]] interfaces::state get_state() override;
    void add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& image) override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::image>> get_images() override;
    void remove_image(const std::string& sampler) override;
    [[nodiscard]] std::vector<std::string> get_samplers() override;

    // (sampler name, image) in binding order; the position is the sampler
    // index at draw time.
    using sampler_binding = std::pair<std::string, std::shared_ptr<interfaces::image>>;
    [[nodiscard]] const std::vector<sampler_binding>& get_sampler_bindings() const noexcept { return m_samplers; }

    void set_shaders(std::string vertex_source, std::string fragment_source, std::string vertex_file_name,
        std::string fragment_file_name);
    [[nodiscard]] const std::string& get_vertex_source() const noexcept { return m_vertex_source; }
    [[nodiscard]] const std::string& get_fragment_source() const noexcept { return m_fragment_source; }
    [[nodiscard]] const std::string& get_vertex_file_name() const noexcept { return m_vertex_file_name; }
    [[nodiscard]] const std::string& get_fragment_file_name() const noexcept { return m_fragment_file_name; }

    // Registers the parameter block, then the shader program with each
    // sampler's texture id (invalid_id for an empty binding).
    void build();
    [[nodiscard]] std::uint32_t get_program_id() const noexcept { return m_program_id; }
    [[nodiscard]] std::uint32_t get_parameters_block_id() const noexcept { return m_parameters.get_id(); }

private:
    parameter_list m_parameters;
    std::vector<sampler_binding> m_samplers;
    zyk::topology m_topology = zyk::topology::triangles_list;
    interfaces::state m_state;
    std::string m_name;
    std::string m_vertex_source;
    std::string m_fragment_source;
    std::string m_vertex_file_name;
    std::string m_fragment_file_name;
    std::uint32_t m_program_id = invalid_id;
    gpu_asset_builder* m_builder;
    bool m_built = false;
};

} // namespace zyk::assets
