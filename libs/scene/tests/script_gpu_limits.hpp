#pragma once

// What a script asks of the GPU past a back end's limits, drawn in-process
// by the rak render engine; the OpenGL and the WebGPU test programs run the
// same cases. The scripted fixture effect runs its own script, then, in its
// first frame, adds matrices to a material of its own until the effect's one
// uniform block would pass what the back end binds (that one is refused, the
// material built with the rest; added while the script loads, the material
// whose block no longer fits is left unbuilt), and puts on the sticker a
// material whose shader samples a texture it was never given (an empty,
// transparent black texture: the sticker is black).

#include "effect_fixtures.hpp"

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace zyk::testing::script_gpu_limits {

namespace fs = std::filesystem;

// The fixture's folder copied into `folder`, its script followed by `more`.
inline std::string scripted_copy(const temp_folder& folder, const std::string& more)
{
    const fs::path copy = folder.path() / "scripted";
    fs::copy(effect_fixtures::folder("scripted"), copy, fs::copy_options::recursive);
    std::ofstream script(copy / "config.js", std::ios::app);
    script << "\n" << more;
    return copy.string();
}

// Runs `body` once, in the script's first frame.
inline std::string in_first_frame(const std::string& body)
{
    return "let ran = false;\nzyk.eventListener.on('onUpdate', function () {\n    if (ran) {\n        return;\n    }\n"
           "    ran = true;\n" + body + "});\n";
}

inline const char* const parameters_past_the_block = R"(
const many = zyk.scene.getAssetManager().createMaterial('many');
zyk.scene.getAssetManager().uploadMaterialData(many, 'shaders/sticker');
let added = 0;
try {
    for (;;) {
        const p = zyk.Parameter.create('many_' + added);
        p.setMat4x4([[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]);
        many.addParameter(p);
        ++added;
    }
} catch (e) {
    zyk.log('added ' + added + ', then: ' + e.message);
}
)";

inline const char* const sampler_never_given = R"(
const bare = zyk.scene.getAssetManager().createMaterial('bare');
zyk.scene.getAssetManager().uploadMaterialData(bare, 'shaders/sticker');
bare.setState(new zyk.State(zyk.BlendingMode.OFF, false, false, true, true));
sticker.getComponent(zyk.ComponentType.MESH_INSTANCE).asMeshInstance().setSubGeometryMaterial('badge', bare);
)";

// The fixture's first picture drawn with `more` added to its script on the
// back end (0 OpenGL, 2 WebGPU); fails the test when the frame cannot be
// drawn.
inline std::vector<std::uint8_t> draw(
    const std::string& more, zyk::backend_context_type backend, void* native_surface)
{
    temp_folder folder;
    const auto& f = effect_fixtures::find("scripted");
    fixture_draw::fixture_scene scene(scripted_copy(folder, more), f.size, backend, native_surface, ZYK_SDK_RESOURCES);
    return scene.draw(0);
}

inline void check_parameters_past_the_block(
    zyk::backend_context_type backend, void* native_surface, std::uint32_t limit, const std::string& backend_name)
{
    ASSERT_GT(limit, 0u);
    for (const bool at_load : {false, true}) {
        SCOPED_TRACE(at_load ? "added at load" : "added in a frame");
        log_capture logs;
        const auto picture = draw(at_load ? std::string(parameters_past_the_block) : in_first_frame(parameters_past_the_block),
            backend, native_surface);
        effect_fixtures::check_reference(effect_fixtures::find("scripted"), 0, picture, false);

        const auto said = logs.messages(severity_level::info, "added ");
        ASSERT_EQ(said.size(), 1u);
        const std::regex refusal("added ([0-9]+), then: At libs/scene/zyk/scene/internal/render/rak_renderer/"
                                 "assets_builder:[0-9]+\\. The parameter `many_([0-9]+)` of material `many` would take the effect's "
                                 "parameters to [0-9]+ bytes, past the ([0-9]+) bytes of a uniform block on (.*)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(said[0], m, refusal)) << said[0];
        const auto added = std::stoul(m[1]);
        EXPECT_EQ(m[2], m[1].str()) << "the refused parameter is the next one";
        EXPECT_EQ(std::stoul(m[3]), limit);
        EXPECT_EQ(m[4], backend_name);
        // Matrices of 64 bytes; the fixture's own parameters take a few
        // hundred bytes of the block.
        EXPECT_LE(added * 64, limit);
        EXPECT_GT(added * 64, limit - 1024);

        std::vector<std::string> errors;
        for (const auto& record : logs.at_least(severity_level::error)) {
            errors.push_back(record.message);
        }
        if (at_load) {
            EXPECT_THAT(errors, ::testing::ElementsAre(::testing::MatchesRegex(
                                    "Material `many` cannot be drawn: At libs/scene/zyk/scene/internal/render/rak_renderer/"
                                    "assets_builder:[0-9]+\\. The parameter block `material "
                                    "parameters_block` would take the effect's parameters to [0-9]+ bytes, past the " +
                                    std::to_string(limit) + " bytes of a uniform block on " + backend_name)));
        } else {
            EXPECT_THAT(errors, ::testing::IsEmpty());
        }
    }
}

inline void check_sampler_never_given(zyk::backend_context_type backend, void* native_surface)
{
    log_capture logs;
    const auto picture = draw(in_first_frame(sampler_never_given), backend, native_surface);
    const auto& f = effect_fixtures::find("scripted");
    const auto reference = effect_fixtures::load_png(effect_fixtures::reference_path("scripted", 0));
    ASSERT_EQ(reference.rgba.size(), picture.size());
    const auto at = [&f](const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
        const auto* p = &rgba[(std::size_t{y} * f.size.width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The sticker, in the lower right quarter, and the camera picture above it.
    for (const auto& [x, y] : {std::array<std::uint32_t, 2>{40, 40}, {60, 60}}) {
        EXPECT_EQ(at(picture, x, y), (std::vector<int>{0, 0, 0, 255})) << x << ", " << y;
    }
    for (const auto& [x, y] : {std::array<std::uint32_t, 2>{8, 8}, {40, 8}, {8, 40}}) {
        EXPECT_EQ(at(picture, x, y), at(reference.rgba, x, y)) << x << ", " << y;
    }
    for (const auto& record : logs.at_least(severity_level::error)) {
        ADD_FAILURE() << record.channel << ": " << record.message;
    }
}

} // namespace zyk::testing::script_gpu_limits
