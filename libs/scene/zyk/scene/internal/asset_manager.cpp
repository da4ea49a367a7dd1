/*
 * Keeps one effect's assets in a registry per kind, fills meshes and materials from code
 * generators or files, and turns them into GPU resources. An asset starts in a create method,
 * which hands it the current m_builder, so the builder has to be set before assets are made.
 * Meshes and materials then receive their content through the upload methods. build_assets builds
 * the whole set in dependency order and sets m_built, after which build_new_assets picks up later
 * additions. Both build paths share m_failed_builds, which keeps a failed asset from being tried
 * again.
 */
#include <zyk/scene/internal/asset_manager.hpp>

#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/cubemap.hpp>
#include <zyk/scene/internal/assets/face.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/text_texture.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/scene/internal/assets/weighted_lut.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/utils/stop_request.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zyk {

namespace {

constexpr std::string_view builtin_prefix = "$builtin$";
// Compared with the full asset name in create_material, so it keeps the prefix that the generator
// keys leave out.
constexpr const char* camera_material_name = "$builtin$materials/camera";

// The generator key of a "$builtin$" name: the name without the prefix and
// without its last extension; none for other names.
std::optional<std::string> builtin_key(const std::string& name)
{
    if (!name.starts_with(builtin_prefix)) {
        return std::nullopt;
    }
    // With the 9-character prefix, "$builtin$meshes/face.ksm2" has its last dot at 20, so the key
    // is cut to 20 - 9 = 11 characters, "meshes/face". A dot at the very end is not taken as an
    // extension and stays in the key.
    std::string key = name.substr(builtin_prefix.size());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size() && dot >= builtin_prefix.size()) {
        key.resize(dot - builtin_prefix.size());
    }
    return key;
}

// Looks a name up without inserting it, as operator[] would; a miss gives a null pointer of the
// map's value type.
template<typename Map>
auto find_in(const Map& registry, const std::string& name) -> typename Map::mapped_type
{
    const auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

// Gets from the public interface back to the concrete asset class. A null argument and an object
// of another class both leave the cast as null, so both fail the same assertion.
template<typename T>
std::shared_ptr<T> as_asset(const auto& pointer)
{
    auto asset = std::dynamic_pointer_cast<T>(pointer);
    ZYK_ASSERT_MSG(asset != nullptr, "Not an asset of this asset manager");
    return asset;
}

} // namespace

// The delegate, video player and audio manager are held by pointer or reference and not owned, so
// they must outlive this object. The builder and writer are still null here and arrive through
// their setters.
asset_manager::asset_manager(asset_manager_delegate& delegate, video_player& videos, audio_manager& audio)
    : logged_object("asset_manager")
    , m_delegate(&delegate)
    , m_video_player(videos)
    , m_audio_manager(audio)
{
    // Keys must be spelled as builtin_key returns them, without prefix and extension, or the
    // upload methods cannot find the generator.
    m_mesh_generators.emplace("meshes/face", &asset_manager::make_face_mesh);
    m_mesh_generators.emplace("meshes/beauty", &asset_manager::make_beauty_mesh);
    m_mesh_generators.emplace("meshes/fs_tri", &asset_manager::make_full_screen_triangle);
    m_mesh_generators.emplace("meshes/wireframe", &asset_manager::make_wireframe_mesh);
    m_material_generators.emplace("materials/camera", &asset_manager::make_camera_material);
    m_material_generators.emplace("materials/copy_pixels", &asset_manager::make_copy_pixels_material);
    m_material_generators.emplace("materials/retouch", &asset_manager::make_retouch_material);
}

asset_manager::~asset_manager() = default;

void asset_manager::log_created(const char* kind, const std::string& name, const char* closing)
{
    ZYK_LOG_INFO(get_logger()) << kind << " `" << name << "` " << closing;
}

// A name already in the registry returns the image made first, and the requested type is not
// compared with it. A new type needs its own case here, as the concrete class is chosen nowhere
// else.
std::shared_ptr<interfaces::image> asset_manager::create_image(const std::string& name, interfaces::image_type type)
{
    if (auto existing = find_in(m_images, name)) {
        return existing;
    }
    std::shared_ptr<interfaces::image> image;
    const char* kind = nullptr;
    switch (type) {
    case interfaces::image_type::attachment:
        image = std::make_shared<assets::attachment>(name, m_builder);
        kind = "attachment";
        break;
    case interfaces::image_type::cubemap:
        image = std::make_shared<assets::cubemap>(name, m_builder);
        kind = "cubemap";
        break;
    case interfaces::image_type::texture:
        image = std::make_shared<assets::texture>(name, m_builder);
        kind = "texture";
        break;
    case interfaces::image_type::camera_texture:
        image = std::make_shared<assets::camera_texture>(name, m_builder);
        kind = "camera texture";
        break;
    // The player is set through the concrete class, before the video is narrowed to the image
    // interface, which is what the registry stores.
    case interfaces::image_type::video: {
        auto video = std::make_shared<assets::video>(name, m_builder);
        video->set_player(m_video_player);
        image = std::move(video);
        kind = "video";
        break;
    }
    case interfaces::image_type::weighted_lut:
        image = std::make_shared<assets::weighted_lut>(name, m_builder);
        kind = "weighted lut";
        break;
    case interfaces::image_type::text_texture:
        image = std::make_shared<assets::text_texture>(name, m_builder);
        kind = "text texture";
        break;
    // Thrown before the log line and the emplace, so a bad type leaves the registry unchanged.
    default:
        ZYK_THROW(std::runtime_error, "invalid image type.");
    }
    log_created(kind, name, "created");
    m_images.emplace(name, image);
    return image;
}

std::shared_ptr<interfaces::image> asset_manager::make_segmentation_mask(const std::string& name,
    interfaces::segmentation_mask_type type, gpu_asset_builder* builder, gpu_parameter_writer* writer)
{
    // The enum may carry a number outside its named values, so the range is checked as an integer.
    // hair_strand has to remain the highest value: a type numbered after it would be rejected
    // until this bound moves.
    const auto code = static_cast<std::int32_t>(type);
    if (code < 0 || code > static_cast<std::int32_t>(interfaces::segmentation_mask_type::hair_strand)) {
        ZYK_THROW(std::runtime_error, "Unknown segmentation mask type.");
    }
    return assets::make_segmentation_mask(name, type, builder, writer);
}

std::shared_ptr<interfaces::image> asset_manager::create_segmentation_mask(
    const std::string& name, interfaces::segmentation_mask_type type)
{
    // A mask that the registry did not take would never be built or fed.
    if (m_images.contains(name)) {
        ZYK_THROW(std::runtime_error, "Segmentation mask `" << name << "` not created: an image of that name exists.");
    }
    auto mask = make_segmentation_mask(name, type, m_builder, m_writer);
    m_images.emplace(name, mask);
    log_created("segmentation mask", name, "created");
    return mask;
}

// Each call makes a new target, even for a name in use; find_render_target then returns the
// earliest one. The vector keeps creation order, which is also the build order.
std::shared_ptr<interfaces::render_target> asset_manager::create_render_target(const std::string& name)
{
    // The surface size is read once, at creation; a later change of the surface does not reach the
    // target through this code.
    const size surface = m_delegate->surface_size();
    const assets::render_target::extent extent{surface.width, surface.height};
    auto target = std::make_shared<assets::render_target>(1.0f, 0, 0, extent, extent, name, m_builder);
    log_created("render target", name, "loaded");
    m_render_targets.push_back(target);
    return target;
}

std::shared_ptr<interfaces::audio_track> asset_manager::create_audio_track(const std::string& name)
{
    // The callback captures this manager, so a track that outlives it must not start playing. It
    // goes through notify_media_play, which reads media_play_callback at that moment, so the
    // callback may be set after the track is made.
    auto track = std::make_shared<assets::audio_track>(
        [this](const std::string& file_name, bool looped, std::int64_t start_ms, std::int64_t end_ms) {
            notify_media_play(file_name, looped, start_ms, end_ms);
        });
    track->set_audio_manager(m_audio_manager);
    m_audio_tracks.emplace(name, track);
    return track;
}

std::shared_ptr<interfaces::face> asset_manager::create_face(const std::string& name)
{
    // operator[] adds an empty slot for a new name, and the reference lets the face be stored
    // there without a second lookup. A known name returns the face it already has.
    auto& face = m_faces[name];
    if (!face) {
        face = std::make_shared<assets::face>(name, m_builder);
    }
    return face;
}

std::shared_ptr<interfaces::morphing> asset_manager::create_morph(const std::string& name)
{
    auto& morph = m_morphs[name];
    if (!morph) {
        morph = std::make_shared<assets::morphing>(name, m_builder);
    }
    return morph;
}

// The new mesh has no data yet. upload_mesh_data supplies it, and build_new_assets passes over a
// mesh until then.
std::shared_ptr<interfaces::mesh> asset_manager::create_mesh(const std::string& name)
{
    if (auto existing = find_in(m_meshes, name)) {
        return existing;
    }
    auto mesh = std::make_shared<assets::mesh>(name, m_builder);
    m_meshes.emplace(name, mesh);
    log_created("mesh", name, "created");
    return mesh;
}

// The data goes into a mesh that already exists, so file_name selects only the content and need
// not match the mesh's own name.
void asset_manager::upload_mesh_data(const std::shared_ptr<interfaces::mesh>& mesh, const std::string& file_name)
{
    const auto target = as_asset<assets::mesh>(mesh);
    if (const auto key = builtin_key(file_name)) {
        const auto generator = m_mesh_generators.find(*key);
        if (generator == m_mesh_generators.end()) {
            ZYK_THROW(std::runtime_error, "Unknown built-in mesh `" << *key << "`");
        }
        // Passing true asks the generator for dynamic positions. The result is moved to the heap
        // because the mesh takes ownership of its data.
        target->set_mesh_data(std::make_unique<mesh_data>(generator->second(true)));
    } else {
        // The extension is compared exactly, so "face.KSM2" is refused just like another format.
        if (std::filesystem::path(file_name).extension() != ".ksm2") {
            ZYK_THROW(std::logic_error, "Not implemented");
        }
        make_ksm2_mesh_data(*target, file_name);
    }
    ZYK_LOG_INFO(get_logger()) << file_name << " loaded.";
}

// Both shader texts start empty, which keeps build_new_assets from building the material before
// upload_material_data has supplied them.
std::shared_ptr<interfaces::material> asset_manager::create_material(const std::string& name)
{
    if (auto existing = find_in(m_materials, name)) {
        return existing;
    }
    auto material = std::make_shared<assets::material>(name, m_builder, "", "");
    m_materials.emplace(name, material);
    // The raw pointer is a shortcut for get_camera_material. It owns nothing and stays valid
    // because m_materials holds the material.
    if (name == camera_material_name) {
        m_camera_material = material.get();
    }
    log_created("material", name, "created");
    return material;
}

// Walks all seven registries on each call instead of keeping a running total, so the sum follows
// assets that grow or shrink after creation.
std::size_t asset_manager::held_bytes() const
{
    std::size_t bytes = 0;
    for (const auto& [name, mesh] : m_meshes) {
        bytes += mesh->held_bytes();
    }
    for (const auto& [name, material] : m_materials) {
        bytes += material->held_bytes();
    }
    for (const auto& [name, image] : m_images) {
        // m_images stores interface pointers, and the byte count belongs to the concrete base
        // class. An image not derived from it adds nothing.
        if (const auto* counted = dynamic_cast<const assets::image*>(image.get())) {
            bytes += counted->held_bytes();
        }
    }
    for (const auto& [name, track] : m_audio_tracks) {
        bytes += track->held_bytes();
    }
    for (const auto& [name, face] : m_faces) {
        bytes += face->held_bytes();
    }
    for (const auto& [name, morph] : m_morphs) {
        bytes += morph->held_bytes();
    }
    for (const auto& target : m_render_targets) {
        bytes += target->held_bytes();
    }
    return bytes;
}

void asset_manager::upload_material_data(
    const std::shared_ptr<interfaces::material>& material, const std::string& name)
{
    const auto target = as_asset<assets::material>(material);
    if (const auto key = builtin_key(name)) {
        // at() raises std::out_of_range for an unknown built-in material, whereas the mesh path
        // throws a runtime_error naming the key.
        m_material_generators.at(*key)(*target);
    } else {
        // Shaders another material read already, under these names or others
        // (a link, a hard link, another spelling), are not read again.
        auto& resources = resource_manager::instance();
        // The name is a path without extension: "materials/skin" reads "materials/skin.frag" and
        // "materials/skin.vert". Both texts are fetched before the material is changed.
        auto fragment = resources.read_shared_text(name + ".frag");
        auto vertex = resources.read_shared_text(name + ".vert");
        target->set_shaders(std::move(vertex), std::move(fragment), name + ".vert", name + ".frag");
    }
    log_created("material", name, "loaded");
}

std::shared_ptr<interfaces::image> asset_manager::find_image(const std::string& name)
{
    return find_in(m_images, name);
}

// Targets live in a vector and not a map, so this is a linear search, and the first match wins
// when names repeat.
std::shared_ptr<interfaces::render_target> asset_manager::find_render_target(const std::string& name)
{
    for (const auto& target : m_render_targets) {
        if (target->get_name() == name) {
            return target;
        }
    }
    return nullptr;
}

std::shared_ptr<interfaces::audio_track> asset_manager::find_audio_track(const std::string& name)
{
    return find_in(m_audio_tracks, name);
}

std::shared_ptr<interfaces::face> asset_manager::find_face(const std::string& name)
{
    return find_in(m_faces, name);
}

std::shared_ptr<interfaces::morphing> asset_manager::find_morph(const std::string& name)
{
    return find_in(m_morphs, name);
}

std::shared_ptr<interfaces::mesh> asset_manager::find_mesh(const std::string& name)
{
    return find_in(m_meshes, name);
}

std::shared_ptr<interfaces::material> asset_manager::find_material(const std::string& name)
{
    return find_in(m_materials, name);
}

// The order between kinds matters, because materials sample images and render targets draw into
// attachment images. Within a map the order is unspecified, so assets of one kind must not rely on
// each other being built first.
void asset_manager::build_assets()
{
    for (const auto& [name, mesh] : m_meshes) {
        mesh->build();
    }
    for (const auto& [name, face] : m_faces) {
        face->build();
    }
    for (const auto& [name, morph] : m_morphs) {
        morph->build();
    }
    for (const auto& [name, image] : m_images) {
        as_asset<assets::image>(image)->build();
    }
    for (const auto& [name, material] : m_materials) {
        // Only a length_error is contained here, and recording it stops build_new_assets from
        // retrying that material. Other exceptions leave the method.
        try {
            material->build();
        } catch (const std::length_error& e) {
            build_failed(material.get(), "Material", name, e);
        }
    }
    for (const auto& target : m_render_targets) {
        target->build();
    }
    // Set last: if a build above throws out of this method, the flag stays false and
    // build_new_assets keeps returning early.
    m_built = true;
}

void asset_manager::build_failed(const void* asset, const char* kind, const std::string& name, const std::exception& error)
{
    // Assets are identified by address, which cannot be reused by another asset while the registry
    // keeps this one alive.
    m_failed_builds.insert(asset);
    ZYK_LOG_ERROR(get_logger()) << kind << " `" << name << "` cannot be drawn: " << error.what();
}

void asset_manager::build_new_assets()
{
    if (!m_built) {
        return;
    }
    // Wraps each build so that one failing asset neither ends the loop nor reaches the caller. It
    // catches every std::exception, more than build_assets does.
    const auto build = [this](const void* asset, const char* kind, const std::string& name, const auto& make) {
        // A script may have made hundreds of programs to compile: once the
        // process is asked to stop, the frame leaves them (to the next frame,
        // if one comes) so that the stop is not held up.
        if (m_failed_builds.contains(asset) || stop_requested()) {
            return;
        }
        try {
            make();
        } catch (const std::exception& e) {
            build_failed(asset, kind, name, e);
        }
    };
    // In the order of build_assets: images before the materials that sample
    // them, attachments before their targets.
    for (const auto& [name, mesh] : m_meshes) {
        // An invalid id means the mesh was not built. One still without data is passed over
        // silently and not marked as failed, so it is built on a later call once its data is
        // there.
        if (mesh->get_mesh_id() == invalid_id && mesh->get_mesh_data() != nullptr) {
            build(mesh.get(), "Mesh", name, [asset = mesh.get()] { asset->build(); });
        }
    }
    for (const auto& [name, image] : m_images) {
        const auto asset = as_asset<assets::image>(image);
        if (asset->get_texture_id() == -1) {
            build(asset.get(), "Image", name, [&] { asset->build(); });
        }
    }
    for (const auto& [name, material] : m_materials) {
        // Both texts are required, so a material that a script has created but not yet filled
        // simply waits.
        if (!material->is_built() && !material->get_vertex_source().empty() &&
            !material->get_fragment_source().empty()) {
            build(material.get(), "Material", name, [asset = material.get()] { asset->build(); });
        }
    }
    for (const auto& target : m_render_targets) {
        // Targets are taken last, so an attachment image made in the same frame has had its build
        // by now. A target holding only a depth attachment is not built here.
        if (target->get_pass_id() == invalid_id && target->get_color_attachment_count() > 0) {
            build(target.get(), "Render target", target->get_name(), [&] { target->build(); });
        }
    }
}

// Shares ownership of the texture but does not register it: building and byte counting walk
// m_images, not these three members.
void asset_manager::set_camera_texture_y(std::shared_ptr<assets::camera_texture> texture)
{
    m_camera_texture_y = std::move(texture);
}

void asset_manager::set_camera_texture_uv(std::shared_ptr<assets::camera_texture> texture)
{
    m_camera_texture_uv = std::move(texture);
}

void asset_manager::set_camera_texture_rgba(std::shared_ptr<assets::camera_texture> texture)
{
    m_camera_texture_rgba = std::move(texture);
}

// The getters return a reference to the member, so a later setter call changes what the caller
// sees; copy the pointer to keep the texture.
const std::shared_ptr<assets::camera_texture>& asset_manager::get_camera_texture_y() const noexcept
{
    return m_camera_texture_y;
}

const std::shared_ptr<assets::camera_texture>& asset_manager::get_camera_texture_uv() const noexcept
{
    return m_camera_texture_uv;
}

const std::shared_ptr<assets::camera_texture>& asset_manager::get_camera_texture_rgba() const noexcept
{
    return m_camera_texture_rgba;
}

void asset_manager::notify_media_play(const std::string& file_name, bool looped, std::int64_t start_ms, std::int64_t end_ms)
{
    // Calling an empty std::function would throw bad_function_call, so playback without a listener
    // is passed over here.
    if (media_play_callback) {
        media_play_callback(file_name, looped, start_ms, end_ms);
    }
}

} // namespace zyk
