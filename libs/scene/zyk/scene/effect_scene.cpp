#include <zyk/scene/effect_scene.hpp>

#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/scene/internal/render_engine.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <nlohmann/json.hpp>

#include <utility>

namespace zyk {

struct effect_scene::impl {
    std::shared_ptr<asset_manager> assets;
    std::shared_ptr<zyk::scene> scene;
    std::unique_ptr<scene_json_deserializer> reader;
    scene_json_deserializer::deferred_task_list deferred;
    std::unique_ptr<scripting::script_engine> script;
    std::uint32_t face_count = 0;
    std::chrono::milliseconds script_time_limit{0};
    std::size_t script_memory_limit = 0;

    [[nodiscard]] render_engine* engine() const { return scene->get_render_engine(); }
};

effect_scene::render_engine_factory effect_scene::default_render_engine_factory()
{
    return [](size fx_size, size surface_size, interfaces::render_backend_type backend) {
        return render_engine::create(fx_size, surface_size, backend);
    };
}

effect_scene::effect_scene(const std::string& name, const render_engine_factory& factory, size fx_size,
    size surface_size, interfaces::render_backend_type backend, asset_manager_delegate& delegate,
    video_player& videos, audio_manager& audio)
    : m_impl(std::make_unique<impl>())
{
    auto engine = factory(fx_size, surface_size, backend);
    m_impl->assets = std::make_shared<asset_manager>(delegate, videos, audio);
    m_impl->scene = std::make_shared<zyk::scene>(name, m_impl->assets, std::move(engine));
}

effect_scene::~effect_scene()
{
    // The script refers to the scene: it goes first.
    m_impl->script.reset();
    m_impl->reader.reset();
    m_impl->deferred.clear();
}

void effect_scene::read(const std::string& url, const nlohmann::json& document, size fx_size)
{
    m_impl->reader = std::make_unique<scene_json_deserializer>(fx_size.width, fx_size.height);
    m_impl->reader->set_script_time_limit(m_impl->script_time_limit);
    m_impl->reader->set_script_memory_limit(m_impl->script_memory_limit);
    m_impl->reader->deserialize(url, document, m_impl->scene, &m_impl->deferred, &m_impl->script);
    m_impl->face_count = m_impl->reader->get_face_tracker_count();
}

void effect_scene::set_script_time_limit(std::chrono::milliseconds limit) noexcept
{
    m_impl->script_time_limit = limit;
}

void effect_scene::set_script_memory_limit(std::size_t bytes) noexcept
{
    m_impl->script_memory_limit = bytes;
}

std::uint32_t effect_scene::face_count() const noexcept { return m_impl->face_count; }

void effect_scene::run_deferred_tasks()
{
    auto& tasks = m_impl->deferred;
    while (!tasks.empty()) {
        auto task = std::move(tasks.back());
        tasks.pop_back();
        task();
    }
    m_impl->reader.reset();
}

void effect_scene::set_sound_start_function(sound_start_function function)
{
    m_impl->assets->media_play_callback = std::move(function);
}

void effect_scene::setup_rendering(void* native_surface) { m_impl->scene->setup_rendering(native_surface); }

std::shared_ptr<interfaces::scene> effect_scene::scene() const { return m_impl->scene; }

std::vector<std::int32_t> effect_scene::active_mask_types() const
{
    std::vector<std::int32_t> types;
    for (const auto& [name, image] : m_impl->assets->get_images()) {
        if (image->get_type() != interfaces::image_type::segmentation_mask) {
            continue;
        }
        const auto mask = image->as_segmentation_mask();
        if (mask != nullptr && mask->is_active()) {
            types.push_back(static_cast<std::int32_t>(mask->get_mask_type()));
        }
    }
    return types;
}

std::vector<std::shared_ptr<interfaces::audio_track>> effect_scene::audio_tracks() const
{
    std::vector<std::shared_ptr<interfaces::audio_track>> tracks;
    for (const auto& [name, track] : m_impl->assets->get_audio_tracks()) {
        tracks.push_back(track);
    }
    return tracks;
}

void effect_scene::update(const frame_data& frame, std::uint64_t time_ns)
{
    m_impl->scene->update(frame, {0.0F, 0.0F, 0.0F, 1.0F}, time_ns);
}

void effect_scene::draw() { m_impl->scene->draw(); }

void effect_scene::draw_and_read_pixels(std::uint8_t* destination)
{
    m_impl->engine()->draw_and_read_pixels(m_impl->scene->get_render_list(), destination);
}

void effect_scene::read_pixels(data_t& destination) { m_impl->engine()->read_pixels(destination); }

void effect_scene::present_to_framebuffer(std::uint32_t width, std::uint32_t height)
{
    m_impl->engine()->present_to_framebuffer(width, height);
}

size effect_scene::surface_size() const { return m_impl->engine()->get_surface_size(); }

void effect_scene::set_surface_size(size surface_size) { m_impl->engine()->set_surface_size(surface_size); }

size effect_scene::fx_size() const { return m_impl->engine()->get_fx_size(); }

void effect_scene::set_fx_size(size fx_size) { m_impl->engine()->set_fx_size(fx_size); }

bool effect_scene::has_script() const noexcept { return m_impl->script != nullptr; }

void effect_scene::script_update(const frame_data& frame, std::int64_t time_ns)
{
    if (m_impl->script) {
        m_impl->script->update(frame, time_ns);
    }
}

void effect_scene::script_load(const std::string& text)
{
    if (m_impl->script) {
        m_impl->script->load_script(text);
    }
}

void effect_scene::script_call(const std::string& name, const std::string& arguments)
{
    if (m_impl->script) {
        m_impl->script->call_function(name, arguments);
    }
}

void effect_scene::script_touch_event(const std::shared_ptr<const touch_event>& event)
{
    if (m_impl->script) {
        m_impl->script->on_touch_event(event);
    }
}

void effect_scene::script_gesture_event(const std::shared_ptr<const gesture_event>& event)
{
    if (m_impl->script) {
        m_impl->script->on_gesture_event(event);
    }
}

void effect_scene::script_video_record_start()
{
    if (m_impl->script) {
        m_impl->script->on_video_record_start();
    }
}

void effect_scene::script_video_record_finish()
{
    if (m_impl->script) {
        m_impl->script->on_video_record_finish();
    }
}

} // namespace zyk
