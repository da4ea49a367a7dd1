// The script methods of zyk.PolykaApi, the legacy script API: sizes,
// sounds and videos by asset name, masks, the face of the last frame with
// one. The command messages are in polyka_commands.cpp.

#include <zyk/scene/internal/scripting/legacy/polyka_api.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/utils/clock.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zyk::scripting {

namespace {

// Gives the media of the named image only when that image is a video. An unknown name and an image
// of another type both give null, so the video methods below take either as nothing to do and log
// nothing.
std::shared_ptr<interfaces::media> video_media(interfaces::scene* scene, const std::string& name)
{
    const auto image = scene->get_asset_manager()->find_image(name);
    if (!image || image->get_type() != interfaces::image_type::video) {
        return nullptr;
    }
    return image->as_video()->as_media();
}

} // namespace

polyka_api::polyka_api(interfaces::scene* scene, effect_file_resolver files)
    : logged_object("PolykaAPi")
    , m_scene(scene)
    , m_files(std::move(files))
{
}

void polyka_api::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_legacy_entities = entities;
    // Keeps one set of four slots per entity, at the entity's own position; queue_animation
    // indexes the slots by that position without a further check. resize keeps the sets of
    // positions that still exist and drops those past the new end.
    m_animation_slots.resize(entities.size());
}

void polyka_api::set_legacy_lists(const std::vector<std::shared_ptr<interfaces::material>>& materials,
    const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_face_materials = materials;
    m_face_entities = entities;
}

void polyka_api::set_legacy_map(const legacy_sampler_map& samplers)
{
    m_samplers = samplers;
}

void polyka_api::set_base_path(const std::string& path)
{
    m_base_path = path;
}

namespace {

const render_engine& engine_of(interfaces::scene* scene)
{
    // The render engine is reached through the concrete scene class. The cast is to a reference,
    // so another implementation of the interface throws std::bad_cast here instead of giving null.
    return *dynamic_cast<zyk::scene&>(*scene).get_render_engine();
}

} // namespace

std::int64_t polyka_api::drawing_area_width() const
{
    return engine_of(m_scene).get_fx_size().width;
}

std::int64_t polyka_api::drawing_area_height() const
{
    return engine_of(m_scene).get_fx_size().height;
}

std::int64_t polyka_api::visible_area_width() const
{
    return engine_of(m_scene).get_surface_size().width;
}

std::int64_t polyka_api::visible_area_height() const
{
    return engine_of(m_scene).get_surface_size().height;
}

void polyka_api::play_sound(const std::string& name, bool loop, double unused)
{
    play_sound_range(name, 0.0f, 0.0f, loop, unused);
}

void polyka_api::play_sound_range(const std::string& name, float from, float to, bool loop, double /*unused*/)
{
    // Resolving or loading the file may throw. Whatever is thrown is logged here, so that a sound
    // that cannot be played does not end the script's call.
    try {
        const auto assets = m_scene->get_asset_manager();
        // A track already known by this name is replayed without touching the files, so the
        // resolver is needed just for names that have no track yet. The range and the loop flag
        // are set before play so that they hold for this run.
        if (const auto track = assets->find_audio_track(name)) {
            const auto media = track->as_media();
            media->set_start_position(from);
            // The end goes to the track as given: playSound passes 0 for both ends, and that 0 is
            // not turned into -1 as it is for videos.
            media->set_end_position(to);
            media->set_looped(loop);
            media->play();
            return;
        }
        if (!m_files) {
            throw std::runtime_error("no effect folder to load " + name + " from");
        }
        // The file must lie inside the effect folder.
        const std::string file = m_files(name, "playSound", effect_file_kind::file);
        const auto track = assets->create_audio_track(name);
        track->load(file);
        const auto media = track->as_media();
        media->set_end_position(to);
        media->set_looped(loop);
        media->play();
    } catch (const std::exception& e) {
        get_logger().log(severity_level::error, std::string("Failed to play audio: ") + e.what());
    } catch (...) {
        get_logger().log(severity_level::error, "Failed to play audio: unknown error");
    }
}

void polyka_api::stop_sound(const std::string& name)
{
    // Stopping, pausing or changing the volume never creates a track: a name that was not loaded
    // is ignored.
    if (const auto track = m_scene->get_asset_manager()->find_audio_track(name)) {
        track->as_media()->stop();
    }
}

void polyka_api::pause_sound(const std::string& name)
{
    if (const auto track = m_scene->get_asset_manager()->find_audio_track(name)) {
        track->as_media()->pause();
    }
}

void polyka_api::set_sound_volume(const std::string& name, float volume)
{
    if (const auto track = m_scene->get_asset_manager()->find_audio_track(name)) {
        track->set_volume(volume);
    }
}

void polyka_api::play_video(const std::string& name, bool loop, double unused)
{
    play_video_range(name, 0.0f, 0.0f, loop, unused);
}

void polyka_api::play_video_range(const std::string& name, float from, float to, bool loop, double /*unused*/)
{
    // A failure stays here: the script's call goes on.
    try {
        // An end of zero, give or take 0.0001, means no end was asked for. playVideo passes 0 and
        // 0, so the media gets the range 0 to -1, while an end of 5.5 is kept.
        if (std::fabs(to) <= 0.0001f) {
            to = -1.0f; // to the end
        }
        if (const auto media = video_media(m_scene, name)) {
            media->set_start_position(from);
            media->set_end_position(to);
            media->set_looped(loop);
            media->play();
        }
    } catch (const std::exception& e) {
        get_logger().log(severity_level::error, std::string("Failed to play video: ") + e.what());
    }
}

void polyka_api::pause_video(const std::string& name)
{
    if (const auto media = video_media(m_scene, name)) {
        media->pause();
    }
}

void polyka_api::stop_video(const std::string& name)
{
    if (const auto media = video_media(m_scene, name)) {
        media->stop();
    }
}

// Does nothing with either text. It is here because effectEvent is a published script method, so a
// script that calls it goes on.
void polyka_api::effect_event(const std::string& /*first*/, const std::string& /*second*/) {}

void polyka_api::set_recognizer_features(std::optional<std::vector<std::string>> named_masks)
{
    // No list counts as an empty list, which switches all the masks off. With masks A and B and
    // the list ["A"], A becomes active and B inactive.
    const auto names = named_masks.value_or(std::vector<std::string>{});
    auto& assets = dynamic_cast<zyk::asset_manager&>(*m_scene->get_asset_manager());
    for (const auto& [name, image] : assets.get_images()) {
        if (image && image->get_type() == interfaces::image_type::segmentation_mask) {
            // The comparison uses the image's own name, not the key under which the asset manager
            // holds it.
            const bool named = std::find(names.begin(), names.end(), image->get_name()) != names.end();
            image->as_segmentation_mask()->set_active(named);
        }
    }
}

void polyka_api::print(const std::string& text)
{
    get_logger().log(severity_level::info, text);
}

double polyka_api::get_current_time_ns() const
{
    // Script numbers are doubles, which hold whole numbers exactly up to 2^53; a larger count is
    // rounded.
    return static_cast<double>(monotonic_count());
}

std::array<bool, 2> polyka_api::get_eyes_status() const
{
    return {face.left_eye_open, face.right_eye_open};
}

void polyka_api::set_video_file(const std::string& image, const std::string& file)
{
    const auto found = m_scene->get_asset_manager()->find_image(image);
    // Tested before the resolver, so a call for an unknown image or one that is not a video
    // returns quietly even without an effect folder.
    if (!found || found->get_type() != interfaces::image_type::video) {
        return;
    }
    if (!m_files) {
        // Unlike in playSound, this exception and those of resolving and loading leave the method
        // and reach the caller.
        throw std::runtime_error("no effect folder to load " + file + " from");
    }
    found->as_video()->load(m_files(file, "setVideoFile", effect_file_kind::file));
}

interfaces::mat4x4 polyka_api::modelview() const
{
    // The flag is set with the first face copied in. After that the last matrix is kept through
    // frames without a face, since those do not write the face state.
    if (!face.modelview_valid) {
        interfaces::mat4x4 identity;
        identity.m11 = identity.m22 = identity.m33 = identity.m44 = 1.0f;
        return identity;
    }
    const auto& m = face.modelview;
    // The elements are handed over in stored order, without transposing: m[0] goes to the first
    // member of the matrix and m[15] to the last.
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
}

} // namespace zyk::scripting
