#pragma once

// A script context with the script API's registry filled (the scripting
// types included) and every log record kept.

#include "asset_fixture.hpp"

#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/logging.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class script_api_test : public ::testing::Test {
protected:
    script_api_test()
    {
        zyk::scripting::prepare_script_api();
        ctx.init();
    }
    // The script objects go before whatever native objects they hold.
    ~script_api_test() override { ctx.shutdown(); }

    // The messages of the records of one channel at `level` or above.
    [[nodiscard]] std::vector<std::string> messages(
        const std::string& channel, zyk::severity_level level = zyk::severity_level::error) const
    {
        std::vector<std::string> out;
        for (const auto& r : logs.at_least(level, channel)) {
            out.push_back(r.message);
        }
        return out;
    }
    // "QJS exception: ..." lines: scripts that failed.
    [[nodiscard]] std::vector<std::string> script_errors() const { return messages("java script"); }

    // Evaluates a script that must not fail and returns its completion value
    // as text (JSON for objects and arrays).
    std::string run(const std::string& script)
    {
        const auto before = script_errors().size();
        const auto result = ctx.eval(script);
        const auto text = ctx.call(ctx.eval("(r => typeof r === 'object' && r !== null ? JSON.stringify(r) : String(r))"),
            {result});
        const auto after = script_errors();
        EXPECT_EQ(after.size(), before) << script << ": " << after.back();
        return text.to_string();
    }

    // The error text that a failing script throws ("" when it does not
    // throw).
    std::string error_of(const std::string& script)
    {
        return ctx.eval("(function () { try { " + script + "; } catch (e) { return String(e.message); } return ''; })()")
            .to_string();
    }

    log_capture logs;
    zyk::js::context ctx;
};

// The API published over a real scene of a recording render engine (which
// also fills the converters).
class exposed_scene_test : public script_api_test {
protected:
    exposed_scene_test()
    {
        scene = std::make_shared<zyk::scene>("scene", assets, std::make_unique<recording_render_engine>());
        zyk::scripting::expose_scene_api(ctx, scene.get());
    }

    // The script's loads find the files it names in `folder` as an effect's
    // script finds them in its effect's folder. The fixture that sets it
    // unsets it (an empty resolver) before the context ends.
    void resolve_effect_files_in(const std::string& folder)
    {
        zyk::scripting::set_effect_file_resolver(ctx,
            [url = "file://" + folder + "/"](
                const std::string& name, const std::string& method, zyk::scripting::effect_file_kind kind) {
                return zyk::scene_json_deserializer::resolve_script_file_in(url, name, method, kind);
            });
    }

    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    std::shared_ptr<zyk::scene> scene;
};
