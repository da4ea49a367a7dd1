#pragma once

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zyk {

class asset_manager_delegate;
class audio_manager;
class gpu_asset_builder;
class gpu_parameter_writer;
class video_player;

namespace assets {
class audio_track;
class camera_texture;
class face;
class material;
class mesh;
class morphing;
class render_target;
} // namespace assets

// Creates, names and owns every asset of one effect and builds their GPU
// resources, kind by kind, through the render engine's asset builder. Names
// prefixed "$builtin$" select the meshes and materials generated in code.
class asset_manager
    : public interfaces::asset_manager
    , public logged_object {
public:
    using mesh_generator = std::function<mesh_data(bool)>;
    using material_generator = std::function<void(assets::material&)>;
    // (file name, looped, start ms, end ms)
    using media_play_function = std::function<void(const std::string&, bool, std::int64_t, std::int64_t)>;

    asset_manager(asset_manager_delegate& delegate, video_player& videos, audio_manager& audio);
    ~asset_manager() override;

    std::shared_ptr<interfaces::image> create_image(const std::string& name, interfaces::image_type type) override;
    std::shared_ptr<interfaces::image> create_segmentation_mask(
        const std::string& name, interfaces::segmentation_mask_type type) override;
    std::shared_ptr<interfaces::render_target> create_render_target(const std::string& name) override;
    std::shared_ptr<interfaces::audio_track> create_audio_track(const std::string& name) override;
    std::shared_ptr<interfaces::face> create_face(const std::string& name) override;
    std::shared_ptr<interfaces::morphing> create_morph(const std::string& name) override;
    std::shared_ptr<interfaces::mesh> create_mesh(const std::string& name) override;
    void upload_mesh_data(const std::shared_ptr<interfaces::mesh>& mesh, const std::string& file_name) override;
    std::shared_ptr<interfaces::material> create_material(const std::string& name) override;
    void upload_material_data(const std::shared_ptr<interfaces::material>& material, const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::image> find_image(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::render_target> find_render_target(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::audio_track> find_audio_track(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::face> find_face(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::morphing> find_morph(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::mesh> find_mesh(const std::string& name) override;
    [[nodiscard]] std::shared_ptr<interfaces::material> find_material(const std::string& name) override;

    // What every asset made from now on registers through; the scene hands
    // over its render engine's builder.
    void set_asset_builder(gpu_asset_builder* builder) noexcept { m_builder = builder; }
    // What segmentation masks made from now on write their blocks through
    // every frame; the scene hands over its render engine.
    void set_parameter_writer(gpu_parameter_writer* writer) noexcept { m_writer = writer; }

    // Builds every asset once: meshes, faces, morphs, images, materials,
    // then render targets in creation order. A material whose parameters no
    // longer fit the back end's uniform block (a script added them before
    // the effect's own blocks were registered) is left unbuilt, as
    // build_new_assets leaves a failed build; any other failure is raised.
    void build_assets();
    // After build_assets, builds what was made since (an effect's script
    // makes assets after set-up) once it can be: meshes with data, images,
    // materials with both shader texts, render targets with a colour
    // attachment. Faces and morphs made later are not built. A build that
    // fails is logged once and not tried again; the asset stays without GPU
    // resources, and the frame passes over it. Once the process is asked to
    // stop (zyk::request_stop), nothing more is built.
    void build_new_assets();

    // What every asset made so far holds (assets::image::held_bytes and the
    // others'), as the effect's memory bounds count it.
    [[nodiscard]] std::size_t held_bytes() const;

    void set_camera_texture_y(std::shared_ptr<assets::camera_texture> texture);
    void set_camera_texture_uv(std::shared_ptr<assets::camera_texture> texture);
    void set_camera_texture_rgba(std::shared_ptr<assets::camera_texture> texture);
    [[nodiscard]] const std::shared_ptr<assets::camera_texture>& get_camera_texture_y() const noexcept;
    [[nodiscard]] const std::shared_ptr<assets::camera_texture>& get_camera_texture_uv() const noexcept;
    [[nodiscard]] const std::shared_ptr<assets::camera_texture>& get_camera_texture_rgba() const noexcept;

    [[nodiscard]] std::unordered_map<std::string, std::shared_ptr<interfaces::image>>& get_images() noexcept
    {
        return m_images;
    }
    [[nodiscard]] std::unordered_map<std::string, std::shared_ptr<assets::material>>& get_materials() noexcept
    {
        return m_materials;
    }
    [[nodiscard]] std::unordered_map<std::string, std::shared_ptr<assets::audio_track>>& get_audio_tracks() noexcept
    {
        return m_audio_tracks;
    }

    // The material named "$builtin$materials/camera", null until it exists.
    [[nodiscard]] assets::material* get_camera_material() const noexcept { return m_camera_material; }

    // Called by an audio track when it starts playing.
    void notify_media_play(const std::string& file_name, bool looped, std::int64_t start_ms, std::int64_t end_ms);

    // Told when an audio track starts playing; empty by default.
    media_play_function media_play_callback;

    // A mask image of the given type; an unknown type raises "Unknown
    // segmentation mask type.".
    static std::shared_ptr<interfaces::image> make_segmentation_mask(const std::string& name,
        interfaces::segmentation_mask_type type, gpu_asset_builder* builder, gpu_parameter_writer* writer);

    // The built-in meshes and materials.
    static mesh_data make_full_screen_triangle(bool dynamic_positions);
    static mesh_data make_face_mesh(bool dynamic_positions);
    static mesh_data make_wireframe_mesh(bool dynamic_positions);
    static mesh_data make_beauty_mesh(bool dynamic_positions);
    // The camera material's variant define: its program with the define
    // draws RGBA frames, the one without YUV frames.
    static constexpr const char* camera_rgba_define = "ZYK_RGBA_CAMERA";
    static void make_camera_material(assets::material& material);
    static void make_copy_pixels_material(assets::material& material);
    static void make_retouch_material(assets::material& material);

private:
    void log_created(const char* kind, const std::string& name, const char* closing);

    asset_manager_delegate* m_delegate;
    std::unordered_map<std::string, std::shared_ptr<assets::mesh>> m_meshes;
    std::unordered_map<std::string, std::shared_ptr<assets::material>> m_materials;
    std::unordered_map<std::string, std::shared_ptr<interfaces::image>> m_images;
    std::unordered_map<std::string, std::shared_ptr<assets::audio_track>> m_audio_tracks;
    std::unordered_map<std::string, std::shared_ptr<assets::face>> m_faces;
    std::unordered_map<std::string, std::shared_ptr<assets::morphing>> m_morphs;
    std::vector<std::shared_ptr<assets::render_target>> m_render_targets;
    std::shared_ptr<assets::camera_texture> m_camera_texture_y;
    std::shared_ptr<assets::camera_texture> m_camera_texture_uv;
    std::shared_ptr<assets::camera_texture> m_camera_texture_rgba;
    std::unordered_map<std::string, mesh_generator> m_mesh_generators;
    std::unordered_map<std::string, material_generator> m_material_generators;
    video_player& m_video_player;
    audio_manager& m_audio_manager;
    gpu_asset_builder* m_builder = nullptr;
    gpu_parameter_writer* m_writer = nullptr;
    assets::material* m_camera_material = nullptr;
    bool m_built = false;
    // Assets made after set-up whose build failed.
    std::unordered_set<const void*> m_failed_builds;
    // Keeps the asset from being built again and logs why it cannot be drawn.
    void build_failed(const void* asset, const char* kind, const std::string& name, const std::exception& error);
};

// The vertex and fragment texts of the built-in copy_pixels material.
[[nodiscard]] std::pair<std::string, std::string> copy_pixels_shader_sources();

} // namespace zyk
