/*
 * Drives autotest_runner, which works through a JSON list of commands one step at a time, first
 * with a fake host and then inside a real effect_player. In the first part the tests call
 * try_run_autotest_command() themselves, a manual clock makes waits and timings exact, and
 * fake_host notes in host_record what the runner asked for. In the second part draw() takes the
 * steps in real time and a listener collects the events. Both parts judge the runner by its
 * events, its log lines and the JSON text in the "result" parameter.
 */
#include "support/effect_folder.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/autotest_runner.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/utils/event_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using zyk::autotest_host;
using zyk::autotest_runner;
using zyk::severity_level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A picture that exists on disk. The runner loads it by this path and repeats the path in its
// results.
const std::string picture = ZYK_SOURCE_DIR "/tests/effects/camera/reference.png";

// What the runner did to its host.
struct host_record {
    // Handed to the runner through the fake host, so it must live as long as the runner.
    std::mutex camera_mutex;
    bool camera_mutex_held_by_mock = false;
    std::vector<std::string> loaded;
    std::vector<std::int32_t> max_faces;
    // The pixel buffer of every processed image.
    std::vector<const std::uint8_t*> processed;
    // Called inside process_image, in the middle of a step; tests use it to advance the clock or
    // to call the runner's hooks from there.
    std::function<void()> while_processing;
    std::string effect_url;
    std::vector<std::pair<std::string, autotest_host::event_parameters>> events;
    // Called after the event is recorded and before the runner gets control back, so a test can
    // act as a host that answers at once.
    std::function<void(const std::string&)> on_event;

    [[nodiscard]] std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (const auto& event : events) {
            names.push_back(event.first);
        }
        return names;
    }

    // The parsed "result" of every "autotest_result".
    [[nodiscard]] std::vector<json> results() const
    {
        // The event carries its result as JSON text. A missing "result" or text that does not
        // parse raises an exception and fails the test.
        std::vector<json> parsed;
        for (const auto& [name, parameters] : events) {
            if (name == "autotest_result") {
                parsed.push_back(json::parse(parameters.at("result")));
            }
        }
        return parsed;
    }
};

// The runner takes ownership of its host, so the host only refers to the record; the tests read
// the record directly.
class fake_host final : public autotest_host {
public:
    explicit fake_host(host_record& record)
        : m_record(record)
    {
    }

    std::mutex& camera_image_mutex() override { return m_record.camera_mutex; }
    void load_effect_async(const std::string& url) override { m_record.loaded.push_back(url); }
    void set_recognizer_max_faces(std::int32_t count) override { m_record.max_faces.push_back(count); }

    // The buffer's address is kept rather than its pixels, which lets a test check that the very
    // same picture was passed on.
    void process_image(zyk::full_image_t image) override
    {
        // An empty image is refused here as the player refuses it.
        m_record.processed.push_back(image.get_bpc8().data.get());
        if (m_record.while_processing) {
            m_record.while_processing();
        }
    }

    std::string current_effect_url() override { return m_record.effect_url; }

    void notify_effect_event(const std::string& name, const event_parameters& parameters) override
    {
        // Recorded before the callback, so code run from it already finds the event in the list.
        m_record.events.emplace_back(name, parameters);
        if (m_record.on_event) {
            m_record.on_event(name);
        }
    }

private:
    host_record& m_record;
};

std::string config_of(const std::vector<json>& commands)
{
    return json{{"commands", commands}}.dump();
}

// A null value leaves the "value" key out: command("quit") is {"name": "quit"}. The runner's error
// for a missing key is tested this way.
json command(const std::string& name, json value = nullptr)
{
    json object{{"name", name}};
    if (!value.is_null()) {
        object["value"] = std::move(value);
    }
    return object;
}

class autotest_runner_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    autotest_runner_test()
        : runner(std::make_unique<fake_host>(host))
    {
    }

    // Sets the commands and takes steps until the test ends (at most `limit`).
    void run(const std::vector<json>& commands, int limit = 20)
    {
        // Stops at the first step that returns false. That is also the answer during a wait, and
        // the manual clock stands still here, so lists with a wait need steps of their own.
        runner.set_config(config_of(commands));
        for (int step = 0; step < limit && runner.try_run_autotest_command(); ++step) {
        }
    }

    [[nodiscard]] std::vector<std::string> info_logs(const std::string& prefix = {}) const
    {
        return logs.messages(severity_level::info, prefix);
    }

    // The runner's clock.
    zyk::testing::manual_clock clock{1000ms};
    // Declared before the runner, so it is destroyed after it; the runner's host refers to it.
    host_record host;
    autotest_runner runner;
};

// A step returns true when it did something, even if that was just to complete the test, and false
// when there is nothing to do.
TEST_F(autotest_runner_test, an_empty_command_list_completes_on_the_first_step)
{
    EXPECT_FALSE(runner.try_run_autotest_command()) << "no test before a configuration";

    runner.set_config(R"({"commands": []})");
    EXPECT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.event_names(), ElementsAre("autotest_completed"));
    EXPECT_TRUE(host.events[0].second.empty());
    EXPECT_THAT(info_logs("autotest completed"), ElementsAre("autotest completed. commands: 0"));
    EXPECT_FALSE(runner.try_run_autotest_command());
    EXPECT_EQ(host.events.size(), 1U);
}

TEST_F(autotest_runner_test, runs_one_command_per_step_and_counts_unknown_ones)
{
    // Numbers are cut to whole ones and a boolean counts as a number: 2.7 becomes 2 and true
    // becomes 1.
    runner.set_config(config_of({command("effect", "effects/Glasses"), command("max_faces", 2),
                                   command("max_faces", 2.7), command("max_faces", true), command("dance", 1)}));
    for (int step = 1; step <= 4; ++step) {
        ASSERT_TRUE(runner.try_run_autotest_command());
        EXPECT_TRUE(host.events.empty()) << "step " << step;
    }
    EXPECT_THAT(host.loaded, ElementsAre("effects/Glasses"));
    EXPECT_THAT(host.max_faces, ElementsAre(2, 2, 1));

    // The fifth step meets the unknown command, warns about it and completes the test in the same
    // step. The unknown command is still counted in the final "commands: 5".
    ASSERT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.event_names(), ElementsAre("autotest_completed"));
    EXPECT_FALSE(runner.try_run_autotest_command());

    EXPECT_THAT(info_logs("autotest command: "),
        ElementsAre("autotest command: \"effect\"", "autotest command: \"max_faces\"",
            "autotest command: \"max_faces\"", "autotest command: \"max_faces\"", "autotest command: \"dance\""));
    EXPECT_THAT(logs.messages(severity_level::warning), ElementsAre("unknown autotest command: \"dance\""));
    EXPECT_THAT(info_logs("autotest completed"), ElementsAre("autotest completed. commands: 5"));
}

TEST_F(autotest_runner_test, a_new_configuration_restarts_from_the_first_command)
{
    const auto config = config_of({command("effect", "a"), command("effect", "b"), command("effect", "c")});
    runner.set_config(config);
    ASSERT_TRUE(runner.try_run_autotest_command());

    // Text that is not JSON is refused by set_config itself, before the running list is touched.
    EXPECT_THROW(runner.set_config("{\"commands\": ["), json::parse_error);
    ASSERT_TRUE(runner.try_run_autotest_command()) << "a parse error keeps the running test";
    // Commands are copied one by one: one nested too deep to copy is refused
    // with the whole text, as an effect's JSON would be.
    const std::string deep = R"({"commands": [{"command": "effect", "value": )" + std::string(100000, '[') +
                             std::string(100000, ']') + "}]}";
    EXPECT_THROW(runner.set_config(deep), std::runtime_error);
    ASSERT_TRUE(runner.try_run_autotest_command()) << "a refused text keeps the running test";

    runner.set_config(config);
    ASSERT_TRUE(runner.try_run_autotest_command());
    // "b" and "c" come from the steps after the two refused texts; the second "a" comes from the
    // accepted configuration.
    EXPECT_THAT(host.loaded, ElementsAre("a", "b", "c", "a"));
}

TEST_F(autotest_runner_test, a_wait_delays_only_the_next_command)
{
    // A signed, an unsigned and a fractional number mean the same wait: 500.9 is cut to 500.
    for (const json& value : {json(500), json(500U), json(500.9)}) {
        SCOPED_TRACE(value.dump());
        host.loaded.clear();
        runner.set_config(config_of({command("wait_ms", value), command("effect", "next")}));
        ASSERT_TRUE(runner.try_run_autotest_command());
        // One millisecond short. Asking twice shows that a refused step neither uses up the
        // command nor starts the wait again.
        clock.advance(499ms);
        EXPECT_FALSE(runner.try_run_autotest_command());
        EXPECT_FALSE(runner.try_run_autotest_command());
        EXPECT_TRUE(host.loaded.empty());
        // Now exactly 500 ms have passed, and that is enough.
        clock.advance(1ms);
        EXPECT_TRUE(runner.try_run_autotest_command());
        EXPECT_THAT(host.loaded, ElementsAre("next"));
    }

    host.events.clear();
    runner.set_config(config_of({command("wait_ms", 500)}));
    // A wait as the last command has nothing to hold back, so the test completes in the same step.
    EXPECT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.event_names(), ElementsAre("autotest_completed")) << "the last wait does not delay the end";
}

// A failing command ends the test with its error instead of failing every
// later draw again.
TEST_F(autotest_runner_test, a_failing_command_reports_its_error_and_ends_the_test)
{
    struct failure {
        std::string config;
        std::string error;
    };
    // Three kinds of failure: a value of the wrong type or none, valid JSON of the wrong shape,
    // and a command that fails while it runs. A count of -1 turns into a huge size, which the
    // vector refuses to reserve.
    const std::vector<failure> failures{
        {config_of({command("wait_ms", "500")}), "type must be number, but is string"},
        {config_of({command("wait_ms", true)}), "type must be number, but is boolean"},
        {config_of({command("max_faces", "2")}), "type must be number, but is string"},
        {config_of({command("effect", 3)}), "type must be string, but is number"},
        {config_of({command("effect")}), "key 'value' not found"},
        {R"({"tests": []})", "key 'commands' not found"},
        {R"([])", "cannot use at() with array"},
        {R"({"commands": {"first": {"name": "quit"}}})", "cannot use operator[] with a numeric argument with object"},
        {R"({"commands": [{"value": 1}]})", "key 'name' not found"},
        {config_of({{{"name", "process_image"}, {"value", picture}, {"count", -1}}}),
            "vector::reserve"},
        {config_of({command("mock_img", "/no/such/picture.png")}),
            "Resource not found with specified URL: \"/no/such/picture.png\""},
    };
    for (const auto& [config, error] : failures) {
        SCOPED_TRACE(config);
        host.events.clear();
        logs.clear();
        // JSON of the wrong shape is accepted here; its error appears in the first step, like that
        // of a bad value.
        runner.set_config(config);
        // The failing step returns true and raises nothing; the error travels in the
        // "autotest_result", sent before the completion.
        EXPECT_TRUE(runner.try_run_autotest_command());
        ASSERT_THAT(host.event_names(), ElementsAre("autotest_result", "autotest_completed"));
        const auto result = host.results().at(0);
        // Compared as a part of the text, since the JSON library puts its own prefix before the
        // message.
        EXPECT_THAT(result.at("error").get<std::string>(), HasSubstr(error));
        EXPECT_TRUE(result.contains("effect_name"));
        EXPECT_THAT(logs.messages(severity_level::error, "autotest command failed: "),
            ElementsAre(HasSubstr(error)));

        EXPECT_FALSE(runner.try_run_autotest_command()) << "the failed command is not tried again";
        EXPECT_EQ(host.events.size(), 2U);
    }
    // Not even the case with a count of -1 got as far as processing a picture.
    EXPECT_TRUE(host.processed.empty());
}

TEST_F(autotest_runner_test, the_failed_command_is_in_its_result)
{
    const auto wait = command("wait_ms", "500");
    run({command("effect", "a"), wait, command("effect", "b")});
    ASSERT_EQ(host.results().size(), 1U);
    // The command is repeated whole, so the reader of a result sees the value that was refused.
    EXPECT_EQ(host.results()[0].at("cmd"), wait);
    EXPECT_THAT(host.loaded, ElementsAre("a"));
}

// The second step runs quit and completes the test at once, so "b" is not loaded. Unlike a
// failure, quit sends no "autotest_result".
TEST_F(autotest_runner_test, quit_ends_the_test_without_failing_the_step)
{
    runner.set_config(config_of({command("effect", "a"), command("quit"), command("effect", "b")}));
    EXPECT_TRUE(runner.try_run_autotest_command());
    EXPECT_NO_THROW(EXPECT_TRUE(runner.try_run_autotest_command()));
    EXPECT_THAT(host.event_names(), ElementsAre("autotest_completed"));
    EXPECT_FALSE(runner.try_run_autotest_command());
    EXPECT_THAT(host.loaded, ElementsAre("a"));
}

TEST_F(autotest_runner_test, an_immediate_stop_reports_the_statistics_of_empty_lists)
{
    // Given before the recording starts, so it must not show up in the lists below.
    runner.on_camera_frame_duration(0.5F, 0.5F);
    run({command("start_frame_time_recording"), command("stop_frame_time_recording")});

    ASSERT_EQ(host.results().size(), 1U);
    const auto result = host.results().at(0);
    EXPECT_EQ(result.at("cmd"), command("stop_frame_time_recording"));
    for (const std::string kind : {"camera", "ftk", "render"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(result.at(kind + "_times"), json::array());
        // With no values the minimum and maximum keep the values they start from, 1e9 and 1e-9,
        // and the average is 0 / 0, not a number.
        EXPECT_EQ(result.at(kind + "_min").get<float>(), 1e9F);
        EXPECT_EQ(result.at(kind + "_max").get<float>(), 1e-9F);
        EXPECT_TRUE(result.at(kind + "_avg").is_null()) << "not a number is null in JSON";
    }
    EXPECT_THAT(host.events[0].second.at("result"), HasSubstr("\"camera_avg\":null"));
}

TEST_F(autotest_runner_test, recorded_frame_durations_and_their_statistics)
{
    runner.set_config(config_of({command("start_frame_time_recording"), command("stop_frame_time_recording")}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    // Falling values: the first one stays the maximum.
    for (const float instant : {0.04F, 0.02F, 0.03F}) {
        // The first argument is the one recorded; the 1.0 of the second appears nowhere in the
        // result.
        runner.on_camera_frame_duration(instant, 1.0F);
    }
    runner.on_recognizer_frame_duration(0.01F, 1.0F);
    runner.on_render_frame_duration(0.016F, 1.0F);
    runner.on_render_frame_duration(0.017F, 1.0F);
    ASSERT_TRUE(runner.try_run_autotest_command());
    // Comes after the stop, so 9.0 must not become the maximum.
    runner.on_camera_frame_duration(9.0F, 9.0F);

    ASSERT_EQ(host.results().size(), 1U);
    const auto result = host.results().at(0);
    EXPECT_EQ(result.at("camera_times").get<std::vector<float>>(), (std::vector<float>{0.04F, 0.02F, 0.03F}));
    EXPECT_EQ(result.at("camera_min").get<float>(), 0.02F);
    EXPECT_EQ(result.at("camera_max").get<float>(), 0.04F);
    // (0.04 + 0.02 + 0.03) / 3 = 0.03, compared with a tolerance because the sum is rounded.
    EXPECT_NEAR(result.at("camera_avg").get<float>(), 0.03F, 1e-6F);
    EXPECT_EQ(result.at("ftk_times").get<std::vector<float>>(), (std::vector<float>{0.01F}));
    EXPECT_EQ(result.at("ftk_min").get<float>(), 0.01F);
    EXPECT_EQ(result.at("ftk_max").get<float>(), 0.01F);
    EXPECT_EQ(result.at("render_times").get<std::vector<float>>(), (std::vector<float>{0.016F, 0.017F}));
    EXPECT_THAT(info_logs("cam_min, cam_avg, cam_max: "), ElementsAre(HasSubstr("0.02 , 0.03 , 0.04")));
    EXPECT_THAT(info_logs("ftk_min, ftk_avg, ftk_max: "), ElementsAre("ftk_min, ftk_avg, ftk_max: 0.01 , 0.01 , 0.01"));
    EXPECT_EQ(info_logs("rnd_min, rnd_avg, rnd_max: ").size(), 1U);
}

TEST_F(autotest_runner_test, process_image_runs_count_times_and_reports_the_elapsed_times)
{
    struct count_case {
        json count;
        std::vector<std::uint64_t> elapsed;
    };
    // Each run takes 30, 20, 10 ms in turn.
    const std::vector<count_case> cases{{3, {30, 20, 10}}, {0, {}}, {nullptr, {30}}};
    for (const auto& [count, elapsed] : cases) {
        SCOPED_TRACE(count.dump());
        host.events.clear();
        host.processed.clear();
        std::uint64_t took = 30;
        // Replaced in each pass, because it refers to that pass's own variable. The clock moves
        // only in here, so the runner measures exactly these times.
        host.while_processing = [&] {
            clock.advance(std::chrono::milliseconds(took));
            took -= 10;
        };
        json process{{"name", "process_image"}, {"value", picture}};
        if (!count.is_null()) {
            process["count"] = count;
        }
        run({process});

        EXPECT_EQ(host.processed.size(), elapsed.size());
        ASSERT_EQ(host.results().size(), 1U);
        const auto result = host.results().at(0);
        EXPECT_EQ(result.at("cmd"), process);
        EXPECT_EQ(result.at("mock_file"), picture);
        EXPECT_EQ(result.at("elapsed_times").get<std::vector<std::uint64_t>>(), elapsed);
        if (elapsed.empty()) {
            EXPECT_EQ(result.at("ms_min").get<float>(), 1e9F);
            EXPECT_EQ(result.at("ms_max").get<float>(), 1e-9F);
            EXPECT_TRUE(result.at("ms_avg").is_null());
        } else {
            // The times fall from run to run, so the last is the smallest and the first the
            // largest.
            EXPECT_EQ(result.at("ms_min").get<float>(), static_cast<float>(elapsed.back()));
            EXPECT_EQ(result.at("ms_max").get<float>(), static_cast<float>(elapsed.front()));
        }
    }
    EXPECT_THAT(info_logs(), testing::Contains("img_name, avg elapsed ms: "));
    // The average of the three-run case: (30 + 20 + 10) / 3 = 20.
    EXPECT_THAT(info_logs(picture), testing::Contains(picture + " , 20"));
}

TEST_F(autotest_runner_test, the_mock_image_is_set_replaced_and_dropped)
{
    // An empty value for process_image stands for the current mock image. The last command fails
    // on purpose.
    runner.set_config(config_of({command("mock_img", picture), command("process_image", ""),
                                   command("mock_img", "/no/such.png")}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    // A reference to the runner's own object, so the checks further down see its state after each
    // later step.
    const auto& mock = runner.mock_image();
    EXPECT_EQ(mock.path(), picture);
    ASSERT_TRUE(mock.image().has_value());
    const auto* pixels = mock.image()->get_bpc8().data.get();

    ASSERT_TRUE(runner.try_run_autotest_command());
    // Equal addresses, not just equal pixels: the image was handed over without copying its
    // buffer.
    EXPECT_THAT(host.processed, ElementsAre(pixels)) << "the mock image's own buffer is processed";
    EXPECT_EQ(host.results().at(0).at("mock_file"), picture);

    ASSERT_TRUE(runner.try_run_autotest_command());
    EXPECT_EQ(mock.path(), picture) << "a picture that cannot be loaded keeps the old one";
    EXPECT_TRUE(mock.image().has_value());

    // An empty path removes the picture and its path together.
    run({command("mock_img", "")});
    EXPECT_EQ(mock.path(), "");
    EXPECT_FALSE(mock.image().has_value());
}

TEST_F(autotest_runner_test, results_name_the_effect_and_the_mock_file)
{
    struct url_case {
        std::string url;
        std::string name;
    };
    // The name is what follows the last slash. A slash at the very start does not count as a
    // separator, so "/Glasses" stays whole.
    for (const auto& [url, name] : std::vector<url_case>{{"/data/effects/Glasses", "Glasses"},
             {"effects/Glasses", "Glasses"}, {"Glasses", "Glasses"}, {"/Glasses", "/Glasses"}, {"", ""}}) {
        host.effect_url = url;
        json result{{"cmd", "x"}};
        // Called directly, without a running test; it adds the names to the object passed in.
        runner.report_autotest_result(result);
        EXPECT_EQ(result.at("effect_name"), name) << url;
    }

    struct mock_case {
        json given;
        std::string mock;
        std::string expected;
    };
    // A "mock_file" already in the result wins, then the mock image's path, and without either the
    // entry is an empty string.
    for (const auto& [given, mock, expected] : std::vector<mock_case>{{nullptr, "", ""}, {"", "", ""},
             {"own.png", "", "own.png"}, {nullptr, picture, picture}, {"own.png", picture, picture}}) {
        SCOPED_TRACE(given.dump() + " " + mock);
        // Sets the mock image for this case; an empty path clears the one left by the case before.
        run({command("mock_img", mock)});
        json result{{"cmd", "x"}};
        if (!given.is_null()) {
            result["mock_file"] = given;
        }
        runner.report_autotest_result(result);
        EXPECT_EQ(result.at("mock_file"), expected);
    }
}

TEST_F(autotest_runner_test, a_photo_is_timed_along_the_video_path)
{
    // Video hooks without a photo being timed change nothing.
    runner.mark_video_processing_started();
    // No photo was requested, so neither hook produces an event.
    runner.mark_video_processing_stopped();
    EXPECT_TRUE(host.events.empty());

    runner.set_config(config_of({command("take_photo"), command("effect", "after")}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.event_names(), ElementsAre("autotest_take_photo_please"));
    EXPECT_TRUE(host.events[0].second.empty());
    // The clock has not moved since the request, so the 15 second limit plays no part here.
    EXPECT_FALSE(runner.try_run_autotest_command()) << "waits for the photo";

    // The hooks in the order a frame passes them, with the time of each in milliseconds after the
    // request.
    const std::vector<std::pair<void (autotest_runner::*)(), std::uint64_t>> path{
        {&autotest_runner::mark_video_processing_started, 100}, {&autotest_runner::mark_processing_begin, 150},
        {&autotest_runner::mark_processing_end, 250}, {&autotest_runner::mark_rendering_begin, 260},
        {&autotest_runner::mark_rendering_end, 300}, {&autotest_runner::mark_video_processing_stopped, 320}};
    // The table's times are relative, while the clock is set to absolute ones, so the moment of
    // the request is added.
    const auto photo_at = clock.now().time_since_epoch();
    for (const auto& [hook, at] : path) {
        clock.set(photo_at + std::chrono::milliseconds(at));
        (runner.*hook)();
    }
    ASSERT_EQ(host.results().size(), 1U);
    // Starting is 150 - 100 = 50, processing 250 - 150 = 100, rendering 300 - 260 = 40 and ending
    // 320 - 300 = 20. The 10 ms between processing and rendering belong to none of these.
    EXPECT_EQ(host.results()[0],
        (json{{"cmd", {{"name", "take_photo"}}}, {"elapsed_ms_total", 320}, {"elapsed_ms_native", 100},
            {"elapsed_ms_starting", 50}, {"elapsed_ms_processing", 100}, {"elapsed_ms_rendering", 40},
            {"elapsed_ms_ending", 20}, {"effect_name", ""}, {"mock_file", ""}}));
    EXPECT_THAT(info_logs(), testing::Contains("elapsed ms: total, native, processing, rendering"));
    EXPECT_THAT(info_logs(), testing::Contains("320 , 100 , 100 , 40"));

    EXPECT_TRUE(runner.try_run_autotest_command()) << "the report ends the wait";
    EXPECT_THAT(host.loaded, ElementsAre("after"));
    // The report has used up the request, so another stop sends nothing.
    runner.mark_video_processing_stopped();
    EXPECT_EQ(host.results().size(), 1U) << "one report per photo";
}

TEST_F(autotest_runner_test, a_photo_that_never_comes_delays_the_next_command_by_15_seconds)
{
    runner.set_config(config_of({command("take_photo"), command("effect", "after")}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    // One millisecond before the limit the next command is still held back; at exactly 15000 ms it
    // runs, without a report for the photo.
    clock.advance(14999ms);
    EXPECT_FALSE(runner.try_run_autotest_command());
    clock.advance(1ms);
    EXPECT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.loaded, ElementsAre("after"));
}

// The player's still-image processing passes through the video path, so its
// stop hook runs inside the step; it must not wait for the step's own lock.
TEST_F(autotest_runner_test, processing_an_image_while_a_photo_is_timed_reports_both)
{
    // Plays the player's part: the video hooks are called on the same thread while the runner is
    // still inside its step.
    host.while_processing = [&] {
        runner.mark_video_processing_started();
        clock.advance(5ms);
        runner.mark_processing_begin();
        runner.mark_processing_end();
        runner.mark_rendering_begin();
        runner.mark_rendering_end();
        runner.mark_video_processing_stopped();
    };
    runner.set_config(
        config_of({command("take_photo"), {{"name", "process_image"}, {"value", picture}, {"count", 2}}}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    // Lets the wait run out, so the next command starts although the photo is still being timed.
    clock.advance(15000ms);
    ASSERT_TRUE(runner.try_run_autotest_command());

    EXPECT_EQ(host.processed.size(), 2U);
    const auto results = host.results();
    ASSERT_EQ(results.size(), 2U);
    // The photo's report comes first, because it is sent by the stop hook during the first run,
    // before process_image has finished.
    EXPECT_EQ(results[0].at("cmd"), (json{{"name", "take_photo"}}));
    // 15000 ms of waiting plus the 5 ms of the first run. The second run finds no photo to time
    // and adds no report.
    EXPECT_EQ(results[0].at("elapsed_ms_total"), 15005);
    EXPECT_EQ(results[1].at("elapsed_times"), (json{5, 5}));
    EXPECT_EQ(host.event_names().back(), "autotest_completed");
}

// A host that takes the photo at once, from inside the request, still gets
// the next command on the next step.
TEST_F(autotest_runner_test, a_photo_taken_from_inside_the_request_ends_the_wait)
{
    host.on_event = [&](const std::string& name) {
        // Reacts to the request alone; the result and completion events pass through here too.
        if (name == "autotest_take_photo_please") {
            clock.advance(40ms);
            runner.mark_video_processing_started();
            runner.mark_video_processing_stopped();
        }
    };
    runner.set_config(config_of({command("take_photo"), command("effect", "after")}));
    ASSERT_TRUE(runner.try_run_autotest_command());
    ASSERT_EQ(host.results().size(), 1U);
    // The runner must note the time of the request before it sends the event, otherwise these 40
    // ms would be lost. The hooks for processing and rendering were skipped, and the report still
    // comes.
    EXPECT_EQ(host.results()[0].at("elapsed_ms_total"), 40);
    // Far less than 15 seconds have passed, so it is the report that ended the wait. The step must
    // not start the wait again after the event returns.
    EXPECT_TRUE(runner.try_run_autotest_command());
    EXPECT_THAT(host.loaded, ElementsAre("after"));
}

// ---------------------------------------------------------------------------
// Through a real player: its debug interface and its draw.

struct effect_events : zyk::interfaces::effect_event_listener {
    // Guards the events: one test draws on a second thread while the test's own thread asks
    // whether the autotest has completed.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::unordered_map<std::string, std::string>>> events;

    void on_effect_event(const std::string& name, const std::unordered_map<std::string, std::string>& parameters) override
    {
        std::lock_guard lock(mutex);
        events.emplace_back(name, parameters);
    }

    [[nodiscard]] std::vector<std::string> names()
    {
        // The names are copied under the lock, so the caller can look through them while new
        // events arrive.
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& event : events) {
            result.push_back(event.first);
        }
        return result;
    }

    [[nodiscard]] bool completed()
    {
        // The lock is taken inside names(). Taking it here as well would block for good, since
        // std::mutex cannot be locked twice by one thread.
        const auto all = names();
        return std::find(all.begin(), all.end(), "autotest_completed") != all.end();
    }
};

class autotest_player_test : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    autotest_player_test()
    {
        player = zyk::effect_player::create({720, 1280, 0, 2, false, false});
        // Added before a test sets its configuration, so no event of the autotest is missed.
        player->effect_manager()->add_effect_event_listener(events);
    }

    // Draws until the test has completed; false after about ten seconds.
    bool draw_until_completed()
    {
        // Each draw gives the runner a chance to take a step, and the sleep lets real time pass
        // for waits.
        for (int i = 0; i < 5000 && !events->completed(); ++i) {
            player->draw();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return events->completed();
    }

    std::shared_ptr<zyk::effect_player> player;
    std::shared_ptr<effect_events> events = std::make_shared<effect_events>();
};

TEST_F(autotest_player_test, an_empty_test_completes_on_the_first_draw)
{
    const auto debug = player->debug_interface();
    // The player makes its runner on the first configuration; until then there is none.
    EXPECT_EQ(zyk::impl_of(*player).autotest_runner(), nullptr);
    debug->set_autotest_config(R"({"commands": []})");
    ASSERT_NE(zyk::impl_of(*player).autotest_runner(), nullptr);

    player->draw();
    EXPECT_THAT(events->names(), ElementsAre("autotest_completed"));
    EXPECT_THAT(logs.messages(severity_level::info, "autotest completed"), ElementsAre("autotest completed. commands: 0"));
    // A further draw after completion sends nothing more.
    player->draw();
    EXPECT_EQ(events->names().size(), 1U);

    const auto* runner = zyk::impl_of(*player).autotest_runner();
    player->debug_interface()->set_autotest_config(R"({"commands": []})");
    EXPECT_EQ(zyk::impl_of(*player).autotest_runner(), runner) << "later configurations reuse the runner";
}

// The runner hears the player's draw durations as a frame-duration listener,
// and a wait holds the next command back across draws.
TEST_F(autotest_player_test, draws_are_timed_while_a_wait_holds_the_test)
{
    player->debug_interface()->set_autotest_config(config_of(
        {command("start_frame_time_recording"), command("wait_ms", 50), command("stop_frame_time_recording")}));
    player->draw();
    // Taken before the draw that runs the wait command, so the measured span cannot be shorter
    // than the wait itself.
    const auto wait_drawn = std::chrono::steady_clock::now();
    player->draw();
    ASSERT_TRUE(draw_until_completed());
    const auto waited = std::chrono::steady_clock::now() - wait_drawn;
    // The runner's clock counts whole milliseconds.
    EXPECT_GE(waited, std::chrono::milliseconds(49));

    ASSERT_THAT(events->names(), ElementsAre("autotest_result", "autotest_completed"));
    const auto result = json::parse(events->events[0].second.at("result"));
    // Draws go on during the wait and their durations are recorded. No camera frame is pushed, so
    // the camera list stays empty.
    EXPECT_GE(result.at("render_times").size(), 2U);
    EXPECT_EQ(result.at("camera_times"), json::array());
    EXPECT_EQ(result.at("effect_name"), "");
}

// Render intervals start at the player's first draw: a recording started
// by the first draw holds no interval from before it.
TEST_F(autotest_player_test, render_intervals_start_at_the_first_draw)
{
    // The first draw starts the recording and the second one stops it. The list is still empty at
    // the stop, although the player has drawn before.
    player->debug_interface()->set_autotest_config(
        config_of({command("start_frame_time_recording"), command("stop_frame_time_recording")}));
    player->draw();
    player->draw();
    ASSERT_THAT(events->names(), ElementsAre("autotest_result", "autotest_completed"));
    const auto result = json::parse(events->events[0].second.at("result"));
    EXPECT_EQ(result.at("render_times"), json::array());
}

TEST_F(autotest_player_test, quit_or_a_failing_command_ends_the_test_without_failing_draw)
{
    struct end_case {
        std::vector<json> commands;
        std::vector<std::string> events;
    };
    for (const auto& [commands, expected] : std::vector<end_case>{
             {{command("quit"), command("effect", "never")}, {"autotest_completed"}},
             {{command("wait_ms", "500"), command("effect", "never")}, {"autotest_result", "autotest_completed"}}}) {
        SCOPED_TRACE(config_of(commands));
        // The player and its listener serve both cases, so the events of the first are removed.
        events->events.clear();
        player->debug_interface()->set_autotest_config(config_of(commands));
        EXPECT_NO_THROW(player->draw());
        // The test is over after the first draw; this one shows that the bad command is not run
        // again.
        EXPECT_NO_THROW(player->draw());
        EXPECT_EQ(events->names(), expected);
    }
    // The list now holds the events of the second case, the one with the failing wait.
    EXPECT_THAT(json::parse(events->events[0].second.at("result")).at("error").get<std::string>(),
        HasSubstr("type must be number, but is string"));
}

TEST_F(autotest_player_test, the_mock_image_is_taken_under_the_camera_image_mutex)
{
    player->debug_interface()->set_autotest_config(config_of({command("mock_img", picture)}));
    // Held by this thread, so the draw on the other one has to stop at the mock image.
    std::unique_lock camera(player->camera_image_mutex());
    std::thread drawing([&] { player->draw(); });
    // Gives the other thread time to reach the mutex. If it is slower, the check below still
    // holds, as nothing has completed yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(events->completed()) << "the step waits for the camera image mutex";
    // Must come before the join: the drawing thread cannot finish while the mutex is held here.
    camera.unlock();
    drawing.join();
    EXPECT_TRUE(events->completed());
    // Read after the join, when no other thread is drawing.
    EXPECT_EQ(zyk::impl_of(*player).autotest_runner()->mock_image().path(), picture);
}

} // namespace
