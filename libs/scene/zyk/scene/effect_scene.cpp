#include <zyk/scene/effect_scene.hpp>

#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/scene/internal/render_engine.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/scene/internal/scripting/script_thread.hpp>

#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zyk {

namespace {

// What the scene asks of its owner (the asset manager's delegate, the
// sound starts), through a link that a scene left to a stalled script
// cuts: the owner may go while the script's run still calls.
class owner_link : public asset_manager_delegate {
public:
    explicit owner_link(asset_manager_delegate& delegate) : m_delegate(&delegate) {}

    size surface_size() override
    {
        const std::lock_guard lock(m_mutex);
        return m_delegate != nullptr ? m_delegate->surface_size() : size{};
    }

    void set_sound_start_function(effect_scene::sound_start_function function)
    {
        const std::lock_guard lock(m_mutex);
        m_sound_start = std::move(function);
    }

    void sound_started(const std::string& track, bool looped, std::int64_t start_ms, std::int64_t end_ms)
    {
        const std::lock_guard lock(m_mutex);
        if (m_sound_start) {
            m_sound_start(track, looped, start_ms, end_ms);
        }
    }

    void cut()
    {
        const std::lock_guard lock(m_mutex);
        m_delegate = nullptr;
        m_sound_start = nullptr;
    }

private:
    std::mutex m_mutex;
    asset_manager_delegate* m_delegate;
    effect_scene::sound_start_function m_sound_start;
};

// Scenes left to stalled script runs: never destroyed (a run may come back
// and go on using them, and their render engines belong to a thread that
// has moved on), yet reachable.
std::vector<void*>& abandoned_scenes()
{
    static auto* scenes = new std::vector<void*>;
    return *scenes;
}

std::mutex& abandoned_scenes_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

struct effect_scene::impl {
    std::shared_ptr<owner_link> owner;
    std::shared_ptr<asset_manager> assets;
    // The budget of the assets config.json declares, installed on every
    // thread while it works for the effect (its reading, drawing and script
    // runs): what the assets hold and the loads under way hold, against
    // the bound, and the files read for them together, against theirs.
    std::shared_ptr<load_account> declared;
    std::shared_ptr<zyk::scene> scene;
    std::unique_ptr<scene_json_deserializer> reader;
    scene_json_deserializer::deferred_task_list deferred;
    std::unique_ptr<scripting::script_engine> script;
    std::uint32_t face_count = 0;
    std::chrono::milliseconds script_time_limit{0};
    std::size_t script_memory_limit = 0;
    // The script's thread, made for its first run when runs have a time
    // limit.
    std::unique_ptr<scripting::script_thread> script_thread;

    [[nodiscard]] render_engine* engine() const { return scene->get_render_engine(); }

    [[nodiscard]] bool stalled() const noexcept { return script_thread && script_thread->stalled(); }

    [[nodiscard]] std::chrono::milliseconds margin() const noexcept
    {
        return std::max(script_time_limit, script_return_margin);
    }

    // How long a run may give no sign of its end: the limit, the margin and
    // the grace.
    [[nodiscard]] std::chrono::milliseconds patience() const noexcept
    {
        return script_time_limit + margin() + script_quiet_grace;
    }

    // Runs script work: on the script's thread when runs have a time
    // limit, waited for while it shows that it will end (and no longer than
    // `wait_at_most`); there and then without one. Once it stalled, the run
    // no longer reaches the owner, which goes on without it.
    run_outcome run_script(
        std::function<void()> job, std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt)
    {
        job = [account = declared, job = std::move(job)] {
            const load_budget budget(account);
            job();
        };
        if (script_time_limit.count() == 0) {
            job();
            return run_outcome::came;
        }
        if (!script_thread) {
            // What the scripts of the process share is made before any
            // script thread starts (a run let go by another effect may
            // still go on beside this one's).
            scripting::prepare_script_api();
            script_thread =
                std::make_unique<scripting::script_thread>(patience(), script_time_limit + script_last_end);
        }
        const run_outcome outcome = script_thread->run(std::move(job), margin(), wait_at_most);
        if (outcome == run_outcome::stalled) {
            owner->cut();
        }
        return outcome;
    }

    // Runs an operation of the script engine, unless it stalled or there is
    // none (asked in this order: a load let go may still be setting it).
    template<typename Operation>
    run_outcome with_script(Operation operation, std::optional<std::chrono::milliseconds> wait_at_most = std::nullopt)
    {
        if (stalled()) {
            return run_outcome::stalled;
        }
        if (!script) {
            return run_outcome::came;
        }
        return run_script([this, operation = std::move(operation)] { operation(*script); }, wait_at_most);
    }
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
    m_impl->owner = std::make_shared<owner_link>(delegate);
    m_impl->assets = std::make_shared<asset_manager>(*m_impl->owner, videos, audio);
    m_impl->assets->media_play_callback = [owner = m_impl->owner](const std::string& track, bool looped,
                                              std::int64_t start_ms, std::int64_t end_ms) {
        owner->sound_started(track, looped, start_ms, end_ms);
    };
    m_impl->scene = std::make_shared<zyk::scene>(name, m_impl->assets, std::move(engine));
    m_impl->declared = std::make_shared<load_account>(
        [assets = m_impl->assets.get()](std::size_t bytes) {
            if (assets->held_bytes() + bytes > memory_bounds::declared_assets_bytes) {
                throw std::bad_alloc();
            }
        },
        "the " + std::to_string(memory_bounds::declared_assets_bytes / memory_bounds::megabyte)
            + " MB bound of the assets an effect declares",
        memory_bounds::declared_files_bytes);
}

effect_scene::~effect_scene()
{
    // A read for the effect under way on another thread stops.
    m_impl->declared->stop();
    // The script refers to the scene: it goes first, on its own thread.
    // (Not even looked at after a stall: the run let go may still be
    // setting it.)
    if (!m_impl->stalled() && m_impl->script) {
        (void)m_impl->run_script([impl = m_impl.get()] { impl->script.reset(); });
    }
    if (m_impl->stalled()) {
        // The run that did not come back may still use all of it.
        m_impl->owner->cut();
        const std::lock_guard lock(abandoned_scenes_mutex());
        abandoned_scenes().push_back(m_impl.release());
        return;
    }
    m_impl->script.reset();
    m_impl->reader.reset();
    m_impl->deferred.clear();
}

void effect_scene::read(const std::string& url, const nlohmann::json& document, size fx_size)
{
    m_impl->reader = std::make_unique<scene_json_deserializer>(fx_size.width, fx_size.height);
    m_impl->reader->set_script_time_limit(m_impl->script_time_limit);
    m_impl->reader->set_script_memory_limit(m_impl->script_memory_limit);
    // The assets config.json declares are held to a bound of their own, as
    // a script's loads are to the script's: each load asks before it reads
    // or decodes its file.
    const load_budget declared(m_impl->declared);
    m_impl->reader->deserialize(url, document, m_impl->scene, &m_impl->deferred, &m_impl->script);
    m_impl->face_count = m_impl->reader->get_face_tracker_count();
}

void effect_scene::set_script_time_limit(std::chrono::milliseconds limit) noexcept
{
    m_impl->script_time_limit = limit;
}

std::chrono::milliseconds effect_scene::script_time_limit() const noexcept { return m_impl->script_time_limit; }

void effect_scene::set_script_memory_limit(std::size_t bytes) noexcept
{
    m_impl->script_memory_limit = bytes;
}

std::uint32_t effect_scene::face_count() const noexcept { return m_impl->face_count; }

run_outcome effect_scene::run_deferred_tasks()
{
    const run_outcome outcome = m_impl->run_script([impl = m_impl.get()] {
        auto& tasks = impl->deferred;
        // A load let go runs none of its tasks after the one it stalled in.
        while (!tasks.empty() && !impl->stalled()) {
            auto task = std::move(tasks.back());
            tasks.pop_back();
            task();
        }
    });
    // A load that did not come back still reads through the reader.
    if (outcome == run_outcome::came) {
        m_impl->reader.reset();
    }
    return outcome;
}

void effect_scene::set_sound_start_function(sound_start_function function)
{
    m_impl->owner->set_sound_start_function(std::move(function));
}

void effect_scene::share_load_stop(std::shared_ptr<const std::atomic<std::uint64_t>> stops)
{
    m_impl->declared->share_stop(std::move(stops));
}

void effect_scene::setup_rendering(void* native_surface)
{
    // Building the assets reads what they read late (a text texture's
    // font, a material's shader includes).
    const load_budget declared(m_impl->declared);
    m_impl->scene->setup_rendering(native_surface);
}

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
    const load_budget declared(m_impl->declared);
    m_impl->scene->update(frame, {0.0F, 0.0F, 0.0F, 1.0F}, time_ns);
}

void effect_scene::draw()
{
    // A frame builds what a script made since the last one.
    const load_budget declared(m_impl->declared);
    m_impl->scene->draw();
}

void effect_scene::draw_and_read_pixels(std::uint8_t* destination)
{
    const load_budget declared(m_impl->declared);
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

bool effect_scene::has_script() const noexcept { return !m_impl->stalled() && m_impl->script != nullptr; }

std::size_t effect_scene::stalled_script_runs() noexcept { return scripting::stalled_script_runs(); }

void effect_scene::end_process(int status) noexcept { scripting::end_process(status); }

std::chrono::milliseconds effect_scene::script_margin() const noexcept { return m_impl->margin(); }

std::chrono::milliseconds effect_scene::script_wait_time() const noexcept
{
    return m_impl->script_time_limit + m_impl->margin();
}

run_outcome effect_scene::script_update(
    const frame_data& frame, std::int64_t time_ns, std::optional<std::chrono::milliseconds> wait_at_most)
{
    if (m_impl->stalled()) {
        return run_outcome::stalled;
    }
    if (!m_impl->script) {
        return run_outcome::came;
    }
    // Read here: the run may outlive this call, the frame data may not.
    return m_impl->run_script(
        [impl = m_impl.get(), input = scripting::script_engine::read_frame(frame), time_ns] {
            impl->script->update(input, time_ns);
        },
        wait_at_most);
}

bool effect_scene::script_busy() const noexcept
{
    return m_impl->script_thread && !m_impl->stalled() && m_impl->script_thread->busy();
}

run_outcome effect_scene::script_wait(std::optional<std::chrono::milliseconds> wait_at_most)
{
    if (!m_impl->script_thread || m_impl->stalled()) {
        return m_impl->stalled() ? run_outcome::stalled : run_outcome::came;
    }
    return m_impl->run_script([] {}, wait_at_most);
}

run_outcome effect_scene::script_load(const std::string& text)
{
    return m_impl->with_script([text](scripting::script_engine& script) { script.load_script(text); });
}

run_outcome effect_scene::script_call(
    const std::string& name, const std::string& arguments, std::optional<std::chrono::milliseconds> wait_at_most)
{
    return m_impl->with_script(
        [name, arguments](scripting::script_engine& script) { script.call_function(name, arguments); }, wait_at_most);
}

run_outcome effect_scene::script_touch_event(
    const std::shared_ptr<const touch_event>& event, std::optional<std::chrono::milliseconds> wait_at_most)
{
    return m_impl->with_script(
        [event](scripting::script_engine& script) { script.on_touch_event(event); }, wait_at_most);
}

run_outcome effect_scene::script_gesture_event(
    const std::shared_ptr<const gesture_event>& event, std::optional<std::chrono::milliseconds> wait_at_most)
{
    return m_impl->with_script(
        [event](scripting::script_engine& script) { script.on_gesture_event(event); }, wait_at_most);
}

run_outcome effect_scene::script_video_record_start()
{
    return m_impl->with_script([](scripting::script_engine& script) { script.on_video_record_start(); });
}

run_outcome effect_scene::script_video_record_finish()
{
    return m_impl->with_script([](scripting::script_engine& script) { script.on_video_record_finish(); });
}

} // namespace zyk
