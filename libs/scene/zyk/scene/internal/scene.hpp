#pragma once

#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/render_engine.hpp>
#include <zyk/utils/logging.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyk {

class asset_manager;
class camera;
class frame_data;
class render_list;

// The "zyk_AU" block: the 52 action-unit values of the tracked face as 13
// vec4 elements.
class action_units_block {
public:
    action_units_block(gpu_asset_builder* builder, std::int32_t id) noexcept : m_builder(builder), m_id(id) {}

    void build();
    [[nodiscard]] std::int32_t get_id() const noexcept { return m_id; }

private:
    gpu_asset_builder* m_builder;
    std::int32_t m_id;
};

// One effect's scene. It owns its root entity, layers, render list, camera,
// asset manager and render engine, and the per-effect rendering state that
// the engine and its updaters share.
class scene
    : public interfaces::scene
    , public logged_object {
public:
    scene(std::string name, std::shared_ptr<asset_manager> assets, std::unique_ptr<render_engine> engine);
    ~scene() override;

    void set_name(const std::string& name) override;
    [[nodiscard]] std::string get_name() const override;
    [[nodiscard]] std::shared_ptr<interfaces::entity> get_root() const override;
    [[nodiscard]] std::shared_ptr<interfaces::asset_manager> get_asset_manager() const override;
    void add_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::layer>> get_layers() const override;
    [[nodiscard]] std::vector<std::shared_ptr<interfaces::component>> get_components(
        interfaces::component_type type) const override;
    [[nodiscard]] std::shared_ptr<interfaces::layer> get_layer(const std::string& name) const override;
    void remove_layer(const std::shared_ptr<interfaces::layer>& layer) override;
    void set_render_list(const std::shared_ptr<interfaces::render_list>& list) override;
    void clear_render_list() override;
    [[nodiscard]] std::shared_ptr<interfaces::camera> get_camera() const override;

    // Once, after the scene is loaded: updaters, parameter blocks, the
    // "zyk_AU" block, the assets, then the render engine's build and
    // post-processing.
    void setup_rendering(void* native_surface);
    // Runs the updaters in order.
    void update(const frame_data& frame, const std::array<float, 4>& rotation, std::uint64_t time_ns);
    // Draws the render list through the render engine, if there is one.
    void draw();

    [[nodiscard]] render_engine* get_render_engine() const noexcept { return m_render_engine.get(); }
    // The render engine's asset builder, which the scene's assets and
    // parameter blocks register through; null without an engine.
    [[nodiscard]] gpu_asset_builder* get_asset_builder() const noexcept;
    [[nodiscard]] render_list* get_render_list() const noexcept;
    [[nodiscard]] const std::shared_ptr<camera>& get_main_camera() const noexcept { return m_camera; }

    // The first id given for a name is kept.
    void set_uniform_block_id(const std::string& name, std::uint32_t id);
    // std::out_of_range for a name never set.
    [[nodiscard]] std::uint32_t get_uniform_block_id(const std::string& name) const;

    // The first block given for a name is kept.
    void add_parameters_block(const std::string& name, parameter_list block);
    [[nodiscard]] std::unordered_map<std::string, parameter_list>& get_parameters_blocks() noexcept
    {
        return m_parameters_blocks;
    }
    [[nodiscard]] action_units_block& get_action_units_block() noexcept { return m_action_units; }

private:
    friend class render_engine;

    std::shared_ptr<camera> m_camera;
    std::shared_ptr<asset_manager> m_asset_manager;
    std::unique_ptr<render_engine> m_render_engine;
    action_units_block m_action_units;
    render_engine::updater_list m_updaters;
    std::string m_name;
    std::shared_ptr<interfaces::entity> m_root;
    std::vector<std::shared_ptr<interfaces::layer>> m_layers;
    std::shared_ptr<interfaces::render_list> m_render_list;
    std::unordered_map<std::string, std::uint32_t> m_uniform_block_ids;
    std::unordered_map<std::string, parameter_list> m_parameters_blocks;
};

} // namespace zyk
