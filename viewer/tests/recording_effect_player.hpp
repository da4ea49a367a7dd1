/*
 * Each override of interest forwards to a private record_ method that takes the object's mutex and
 * appends to, or counts in, a calls struct; the other overrides do nothing or return an empty
 * value. A test hands the player to the code under test, lets it run on its own threads, then
 * takes a snapshot with recorded() and compares it. Results and errors to be played back are set
 * beforehand through the player's set_ methods. The player owns one effect manager, reached as the
 * interface through effect_manager() and as the recording type through manager(), and each of the
 * two has its own mutex and its own calls.
 */
#pragma once

// An effect player and effect manager that draw nothing and record what the
// viewer asks of them, for tests of the window, the render thread and the
// listeners.

#include <zyk/effect_player/interfaces/effect_player.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk::viewer::testing {

using namespace zyk::interfaces;

// Holds no effect at any time: loads are noted by url and answered with null. Removing a listener
// leaves the recorded list as it is, so event_listeners tells what was added, not what is still
// registered.
class recording_effect_manager : public interfaces::effect_manager {
public:
    void add_error_listener(const std::shared_ptr<error_listener>&) override {  }
    void remove_error_listener(const std::shared_ptr<error_listener>&) override {  }
    void add_effect_info_listener(const std::shared_ptr<effect_info_listener>&) override {  }
    void remove_effect_info_listener(const std::shared_ptr<effect_info_listener>&) override {  }
    void add_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener) override { record_effect_event_listener(listener); }
    void remove_effect_event_listener(const std::shared_ptr<effect_event_listener>&) override {  }
    void add_effect_activated_listener(const std::shared_ptr<effect_activated_listener>&) override {  }
    void remove_effect_activated_listener(const std::shared_ptr<effect_activated_listener>&) override {  }
    // Goes into the same list as load_async, so a test sees the url but can't tell which of the
    // two calls brought it.
    std::shared_ptr<effect> load(const std::string& url) override { record_load_async(url); return nullptr; }
    std::shared_ptr<effect> load_async(const std::string& url) override { record_load_async(url); return nullptr; }
    void unload(const std::shared_ptr<effect>&) override {  }
    // Stays null even after a load, since a recorded url makes no effect.
    std::shared_ptr<effect> current() override { return {}; }
    void reserved_1() override {  }
    void reserved_2() override {  }
    void set_effect_volume(float) override {  }
    void set_effect_size(int width, int height) override { record_effect_size(width, height); }
    void set_render_surface(void* surface) override { record_render_surface(surface); }

    // Each list keeps the order of its own calls, duplicates included. Nothing ties the order of
    // one list to another: a size and a surface set one after the other can't be ordered from
    // here.
    struct calls {
        std::vector<std::pair<int, int>> effect_sizes;
        // Plain addresses, kept for comparison and not dereferenced here; a null surface is
        // recorded like the others.
        std::vector<void*> render_surfaces;
        std::vector<std::string> loaded;
        // Shared ownership: a listener added here lives at least as long as this manager or a
        // snapshot that holds it, and a test can call it to play an event.
        std::vector<std::shared_ptr<effect_event_listener>> event_listeners;
    };

    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording. Calls made later don't show in it; take a new snapshot to see them.
    [[nodiscard]] calls recorded() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void record_effect_size(int width, int height)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.effect_sizes.emplace_back(width, height);
    }
    void record_render_surface(void* surface)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.render_surfaces.push_back(surface);
    }
    void record_load_async(const std::string& url)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.loaded.push_back(url);
    }
    void record_effect_event_listener(const std::shared_ptr<effect_event_listener>& listener)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.event_listeners.push_back(listener);
    }

    // Mutable so that the const recorded() can lock it. It isn't recursive: a method that holds it
    // must not call another that locks it.
    mutable std::mutex m_mutex;
    calls m_calls;
};

// Calls may come from a render thread while the test reads or sets things from its own, which is
// why the recorded data and the error texts are touched under the mutex. No listener is called
// from here; a test that wants a callback takes the listener from recorded() and calls it itself.
class recording_effect_player : public interfaces::effect_player {
public:
    void add_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener) override { record_frame_duration_listener(listener); }
    void remove_frame_duration_listener(const std::shared_ptr<frame_duration_listener>&) override {  }
    void add_face_number_listener(const std::shared_ptr<face_number_listener>&) override {  }
    void remove_face_number_listener(const std::shared_ptr<face_number_listener>&) override {  }
    void add_frame_data_listener(const std::shared_ptr<frame_data_listener>&) override {  }
    void remove_frame_data_listener(const std::shared_ptr<frame_data_listener>&) override {  }
    void add_low_light_listener(const std::shared_ptr<low_light_listener>&) override {  }
    void remove_low_light_listener(const std::shared_ptr<low_light_listener>&) override {  }
    void add_camera_poi_listener(const std::shared_ptr<camera_poi_listener>&) override {  }
    void remove_camera_poi_listener(const std::shared_ptr<camera_poi_listener>&) override {  }
    void add_effect_info_listener(const std::shared_ptr<effect_info_listener>&) override {  }
    void remove_effect_info_listener(const std::shared_ptr<effect_info_listener>&) override {  }
    void set_max_faces(std::int32_t) override {  }
    void reserved_1() override {  }
    void reserved_2() override {  }
    void surface_created(std::int32_t width, std::int32_t height) override { record_surface_created(width, height); }
    void surface_changed(std::int32_t width, std::int32_t height) override { record_surface_changed(width, height); }
    void surface_destroyed() override { record_surface_destroyed(); }
    std::int64_t draw() override { return record_draw(); }
    // Not counted as a draw, and untouched by set_draw_result and set_draw_error.
    std::int64_t draw_with_external_frame_data(const std::shared_ptr<frame_data>&) override { return -1; }
    void present_to_framebuffer(std::int32_t, std::int32_t) override {  }
    data_t read_pixels() override { return {}; }
    void set_render_consistency_mode(std::int32_t) override {  }
    void set_camera_poi_transformation(rect, rect, bool, bool) override {  }
    data_t process_image(full_image_t, pixel_format, const process_image_params&) override { return {}; }
    data_t process_image_frame_data(const std::shared_ptr<frame_data>&, pixel_format, const process_image_params&) override { return {}; }
    std::vector<std::uint8_t> process_image_buffer(const std::vector<std::uint8_t>&, std::int32_t, std::int32_t, camera_orientation, bool, pixel_format, pixel_format, const process_image_params&) override { return {}; }
    void push_frame(full_image_t image) override { record_push_frame(image); }
    // Leaves frames_pushed alone, as does push_frame_data: push_frame is the one that counts.
    void push_frame_with_number(full_image_t, std::int64_t) override {  }
    void push_frame_data(const std::shared_ptr<frame_data>&) override {  }
    void playback_play() override { m_state = effect_player_playback_state::playing; }
    void playback_pause() override { m_state = effect_player_playback_state::paused; }
    void playback_stop() override { m_state = effect_player_playback_state::stopped; }
    // Reports the last of play, pause and stop, or playing before any of them. The state is not
    // part of calls.
    effect_player_playback_state get_playback_state() override { return m_state; }
    std::shared_ptr<scene> current_scene() override { return {}; }
    void set_effect_volume(float) override {  }
    void enable_audio(bool) override {  }
    std::shared_ptr<zyk::interfaces::input_manager> input_manager() override { return {}; }
    void start_video_processing(std::int32_t, std::int32_t, camera_orientation, bool, bool) override {  }
    void stop_video_processing(bool) override {  }
    std::shared_ptr<frame_data> process_video_frame(const std::shared_ptr<frame_data>&, const process_image_params&, std::optional<std::int32_t>) override { return {}; }
    std::shared_ptr<frame_data> process_video_frame_image(full_image_t, const process_image_params&, std::optional<std::int32_t>) override { return {}; }
    data_t draw_video_frame(const std::shared_ptr<frame_data>&, std::uint64_t, pixel_format) override { return {}; }
    data_t draw_video_frame_in_format(const std::shared_ptr<frame_data>&, std::uint64_t, pixel_format, data_t) override { return {}; }
    bool reserved_3() override { return false; }
    void copy_file(const std::string&, const std::string&) override {  }
    void write_effect_audio(const std::string&, std::int64_t) override {  }
    void update_effect_media() override {  }
    void apply_effect_media_state() override {  }
    bool reserved_4() override { return false; }
    void start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name) override { record_start_framedata_capture(folder, file_name); }
    void stop_framedata_capture() override { record_stop_framedata_capture(); }
    void start_analytics_capture(const std::unordered_map<std::string, std::string>&, const analytics_config&, const std::shared_ptr<analytics_listener>&) override {  }
    void stop_analytics_capture() override {  }
    // The return type is written in full because, inside this class, the plain name effect_manager
    // means this method and not the interface.
    std::shared_ptr<zyk::interfaces::effect_manager> effect_manager() override { return m_effect_manager; }
    std::shared_ptr<zyk::interfaces::debug_interface> debug_interface() override { return m_debug_interface; }
    void set_video_processing_flag(bool) override {  }

    struct calls {
        std::vector<std::pair<int, int>> surfaces_created;
        std::vector<std::pair<int, int>> surfaces_changed;
        int surfaces_destroyed = 0;
        int draws = 0;
        // The threads the surface calls and draws ran on.
        std::vector<std::thread::id> surface_threads;
        std::vector<std::shared_ptr<frame_duration_listener>> frame_duration_listeners;
        // Can be larger than pushed_pictures, which gets an entry just for images that hold a bpc8
        // picture: three pushes, one of them without it, give 3 here and two entries there.
        int frames_pushed = 0;
        // The pixel plane and format of each pushed packed picture, kept
        // as the player would keep them.
        std::vector<std::pair<image_format, color_plane>> pushed_pictures;
        // The folder and file name as passed; a missing name stays an empty optional, distinct
        // from an empty string.
        std::vector<std::pair<std::string, std::optional<std::string>>> framedata_captures_started;
        int framedata_captures_stopped = 0;
    };

    [[nodiscard]] calls recorded() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // What draw returns: a frame number, or -1 for nothing drawn.
    void set_draw_result(std::int64_t result) { m_draw_result.store(result); }
    // Makes the next draws raise this text.
    void set_draw_error(std::string text)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_draw_error = std::move(text);
    }
    // Makes the surface_created calls that follow raise this text, until an empty text is set. The
    // other surface calls don't look at it.
    void set_surface_error(std::string text)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_surface_error = std::move(text);
    }

    // The same object that effect_manager() returns, in its recording type, so that a test can
    // call recorded() on it without a cast. The reference is valid as long as the player is.
    [[nodiscard]] const std::shared_ptr<recording_effect_manager>& manager() const { return m_effect_manager; }

private:
    void record_surface_created(int width, int height)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.surfaces_created.emplace_back(width, height);
        // Creation and destruction both add their thread to this list, in the order they came:
        // create, destroy, create gives three ids.
        m_calls.surface_threads.push_back(std::this_thread::get_id());
        // Checked after the recording, so a creation that fails is still seen with its size and
        // thread. The lock guard releases the mutex as the exception leaves.
        if (!m_surface_error.empty()) {
            throw std::runtime_error(m_surface_error);
        }
    }
    void record_surface_changed(int width, int height)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.surfaces_changed.emplace_back(width, height);
    }
    void record_surface_destroyed()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls.surfaces_destroyed;
        m_calls.surface_threads.push_back(std::this_thread::get_id());
    }
    std::int64_t record_draw()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the error is looked at, so failed draws count too. With a result of 5 and
        // an error set, a draw throws and draws is 1; once the error is set to an empty text, the
        // next draw returns 5 and draws is 2.
        ++m_calls.draws;
        if (!m_draw_error.empty()) {
            throw std::runtime_error(m_draw_error);
        }
        return m_draw_result.load();
    }
    void record_frame_duration_listener(const std::shared_ptr<frame_duration_listener>& listener)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.frame_duration_listeners.push_back(listener);
    }
    void record_push_frame(const full_image_t& image)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls.frames_pushed;
        // The check comes before get_bpc8(), so that the plane is asked for only when the image
        // has one; other images are just counted above.
        if (image.has_bpc8()) {
            m_calls.pushed_pictures.emplace_back(image.get_format(), image.get_bpc8().data);
        }
    }
    void record_start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.framedata_captures_started.emplace_back(folder, file_name);
    }
    void record_stop_framedata_capture()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls.framedata_captures_stopped;
    }

    mutable std::mutex m_mutex;
    calls m_calls;
    // Atomic, so set_draw_result needs no lock. Starts at -1: until a test sets a result, draws
    // report nothing drawn.
    std::atomic<std::int64_t> m_draw_result{-1};
    // Empty means no error. It is not cleared by a throw, so every later draw fails as well until
    // the text is replaced.
    std::string m_draw_error;
    std::string m_surface_error;
    effect_player_playback_state m_state = effect_player_playback_state::playing;
    // Made with the player and not replaced afterwards, so manager() and effect_manager() are
    // non-null from the start.
    std::shared_ptr<recording_effect_manager> m_effect_manager = std::make_shared<recording_effect_manager>();
    // Not assigned here, so debug_interface() gives null.
    std::shared_ptr<interfaces::debug_interface> m_debug_interface;
};

} // namespace zyk::viewer::testing
