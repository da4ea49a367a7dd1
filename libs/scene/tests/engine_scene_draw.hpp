#pragma once

// One scene drawn by the rak render engine on either back end: the camera
// material over a synthetic YUV frame and, over its left half, a textured
// mesh read from a mesh file, read back so that the OpenGL and the WebGPU
// test programs check the same picture.

#include "effect_folder.hpp"
#include "ksm2_writer.hpp"
#include "scene_json_fixture.hpp"

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>

#include <array>
#include <span>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zyk::testing::engine_draw {

inline constexpr zyk::size fx_size{4, 4};

inline nlohmann::json camera_document()
{
    return nlohmann::json::parse(R"({
        "scene": "camera",
        "assets": {
            "attachments": {"color": {"type": "color"}},
            "images": {"camera: tex_y": {"type": "camera", "format": "y"},
                       "camera: tex_uv": {"type": "camera", "format": "uv"},
                       "camera: tex_rgb": {"type": "camera", "format": "rgba"},
                       "squares": {"type": "texture", "file_name": "squares.png", "filter": "point"}},
            "materials": {"$builtin$materials/camera": {
                "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
                "samplers": [{"name": "tex_y", "image": "camera: tex_y"}, {"name": "tex_uv", "image": "camera: tex_uv"},
                             {"name": "tex_rgb", "image": "camera: tex_rgb"}],
                "parameters": {}},
                          "shaders/textured": {
                "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
                "samplers": [{"name": "tex_picture", "image": "squares"}]}},
            "meshes": {"surface": "$builtin$meshes/fs_tri", "panel": "panel.ksm2"}
        },
        "render_targets": {"RT": {"attachments": ["color"]}},
        "layers": {"pre": {}},
        "components": {"tri": {"type": "mesh_instance", "mesh": "surface", "materials": ["$builtin$materials/camera"]},
                       "quad": {"type": "mesh_instance", "mesh": "panel", "materials": ["shaders/textured"]}},
        "entities": {"camera": {"components": ["tri"], "layer": "pre"},
                     "panel": {"components": ["quad"], "layer": "pre"}},
        "hierarchy": {"root": ["camera", "panel"]},
        "render_list": {"default": [{"layer": "pre", "render_target": "RT"}]}
    })");
}

// The textured mesh: a quad over the left half of the frame (clip x -1 ... 0)
// whose texture coordinates run 0 ... 1 across it, the first texture row at
// the bottom, in one sub-geometry.
inline std::string panel_file()
{
    zyk::ksm2_mesh mesh;
    for (const auto& [x, y] : {std::pair{-1.f, -1.f}, {0.f, -1.f}, {0.f, 1.f}, {-1.f, 1.f}}) {
        std::array<std::uint8_t, 32> vertex{};
        const float position[3] = {x, y, 0.f};
        std::memcpy(vertex.data(), position, sizeof(position));
        const std::uint16_t uv[2] = {static_cast<std::uint16_t>((x + 1.f) * 65535.f),
            static_cast<std::uint16_t>((y + 1.f) * 0.5f * 65535.f)};
        std::memcpy(vertex.data() + 20, uv, sizeof(uv));
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.draw_ranges = {{0, 6, 0}};
    mesh.sub_geometries = {"panel"};
    const auto bytes = fixtures::write_ksm2(mesh);
    return {bytes.begin(), bytes.end()};
}

inline constexpr const char* textured_vertex = R"(#include <zyk/glsl.vert>
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(3) vec2 attrib_uv;
ZYK_OUT(0) vec2 var_uv;
void main()
{
    var_uv = attrib_uv;
    gl_Position = vec4(attrib_pos, 1.0);
}
)";

inline constexpr const char* textured_fragment = R"(#include <zyk/glsl.frag>
ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_picture);
void main()
{
    zyk_FragColor = ZYK_TEXTURE_2D(tex_picture, var_uv);
}
)";

// The 2 x 2 texture, its first row first: red, green, then blue, white.
inline const std::vector<std::uint8_t> squares{
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

// Luma of the synthetic frame, row by row (the picture's first row first).
inline constexpr std::array<std::uint8_t, 4> luma{40, 90, 160, 220};

// `capture_log` false leaves the log to a capture that the test program
// already keeps.
class engine_scene : public ::testing::Test {
protected:
    explicit engine_scene(bool capture_log = true)
    {
        if (capture_log) {
            logs.emplace();
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
    }

    std::string effect_folder() const { return "file://" + folder.str() + "/"; }

    // Reads the scene, builds it on the back end and
    // returns the read-back of one frame of the YUV picture.
    std::vector<std::uint8_t> draw_yuv_frame(zyk::backend_context_type backend, void* native_surface)
    {
        folder.write("panel.ksm2", panel_file());
        folder.write("squares.png", png(2, 2, 4, squares));
        folder.write("shaders/textured.vert", textured_vertex);
        folder.write("shaders/textured.frag", textured_fragment);
        return draw_yuv_frame(backend, native_surface, camera_document(), effect_folder());
    }

    // The same for a scene document read from `folder` (a file URL ending in
    // a slash): the camera images, where the scene has them, get the frame.
    std::vector<std::uint8_t> draw_yuv_frame(
        zyk::backend_context_type backend, void* native_surface, const nlohmann::json& document,
        const std::string& folder)
    {
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        resources.add_base_url(folder);
        auto owned = zyk::rak_render_engine::create(fx_size, fx_size, backend);
        rak = owned.get();
        assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        scene = std::make_shared<zyk::scene>("scene", assets, std::move(owned));
        reader.prepare(folder, scene);
        zyk::scene_json_deserializer::deferred_task_list tasks;
        zyk::scene_json_deserializer::script_engine_slot engine_slot;
        reader.deserialize(folder, document, scene, &tasks, &engine_slot);
        scene->setup_rendering(native_surface);

        const auto update = [&](const char* name, const zyk::render_engine::extent& extent, zyk::pixel_format_code format,
                                std::span<std::uint8_t> bytes) {
            const auto image = std::dynamic_pointer_cast<zyk::assets::image>(assets->find_image(name));
            if (image) {
                rak->update_texture(static_cast<std::uint32_t>(image->get_texture_id()), extent, format,
                    zyk::data_t::create_non_owning(bytes.data(), bytes.size()));
            }
        };
        // A 1 x 4 column of luma values and neutral chroma: four grey bands.
        std::array<std::uint8_t, 2> uv{128, 128};
        auto y_bytes = luma;
        update("camera: tex_y", {1, 4, 1, 1}, zyk::pixel_format_code::r8, y_bytes);
        update("camera: tex_uv", {1, 1, 1, 1}, zyk::pixel_format_code::rg8, uv);
        std::array<std::uint8_t, 4> black{0, 0, 0, 255};
        update("camera: tex_rgb", {1, 1, 1, 1}, zyk::pixel_format_code::rgba8, black);

        const auto material = std::dynamic_pointer_cast<zyk::assets::material>(
            assets->find_material("$builtin$materials/camera"));
        std::vector<std::uint8_t> pixels(fx_size.width * fx_size.height * 4);
        if (!material) {
            rak->draw_and_read_pixels(scene->get_render_list(), pixels.data());
            return pixels;
        }
        const auto list_id = material->get_parameters_block_id();
        const auto& list = rak->get_asset_builder().get_params_list(list_id);
        const auto& parameters = rak->get_asset_builder().get_resources().parameters_;
        const auto set = [&](const std::string& name, std::array<float, 4> value) {
            for (std::uint32_t i = 0; i < list.entries.size(); ++i) {
                if (parameters[list.entries[i].first].name_ == name) {
                    rak->update_parameters(list_id, i,
                        std::span(reinterpret_cast<const std::uint8_t*>(value.data()), sizeof(value)));
                }
            }
        };
        set("zyk_camera_orientation", {1, 0, 0, 1});
        set("zyk_camera_scale", {1, 0, 0, 1});
        // A YUV frame: its program draws, as the images updater chooses it.
        material->use_variant(false);

        rak->draw_and_read_pixels(scene->get_render_list(), pixels.data());
        return pixels;
    }

    std::optional<log_capture> logs;
    temp_folder folder;
    zyk::resource_manager resources;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets;
    std::shared_ptr<zyk::scene> scene;
    reader_probe reader{fx_size.width, fx_size.height};
    zyk::rak_render_engine* rak = nullptr;
};

// The right half: four grey rows, the picture's first row at the bottom of
// the read-back. The left half: the texture's squares, each 1 x 2 pixels,
// its first row at the bottom too.
inline void expect_yuv_frame(const std::vector<std::uint8_t>& pixels)
{
    for (std::uint32_t row = 0; row < fx_size.height; ++row) {
        const std::uint32_t picture_row = fx_size.height - 1 - row;
        for (std::uint32_t x = 0; x < fx_size.width; ++x) {
            const auto* p = &pixels[(std::size_t{row} * fx_size.width + x) * 4];
            std::array<int, 3> expected{luma[picture_row], luma[picture_row], luma[picture_row]};
            if (x < fx_size.width / 2) {
                const std::uint32_t texel_row = picture_row * 2 / fx_size.height;
                const std::uint32_t texel_column = x * 2 / (fx_size.width / 2);
                const auto* texel = &squares[(texel_row * 2 + texel_column) * 4];
                expected = {texel[0], texel[1], texel[2]};
            }
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(p[c], expected[c], 3) << "row " << row << " column " << x << " channel " << c;
            }
        }
    }
}

} // namespace zyk::testing::engine_draw
