/*
 * Forwards the public player's calls to an implementation object that the player owns from
 * construction to destruction. Surface, drawing, playback, audio and listener calls go to that
 * object directly, single images and video sessions go through its processing(), and recordings
 * through its capture(). Results come back the same way, and an exception from below passes
 * through uncaught. This layer takes no lock and checks no argument, so a null pointer or a zero
 * size reaches the implementation as given. Copying a file is the exception: it uses no player
 * state.
 */
#include <zyk/effect_player/effect_player.hpp>

#include <zyk/effect_player/internal/capture/capture_switches.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/internal/processing/media_files.hpp>
#include <zyk/effect_player/internal/processing/offline_processing.hpp>

#include <utility>

namespace zyk {

// The player and its reference counts share one allocation, which a leftover weak_ptr keeps
// reserved. The implementation is allocated separately and goes as soon as the last shared_ptr
// does.
std::shared_ptr<effect_player> effect_player::create(const interfaces::effect_player_configuration& config)
{
    return std::make_shared<effect_player>(config);
}

// Members are initialized in the order the class declares them, not in the order written here, so
// m_event_manager has to come before m_impl for impl's constructor to be able to use it.
// make_unique also needs impl as a complete type, which effect_player_impl.hpp provides.
effect_player::effect_player(const interfaces::effect_player_configuration& config)
    : m_impl(std::make_unique<impl>(config, m_event_manager))
{
}

effect_player::~effect_player()
{
    // Resetting in the body ends the implementation before any member of the player is destroyed,
    // so the event manager handed to it is still alive while it shuts down. reset() clears the
    // pointer before it deletes, so nothing that runs during that shutdown may call back into the
    // player's forwarding methods: they would dereference null.
    m_impl.reset();
}

// Hands out the mutex itself, unlocked: the caller takes the lock and has to release it.
std::mutex& effect_player::camera_image_mutex()
{
    return m_impl->camera_image_mutex();
}

// Inside the class, the plain name recognizer means this function, so member code has to write
// zyk::recognizer for the type. The same holds for video_player.
zyk::recognizer& effect_player::recognizer()
{
    return m_impl->recognizer();
}

zyk::video_player& effect_player::video_player()
{
    return m_impl->video_player();
}

void effect_player::add_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_impl->add_frame_duration_listener(listener);
}

void effect_player::remove_frame_duration_listener(const std::shared_ptr<interfaces::frame_duration_listener>& listener)
{
    m_impl->remove_frame_duration_listener(listener);
}

void effect_player::add_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_impl->add_face_number_listener(listener);
}

void effect_player::remove_face_number_listener(const std::shared_ptr<interfaces::face_number_listener>& listener)
{
    m_impl->remove_face_number_listener(listener);
}

void effect_player::add_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_impl->add_frame_data_listener(listener);
}

void effect_player::remove_frame_data_listener(const std::shared_ptr<interfaces::frame_data_listener>& listener)
{
    m_impl->remove_frame_data_listener(listener);
}

void effect_player::add_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_impl->add_low_light_listener(listener);
}

void effect_player::remove_low_light_listener(const std::shared_ptr<interfaces::low_light_listener>& listener)
{
    m_impl->remove_low_light_listener(listener);
}

void effect_player::add_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_impl->add_camera_poi_listener(listener);
}

void effect_player::remove_camera_poi_listener(const std::shared_ptr<interfaces::camera_poi_listener>& listener)
{
    m_impl->remove_camera_poi_listener(listener);
}

void effect_player::add_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_impl->add_effect_info_listener(listener);
}

void effect_player::remove_effect_info_listener(const std::shared_ptr<interfaces::effect_info_listener>& listener)
{
    m_impl->remove_effect_info_listener(listener);
}

void effect_player::set_max_faces(std::int32_t count)
{
    m_impl->set_max_faces(count);
}

// The background fixture calls this before it loads an effect or processes an image and, on
// WebGPU, after it has given the effect manager its native window. It ends with
// surface_destroyed().
void effect_player::surface_created(std::int32_t width, std::int32_t height)
{
    m_impl->surface_created(width, height);
}

void effect_player::surface_changed(std::int32_t width, std::int32_t height)
{
    m_impl->surface_changed(width, height);
}

void effect_player::surface_destroyed()
{
    m_impl->surface_destroyed();
}

std::int64_t effect_player::draw()
{
    return m_impl->draw();
}

std::int64_t effect_player::draw_with_external_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    return m_impl->draw_with_external_frame_data(frame_data);
}

void effect_player::present_to_framebuffer(std::int32_t width, std::int32_t height)
{
    m_impl->present_to_framebuffer(width, height);
}

data_t effect_player::read_pixels()
{
    return m_impl->read_pixels();
}

void effect_player::set_render_consistency_mode(std::int32_t mode)
{
    m_impl->set_render_consistency_mode(mode);
}

// Both rectangles have the same type, as have both flags, so swapped arguments still compile: the
// source comes first, and x before y.
void effect_player::set_camera_poi_transformation(rect source, rect target, bool flip_x, bool flip_y)
{
    m_impl->set_camera_poi_transformation(source, target, flip_x, flip_y);
}

// The image is taken by value and moved on, so a caller that moves its own in avoids a copy at
// this step. The result is tightly packed in the fixture's case: 128 x 128 in rgba comes back as
// 128 * 128 * 4 = 65536 bytes.
data_t effect_player::process_image(
        full_image_t image, interfaces::pixel_format output, const process_image_params& params)
{
    return m_impl->processing().process_image(std::move(image), output, params);
}

data_t effect_player::process_image_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data,
        interfaces::pixel_format output, const process_image_params& params)
{
    return m_impl->processing().process_image_frame_data(frame_data, output, params);
}

// The input is only read through a const reference and the result is a vector of its own. The two
// formats share a type, so their order matters: input first, then output.
std::vector<std::uint8_t> effect_player::process_image_buffer(const std::vector<std::uint8_t>& input, std::int32_t width,
        std::int32_t height, camera_orientation orientation, bool require_mirroring,
        interfaces::pixel_format input_format, interfaces::pixel_format output_format,
        const process_image_params& params)
{
    return m_impl->processing().process_image_buffer(input, width, height, orientation, require_mirroring, input_format, output_format, params);
}

void effect_player::push_frame(full_image_t image)
{
    m_impl->push_frame(std::move(image));
}

void effect_player::push_frame_with_number(full_image_t image, std::int64_t frame_number)
{
    m_impl->push_frame_with_number(std::move(image), frame_number);
}

void effect_player::push_frame_data(const std::shared_ptr<interfaces::frame_data>& frame_data)
{
    m_impl->push_frame_data(frame_data);
}

void effect_player::playback_play()
{
    m_impl->playback_play();
}

void effect_player::playback_pause()
{
    m_impl->playback_pause();
}

void effect_player::playback_stop()
{
    m_impl->playback_stop();
}

interfaces::effect_player_playback_state effect_player::get_playback_state()
{
    return m_impl->get_playback_state();
}

std::shared_ptr<interfaces::scene> effect_player::current_scene()
{
    return m_impl->current_scene();
}

void effect_player::set_effect_volume(float volume)
{
    m_impl->set_effect_volume(volume);
}

void effect_player::enable_audio(bool enable)
{
    m_impl->enable_audio(enable);
}

std::shared_ptr<interfaces::input_manager> effect_player::input_manager()
{
    return m_impl->get_input_manager();
}

void effect_player::start_video_processing(std::int32_t width, std::int32_t height, camera_orientation orientation,
        bool manage_media, bool recognizer_video_mode)
{
    // The last argument has no counterpart in the public signature: a session started through this
    // method gets 0 for it.
    m_impl->processing().start_video_processing(width, height, orientation, manage_media, recognizer_video_mode, 0);
}

void effect_player::stop_video_processing(bool manage_media)
{
    m_impl->processing().stop_video_processing(manage_media);
}

// An empty pass_count is passed on empty rather than turned into a number, so the processing can
// tell "not given" from an explicit 0.
std::shared_ptr<interfaces::frame_data> effect_player::process_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data,
        const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    return m_impl->processing().process_video_frame(frame_data, params, pass_count);
}

std::shared_ptr<interfaces::frame_data> effect_player::process_video_frame_image(
        full_image_t image, const process_image_params& params, std::optional<std::int32_t> pass_count)
{
    return m_impl->processing().process_video_frame_image(std::move(image), params, pass_count);
}

// time_ns is unsigned: a negative time computed by the caller would wrap, -1 becoming
// 18446744073709551615.
data_t effect_player::draw_video_frame(const std::shared_ptr<interfaces::frame_data>& frame_data, std::uint64_t time_ns,
        interfaces::pixel_format output)
{
    return m_impl->processing().draw_video_frame(frame_data, time_ns, output);
}

// The buffer is moved into the call, so the caller should go on with the returned data, not with
// the object it passed in.
data_t effect_player::draw_video_frame_in_format(const std::shared_ptr<interfaces::frame_data>& frame_data,
        std::uint64_t time_ns, interfaces::pixel_format output, data_t buffer)
{
    return m_impl->processing().draw_video_frame_in_format(frame_data, time_ns, output, std::move(buffer));
}

void effect_player::copy_file(const std::string& source, const std::string& destination)
{
    // The qualifier is needed: a plain copy_file would find this member first and call itself
    // without end.
    zyk::copy_file(source, destination);
}

// The duration is in milliseconds while draw_video_frame takes nanoseconds: two seconds are 2000
// here and 2000000000 there.
void effect_player::write_effect_audio(const std::string& path, std::int64_t duration_ms)
{
    m_impl->write_effect_audio(path, duration_ms);
}

void effect_player::update_effect_media()
{
    m_impl->update_effect_media();
}

void effect_player::apply_effect_media_state()
{
    m_impl->apply_effect_media_state();
}

void effect_player::start_framedata_capture(const std::string& folder, const std::optional<std::string>& file_name)
{
    m_impl->capture().start_framedata_capture(folder, file_name);
}

void effect_player::stop_framedata_capture()
{
    m_impl->capture().stop_framedata_capture();
}

// device_info and config are references to the caller's objects, good only until this call
// returns, so whatever the capture needs later it has to copy. The listener can be kept alive by
// copying its shared_ptr.
void effect_player::start_analytics_capture(const std::unordered_map<std::string, std::string>& device_info,
        const interfaces::analytics_config& config,
        const std::shared_ptr<interfaces::analytics_listener>& listener)
{
    m_impl->capture().start_analytics_capture(device_info, config, listener);
}

void effect_player::stop_analytics_capture()
{
    m_impl->capture().stop_analytics_capture();
}

std::shared_ptr<interfaces::effect_manager> effect_player::effect_manager()
{
    return m_impl->get_effect_manager();
}

std::shared_ptr<interfaces::debug_interface> effect_player::debug_interface()
{
    return m_impl->get_debug_interface();
}

// Goes to the implementation itself, while start_video_processing and stop_video_processing go to
// its processing() object.
void effect_player::set_video_processing_flag(bool on)
{
    m_impl->set_video_processing_flag(on);
}

} // namespace zyk
