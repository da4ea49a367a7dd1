/*
 * Gives effect scripts a set of calls that act on a scene: sound and video playback, screen sizes,
 * face state, segmentation masks, and text commands aimed at entities by their position in a list.
 * The setters must supply the legacy entities, face entities, face materials and sampler names
 * before commands that depend on them have any effect. polyka_msg then routes a command to the
 * handler that looks up the entity and changes its mesh instance, materials, physics or morphs.
 * Animation commands only fill slots per entity, and animation_step has to be called repeatedly to
 * start them. Spawning and deleting swap the mesh instance while the entity stays in the list, so
 * a position can be used again.
 */
#include <zyk/scene/internal/scripting/polyka_api.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/utils/clock.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

namespace zyk::scripting {

namespace {

// Gives null both for an unknown name and for an image that is not a video, so callers need a
// single test before using the media.
std::shared_ptr<interfaces::media> video_media(interfaces::scene* scene, const std::string& name)
{
    const auto image = scene->get_asset_manager()->find_image(name);
    if (!image || image->get_type() != interfaces::image_type::video) {
        return nullptr;
    }
    return image->as_video()->as_media();
}

} // namespace

// The scene is kept as a raw pointer without ownership and must outlive the use of this object.
// The resolver may be empty; the paths that need to load a file test it first and throw when it
// is.
polyka_api::polyka_api(interfaces::scene* scene, effect_file_resolver files)
    : logged_object("PolykaAPi")
    , m_scene(scene)
    , m_files(std::move(files))
{
}

// The slots run parallel to the entities: position i in one belongs to position i in the other.
// Resizing here is what lets queue_animation index the slots after checking only the entity
// position. Slots at positions that remain keep their contents.
void polyka_api::set_legacy_entities(const std::vector<std::shared_ptr<interfaces::entity>>& entities)
{
    m_legacy_entities = entities;
    m_animation_slots.resize(entities.size());
}

// The two lists are paired by position when spawn builds a face mesh: entity j gets material j.
// Entries beyond the shorter list are not used there.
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

// Needs the concrete scene class, because the engine is reached through it and not through the
// interface. The cast is to a reference, so another implementation of the interface raises
// std::bad_cast instead of giving null.
const render_engine& engine_of(interfaces::scene* scene)
{
    return *dynamic_cast<zyk::scene&>(*scene).get_render_engine();
}

} // namespace

// The drawing area is the size effects are rendered at, while the visible area below is the size
// of the output surface; the two may differ.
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

// Uses the track already registered under the name, or else creates one and loads its file through
// the resolver. Failures of any type, including exceptions not derived from std::exception, are
// logged and do not reach the script.
void polyka_api::play_sound_range(const std::string& name, float from, float to, bool loop, double /*unused*/)
{
    try {
        const auto assets = m_scene->get_asset_manager();
        if (const auto track = assets->find_audio_track(name)) {
            const auto media = track->as_media();
            media->set_start_position(from);
            media->set_end_position(to);
            media->set_looped(loop);
            media->play();
            return;
        }
        if (!m_files) {
            throw std::runtime_error("no effect folder to load " + name + " from");
        }
        // The file must lie inside the effect folder.
        const std::string file = m_files(name, "playSound", false);
        // The path is resolved before the track is created, so a name that makes the resolver
        // throw leaves no track without a file behind.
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

// As with pausing and volume below, a name without a track is ignored; nothing is created or
// loaded for it.
void polyka_api::stop_sound(const std::string& name)
{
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
        // An end of zero means "no end given", which is what play_video passes. The comparison has
        // a tolerance because the value is a float: 0.0 and 0.00005 both become -1, while 0.5 is
        // kept as it is.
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

void polyka_api::effect_event(const std::string& /*first*/, const std::string& /*second*/) {}

// The list is the complete new state, not an addition: a mask absent from it is switched off.
// Passing no list counts as an empty one and switches off every segmentation mask. With masks A
// and B and the list {"B"}, A becomes inactive and B active.
void polyka_api::set_recognizer_features(std::optional<std::vector<std::string>> named_masks)
{
    const auto names = named_masks.value_or(std::vector<std::string>{});
    auto& assets = dynamic_cast<zyk::asset_manager&>(*m_scene->get_asset_manager());
    for (const auto& [name, image] : assets.get_images()) {
        if (image && image->get_type() == interfaces::image_type::segmentation_mask) {
            // Compares the image's own name, not the key it is stored under.
            const bool named = std::find(names.begin(), names.end(), image->get_name()) != names.end();
            image->as_segmentation_mask()->set_active(named);
        }
    }
}

void polyka_api::print(const std::string& text)
{
    get_logger().log(severity_level::info, text);
}

// A double holds whole numbers exactly only up to 2^53, about 9.007e15; a larger count is rounded
// on the way to the script.
double polyka_api::get_current_time_ns() const
{
    return static_cast<double>(monotonic_count());
}

// The order is fixed: left eye first, then right.
std::array<bool, 2> polyka_api::get_eyes_status() const
{
    return {face.left_eye_open, face.right_eye_open};
}

// An unknown image or one that is not a video is ignored, but a missing resolver or a failing load
// throws. Nothing is caught here, unlike in play_video_range, so the caller has to expect
// exceptions.
void polyka_api::set_video_file(const std::string& image, const std::string& file)
{
    const auto found = m_scene->get_asset_manager()->find_image(image);
    if (!found || found->get_type() != interfaces::image_type::video) {
        return;
    }
    if (!m_files) {
        throw std::runtime_error("no effect folder to load " + file + " from");
    }
    found->as_video()->load(m_files(file, "setVideoFile", false));
}

// Until a valid matrix has been stored the result is the identity, so scripts can multiply by it
// without a check of their own. A valid matrix is handed over in the order of the array, with no
// transposing.
interfaces::mat4x4 polyka_api::modelview() const
{
    if (!face.modelview_valid) {
        interfaces::mat4x4 identity;
        identity.m11 = identity.m22 = identity.m33 = identity.m44 = 1.0f;
        return identity;
    }
    const auto& m = face.modelview;
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
}

namespace {

// Accepts a null entity so that the result of legacy_entity can be passed straight in; a bad
// position and an entity without a mesh instance then look the same to the caller.
std::shared_ptr<interfaces::mesh_instance> mesh_instance_of(const std::shared_ptr<interfaces::entity>& entity)
{
    if (!entity) {
        return nullptr;
    }
    const auto component = entity->get_component(interfaces::component_type::mesh_instance);
    return component ? component->as_mesh_instance() : nullptr;
}

// Up to `count` numbers of a text of numbers separated by spaces; how many
// were read.
int read_floats(const std::string& text, std::array<float, 4>& out, int count)
{
    // The count selects the format, so it must lie between 0 and 4. The four pointers are passed
    // every time, and sscanf ignores those its format does not use. For "1 2" and a count of 3 the
    // result is 2, and the third number keeps the value the caller gave it.
    const char* formats[] = {"", "%f", "%f %f", "%f %f %f", "%f %f %f %f"};
    const int read = std::sscanf(text.c_str(), formats[count], &out[0], &out[1], &out[2], &out[3]);
    // sscanf returns a negative value when the text ends before the first number, as with an empty
    // text; that is reported as zero numbers read.
    return read < 0 ? 0 : read;
}

// Script messages carry whole numbers, so fractions arrive in hundredths: 75 becomes 0.75 and 150
// becomes 1.5. There is no clamping.
float scaled(std::int64_t value)
{
    return static_cast<float>(value) / 100.0f;
}

// Every entity below the root, depth first, each before its children. The
// children are copied before the visit, so a visit may change the tree.
template<typename F>
void walk_tree(const std::shared_ptr<interfaces::entity>& parent, const F& visit)
{
    for (const auto& child : parent->get_children()) {
        visit(child);
        walk_tree(child, visit);
    }
}

// The material of each sub-geometry of the entity's mesh, where it has one.
template<typename F>
void for_each_material(const std::shared_ptr<interfaces::entity>& entity, const F& visit)
{
    const auto instance = mesh_instance_of(entity);
    const auto mesh = instance ? instance->get_mesh() : nullptr;
    if (!mesh) {
        return;
    }
    for (const auto& geometry : mesh->get_sub_geometries()) {
        if (const auto material = instance->get_sub_geometry_material(geometry)) {
            visit(*material);
        }
    }
}

// The cast shares ownership with the instance it was given. It gives null if the object does not
// also implement the component interface.
std::shared_ptr<interfaces::component> as_component(const std::shared_ptr<interfaces::mesh_instance>& instance)
{
    return std::dynamic_pointer_cast<interfaces::component>(instance);
}

// Gives the entity this mesh instance in place of the one it had.
void replace_mesh_instance(interfaces::entity& entity, const std::shared_ptr<interfaces::mesh_instance>& instance)
{
    // The old instance goes first, so that a later lookup by component type cannot find it in
    // place of the new one.
    if (const auto old = entity.get_component(interfaces::component_type::mesh_instance)) {
        entity.remove_component(old);
    }
    entity.add_component(as_component(instance));
}

// The marker may stand anywhere in the name. A match makes spawn and delete_entity handle the face
// entities along with the legacy entity.
bool is_face_mesh(const std::string& name)
{
    return name.find("!tuvo_FACE") != std::string::npos;
}

} // namespace

std::shared_ptr<interfaces::entity> polyka_api::legacy_entity(std::int64_t index) const
{
    // Compared as unsigned: a negative position is out of range too.
    const auto position = static_cast<std::uint64_t>(index);
    // Handlers have to test for null, which is how a bad position from a script is reported. For
    // example, -1 turns into 18446744073709551615 and fails the size test.
    return position < m_legacy_entities.size() ? m_legacy_entities[position] : nullptr;
}

// The meaning of the numbers depends on the command. Usually index is the entity position, but
// "wlut" uses it as the sampler number, and "shaderVec4" ignores it and takes value as the
// parameter position. An unknown command is logged and changes nothing.
void polyka_api::polyka_msg(const std::string& command, std::int64_t index, std::int64_t value, const std::string& text)
{
    if (command == "animLoop") {
        // The last argument is stored with the request and cast to interfaces::animation_mode when
        // the animation starts, so the 1, 2 and 3 used here must stay in step with that enum.
        queue_animation(index, value, text, 1);
    } else if (command == "animOnce") {
        queue_animation(index, value, text, 2);
    } else if (command == "animOnceRev") {
        queue_animation(index, value, text, 3);
    } else if (command == "del") {
        delete_entity(index);
    } else if (command == "shaderVec4") {
        shader_vec4(value, text);
    } else if (command == "dynImass" || command == "dynGravity" || command == "dynDamping" || command == "dynSphere" ||
               command == "dynConstraint") {
        physics(index, command, value, text);
    } else if (command == "wlut") {
        weighted_lut(index, value, text);
    } else if (command == "spawn") {
        spawn(index, text);
    } else if (command == "tex") {
        bind_texture(index, value, text);
    } else if (command == "warp") {
        // The mesh of the indexed entity becomes the warp mesh of every morphing of the mesh type
        // in the scene, with value as the weight in hundredths.
        face_morphs(index, interfaces::morphing_type::mesh, [&](interfaces::face_morphing& morph, const auto& mesh) {
            morph.get_morphing()->set_warp_mesh(mesh);
            morph.set_weight(scaled(value));
        });
    } else if (command == "beautyMorph") {
        // The mesh is not used here, yet face_morphs still requires the indexed entity to have
        // one. A text other than the three names leaves the weights unchanged.
        face_morphs(index, interfaces::morphing_type::beauty, [&](interfaces::face_morphing& morph, const auto&) {
            const auto beauty = morph.as_beauty_morphing();
            if (text == "nose") {
                beauty->set_nose_weight(scaled(value));
            } else if (text == "eyes") {
                beauty->set_eyes_weight(scaled(value));
            } else if (text == "face") {
                beauty->set_face_weight(scaled(value));
            }
        });
    } else {
        get_logger().log(severity_level::error, "unknow polykaMsg: " + command);
    }
}

// Empties the legacy entities but keeps the list itself, so the same positions can be spawned into
// afterwards.
void polyka_api::polyka_reset()
{
    for (std::size_t i = 0; i < m_legacy_entities.size(); ++i) {
        delete_entity(static_cast<std::int64_t>(i));
    }
}

// Only records the request; animation_step starts it. There are four slots, 0 to 3, and a new
// request replaces whatever its slot held. An entity without a mesh instance is refused, and that
// test also proves the index is in range before it is used on the slots.
void polyka_api::queue_animation(std::int64_t index, std::int64_t slot, const std::string& name, std::uint32_t mode)
{
    const auto entity = legacy_entity(index);
    if (!mesh_instance_of(entity) || slot < 0 || slot > 3) {
        return;
    }
    // The flags are queued = true and playing = false. Queuing into the slot that is now playing
    // therefore clears its playing mark, and the next step starts the new animation without
    // waiting for the old one to finish.
    m_animation_slots[static_cast<std::size_t>(index)][static_cast<std::size_t>(slot)] = {name, mode, true, false};
}

// Starts at most one animation per entity and call. The lowest queued slot comes first, and it
// waits until the animation of another slot has finished. With slot 0 playing and slots 1 and 3
// queued, slot 1 starts once 0 is finished, and slot 3 once 1 is finished.
void polyka_api::animation_step()
{
    for (std::size_t i = 0; i < m_legacy_entities.size() && i < m_animation_slots.size(); ++i) {
        auto& slots = m_animation_slots[i];
        const auto queued = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.queued; });
        if (queued == slots.end()) {
            continue;
        }
        const auto instance = mesh_instance_of(m_legacy_entities[i]);
        // Without an instance nothing can be playing, so the marks are cleared; otherwise a later
        // mesh would wait for an animation that belonged to the removed one. Queued requests stay
        // queued.
        if (!instance) {
            for (auto& s : slots) {
                s.playing = false;
            }
            continue;
        }
        const auto playing = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.playing; });
        if (playing != slots.end() && playing != queued) {
            if (!instance->is_animation_finished()) {
                continue;
            }
            // The finished slot has to lose its mark before the next one gets it, since the search
            // above expects a single playing slot.
            playing->playing = false;
        }
        instance->animation_change(queued->animation, static_cast<interfaces::animation_mode>(queued->mode));
        instance->animation_play();
        // Clearing the queued flag keeps the next step from starting the same animation again.
        queued->queued = false;
        queued->playing = true;
    }
}

// Deactivates the entity, drops its children and removes its mesh instance, but leaves it in the
// list for a later spawn.
void polyka_api::delete_entity(std::int64_t index)
{
    const auto entity = legacy_entity(index);
    if (!entity) {
        return;
    }
    entity->set_active(false);
    entity->clear_children();
    const auto instance = mesh_instance_of(entity);
    if (!instance) {
        return;
    }
    entity->remove_component(entity->get_component(interfaces::component_type::mesh_instance));
    // The local pointer keeps the instance alive after its removal from the entity, so its mesh
    // can still be asked for its name.
    const auto mesh = instance->get_mesh();
    if (mesh && is_face_mesh(mesh->get_name())) {
        // The face entities are one set shared by all legacy entities, and spawn gave each a mesh
        // instance of its own. These are taken away too when a face mesh is deleted.
        for (const auto& face_entity : m_face_entities) {
            face_entity->set_active(false);
            if (const auto component = face_entity->get_component(interfaces::component_type::mesh_instance)) {
                face_entity->remove_component(component);
            }
        }
    }
}

// Writes one vec4 of the "tuvo_GLOBALS" parameter block; without such a block the command does
// nothing.
void polyka_api::shader_vec4(std::int64_t position, const std::string& text)
{
    auto& blocks = dynamic_cast<zyk::scene&>(*m_scene).get_parameters_blocks();
    const auto found = blocks.find("tuvo_GLOBALS");
    if (found == blocks.end()) {
        return;
    }
    const auto parameters = found->second.get_parameters();
    // Only a vec4 parameter that the block has takes the four numbers.
    const auto at = static_cast<std::uint64_t>(position);
    if (at >= parameters.size()) {
        get_logger().log(severity_level::error, "shaderVec4: no parameter " + std::to_string(position));
        return;
    }
    const auto* parameter = dynamic_cast<const zyk::parameter*>(parameters[at].get());
    if (parameter == nullptr || parameter->get_type() != zyk::parameter::type::vec4) {
        get_logger().log(
            severity_level::error, "shaderVec4: parameter " + std::to_string(position) + " is not a vec4");
        return;
    }
    // Starts at zero, and the number of values read is not checked, so missing ones are sent as
    // zero: "1 0.5" becomes 1, 0.5, 0, 0.
    std::array<float, 4> v{};
    read_floats(text, v, 4);
    // The engine takes raw bytes, so the four floats are copied bit for bit into a 16-byte buffer.
    // memcpy does this without breaking the aliasing rules.
    std::array<std::uint8_t, sizeof(v)> bytes{};
    std::memcpy(bytes.data(), v.data(), sizeof(v));
    dynamic_cast<zyk::scene&>(*m_scene).get_render_engine()->update_parameters(
        found->second.get_id(), static_cast<std::uint32_t>(at), std::span<const std::uint8_t>(bytes));
}

// Handles the "dyn" commands for the simulator of the entity's mesh instance; without a simulator
// they do nothing. Gravity and sphere settings are applied only if all their numbers can be read,
// so a short text leaves the earlier setting in place.
void polyka_api::physics(std::int64_t index, const std::string& command, std::int64_t value, const std::string& text)
{
    const auto instance = mesh_instance_of(legacy_entity(index));
    const auto simulator = instance ? instance->get_physics_simulator() : nullptr;
    if (!simulator) {
        return;
    }
    std::array<float, 4> v{};
    if (command == "dynImass") {
        // The value is passed as a whole number here, whereas damping and constraints take it in
        // hundredths.
        simulator->set_inv_mass(text, static_cast<float>(value));
    } else if (command == "dynGravity") {
        if (read_floats(text, v, 3) == 3) {
            simulator->set_gravity({v[0], v[1], v[2]});
        }
    } else if (command == "dynDamping") {
        simulator->set_damping(scaled(value));
    } else if (command == "dynSphere") {
        if (read_floats(text, v, 4) == 4) {
            simulator->set_sphere_collider(static_cast<std::int32_t>(value), {v[0], v[1], v[2]}, v[3]);
        }
    } else if (command == "dynConstraint") {
        const auto space = text.find(' ');
        if (space == std::string::npos) {
            return;
        }
        // Splits the text into two names at the first run of spaces: "head  neck" gives "head" and
        // "neck", and "head " gives "head" and an empty second name. A text with no space was
        // rejected above.
        const auto second = text.find_first_not_of(' ', space);
        simulator->set_constraint(
            text.substr(0, space), second == std::string::npos ? std::string() : text.substr(second), scaled(value));
    }
}

// Updates a LUT image's weight and file, then binds it to each material in the scene that has the
// matching sampler. The number picks the sampler, so 3 means "tuvo_WLUT3".
void polyka_api::weighted_lut(std::int64_t number, std::int64_t value, const std::string& path)
{
    const std::string sampler = "tuvo_WLUT" + std::to_string(number);
    // Images are looked up by bare file name, while the load below uses the full path:
    // "luts/warm.png" is found as "warm.png".
    const std::string name = std::filesystem::path(path).filename().string();
    const auto image = m_scene->get_asset_manager()->find_image(name);
    if (!image) {
        get_logger().log(severity_level::error, "Cannot find lut image " + sampler);
        return;
    }
    if (image->get_type() != interfaces::image_type::weighted_lut) {
        get_logger().log(severity_level::error, "Image " + path + " is not weighted_lut.");
        return;
    }
    const auto lut = image->as_weighted_lut();
    const float weight = scaled(value);
    // Set before the load and outside its try block, so the new weight holds even when the file
    // cannot be loaded. The binding further down goes ahead in that case too.
    lut->set_weight(weight);
    // The file comes from the effect folder; only a loaded file is reported
    // as the LUT's new file.
    std::string loaded;
    try {
        if (!m_files) {
            throw std::runtime_error("no effect folder to load it from");
        }
        lut->load(m_files(path, "wlut", false));
        loaded = ". New file " + path;
    } catch (const std::exception& e) {
        get_logger().log(severity_level::error, "Failed to load lut " + path + ": " + e.what());
    }
    // 64 characters are ample: the largest 64-bit value divided by 100 has 17 digits, to which
    // "%f" adds a point and six decimals, and perhaps a sign. A value of 75 is logged as 0.750000.
    char weight_text[64];
    std::snprintf(weight_text, sizeof(weight_text), "%f", static_cast<double>(weight));
    get_logger().log(severity_level::info, image->get_name() + " updated. New weight " + weight_text + loaded);
    walk_tree(m_scene->get_root(), [&](const std::shared_ptr<interfaces::entity>& entity) {
        for_each_material(entity, [&](interfaces::material& material) {
            const auto samplers = material.get_samplers();
            // add_image is called only for a material that already lists this sampler, so other
            // materials are left alone.
            if (std::find(samplers.begin(), samplers.end(), sampler) != samplers.end()) {
                material.add_image(sampler, image);
                get_logger().log(severity_level::info, material.get_name() + " sampler updated. " + sampler);
            }
        });
    });
}

// Puts a new instance of the named mesh on the legacy entity, replacing the one it had. An unknown
// position or mesh changes nothing.
void polyka_api::spawn(std::int64_t index, const std::string& mesh_name)
{
    const auto entity = legacy_entity(index);
    if (!entity) {
        return;
    }
    const auto assets = m_scene->get_asset_manager();
    const auto mesh = assets->find_mesh(mesh_name);
    if (!mesh) {
        return;
    }
    const auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    for (const auto& geometry : mesh->get_sub_geometries()) {
        // Materials are found by convention under "shaders/" plus the sub-geometry name. A
        // sub-geometry without such a material is left without one.
        if (const auto material = assets->find_material("shaders/" + geometry)) {
            instance->set_sub_geometry_material(geometry, material);
        }
    }
    if (is_face_mesh(mesh_name)) {
        const auto root = m_scene->get_root();
        // Done once per object: only the first face mesh has to take the face entities away from
        // the scene root.
        if (!m_face_entities_detached) {
            // The face entities move under the legacy entity for good.
            m_face_entities_detached = true;
            for (const auto& face_entity : m_face_entities) {
                if (face_entity->get_parent() == root) {
                    root->remove_child(face_entity);
                }
            }
        }
        entity->clear_children();
        // Each face entity gets its own instance of the same mesh, so its "retouch" sub-geometry
        // can have its own material. With three materials and two entities, two pairs are made.
        for (std::size_t j = 0; j < m_face_materials.size() && j < m_face_entities.size(); ++j) {
            const auto face_instance = interfaces::mesh_instance::create();
            face_instance->set_visible(true);
            face_instance->set_mesh(mesh);
            face_instance->set_sub_geometry_material("retouch", m_face_materials[j]);
            const auto& face_entity = m_face_entities[j];
            face_entity->set_active(true);
            replace_mesh_instance(*face_entity, face_instance);
            // A face mesh spawned on another legacy entity before keeps them
            // there: they move.
            if (const auto parent = face_entity->get_parent()) {
                // Removing the child does not destroy it, because m_face_entities still holds a
                // reference to it.
                parent->remove_child(face_entity);
            }
            entity->add_child(face_entity);
        }
    }
    // Needed because delete_entity leaves the entity inactive.
    entity->set_active(true);
    instance->set_visible(true);
    replace_mesh_instance(*entity, instance);
    // Must come after the new instance is attached, since queue_animation refuses an entity
    // without one. The first animation of the mesh goes into slot 0, replacing any request there.
    if (const auto animations = mesh->get_animations(); !animations.empty()) {
        queue_animation(index, 0, animations.front(), static_cast<std::uint32_t>(interfaces::animation_mode::fixed));
    }
}

// Scripts give a sampler by number; m_samplers turns the material's name and that number into a
// sampler name. Materials or numbers not in the map are skipped.
void polyka_api::bind_texture(std::int64_t index, std::int64_t sampler_index, const std::string& image_name)
{
    const auto image = m_scene->get_asset_manager()->find_image(image_name);
    const auto entity = legacy_entity(index);
    if (!image || !mesh_instance_of(entity)) {
        return;
    }
    const auto legacy_index = static_cast<std::int32_t>(sampler_index);
    const auto bind = [&](const std::shared_ptr<interfaces::entity>& target) {
        for_each_material(target, [&](interfaces::material& material) {
            const auto samplers = m_samplers.find(material.get_name());
            if (samplers == m_samplers.end()) {
                return;
            }
            if (const auto sampler = samplers->second.find(legacy_index); sampler != samplers->second.end()) {
                material.add_image(sampler->second, image);
            }
        });
    };
    // Covers the entity and its direct children, which is the level where spawn places the face
    // entities; deeper descendants are not reached.
    bind(entity);
    for (const auto& child : entity->get_children()) {
        bind(child);
    }
}

// The index only selects the mesh passed to apply. The morphings themselves are searched for in
// the whole scene, not just below that entity, and apply runs once for each one of the wanted
// type. Without a mesh on the indexed entity nothing is applied.
void polyka_api::face_morphs(std::int64_t index, interfaces::morphing_type type,
    const std::function<void(interfaces::face_morphing&, const std::shared_ptr<interfaces::mesh>&)>& apply)
{
    const auto instance = mesh_instance_of(legacy_entity(index));
    const auto mesh = instance ? instance->get_mesh() : nullptr;
    if (!mesh) {
        return;
    }
    walk_tree(m_scene->get_root(), [&](const std::shared_ptr<interfaces::entity>& entity) {
        const auto component = entity->get_component(interfaces::component_type::face_morphing);
        const auto morph = component ? component->as_face_morphing() : nullptr;
        const auto morphing = morph ? morph->get_morphing() : nullptr;
        if (morphing && morphing->get_type() == type) {
            apply(*morph, mesh);
        }
    });
}

} // namespace zyk::scripting
