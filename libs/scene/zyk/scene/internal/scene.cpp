/*
 * Ties one effect's entities, layers, camera, assets and render engine together and drives them
 * through set-up, update and draw. The constructor connects the asset manager to the engine,
 * setup_rendering then registers blocks and assets and has the engine build them, and after that
 * each frame calls update before draw. The updaters receive the scene itself and share state
 * through it, such as the uniform block ids and parameter blocks. A scene can exist without an
 * engine: update and draw then skip the engine's work, while setup_rendering asserts that there is
 * one.
 */
#include <zyk/scene/internal/scene.hpp>

#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>

namespace zyk {

namespace {

gpu_asset_builder* asset_builder_of(render_engine* engine)
{
    return engine != nullptr ? &engine->get_asset_builder() : nullptr;
}

} // namespace

// Registers 13 vec4 elements, 13 x 4 = 52 floats, and keeps the id it gets; until then get_id
// returns the -1 given by the scene's constructor. The builder must not be null, which
// setup_rendering ensures by asserting the engine first.
void action_units_block::build()
{
    uniform_block_description description;
    description.name = "zyk_AU";
    description.is_array = true;
    description.element_type = parameter::type::vec4;
    description.array_length = 13;
    m_id = static_cast<std::int32_t>(m_builder->build_parameters(description));
}

scene::scene(std::string name, std::shared_ptr<asset_manager> assets, std::unique_ptr<render_engine> engine)
    : logged_object("scene")
    , m_camera(std::make_shared<camera>())
    , m_asset_manager(std::move(assets))
    , m_render_engine(std::move(engine))
    , m_action_units(asset_builder_of(m_render_engine.get()), -1)
    , m_name(std::move(name))
    , m_root(std::make_shared<entity>("root"))
{
    // The assets register through the engine's builder; masks write their
    // blocks through the engine itself, which holds the GPU device.
    m_asset_manager->set_asset_builder(asset_builder_of(m_render_engine.get()));
    // Without an engine both calls pass null.
    m_asset_manager->set_parameter_writer(m_render_engine.get());
}

scene::~scene() = default;

void scene::set_name(const std::string& name)
{
    m_name = name;
}

std::string scene::get_name() const
{
    return m_name;
}

std::shared_ptr<interfaces::entity> scene::get_root() const
{
    return m_root;
}

std::shared_ptr<interfaces::asset_manager> scene::get_asset_manager() const
{
    return m_asset_manager;
}

void scene::add_layer(const std::shared_ptr<interfaces::layer>& layer)
{
    if (!layer) {
        ZYK_LOG_WARNING(get_logger()) << "Invalid layer pointer passed";
        return;
    }
    // Duplicates are judged by pointer, not by name, so two different layers may share a name.
    if (std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end()) {
        ZYK_LOG_WARNING(get_logger()) << "The layer `" << layer->get_name() << "` has been added already";
        return;
    }
    m_layers.push_back(layer);
}

std::vector<std::shared_ptr<interfaces::layer>> scene::get_layers() const
{
    return m_layers;
}

std::vector<std::shared_ptr<interfaces::component>> scene::get_components(interfaces::component_type type) const
{
    std::vector<std::shared_ptr<interfaces::component>> found;
    const auto code = static_cast<std::int32_t>(type);
    // A code outside the known component types gives an empty result instead of reaching the
    // entities.
    if (code < 0 || code > static_cast<std::int32_t>(interfaces::component_type::face_morphing)) {
        return found;
    }
    walk_below(dynamic_cast<const entity&>(*m_root), [&](const entity& e) {
        if (auto component = e.get_component(type)) {
            found.push_back(std::move(component));
        }
    });
    return found;
}

std::shared_ptr<interfaces::layer> scene::get_layer(const std::string& name) const
{
    // With a shared name, the layer added first wins.
    const auto it = std::find_if(
        m_layers.begin(), m_layers.end(), [&](const auto& layer) { return layer->get_name() == name; });
    return it == m_layers.end() ? nullptr : *it;
}

void scene::remove_layer(const std::shared_ptr<interfaces::layer>& layer)
{
    std::erase(m_layers, layer);
}

void scene::set_render_list(const std::shared_ptr<interfaces::render_list>& list)
{
    m_render_list = list;
}

void scene::clear_render_list()
{
    m_render_list.reset();
}

std::shared_ptr<interfaces::camera> scene::get_camera() const
{
    return m_camera;
}

gpu_asset_builder* scene::get_asset_builder() const noexcept
{
    return asset_builder_of(m_render_engine.get());
}

render_list* scene::get_render_list() const noexcept
{
    // Null when no list is set, and also when the list is not of this library's own render_list
    // class.
    return dynamic_cast<render_list*>(m_render_list.get());
}

void scene::setup_rendering(void* native_surface)
{
    ZYK_ASSERT_MSG(m_render_engine != nullptr, "The scene has no render engine");
    // Registration has to finish before the engine's build, which creates the GPU objects of what
    // has been registered. The updaters come first because an engine may declare its uniform
    // blocks while appending them.
    m_render_engine->create_updaters(*this);
    for (auto& [name, block] : m_parameters_blocks) {
        block.build();
    }
    m_action_units.build();
    m_asset_manager->build_assets();
    m_render_engine->build(native_surface, *this);
    m_render_engine->postprocess(*this);
}

void scene::update(const frame_data& frame, const std::array<float, 4>& rotation, std::uint64_t time_ns)
{
    // What a script made since the last frame gets its GPU resources before
    // the updaters feed them and the frame draws them.
    m_asset_manager->build_new_assets();
    if (m_render_engine) {
        m_render_engine->update_gpu_resources();
    }
    // Order matters: an updater sees what earlier ones wrote this frame.
    for (const auto& updater : m_updaters) {
        updater->update(*this, frame, rotation, time_ns);
    }
}

void scene::draw()
{
    if (m_render_engine) {
        m_render_engine->draw(get_render_list());
    }
}

void scene::set_uniform_block_id(const std::string& name, std::uint32_t id)
{
    m_uniform_block_ids.emplace(name, id);
}

std::uint32_t scene::get_uniform_block_id(const std::string& name) const
{
    return m_uniform_block_ids.at(name);
}

void scene::add_parameters_block(const std::string& name, parameter_list block)
{
    m_parameters_blocks.emplace(name, std::move(block));
}

} // namespace zyk
