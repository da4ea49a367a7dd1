#pragma once

#include <zyk/rak/fx_resources.hpp>
#include <zyk/rak/render_command.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyk {

class render_list;

// The face record as the render engine reads it.
using face_view = face_record;

// Turns the scene's assets into the GPU resource description and a render
// list into render commands, for one GPU back end. The assets register
// through it directly, as their gpu_asset_builder; the render engine reads
// the description and runs the encoders.
class assets_builder : public gpu_asset_builder {
public:
    // Prepares the encoders for the list; `mask` starts from 0.
    virtual void assign_draw_bits(render_list& list, std::uint64_t& mask) = 0;
    // Appends one frame's commands for the list.
    virtual void encode_commands(render_list& list, std::vector<::rak::render_command>& commands) = 0;
    // 0 when no draw bit is held under the name.
    [[nodiscard]] virtual std::uint32_t get_draw_bit(const std::string& name) = 0;
    [[nodiscard]] virtual const params_list_record& get_params_list(std::uint32_t id) = 0;
    [[nodiscard]] virtual const mesh_record& get_mesh(std::uint32_t id) = 0;
    [[nodiscard]] virtual face_view get_face(std::uint32_t id) = 0;
    [[nodiscard]] virtual const morph_record& get_morph(std::uint32_t id) = 0;
    [[nodiscard]] virtual ::rak::fx_resources& get_resources() = 0;
    // Textures from `first_texture` on (registered after set-up) become
    // candidates of every sampler that takes all the effect's textures.
    virtual void add_texture_candidates(std::uint32_t first_texture) = 0;
    // A value that names no backend_context_type (a stored one, cast)
    // raises "unsupported backend type."
    virtual void set_backend_type(backend_context_type type) = 0;
    // The context's type; none without a context.
    [[nodiscard]] virtual std::optional<backend_context_type> get_backend_type() = 0;
};

// The assets builder of every back end: the resources, the handle tables and
// one backend context whose builders and encoders do the work.
class common_assets_builder : public assets_builder {
public:
    // A builder with empty resources over a context of the given type.
    [[nodiscard]] static std::shared_ptr<common_assets_builder> create(backend_context_type type);

    common_assets_builder();
    ~common_assets_builder() override;

    // By what the context's back end spends on a program (the memory
    // table's program_weights; OpenGL's without a context).
    [[nodiscard]] std::size_t program_bytes(
        std::size_t code_bytes, std::size_t macro_bytes, std::size_t source_bytes) const noexcept override;
    void expect_parameters(std::ptrdiff_t count, std::ptrdiff_t bytes) noexcept override;
    void check_parameter_room(const std::string& what, std::size_t bytes) const override;

    std::uint32_t build_texture(const texture_description& description) override;
    std::uint32_t build_mesh(const mesh_description& description) override;
    std::uint32_t build_shader(const shader_description& description) override;
    std::uint32_t build_parameters(const uniform_block_description& description) override;
    std::uint32_t build_pass(const pass_description& description) override;
    std::uint32_t build_face(const face_description& description) override;
    std::uint32_t build_morph(const morph_description& description) override;
    void assign_draw_bits(render_list& list, std::uint64_t& mask) override;
    void encode_commands(render_list& list, std::vector<::rak::render_command>& commands) override;
    [[nodiscard]] std::uint32_t get_draw_bit(const std::string& name) override;
    [[nodiscard]] const params_list_record& get_params_list(std::uint32_t id) override;
    [[nodiscard]] const mesh_record& get_mesh(std::uint32_t id) override;
    [[nodiscard]] face_view get_face(std::uint32_t id) override;
    [[nodiscard]] const morph_record& get_morph(std::uint32_t id) override;
    [[nodiscard]] ::rak::fx_resources& get_resources() override { return m_resources; }
    void add_texture_candidates(std::uint32_t first_texture) override;
    void set_backend_type(backend_context_type type) override;
    [[nodiscard]] std::optional<backend_context_type> get_backend_type() override;
    // WebGPU's largest texture, or that of the OpenGL context current when
    // the back end was set (0 without one).
    [[nodiscard]] std::uint32_t largest_texture_side() const override { return m_largest_texture_side; }
    // WebGPU's largest uniform block, or that of the OpenGL context current
    // when the back end was set (0 without one: nothing is refused).
    [[nodiscard]] std::uint32_t largest_uniform_block() const noexcept { return m_largest_uniform_block; }

    // Null until a backend type is set.
    [[nodiscard]] backend_context* get_context() noexcept { return m_context.get(); }
    [[nodiscard]] rak_resources_manager& get_resources_manager() noexcept { return m_manager; }

private:
    // Refuses (std::length_error naming `what` and the limit) `needed` bytes
    // more in a uniform block of which `taken` are taken.
    void check_room(const std::string& what, std::uint64_t taken, std::uint64_t needed) const;

    // Lines of the parameter declarations that every program's header
    // carries (one per member, one per per-draw array), and parameters
    // expected: read by the script thread for the estimate, written by
    // whoever builds.
    std::atomic<std::size_t> m_declared_parameters{0};
    std::atomic<std::ptrdiff_t> m_expected_parameters{0};
    std::atomic<std::ptrdiff_t> m_expected_bytes{0};
    // The bytes of the parameters registered (the uniform block's size):
    // read by the script thread, written by whoever builds.
    std::atomic<std::uint64_t> m_parameter_bytes{0};
    ::rak::fx_resources m_resources;
    rak_resources_manager m_manager;
    std::unique_ptr<backend_context> m_context;
    std::uint32_t m_largest_texture_side = 0;
    std::uint32_t m_largest_uniform_block = 0;
    // The memory table's figures of the back end: OpenGL's for WebGL 1.
    const memory_bounds::back_end_limits* m_limits = &memory_bounds::opengl;
};

} // namespace zyk
