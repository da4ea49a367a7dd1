#pragma once

#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/types.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
    // The bytes of what scripts can make it keep: its name, sampler names
    // and shader sources, and once it has both sources, what its programs
    // will cost built and drawn, at the builder's estimate.
    [[nodiscard]] std::size_t held_bytes() const noexcept;

    // Refused (zyk::load_refused) by the calling thread's load budget when
    // what the material would hold with these sources does not fit.
    void set_shaders(std::string vertex_source, std::string fragment_source, std::string vertex_file_name,
        std::string fragment_file_name);
    // The same with sources that other materials may share (the texts of
    // shader files read once: read_once.hpp), counted as if it held them
    // alone.
    void set_shaders(std::shared_ptr<const std::string> vertex_source,
        std::shared_ptr<const std::string> fragment_source, std::string vertex_file_name,
        std::string fragment_file_name);
    [[nodiscard]] const std::string& get_vertex_source() const noexcept { return *m_vertex_source; }
    [[nodiscard]] const std::string& get_fragment_source() const noexcept { return *m_fragment_source; }
    [[nodiscard]] const std::string& get_vertex_file_name() const noexcept { return m_vertex_file_name; }
    [[nodiscard]] const std::string& get_fragment_file_name() const noexcept { return m_fragment_file_name; }

    // A material whose sources switch on one define is built twice, as two
    // programs: without the define and with it. Which one draws is chosen
    // per frame with use_variant, so that a shader never pays for the branch
    // it does not take. New sources (set_shaders) before the build drop the
    // define.
    void set_variant_define(std::string define);
    [[nodiscard]] const std::string& get_variant_define() const noexcept { return m_variant_define; }
    // True draws the program built with the define; ignored without one.
    void use_variant(bool with_define) noexcept;

    // Registers the parameter block, then the shader program (or both
    // variants) with each sampler's texture id (invalid_id for an empty
    // binding).
    void build();
    [[nodiscard]] bool is_built() const noexcept { return m_built; }
    // The program that draws.
    [[nodiscard]] std::uint32_t get_program_id() const noexcept { return m_program_ids[m_variant]; }
    // Every program built: one, or both variants. Textures bound to a
    // sampler go to all of them.
    [[nodiscard]] std::span<const std::uint32_t> get_program_ids() const noexcept
    {
        return {m_program_ids.data(), m_variant_define.empty() || !m_built ? std::size_t{1} : std::size_t{2}};
    }
    [[nodiscard]] std::uint32_t get_parameters_block_id() const noexcept { return m_parameters.get_id(); }
    // The parameters that reach the block: those the material was built with.
    [[nodiscard]] std::size_t get_parameters_block_size() const noexcept { return m_parameters.get_block_size(); }

private:
    // The code of both sources, outside comments and blank space, and what
    // their macros add to it once expanded.
    struct program_code {
        std::size_t own = 0;
        std::size_t macros = 0;
    };
    [[nodiscard]] static program_code code_of(std::string_view vertex_source, std::string_view fragment_source);

    // held_bytes with these sources, of that code, built into `programs`
    // programs.
    [[nodiscard]] std::size_t held_bytes_with(std::string_view vertex_source, std::string_view fragment_source,
        const program_code& code, std::size_t programs) const noexcept;

    parameter_list m_parameters;
    std::vector<sampler_binding> m_samplers;
    zyk::topology m_topology = zyk::topology::triangles_list;
    interfaces::state m_state;
    std::string m_name;
    std::shared_ptr<const std::string> m_vertex_source;
    std::shared_ptr<const std::string> m_fragment_source;
    std::string m_vertex_file_name;
    std::string m_fragment_file_name;
    std::string m_variant_define;
    program_code m_code;
    // Without the define, then with it.
    std::array<std::uint32_t, 2> m_program_ids{invalid_id, invalid_id};
    std::size_t m_variant = 0;
    gpu_asset_builder* m_builder;
    bool m_built = false;
};

} // namespace zyk::assets
