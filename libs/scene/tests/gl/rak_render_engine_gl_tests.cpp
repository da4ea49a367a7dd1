// The rak render engine on an OpenGL device (llvmpipe under Xvfb): build,
// draw and read-back of a scene read from JSON.

#include "../engine_scene_draw.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scripting/script_engine.hpp>
#include <zyk/testing/gl_context.hpp>

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
// A frame of the engine tests is 32 by 16 pixels, so its RGBA read-back takes 32 * 16 * 4 = 2048
// bytes.
constexpr zyk::size fx_size{32, 16};

// The scene's one entity draws a full-screen mesh with the camera material, and the default render
// list sends its layer into RT. The failing-draw test looks up the layer "pre" by name, so a
// rename here has to be made there too.
json camera_document()
{
    return json::parse(R"({
        "scene": "camera",
        "assets": {
            "attachments": {"color": {"type": "color"}},
            "images": {"camera: tex_y": {"type": "camera", "format": "y"},
                       "camera: tex_uv": {"type": "camera", "format": "uv"},
                       "camera: tex_rgb": {"type": "camera", "format": "rgba"}},
            "materials": {"$builtin$materials/camera": {
                "state": {"blend": "off", "backfaces": true, "colorwrite": true, "ztest": false, "zwrite": false},
                "samplers": [{"name": "tex_y", "image": "camera: tex_y"}, {"name": "tex_uv", "image": "camera: tex_uv"},
                             {"name": "tex_rgb", "image": "camera: tex_rgb"}],
                "parameters": {}}},
            "meshes": {"surface": "$builtin$meshes/fs_tri"}
        },
        "render_targets": {"RT": {"attachments": ["color"]}},
        "layers": {"pre": {}},
        "components": {"tri": {"type": "mesh_instance", "mesh": "surface", "materials": ["$builtin$materials/camera"]}},
        "entities": {"camera": {"components": ["tri"], "layer": "pre"}},
        "hierarchy": {"root": ["camera"]},
        "render_list": {"default": [{"layer": "pre", "render_target": "RT"}]}
    })");
}

// Puts a real OpenGL engine under the scene of the base fixture. The scene owns the engine; the
// tests reach it through a plain pointer kept beside it.
class rak_engine_gl : public scene_json_test {
protected:
    void SetUp() override
    {
        // The context has to be current before load_gl, which looks up the GL functions, and
        // before the engine is created.
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        auto owned = zyk::rak_render_engine::create(fx_size, fx_size, zyk::backend_context_type::gl);
        // The pointer is taken while owned still holds the engine; after the move into the scene
        // below, owned is empty.
        rak = owned.get();
        // The former scene is let go before the asset manager and the scene are replaced, and the
        // reader is prepared last because it is given the new scene.
        scene.reset();
        assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
        scene = std::make_shared<zyk::scene>("scene", assets, std::move(owned));
        reader.prepare(effect_folder(), scene);
    }

    // Fills the scene from the document. The deferred tasks and the script engine slot are locals
    // that end with the call, and nothing here runs the tasks, so a document that relies on them
    // needs more than this helper.
    void load(const json& document)
    {
        zyk::scene_json_deserializer::deferred_task_list tasks;
        zyk::scene_json_deserializer::script_engine_slot engine_slot;
        reader.deserialize(effect_folder(), document, scene, &tasks, &engine_slot);
    }

    // Not owned: it points into the scene and is valid for as long as the scene lives.
    zyk::rak_render_engine* rak = nullptr;
};

TEST_F(rak_engine_gl, build_makes_the_device_with_every_draw_bit_and_frames_read_back)
{
    load(camera_document());
    // Drawing before setup_rendering must neither fail nor create the device; the device appears
    // with the setup.
    rak->draw(scene->get_render_list());
    EXPECT_FALSE(rak->has_device());
    scene->setup_rendering(nullptr);
    ASSERT_TRUE(rak->has_device());
    EXPECT_EQ(rak->get_draw_mask(), ~std::uint64_t{0});
    EXPECT_NO_THROW(scene->draw());

    // The 2048 bytes of the frame are followed by four more, filled with 0xAB like the rest. The
    // last one, at index 2051, must still hold that value after the read-back.
    std::vector<std::uint8_t> pixels(fx_size.width * fx_size.height * 4 + 4, 0xAB);
    rak->draw_and_read_pixels(scene->get_render_list(), pixels.data());
    EXPECT_EQ(pixels.back(), 0xAB);

    // Read-back grows a small buffer to exactly the frame and keeps a large one.
    const std::size_t frame_bytes = fx_size.width * fx_size.height * 4;
    // The three bytes come from malloc because the deleter given with them is free; the two have
    // to match when the small buffer is replaced by one of 2048 bytes.
    zyk::data_t small(static_cast<std::uint8_t*>(std::malloc(3)), 3, [](std::uint8_t* p) { std::free(p); });
    rak->read_pixels(small);
    EXPECT_EQ(small.size(), frame_bytes);
    std::vector<std::uint8_t> storage(frame_bytes + 8);
    // The deleter only raises the flag, since the vector owns the memory. A flag still down after
    // read_pixels shows that the 2056-byte buffer was kept, and the end of the scope shows that
    // the deleter does run.
    bool released = false;
    {
        zyk::data_t large(storage.data(), storage.size(), [&released](std::uint8_t*) { released = true; });
        rak->read_pixels(large);
        EXPECT_EQ(large.data(), storage.data());
        EXPECT_EQ(large.size(), storage.size());
        EXPECT_FALSE(released);
    }
    EXPECT_TRUE(released);
}

TEST_F(rak_engine_gl, a_failed_draw_with_read_back_reaches_the_caller)
{
    load(camera_document());
    scene->setup_rendering(nullptr);
    // A task whose render target names a pass the engine never made (built
    // through another builder) makes the encoding fail.
    class foreign_builder : public zyk::gpu_asset_builder {
    public:
        // Each build call answers 999, so the target built with this builder carries a pass id
        // that the real engine did not hand out.
        std::uint32_t build_texture(const zyk::texture_description&) override { return 999; }
        std::uint32_t build_parameters(const zyk::uniform_block_description&) override { return 999; }
        std::uint32_t build_shader(const zyk::shader_description&) override { return 999; }
        std::uint32_t build_pass(const zyk::pass_description&) override { return 999; }
        std::uint32_t build_mesh(const zyk::mesh_description&) override { return 999; }
        std::uint32_t build_face(const zyk::face_description&) override { return 999; }
        std::uint32_t build_morph(const zyk::morph_description&) override { return 999; }
    } foreign;
    const zyk::assets::render_target::extent extent{fx_size.width, fx_size.height};
    // The target is given the address of foreign, which is declared first and is therefore
    // destroyed after the target and the list that use it.
    auto target = std::make_shared<zyk::assets::render_target>(1.0f, 0, 0, extent, extent, "foreign", &foreign);
    target->build();
    auto broken = std::make_shared<zyk::render_list>("broken");
    // The layer is the scene's own, so the render target is the one part of the task that is
    // foreign to the engine.
    broken->add_task(scene->get_layer("pre"), target, std::nullopt);
    std::vector<std::uint8_t> pixels(fx_size.width * fx_size.height * 4);
    EXPECT_THROW(rak->draw_and_read_pixels(broken.get(), pixels.data()), std::logic_error);
    EXPECT_THAT(logs.messages(zyk::severity_level::error), ::testing::Contains(::testing::HasSubstr("cannot find pass.")));
    // The plain draw is tried on the same engine after the failed read-back, so the error has to
    // come out of both ways of drawing and more than once.
    EXPECT_THROW(rak->draw(broken.get()), std::logic_error);
}

// Two engines, each with its own context, draw at once on two threads (two
// players in one process): each encodes its frames into commands of its own
// (run it under the tsan preset to see the engines share nothing).
TEST_F(rak_engine_gl, two_engines_draw_at_once_on_two_threads)
{
    load(camera_document());
    scene->setup_rendering(nullptr);

    // The second engine: a window of its own on the test's windowing library,
    // with the hints of the test context.
    GLFWwindow* second_window = glfwCreateWindow(64, 64, "second engine", nullptr, nullptr);
    ASSERT_NE(second_window, nullptr);
    // GL calls go to the context current on the calling thread, so the second window's context
    // must be current while the second engine and its device are made.
    glfwMakeContextCurrent(second_window);
    auto owned = zyk::rak_render_engine::create(fx_size, fx_size, zyk::backend_context_type::gl);
    zyk::rak_render_engine* second = owned.get();
    auto second_assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    auto second_scene = std::make_shared<zyk::scene>("second", second_assets, std::move(owned));
    reader_probe second_reader{fx_size.width, fx_size.height};
    second_reader.prepare(effect_folder(), second_scene);
    zyk::scene_json_deserializer::deferred_task_list tasks;
    zyk::scene_json_deserializer::script_engine_slot engine_slot;
    second_reader.deserialize(effect_folder(), camera_document(), second_scene, &tasks, &engine_slot);
    second_scene->setup_rendering(nullptr);
    ASSERT_TRUE(second->has_device());
    // A context can be current on one thread at a time, so this thread lets go of it before
    // second_thread takes it.
    glfwMakeContextCurrent(nullptr);

    // Runs on each thread: takes the window's context, draws 20 rounds of one plain and one
    // read-back frame, and leaves the last round's pixels in last. The context is detached at the
    // end so that the main thread can take it again.
    const auto frames = [](GLFWwindow* window, zyk::rak_render_engine* engine, zyk::render_list* list,
                            std::vector<std::uint8_t>* last) {
        glfwMakeContextCurrent(window);
        for (int i = 0; i < 20; ++i) {
            engine->draw(list);
            engine->draw_and_read_pixels(list, last->data());
        }
        glfwMakeContextCurrent(nullptr);
    };
    auto* first_window = static_cast<GLFWwindow*>(zyk::testing::gl_context::current().native_window());
    zyk::testing::gl_context::current().release();
    // The buffers start with different values, 1 and 2, so the comparison below cannot pass if
    // neither thread wrote its pixels.
    std::vector<std::uint8_t> first_pixels(fx_size.width * fx_size.height * 4, 1);
    std::vector<std::uint8_t> second_pixels(fx_size.width * fx_size.height * 4, 2);
    std::thread first_thread(frames, first_window, rak, scene->get_render_list(), &first_pixels);
    std::thread second_thread(frames, second_window, second, second_scene->get_render_list(), &second_pixels);
    first_thread.join();
    second_thread.join();
    // The same scene gives the same picture on both.
    EXPECT_EQ(first_pixels, second_pixels);

    // The second scene owns the second engine, so it is destroyed while its own context is current
    // and before the window, which takes the context with it.
    glfwMakeContextCurrent(second_window);
    second_scene.reset();
    second_assets.reset();
    glfwDestroyWindow(second_window);
    // The test context is asked for again because the fixture's own scene and engine are still to
    // be torn down.
    zyk::testing::gl_context::current();
}

} // namespace

namespace {

class engine_scene_gl : public zyk::testing::engine_draw::engine_scene {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
    }
};

// The YUV frame is drawn by the shared fixture and judged by the shared check; this program adds
// the OpenGL context and the back end type.
TEST_F(engine_scene_gl, the_scene_draws_the_yuv_frame_and_the_textured_mesh)
{
    zyk::testing::engine_draw::expect_yuv_frame(draw_yuv_frame(zyk::backend_context_type::gl, nullptr));
}

} // namespace
