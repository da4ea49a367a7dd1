// What the programs of materials cost the process, as the memory bound of
// scripts counts them: the back end's estimate for a material's sources
// (code costs far more than comments), the parameters every program
// declares, and a script that keeps making materials stopped by
// "out of memory" near its bound.

#include "script_api_fixture.hpp"

#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string fixture_shader(const std::string& name)
{
    std::ifstream in(std::string(ZYK_EFFECTS_DIR) + "/scripted/shaders/" + name);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fragment shader of `lines` lines of arithmetic, or of as many bytes of
// comments.
std::string fragment_of(std::size_t lines, bool commented)
{
    std::string text = "void main()\n{\n    vec4 a = vec4(1.0);\n";
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string line = "a = a * vec4(1.0001, 0.9999, 1.0002, 1.0) + sin(a.yzwx * 3.0) * 0.001;\n";
        text += commented ? "// " + line : "    " + line;
    }
    return text + "    gl_FragColor = a;\n}\n";
}

std::size_t held(const std::string& vertex, const std::string& fragment, zyk::gpu_asset_builder* builder)
{
    return zyk::assets::material("m", builder, vertex, fragment).held_bytes();
}

// The estimates stay near what was measured with the release build (the
// fixture's sticker: about 295 KB of llvmpipe's program, 18 KB of SPIR-V
// and as much for its first pipeline), and code counts where comments
// hardly do.
TEST(program_cost, a_materials_programs_count_what_each_back_end_spends_on_them)
{
    const std::string vertex = fixture_shader("sticker.vert");
    const std::string fragment = fixture_shader("sticker.frag");
    ASSERT_FALSE(vertex.empty());
    struct row {
        zyk::backend_context_type backend;
        std::size_t sticker_least, sticker_most;
    };
    for (const auto& r : {row{zyk::backend_context_type::gl, 250 << 10, 400 << 10},
             row{zyk::backend_context_type::wgpu, 25 << 10, 80 << 10}}) {
        SCOPED_TRACE(static_cast<int>(r.backend));
        const auto builder = zyk::common_assets_builder::create(r.backend);
        const std::size_t sticker = held(vertex, fragment, builder.get());
        EXPECT_GE(sticker, r.sticker_least);
        EXPECT_LE(sticker, r.sticker_most);
        const std::size_t empty = held(vertex, fragment_of(0, false), builder.get());
        const std::size_t code = held(vertex, fragment_of(200, false), builder.get());
        const std::size_t comments = held(vertex, fragment_of(200, true), builder.get());
        ASSERT_GT(comments, empty);
        EXPECT_GT(code - empty, 5 * (comments - empty));
        EXPECT_LT(comments, 2 * sticker);
        // No program before both sources are there.
        EXPECT_LT(held("", fragment, builder.get()), 1024u);
        EXPECT_LT(held(vertex, "", builder.get()), 1024u);
        // Two programs for a material built with and without a define.
        zyk::assets::material variants("v", builder.get(), vertex, fragment);
        variants.set_variant_define("WITH_IT");
        EXPECT_GT(variants.held_bytes(), 2 * sticker - 1024);
    }
    // On llvmpipe, 200 lines of arithmetic cost megabytes.
    const auto gl = zyk::common_assets_builder::create(zyk::backend_context_type::gl);
    EXPECT_GT(held(vertex, fragment_of(200, false), gl.get()), std::size_t{4} << 20);
}

// A fragment shader whose `levels` defines each double the one before
// ("#define A0 x+x", "#define A1 A0+A0", ...), the last used once.
std::string doubling_fragment(int levels)
{
    std::string text = "#define A0 x+x\n";
    for (int i = 1; i < levels; ++i) {
        text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + "\n";
    }
    return text + "float doubling(float x) { return A" + std::to_string(levels - 1) + "; }\nvoid main() {}\n";
}

// The code a compiler sees is the sources' with their macros expanded:
// what macros add counts at the back end's weight for it, so that 18
// doubling defines (1 MB expanded) pass the bound of config.json's assets
// on OpenGL and a script's on WebGPU, and 22 (16 MB) any bound, before
// anything is compiled; a shader whose macros add nothing (the sticker's
// and every shader of the SDK, shader_expansion's own tests) costs what it
// did.
TEST(program_cost, what_a_shaders_macros_add_costs_as_the_compiler_spends_on_it)
{
    const std::string vertex = fixture_shader("sticker.vert");
    struct row {
        zyk::backend_context_type backend;
        int levels;
        std::size_t past;
    };
    for (const auto& r : {row{zyk::backend_context_type::gl, 18, zyk::memory_bounds::declared_assets_bytes},
             row{zyk::backend_context_type::wgpu, 18, zyk::memory_bounds::script_bytes},
             row{zyk::backend_context_type::gl, 22, zyk::memory_bounds::declared_assets_bytes},
             row{zyk::backend_context_type::wgpu, 22, zyk::memory_bounds::declared_assets_bytes}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(r.backend)) + ", " + std::to_string(r.levels) + " levels");
        const auto builder = zyk::common_assets_builder::create(r.backend);
        EXPECT_GT(held(vertex, doubling_fragment(r.levels), builder.get()), r.past);
        // Defined but not used, the same defines add nothing.
        std::string unused = doubling_fragment(r.levels);
        unused.replace(unused.find("return A"), std::string("return A").size(), "return B");
        EXPECT_LT(held(vertex, unused, builder.get()), std::size_t{8} << 20);
    }
}

// Every program's header declares every parameter of the effect's blocks:
// those registered, and those of materials not built yet, which programs
// built meanwhile declare all the same. A parameter counts once, however
// its block comes to be registered.
TEST(program_cost, each_parameter_declared_makes_every_program_dearer)
{
    const auto builder = zyk::common_assets_builder::create(zyk::backend_context_type::gl);
    const auto per_parameter = zyk::memory_bounds::opengl.program.per_declared_parameter;
    const zyk::assets::material material("m", builder.get(), "void main() {}", "void main() {}");
    const std::size_t before = material.held_bytes();

    zyk::parameter_list pending(builder.get());
    std::vector<std::shared_ptr<zyk::interfaces::parameter>> parameters;
    for (int i = 0; i < 10; ++i) {
        parameters.push_back(zyk::interfaces::parameter::create("p" + std::to_string(i)));
        parameters.back()->set_real(1.0F);
        pending.add(parameters.back());
    }
    EXPECT_EQ(material.held_bytes(), before + 10 * per_parameter);
    pending.remove(parameters.back());
    EXPECT_EQ(material.held_bytes(), before + 9 * per_parameter);
    pending.build();
    EXPECT_EQ(material.held_bytes(), before + 9 * per_parameter);
    // One added after the build reaches no block.
    pending.add(parameters.back());
    EXPECT_EQ(material.held_bytes(), before + 9 * per_parameter);
}

// The effect folder of a script, holding a pair of tiny shaders.
class kept_materials_test : public exposed_scene_test {
protected:
    kept_materials_test()
    {
        effect.write("shaders/tint.vert", "void main() {}\n");
        effect.write("shaders/tint.frag", "void main() {}\n");
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + effect.str() + "/");
        resolve_effect_files_in(effect.str());
        assets->set_asset_builder(&builder);
    }
    // The scripts' objects go before the builder their materials name.
    ~kept_materials_test() override
    {
        zyk::scripting::set_effect_file_resolver(ctx, {});
        ctx.shutdown();
    }

    temp_folder effect;
    zyk::resource_manager resources;
    recording_render_engine builder;
};

// A script that keeps making materials from the same small shaders runs out
// of memory at about its bound over what a program costs; the material
// whose programs would pass it is refused before it can be built.
TEST_F(kept_materials_test, a_script_that_keeps_making_materials_runs_out_of_memory_by_their_programs)
{
    builder.program_cost = std::size_t{1} << 20;
    constexpr std::size_t limit = std::size_t{16} << 20;
    ctx.set_memory_limit(limit);
    logs.clear();
    ctx.eval("globalThis.assets = zyk.scene.getAssetManager(); globalThis.kept = []; globalThis.n = 0; "
             "for (;;) { const m = assets.createMaterial('m' + n); assets.uploadMaterialData(m, 'shaders/tint'); "
             "kept.push(m); n++; }");
    EXPECT_THAT(script_errors(),
        ::testing::ElementsAre("QJS exception: InternalError: out of memory: Unable to load material: file://"
            + effect.str() + "/shaders/tint: its programs would take 2 MB, past the script's memory bound"));
    const auto made = static_cast<std::size_t>(ctx.get_global_object().get_property("n").to_int());
    EXPECT_LE(made, limit / builder.program_cost);
    EXPECT_GE(made, limit / builder.program_cost / 2);
    const auto refused =
        std::dynamic_pointer_cast<zyk::assets::material>(assets->find_material("m" + std::to_string(made)));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->get_vertex_source().empty());
    EXPECT_FALSE(std::dynamic_pointer_cast<zyk::assets::material>(assets->find_material("m0"))->get_vertex_source().empty());
}

} // namespace
