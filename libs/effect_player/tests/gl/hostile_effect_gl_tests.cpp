// Hostile effect folders loaded as a host loads them, through a player on
// OpenGL: a config.json nested or sized beyond the bounds of an effect's JSON
// is refused with an error naming it, on a load and on a reload, and the
// player draws on; an entity chain deeper than a small stack is built, drawn
// and unloaded; reloading a face effect again and again keeps no memory; a
// host's touches from a thread of its own meet the frames, and a script run
// that never comes back, without a race or a hang (run it under the tsan
// preset too); a host's log callback that calls the player from the
// script's thread is refused, never a deadlock.

#include "../support/effect_folder.hpp"
#include "../support/eventually.hpp"
#include "../support/held_run.hpp"
#include "../support/player_frames.hpp"
#include "../support/scoped_limit_clock.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/interfaces/effect_manager.hpp>
#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/effect_player/internal/context/effect_json.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/testing/gl_context.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/small_stack.hpp>
#include <zyk/testing/stepping_clock.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/touch.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_print_memory_profile(std::size_t top_percent, std::size_t max_contexts);
#endif

namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string json_source = "libs/effect_player/zyk/effect_player/internal/context/effect_json";

// The errors reported; `messages` is read while no other thread reports,
// all() at any time.
struct recorded_errors : zyk::interfaces::error_listener {
    std::mutex mutex;
    std::vector<std::string> messages;

    void on_error(const std::string& /*domain*/, const std::string& message) override
    {
        const std::lock_guard lock(mutex);
        messages.push_back(message);
    }

    [[nodiscard]] std::vector<std::string> all()
    {
        const std::lock_guard lock(mutex);
        return messages;
    }
};

struct activations : zyk::interfaces::effect_activated_listener {
    std::vector<std::string> urls;
    void on_effect_activated(const std::string& url) override { urls.push_back(url); }
};

using zyk::testing::eventually;

class hostile_effect_gl_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    static constexpr std::int32_t width = 72;
    static constexpr std::int32_t height = 128;

    hostile_effect_gl_test()
    {
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
        zyk::testing::gl_context::current();
        start_player(width, height);
    }

    ~hostile_effect_gl_test() override { player->surface_destroyed(); }

    // A player of that size on the current context, its errors and
    // activations recorded.
    void start_player(std::int32_t player_width, std::int32_t player_height)
    {
        zyk::utility::load_gl_functions();
        player = zyk::effect_player::create({player_width, player_height, 0, 2, false, false});
        player->surface_created(player_width, player_height);
        player->effect_manager()->add_error_listener(errors);
        player->effect_manager()->add_effect_activated_listener(activated);
    }

    // Ends the player and the context, and starts both anew with the
    // software driver's rasteriser threads set to `threads` (LP_NUM_THREADS;
    // unset with nullopt): the driver reads it when its context is made.
    void restart_driver(const std::optional<std::string>& threads, std::int32_t player_width, std::int32_t player_height)
    {
        player->surface_destroyed();
        player.reset();
        zyk::testing::gl_context::shut_down();
        if (threads) {
            ::setenv("LP_NUM_THREADS", threads->c_str(), 1);
        } else {
            ::unsetenv("LP_NUM_THREADS");
        }
        zyk::testing::gl_context::current();
        start_player(player_width, player_height);
    }

    // Pushes a grey picture and draws until the player has drawn a frame.
    bool draw_a_frame()
    {
        std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 128);
        player->push_frame(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
            zyk::color_plane_vector(std::move(pixels)), zyk::interfaces::pixel_format::rgb)));
        return eventually([&] { return player->draw() >= 0; });
    }

    // Writes the effect's config.json and returns the effect's folder.
    std::string effect(const std::string& name, const std::string& config)
    {
        write(name + "/config.json", config);
        return folder.str() + "/" + name;
    }

    [[nodiscard]] std::string current_url() const { return player->effect_manager()->current()->url(); }

    std::shared_ptr<zyk::effect_player> player;
    std::shared_ptr<recorded_errors> errors = std::make_shared<recorded_errors>();
    std::shared_ptr<activations> activated = std::make_shared<activations>();
};

// The built-in camera-only effect's configuration.
json camera_config()
{
    return json::parse(zyk::effect_context::empty_effect_json());
}

// 100,000 levels of nested arrays under "scene": the file is 200 kB.
std::string deeply_nested_config()
{
    constexpr std::size_t levels = 100000;
    return R"({"scene": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// A working effect padded with spaces past the size bound.
std::string oversized_config()
{
    std::string text = camera_config().dump();
    text.resize(zyk::memory_bounds::effect_json_bytes + 1, ' ');
    return text;
}

TEST_F(hostile_effect_gl_test, a_config_beyond_the_bounds_is_refused_on_load_and_on_reload_and_frames_go_on)
{
    struct refused_case {
        const char* name;
        std::string config;
        std::string error;
    };
    const refused_case cases[] = {
        {"nested 100000 levels", deeply_nested_config(),
            "/config.json is nested deeper than the 1000 levels an effect's JSON may have"},
        {"16 MiB and one byte", oversized_config(),
            "/config.json is too large: 16777217 bytes, more than the 16777216 an effect's JSON file may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded: refused, named, and the built-in camera effect stands in.
        const std::string hostile = effect(std::string("hostile ") + c.name, c.config);
        errors->messages.clear();
        ASSERT_NE(player->effect_manager()->load(hostile), nullptr);
        ASSERT_EQ(errors->messages.size(), 1u);
        const std::string prefix = "Failed to load " + hostile + ": ";
        ASSERT_EQ(errors->messages[0].substr(0, prefix.size()), prefix);
        EXPECT_EQ(zyk::testing::without_line(errors->messages[0].substr(prefix.size())),
            zyk::testing::located(json_source, hostile + c.error));
        EXPECT_EQ(current_url(), "");
        EXPECT_TRUE(draw_a_frame());

        // Reloaded: a working effect whose config.json is swapped for the
        // hostile one stays on screen.
        const std::string swapped = effect(std::string("swapped ") + c.name, camera_config().dump());
        ASSERT_NE(player->effect_manager()->load(swapped), nullptr);
        ASSERT_TRUE(draw_a_frame());
        write(std::string("swapped ") + c.name + "/config.json", c.config);
        errors->messages.clear();
        activated->urls.clear();
        (void)player->effect_manager()->load_async(current_url());
        EXPECT_TRUE(draw_a_frame());
        EXPECT_TRUE(draw_a_frame());
        ASSERT_EQ(errors->messages.size(), 1u);
        EXPECT_THAT(errors->messages[0], HasSubstr(swapped + c.error));
        EXPECT_THAT(activated->urls, IsEmpty());
        EXPECT_EQ(current_url(), swapped);
    }
}

// A script that builds a chain of entities below the camera entity deeper
// than a small stack could follow one frame per level
// (zyk/testing/small_stack.hpp), a part of it on each frame (300 ms of each
// frame, within the script time limit): every walk of the tree on every frame
// (world matrices, visibility, the GPU updaters, the script's own searches)
// goes through all of it, and the effect is unloaded with the chain in it;
// the player loads, draws and unloads on such a stack.
TEST_F(hostile_effect_gl_test, an_entity_chain_deeper_than_the_stack_is_built_drawn_and_unloaded)
{
    const std::size_t depth = zyk::testing::overflowing_depth;
    json config = camera_config();
    config["script"] = {{"type", "scene"}, {"entry_point", "config.js"}};
    const std::string chain = effect("chain", config.dump());
    write("chain/config.js", "const depth = " + std::to_string(depth) + R"(;
        let made = 0;
        let leaf = zyk.scene.getRoot().findChildByName("camera");
        zyk.eventListener.on("onUpdate", function () {
            const end = Date.now() + 300;
            while (made < depth && Date.now() < end) {
                made += 1;
                const next = zyk.Entity.create("link " + made);
                leaf.addChild(next);
                leaf = next;
            }
        });
    )");

    // The context goes over to the small stack's thread and comes back.
    zyk::testing::gl_context::current().release();
    zyk::testing::on_small_stack([&] {
        zyk::testing::gl_context::current();
        const struct context_release {
            ~context_release() { zyk::testing::gl_context::current().release(); }
        } released_at_the_end;

        ASSERT_NE(player->effect_manager()->load(chain), nullptr);
        ASSERT_EQ(current_url(), chain);
        auto root = player->current_scene()->get_root();
        std::shared_ptr<zyk::interfaces::entity> deepest;
        EXPECT_TRUE(eventually([&] {
            EXPECT_TRUE(draw_a_frame());
            deepest = root->find_child_by_name("link " + std::to_string(depth));
            return deepest != nullptr;
        }));
        ASSERT_NE(deepest, nullptr);
        EXPECT_EQ(deepest->get_parent()->get_name(), "link " + std::to_string(depth - 1));
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_TRUE(draw_a_frame());
        }
        EXPECT_THAT(errors->messages, IsEmpty());

        const std::weak_ptr<zyk::interfaces::entity> watched = deepest;
        deepest.reset();
        root.reset();
        ASSERT_NE(player->effect_manager()->load(std::string(ZYK_EFFECTS_DIR) + "/camera"), nullptr);
        EXPECT_TRUE(watched.expired());
        EXPECT_TRUE(draw_a_frame());
        EXPECT_THAT(errors->messages, IsEmpty());
    });
    zyk::testing::gl_context::current();
}

// What the process holds that a reload could keep: the live heap (the bytes
// allocated and not yet freed, as the allocator counts them: neither
// AddressSanitizer's quarantine of freed blocks nor the memory an allocator
// keeps for reuse is in it), the engine's objects alive by kind (every
// long-lived component logs "construct" and "destruct" on its own channel)
// and the process's threads.
struct held {
    long heap_kb = 0;
    std::map<std::string, long> objects;
    long threads = 0;
};

long live_heap_kb()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
#endif
}

long thread_count()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<long>(std::distance(begin(tasks), end(tasks)));
}

// Counts the objects from the records it takes out of the capture (which
// the capture then no longer keeps) and reads the heap and the threads.
class held_meter {
public:
    explicit held_meter(zyk::testing::log_capture& logs) : m_logs(logs) {}

    held read()
    {
        for (const auto& record : m_logs.take()) {
            if (record.message == "construct") {
                ++m_objects[record.channel];
            } else if (record.message == "destruct") {
                --m_objects[record.channel];
            }
        }
        return {live_heap_kb(), m_objects, thread_count()};
    }

private:
    zyk::testing::log_capture& m_logs;
    std::map<std::string, long> m_objects;
};

// The least of each figure over several readings: what stays, without what
// comes and goes (frames in flight, an effect still being let go).
held floor_of(const std::vector<held>& readings)
{
    held least = readings.front();
    for (const held& r : readings) {
        least.heap_kb = std::min(least.heap_kb, r.heap_kb);
        least.threads = std::min(least.threads, r.threads);
        for (const auto& [kind, count] : r.objects) {
            const auto found = least.objects.find(kind);
            least.objects[kind] = found == least.objects.end() ? std::min(0L, count) : std::min(found->second, count);
        }
    }
    return least;
}

struct face_count : zyk::interfaces::face_number_listener {
    std::atomic<std::int32_t> count{0};
    void on_face_number_changed(std::int32_t n) override { count = n; }
};

// A face effect reloaded as the viewer's R key reloads it (the current
// effect's url loaded again, activated by the next draw) while the
// astronaut's face is tracked: after the first reloads have filled what is
// made once (pools, caches of the allocator and of the driver), further
// reloads keep no engine object and no thread, and a hundred reloads grow
// the live heap by less than 2 MB: 20 kB a reload (about 15 kB in all,
// alone or beside a busy machine). The records the fixture's log capture
// keeps (about 200 a reload: the shader includes, the builders' debug lines)
// are taken out after each reload and counted. ZYK_RELOADS sets the count of
// reloads measured; under AddressSanitizer ZYK_MEMORY_PROFILE=1 prints the
// live heap by allocation site.
TEST_F(hostile_effect_gl_test, reloading_a_face_effect_keeps_no_memory)
{
    const std::string deps = ZYK_DEPS_DIR;
    for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
             "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(deps + file)) {
            GTEST_SKIP() << file << " is missing: scripts/setup.sh";
        }
    }
    resources.add_base_url("file://" + deps);
    // The viewer's effect size (what a reload keeps may scale with it), on a
    // driver that rasterises on the drawing thread: with threads of its own
    // it keeps as many frames' worth of work as they fall behind (on a
    // loaded machine, 1.1 to 1.6 MB each, up to 26 MB more), which is not
    // what a reload keeps. The next tests get the driver as it was.
    const char* const threads = std::getenv("LP_NUM_THREADS");
    const std::optional<std::string> driver_threads =
        threads != nullptr ? std::optional<std::string>(threads) : std::nullopt;
    restart_driver("0", 720, 1280);
    struct at_end {
        std::function<void()> run;
        ~at_end() { run(); }
    } const restored{[&] { restart_driver(driver_threads, width, height); }};
    const cv::Mat astronaut = cv::imread(deps + "/images/astronaut.png", cv::IMREAD_COLOR);
    cv::Mat frame(width * 4, height * 4, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::resize(astronaut, frame(cv::Rect(0, 0, width * 4, width * 4)), cv::Size(width * 4, width * 4));
    const std::vector<std::uint8_t> camera(frame.data, frame.data + frame.total() * 3);
    const auto faces = std::make_shared<face_count>();
    player->add_face_number_listener(faces);
    const auto push = [&] {
        player->push_frame(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(frame.cols, frame.rows),
            zyk::color_plane_vector(std::vector<std::uint8_t>(camera)), zyk::interfaces::pixel_format::bgr)));
    };

    const std::string face_effect = std::string(ZYK_EFFECTS_DIR) + "/face_attached";
    ASSERT_NE(player->effect_manager()->load(face_effect), nullptr);
    ASSERT_TRUE(eventually([&] {
        push();
        (void)player->draw();
        return faces->count.load() == 1;
    }));
    held_meter meter(logs);
    const auto reload = [&] {
        const auto before = activated->urls.size();
        (void)player->effect_manager()->load_async(current_url());
        return eventually([&] {
            push();
            (void)player->draw();
            return activated->urls.size() > before;
        });
    };
    constexpr int floor_reloads = 5;
    const auto floor_after_reloads = [&] {
        std::vector<held> readings;
        for (int i = 0; i < floor_reloads; ++i) {
            EXPECT_TRUE(reload());
            readings.push_back(meter.read());
        }
        return floor_of(readings);
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(reload());
        (void)meter.read();
    }
    const held start = floor_after_reloads();
    const char* count = std::getenv("ZYK_RELOADS");
    const int reloads = count != nullptr ? std::atoi(count) : 100;
    for (int i = 1; i <= reloads - floor_reloads; ++i) {
        ASSERT_TRUE(reload());
        const held now = meter.read();
        if (i % 5 == 0) {
            std::printf("reload %d: heap %+ld kB, threads %+ld\n", i, now.heap_kb - start.heap_kb,
                now.threads - start.threads);
        }
    }
    const held end = floor_after_reloads();
    EXPECT_EQ(faces->count.load(), 1);
    EXPECT_THAT(errors->messages, IsEmpty());

    const long heap_kept_kb = end.heap_kb - start.heap_kb;
    std::printf("%d reloads keep %ld kB of heap\n", reloads, heap_kept_kb);
    EXPECT_LT(heap_kept_kb, reloads * 20L);
    EXPECT_LE(end.threads, start.threads);
    for (const auto& [kind, alive] : end.objects) {
        const auto before = start.objects.find(kind);
        EXPECT_LE(alive, before == start.objects.end() ? 0 : before->second) << kind << " objects are kept";
    }
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("ZYK_MEMORY_PROFILE") != nullptr) {
        __sanitizer_print_memory_profile(90, 40);
    }
#endif
}

// Each touch event makes an entity that draws the badge (and drops the one
// before), adds a parameter to the badge's material (and removes the one
// before), and every other one a texture it gives the material's sampler in
// place of the effect's picture. A touch out of its order is a script error.
constexpr const char* touching_script = R"(
const holder = zyk.scene.getRoot().findChildByName("holder");
const layer = zyk.scene.getLayer("pre");
const assets = zyk.scene.getAssetManager();
const badge = assets.findMesh("badge");
const material = holder.findChildByName("sticker").getComponent(zyk.ComponentType.MESH_INSTANCE)
    .asMeshInstance().getSubGeometryMaterial("badge");
const picture = assets.findImage("picture");
let events = 0;
let entity = null;
let parameter = null;
let touching = 0;

function churn() {
    events += 1;
    if (entity !== null) holder.removeChild(entity);
    entity = zyk.Entity.create("touched_" + events);
    const placement = zyk.Transformation3D.create();
    placement.setTranslation(new zyk.Vec3(0.25 * (events % 4) - 0.5, -0.25, 0));
    placement.setScale([0.25, 0.25, 1]);
    entity.addComponent(placement);
    const instance = zyk.MeshInstance.create();
    instance.setMesh(badge);
    instance.setSubGeometryMaterial("badge", material);
    entity.addComponent(instance);
    entity.addIntoLayer(layer);
    holder.addChild(entity);
    if (parameter !== null) material.removeParameter(parameter);
    parameter = zyk.Parameter.create("touched_" + events);
    parameter.setReal(events);
    material.addParameter(parameter);
    if (events % 2 === 0) {
        const image = assets.createImage("touched_" + events, zyk.ImageType.TEXTURE);
        image.asTexture().load("pics/first.png");
        material.addImage("tex_picture", image);
    } else {
        material.addImage("tex_picture", picture);
    }
}

zyk.eventListener.on("onTouchesBegan", function (touches) {
    if (touching !== 0 || touches[0].id <= 0) throw new Error("touches out of order");
    touching = touches[0].id;
    churn();
});
zyk.eventListener.on("onTouchesMoved", function (touches) {
    if (touches[0].id !== touching) throw new Error("touches out of order");
    churn();
});
zyk.eventListener.on("onTouchesEnded", function (touches) {
    if (touches[0].id !== touching) throw new Error("touches out of order");
    touching = 0;
    churn();
});
)";

TEST_F(hostile_effect_gl_test, touches_from_another_thread_meet_the_frames_and_a_stalled_run_safely)
{
    // No run reaches its time limit, however slowly a loaded machine runs
    // the callbacks' loads; the held run is found stalled by its work.
    const zyk::testing::scoped_limit_clock still(&zyk::testing::still_clock);
    zyk::testing::held_run held;
    const std::filesystem::path touched_effect = folder.path() / "touching";
    std::filesystem::copy(
        std::string(ZYK_EFFECTS_DIR) + "/script_touch", touched_effect, std::filesystem::copy_options::recursive);
    write("touching/config.js", touching_script);
    ASSERT_NE(player->effect_manager()->load(touched_effect.string()), nullptr);
    // Drawn as a render thread draws: its own frame data, no recognizer.
    std::uint64_t frames = 0;
    const auto draw_a_frame = [&] {
        return player->draw_with_external_frame_data(
            std::make_shared<zyk::frame_data>(zyk::testing::camera_frame(++frames, zyk::testing::face::none,
                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))));
    };
    ASSERT_GE(draw_a_frame(), 0);

    // The host's thread: a touch begins, moves and ends, again and again.
    std::atomic<bool> touching{true};
    std::atomic<int> touches{0};
    std::thread host([&] {
        const auto input = player->input_manager();
        for (std::int64_t id = 1; touching; ++id) {
            const zyk::touch_map touch{{id, zyk::touch{1.0F, 2.0F, static_cast<std::uint32_t>(id)}}};
            input->on_touches_began(touch);
            input->on_touches_moved(touch);
            input->on_touches_ended(touch);
            ++touches;
        }
    });
    const auto draw_while_touched = [&](int count) {
        const int until = touches + count;
        for (int drawn = 0; touches < until || drawn < count; ++drawn) {
            EXPECT_GE(draw_a_frame(), 0);
        }
    };

    // Frames drawn while the callbacks change what they draw.
    draw_while_touched(20);
    EXPECT_THAT(errors->all(), IsEmpty());
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "), IsEmpty());

    // The next run (a frame's or a touch's) is held; whichever thread waits
    // for it finds it stalled and stops the effect, while the other goes
    // on: the frames on the camera effect, the touches to it.
    held.arm(zyk::testing::held_run::work::busy);
    ASSERT_TRUE(zyk::testing::eventually([&] {
        EXPECT_GE(draw_a_frame(), 0);
        return !errors->all().empty();
    }));
    EXPECT_THAT(errors->all(), testing::ElementsAre(HasSubstr("The effect touching was stopped: a run of its script did not "
                                                     "come back")));
    draw_while_touched(5);
    EXPECT_EQ(player->effect_manager()->current()->url(), "");

    // Let go, the held run ends on the scene left to it.
    held.release();
    EXPECT_TRUE(zyk::testing::eventually([] { return !zyk::script_runs_stalled(); }));
    draw_while_touched(5);
    touching = false;
    host.join();
    EXPECT_THAT(errors->all(), testing::ElementsAre(HasSubstr("The effect touching was stopped")));
    EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception: "), IsEmpty());
}

// A host's log callback that calls the player (here: asks for the current
// effect) when a record of the script's run reaches it, on the script's
// thread, while a picture's processing waits for that run to its end under
// the player's render mutex: the call is refused at once with an error
// that says why, instead of waiting for the mutex for good; the run and the
// processing go on.
TEST_F(hostile_effect_gl_test, a_log_callback_that_calls_the_player_from_the_script_thread_is_refused_at_once)
{
    const std::filesystem::path calling_effect = folder.path() / "calling_back";
    std::filesystem::copy(
        std::string(ZYK_EFFECTS_DIR) + "/script_touch", calling_effect, std::filesystem::copy_options::recursive);
    write("calling_back/config.js",
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    zyk.log('this record calls the player back');\n"
        "    zyk.scene.setName('updated');\n"
        "});\n");
    ASSERT_NE(player->effect_manager()->load(calling_effect.string()), nullptr);

    std::mutex mutex;
    std::vector<std::string> answers;
    zyk::log_configurator::instance().set_log_record_callback(
        [&](zyk::severity_level, const std::string&, const std::string& message) {
            if (message.find("this record calls the player back") == std::string::npos) {
                return;
            }
            std::string answer;
            try {
                answer = "answered: " + player->effect_manager()->current()->url();
            } catch (const std::logic_error& e) {
                answer = e.what();
            }
            const std::lock_guard lock(mutex);
            answers.push_back(answer);
        },
        zyk::severity_level::debug);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 128);
    (void)player->process_image(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(width, height),
                                    zyk::color_plane_vector(std::move(pixels)), zyk::interfaces::pixel_format::rgb)),
        zyk::interfaces::pixel_format::rgba, {});
    zyk::log_configurator::instance().set_log_record_callback({}, zyk::severity_level::debug);

    const std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_THAT(answers[0], testing::StartsWith("At libs/effect_player/zyk/effect_player/internal/render_mutex:"));
    EXPECT_THAT(answers[0], HasSubstr("The effect player was called from an effect's script thread"));
    EXPECT_THAT(errors->all(), IsEmpty());
    EXPECT_EQ(player->current_scene()->get_name(), "updated");
}

} // namespace
