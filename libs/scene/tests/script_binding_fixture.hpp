#pragma once

// A script binding over a real scene of a recording render engine, with
// every log record kept; its scripts record what they see in the global
// array `calls`.

#include "script_api_fixture.hpp"
#include "silent_audio.hpp"

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

template<typename Binding>
class script_binding_test : public ::testing::Test {
protected:
    script_binding_test()
    {
        scene = std::make_shared<zyk::scene>("scene", assets, std::make_unique<recording_render_engine>());
        if constexpr (std::is_constructible_v<Binding, std::shared_ptr<zyk::scene>>) {
            engine = std::make_unique<Binding>(scene);
        } else {
            engine = std::make_unique<Binding>(scene.get());
        }
        // Every test's script records its calls in `calls`.
        engine->load_script("var calls = [];");
    }
    ~script_binding_test() override { engine.reset(); }

    // The completion value of a script as JSON.
    std::string value_of(const std::string& script)
    {
        auto& ctx = engine->script_context();
        return ctx.call(ctx.eval("(r => JSON.stringify(r))"), {ctx.eval(script)}).to_string();
    }
    std::string calls() { return value_of("calls"); }
    void clear_calls() { engine->load_script("calls = [];"); }

    [[nodiscard]] std::vector<std::string> messages(const std::string& channel) const
    {
        std::vector<std::string> out;
        for (const auto& r : logs.at_least(zyk::severity_level::error, channel)) {
            out.push_back(r.message);
        }
        return out;
    }

    void frame_without_face() { engine->update(zyk::frame_data{}, 0); }

    // A frame whose first face is present, with the given landmarks and
    // latents.
    void frame_with_face(std::vector<float> landmarks, std::vector<float> latents)
    {
        zyk::frame_data frame;
        add_faces(frame, {face(1, std::move(landmarks), std::move(latents))});
        engine->update(frame, 0);
    }

    static zyk::face_data face(std::int32_t valid, std::vector<float> landmarks, std::vector<float> latents)
    {
        zyk::face_data f;
        f.face_rect.valid = valid;
        f.landmarks = std::move(landmarks);
        f.latents = std::move(latents);
        return f;
    }
    static void add_faces(zyk::frame_data& frame, std::vector<zyk::face_data> faces)
    {
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->faces = std::move(faces);
        frame.add_event(std::move(result));
    }

    log_capture logs;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio{std::make_unique<silent_audio>()};
    std::shared_ptr<zyk::asset_manager> assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    std::shared_ptr<zyk::scene> scene;
    std::unique_ptr<Binding> engine;
};
