#pragma once

// One fixture effect (a folder with config.json) read into a scene on the rak
// render engine of either back end and driven like the effect player drives
// it: every picture is a frame data holding a synthetic YUV camera picture
// (and, for effects that follow a face, a tracking result with one face),
// passed through the scene's updaters and drawn. Shared by the fixture tests
// and the fixture benchmark, so it needs no test framework.

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/render/scene_updaters.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/scene/size.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/face_model_tables.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::testing::fixture_draw {

// Luma of the synthetic picture in four horizontal bands, the picture's
// first (top) band first; chroma is neutral.
inline constexpr std::array<std::uint8_t, 4> luma_bands{40, 90, 160, 220};

// A fixture effect: its folder's name, the size it is drawn at and the times
// (nanoseconds after the start) of the pictures compared with its
// references: "reference.png" for the first, "reference_<i>.png" for the
// picture at index i > 0. Every frame is drawn after one update, as the
// player draws it: the first picture is the effect's first frame.
struct fixture {
    std::string name;
    zyk::size size;
    std::vector<std::uint64_t> times_ns{0};
    // The picture before which one touch begins, at touch_at (pixels).
    std::optional<std::size_t> touch_before{};
    std::array<float, 2> touch_at{0, 0};
    // Frames drawn every this many nanoseconds between the pictures, as a
    // running player draws them; 0 draws the pictures alone.
    std::uint64_t frame_interval_ns = 0;
};

// Every fixture effect, in the order they were added.
inline const std::vector<fixture>& all()
{
    static const std::vector<fixture> list{
        {"camera", {4, 4}},
        {"graded_texture", {4, 4}},
        {"text", {64, 64}},
        // The animation's frames 0 and 2 (250 ms each), in frames drawn every
        // 500 ms: a frame shows the pose the animation reached at the frame
        // before, so the first two show frame 0.
        {"skinned", {64, 64}, {0, 1'000'000'000}, {}, {}, 500'000'000},
        {"face_attached", {64, 64}},
        // The clip's first picture (red) and its fourth (blue). At 0 no
        // picture is decoded since playback started: OpenGL then shows the
        // texture's storage, WebGPU the picture decoded at loading.
        {"video_texture", {32, 32}, {50'000'000, 300'000'000}},
        // A beauty morph of the synthetic face warping the camera picture.
        {"face_morph", {128, 128}},
        // Its script, run once at loading, moves, tints and repaints the
        // sticker.
        {"scripted", {64, 64}},
        // Its script moves the sticker a step each frame (pictures after 1,
        // 2 and 3 frames) and tints it by a touch (before the third picture).
        {"script_touch", {64, 64}, {0, 100'000'000, 200'000'000}, 2, {48, 16}},
        // A legacy script's command messages spawn a badge at loading,
        // repaint it and spawn a second in the third frame and delete the
        // first in the fifth: pictures after 1, 3 and 5 frames drawn every
        // 50 ms.
        {"legacy_commands", {64, 64}, {0, 100'000'000, 200'000'000}, {}, {}, 50'000'000},
    };
    return list;
}

inline std::vector<std::string> names()
{
    std::vector<std::string> out;
    for (const auto& f : all()) {
        out.push_back(f.name);
    }
    return out;
}

inline const fixture& find(const std::string& name)
{
    for (const auto& f : all()) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::out_of_range("no fixture " + name);
}

// The fixture's folder in the repository.
inline std::string folder(const std::string& name) { return std::string(ZYK_EFFECTS_DIR) + "/" + name; }

// The synthetic camera picture, `width` x `height` (both even).
class yuv_picture {
public:
    yuv_picture(std::uint32_t width, std::uint32_t height)
        : m_width(width)
        , m_height(height)
        , m_y(std::size_t{width} * height)
        , m_uv(std::size_t{width} * height / 2, 128)
    {
        for (std::uint32_t row = 0; row < height; ++row) {
            std::fill_n(&m_y[std::size_t{row} * width], width, luma_bands[row * 4 / height]);
        }
    }

    [[nodiscard]] zyk::full_image_t image() const
    {
        return zyk::full_image_t(zyk::yuv_image_t(zyk::image_format(m_width, m_height),
            zyk::color_plane_weak(const_cast<std::uint8_t*>(m_y.data())),
            zyk::color_plane_weak(const_cast<std::uint8_t*>(m_uv.data()))));
    }

    [[nodiscard]] std::uint32_t width() const noexcept { return m_width; }
    [[nodiscard]] std::uint32_t height() const noexcept { return m_height; }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<std::uint8_t> m_y;
    std::vector<std::uint8_t> m_uv;
};

// The one face of the synthetic tracking result: present, 250 units in front
// of the camera, turned 30 degrees about the vertical axis, seen through a
// perspective projection of near 1 and far 1000 whose vertical field of view
// is 90 degrees. Its mesh is the built-in face mesh made a quarter wider, so
// that a face mesh drawn from the record differs from the built-in one.
inline zyk::face_data synthetic_face(float aspect)
{
    zyk::face_data face;
    face.face_rect.valid = 1;
    // Column-major: a turn about y, then a move back along -z.
    const float c = 0.8660254f;
    const float s = 0.5f;
    face.camera_pos.model_view = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, -250, 1};
    auto& p = face.camera_pos.projection;
    p = {};
    const float near = 1;
    const float far = 1000;
    p[0] = 1.0f / aspect;
    p[5] = 1.0f;
    p[10] = -(far + near) / (far - near);
    p[11] = -1;
    p[14] = -2 * far * near / (far - near);
    const auto& geometry = zyk::builtin_face_geometry().at(1);
    face.vertices.assign(geometry.positions, geometry.positions + geometry.positions_size / sizeof(float));
    for (std::size_t i = 0; i < face.vertices.size(); i += 3) {
        face.vertices[i] *= 1.25f;
    }
    return face;
}

// The frame data of one picture: the camera picture and, with `with_face`,
// a tracking result holding the synthetic face.
inline zyk::frame_data frame_of(const yuv_picture& picture, bool with_face)
{
    zyk::frame_data frame;
    auto image = picture.image();
    const auto frame_rect = image.frame_rect;
    frame.add_full_img(std::move(image));
    if (with_face) {
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->faces = {synthetic_face(float(picture.width()) / float(picture.height()))};
        result->frame_rect = frame_rect;
        frame.add_event(std::move(result));
    }
    return frame;
}

// Whether the effect follows a face: it has a face tracker component.
inline bool follows_face(const nlohmann::json& document)
{
    const auto components = document.find("components");
    if (components == document.end()) {
        return false;
    }
    for (const auto& [name, component] : components->items()) {
        if (component.value("type", std::string()) == "face_tracker") {
            return true;
        }
    }
    return false;
}

inline nlohmann::json read_document(const std::string& folder_path)
{
    std::ifstream in(folder_path + "/config.json");
    return nlohmann::json::parse(in);
}

// A fixture effect read from `folder_path` into a scene drawn at `size` by the
// render engine of `backend`. The video player's thread
// is stopped: the scene's videos move only with the pictures' times.
class fixture_scene {
public:
    fixture_scene(const std::string& folder_path, zyk::size size, zyk::backend_context_type backend,
        void* native_surface, const std::string& sdk_resources)
        : m_document(read_document(folder_path))
        , m_picture(size.width, size.height)
        , m_surface(size)
        , m_face(follows_face(m_document))
    {
        m_videos.stop();
        m_resources.add_scheme_handler("file");
        m_resources.add_base_url("file://" + sdk_resources);
        const std::string folder = "file://" + folder_path + "/";
        m_resources.add_base_url(folder);
        auto owned = zyk::rak_render_engine::create(size, size, backend);
        m_engine = owned.get();
        m_assets = std::make_shared<zyk::asset_manager>(m_surface, m_videos, m_audio);
        m_scene = std::make_shared<zyk::scene>("fixture", m_assets, std::move(owned));
        zyk::scene_json_deserializer reader(size.width, size.height);
        zyk::scene_json_deserializer::deferred_task_list tasks;
        reader.deserialize(folder, m_document, m_scene, &tasks, &m_script);
        for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
            (*task)();
        }
        // A mesh's animation stays paused until the effect's script plays
        // it; these effects have no script, so it plays from the start.
        zyk::walk_below(static_cast<zyk::entity&>(*m_scene->get_root()), [](zyk::entity& e) {
            if (const auto& instance = e.get_mesh_instance(); instance && !instance->get_animation().empty()) {
                instance->animation_play();
            }
        });
        m_scene->setup_rendering(native_surface);
        m_pixels.resize(std::size_t{size.width} * size.height * 4);
    }

    // One frame at `time_ns` after the start (times only grow), as the
    // player makes it: the videos, which start playing at 0, advance by the
    // time that passed, the updaters run once, the render list is drawn and
    // read back (rows top to bottom). A picture processed offline is exactly
    // one such frame, so what the first frame shows is what it gets.
    const std::vector<std::uint8_t>& draw(std::uint64_t time_ns)
    {
        const auto frame = m_make_frame ? m_make_frame() : frame_of(m_picture, m_face);
        if (time_ns > m_time_ns) {
            m_videos.advance(static_cast<std::int64_t>((time_ns - m_time_ns) / 1000));
            m_time_ns = time_ns;
        }
        // The effect's script sees the frame before the updaters run.
        if (m_script) {
            m_script->update(frame, static_cast<std::int64_t>(time_ns));
        }
        m_scene->update(frame, {0, 0, 0, 1}, time_ns);
        m_engine->draw_and_read_pixels(m_scene->get_render_list(), m_pixels.data());
        return m_pixels;
    }

    // Frames made by `make` in place of the synthetic picture (and face).
    void set_frames(std::function<zyk::frame_data()> make) { m_make_frame = std::move(make); }

    // One touch beginning at (x, y), handed to the effect's script.
    void touch(float x, float y)
    {
        if (m_script) {
            m_script->on_touch_event(std::make_shared<zyk::touch_event>(
                zyk::touch_event::began, zyk::touch_map{{1, zyk::touch{x, y, 1}}}));
        }
    }
    [[nodiscard]] zyk::rak_render_engine& engine() const noexcept { return *m_engine; }
    [[nodiscard]] zyk::scene& scene() const noexcept { return *m_scene; }

private:
    class fixed_surface : public zyk::asset_manager_delegate {
    public:
        explicit fixed_surface(zyk::size size) : m_size(size) {}
        zyk::size surface_size() override { return m_size; }

    private:
        zyk::size m_size;
    };

    nlohmann::json m_document;
    yuv_picture m_picture;
    zyk::resource_manager m_resources;
    fixed_surface m_surface;
    bool m_face;
    std::function<zyk::frame_data()> m_make_frame;
    zyk::video_player m_videos;
    zyk::audio_manager m_audio;
    std::shared_ptr<zyk::asset_manager> m_assets;
    std::shared_ptr<zyk::scene> m_scene;
    // Goes before the scene it holds.
    zyk::scene_json_deserializer::script_engine_slot m_script;
    zyk::rak_render_engine* m_engine = nullptr;
    std::uint64_t m_time_ns = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace zyk::testing::fixture_draw
