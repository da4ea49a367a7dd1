/*
 * Checks what effect shaders become on the OpenGL, WebGPU and WebGL 1 back ends. The first tests
 * compare generated headers with whole expected strings, the next send sources through the
 * pipeline's processor, which puts the header and the material's defines before the body, and the
 * later ones call the glslang compiler directly or build the built-in materials. A header is
 * generated from the params lists present at that moment, so a test adds its lists before it asks
 * for a header or processes a source. OpenGL and WebGL 1 give text back, while WebGPU gives SPIR-V
 * bytes in a std::string.
 */
#include "glslang_checks.hpp"
#include "shader_contract.hpp"
#include "shader_pipeline_fixture.hpp"

#include <zyk/renderer_common/shader_expansion.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zyk::backend_context_type;
using zyk::shader_description;
using zyk::testing::message_of;
using zyk::testing::es100_errors;
using zyk::testing::is_spirv;
using zyk::testing::spirv_magic;
using zyk::testing::shader_pipeline;


// Each define carries a newline before and after it, so two in a row leave an empty line, and the
// exact comparisons below depend on that. A macro is expanded only where it is used, so these
// lines do no harm in a header that declares no zyk_MV_ or zyk_ANIM_ array.
const std::string defines = "\n#define zyk_ANIM zyk_ANIM_[rak_DrawID]\n"
                            "\n#define zyk_ANIMKEY float(zyk_ANIM.x)\n"
                            "\n#define zyk_MV zyk_MV_[rak_DrawID]\n"
                            "\n#define zyk_MVP (zyk_PROJ * zyk_MV)\n"
                            "\n#define RAK\n";
const std::string glsl3_precision = "precision highp float;\n"
                                    "precision mediump int;\n"
                                    "precision lowp sampler3D;\n"
                                    "precision highp samplerCube;\n"
                                    "precision highp sampler2DArray;\n";
// The block is left open here: a test appends the members it expects and then the closing "};".
const std::string gl_block = "uniform uint rak_DrawID;\nlayout(std140) uniform rak_global\n{\n";
// GLSL for Vulkan allows no loose uniform of a plain type, so the draw id sits in a block of its
// own at binding 1, where OpenGL declares it as a bare uniform.
const std::string wgpu_block = "layout( set = 0, binding = 1 ) uniform u_draw_id\n{\n\tuint rak_DrawID;\n};\n"
                               "layout( set = 0, binding = 0 ) uniform u_global_data\n{\n";
// Built from `defines`, which must stay above it: globals of one source file are initialized in
// the order they are written. There is no block to leave open, as GLSL ES 1.00 has no uniform
// blocks and each parameter becomes a uniform by itself.
const std::string wgl1_start = "#version 100\n"
                               "\n#extension GL_EXT_shader_texture_lod : enable\n"
                               "\n#extension GL_OES_standard_derivatives : enable\n" +
    defines +
    "precision highp float;\nprecision highp int;\nprecision highp samplerCube;\nprecision highp sampler2D;\n"
    "uniform int rak_DrawID;\n";

// Makes the header straight from a generator, with no processor, so neither a body nor material
// defines are mixed in. The stage changes only the name and the source handed over, which lets a
// caller show that the header ignores both.
std::string header_of(shader_pipeline& pipeline, std::uint32_t stage = 0)
{
    std::unique_ptr<zyk::shader_header_generator> generator;
    // Follows the pairing in the fixture's make_processor. The GLSL 3 generator also takes the
    // context, since it serves two back ends whose version line and blocks differ.
    if (pipeline.context.get_type() == backend_context_type::wgl1) {
        generator = std::make_unique<zyk::glsl1_shader_header_generator>(pipeline.fx, pipeline.manager);
    } else {
        generator = std::make_unique<zyk::glsl3_shader_header_generator>(pipeline.fx, pipeline.manager,
            pipeline.context);
    }
    shader_description description;
    description.name = stage == 0 ? "vertex" : "fragment";
    std::string header;
    generator->generate_header(header, description, stage == 0 ? "void main() {}" : "// other");
    return header;
}

TEST(shader_header, texts_of_each_back_end)
{
    struct case_ {
        backend_context_type backend;
        bool with_lists;
        std::string expected;
    };
    // The name of a list of separate parameters never reaches the header: zyk_GLOBALS_ yields only
    // its members. An array keeps its name and gains its length, so type 3 with count 2 reads
    // "mat4 zyk_MV_ [2];". Declarations come in the order in which the lists were added.
    const case_ cases[] = {
        {backend_context_type::gl, true,
            "#version 410 core\n" + defines + glsl3_precision + gl_block +
                "mat4 zyk_MV_ [2];\nvec4 zyk_SCREEN;\nmat4 zyk_PROJ;\n};\n"},
        {backend_context_type::wgpu, true,
            "#version 450\n" + defines + glsl3_precision + wgpu_block +
                "mat4 zyk_MV_ [2];\nvec4 zyk_SCREEN;\nmat4 zyk_PROJ;\n};\n"},
        {backend_context_type::wgl1, true,
            wgl1_start + "uniform mat4 zyk_MV_ [2];\nuniform vec4 zyk_SCREEN;\nuniform mat4 zyk_PROJ;\n"},
        // An effect without params lists: an empty block, or only the draw id.
        {backend_context_type::gl, false, "#version 410 core\n" + defines + glsl3_precision + gl_block + "};\n"},
        {backend_context_type::wgl1, false, wgl1_start},
    };
    // Each case gets a new pipeline, because lists stay in the one they were added to and would
    // show up in the next expected text.
    for (const auto& c : cases) {
        shader_pipeline pipeline(c.backend);
        if (c.with_lists) {
            pipeline.add_array("zyk_MV_", 3, 2);
            pipeline.add_list("zyk_GLOBALS_", {{"zyk_SCREEN", 0}, {"zyk_PROJ", 3}});
        }
        EXPECT_EQ(header_of(pipeline), c.expected) << static_cast<int>(c.backend) << " " << c.with_lists;
        // It depends on neither the stage nor the source.
        EXPECT_EQ(header_of(pipeline, 1), c.expected);
    }
}

// Types 0 to 3 go through the fixture's scene_type and the parameters builder before they are
// printed, so this covers both mappings. The array takes the other path: type 2 with count 3 must
// read "mat3x4 rows [3];".
TEST(shader_header, every_gpu_parameter_type_has_a_glsl3_name)
{
    shader_pipeline pipeline(backend_context_type::gl);
    pipeline.add_list("all", {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}});
    pipeline.add_array("rows", 2, 3);
    EXPECT_EQ(header_of(pipeline),
        "#version 410 core\n" + defines + glsl3_precision + gl_block +
            "vec4 a;\nmat2x4 b;\nmat3x4 c;\nmat4 d;\nmat3x4 rows [3];\n};\n");
}

TEST(shader_header, refusals)
{
    {
        shader_pipeline pipeline(backend_context_type::wgl1);
        // Built by hand because header_of would choose the GLSL 1 generator for this back end and
        // the mismatch could not arise.
        zyk::glsl3_shader_header_generator generator(pipeline.fx, pipeline.manager, pipeline.context);
        std::string out = "kept";
        EXPECT_EQ(message_of<std::runtime_error>([&] { generator.generate_header(out, {}, ""); }),
            "Tried to preprocess glsl3 shaders with invalid backend type.");
        // The back end is checked before anything is written, so a caller's string survives the
        // failure.
        EXPECT_EQ(out, "kept");
    }
    // WebGL 1 has vec4 and mat4 uniforms only.
    for (const std::uint32_t type : {1u, 2u}) {
        // Arrays and separate parameters are declared in different forms, so each refused type is
        // tried in both. In the list the refused member follows a valid vec4, which shows that the
        // check goes past the first member.
        for (const bool array : {false, true}) {
            shader_pipeline pipeline(backend_context_type::wgl1);
            if (array) {
                pipeline.add_array("rows", type, 2);
            } else {
                pipeline.add_list("list", {{"fine", 0}, {"rows", type}});
            }
            EXPECT_EQ(message_of<std::runtime_error>([&] { (void)header_of(pipeline); }),
                "unsupported webgl1 uniform type.")
                << type << " " << array;
        }
    }
}

TEST(shader_processor, the_header_comes_first_and_the_material_defines_only_in_the_body)
{
    shader_pipeline pipeline(backend_context_type::gl);
    pipeline.add_scene_lists();
    shader_description description;
    description.name = "fx";
    description.defines = {"USE_LIGHT 1", "NAME"};
    const std::string header = header_of(pipeline);
    // Each material define is given the same newlines as the header's own, and a name without a
    // value, like NAME, becomes a define with an empty body. The source follows unchanged, its
    // last newline included.
    const std::string body = "\n#define USE_LIGHT 1\n\n#define NAME\nvoid main() {}\n";
    EXPECT_EQ(pipeline.process(description, "void main() {}\n", 0), header + body);
    EXPECT_EQ(pipeline.process(description, "void main() {}\n", 1), header + body);
    EXPECT_EQ(header.find("USE_LIGHT"), std::string::npos);
}

TEST(shader_processor, needs_a_header_generator)
{
    // A bare processor is needed here, since the fixture's make_processor sets a generator on
    // whatever it returns.
    zyk::shader_processor processor;
    std::string out;
    EXPECT_LOCATED_THROW(processor.process(out, {}, "void main() {}", 0, {}), std::logic_error,
        "libs/scene/zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor",
        "header generator was not set.: m_header_generator != nullptr");
}

TEST(shader_processor, spirv_processor_gives_the_compiled_binary)
{
    shader_pipeline pipeline(backend_context_type::wgpu);
    pipeline.add_scene_lists();
    shader_description description;
    description.name = "fx";
    const auto binary = pipeline.process(description, "#include <zyk/glsl.frag>\nvoid main() { zyk_FragColor = zyk_SCREEN; }\n", 1);
    // A SPIR-V module opens with a header of five 32-bit words, so anything shorter than 20 bytes
    // cannot be one. The assertion also guards the copy of the first word below.
    ASSERT_GE(binary.size(), 20u);
    std::uint32_t first = 0;
    std::memcpy(&first, binary.data(), 4);
    EXPECT_EQ(first, spirv_magic);
    // Errors of the preprocessor pass through.
    EXPECT_THROW((void)pipeline.process(description, "#include <zyk/missing.glsl>\n", 1), std::runtime_error);
}

// A fragment shader of 22 defines, each twice the one before, used once:
// a few hundred bytes that the compiler would expand past 16 MB (it took
// Mesa's and glslang's whole memory). Refused on every back end before the
// compiler sees it, naming the file; one level less is compiled.
TEST(shader_processor, a_text_whose_macros_expand_past_the_shader_bound_is_refused_before_compiling)
{
    // The text for n levels uses the last macro, A(n-1), which expands to 2 to the power n copies
    // of x. With 3 levels A2 is A1+A1, A1 is A0+A0 and A0 is x+x, which makes 8 copies. With 22
    // levels it makes 4,194,304, although the source grows by only one short line per level.
    const auto doubling = [](int levels) {
        std::string text = "#define A0 x+x\n";
        for (int i = 1; i < levels; ++i) {
            text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1)
                + "\n";
        }
        return text + "void main() { float x = 1.0; float y = A" + std::to_string(levels - 1) + "; }\n";
    };
    for (const auto type : {backend_context_type::gl, backend_context_type::wgpu, backend_context_type::wgl1}) {
        SCOPED_TRACE(static_cast<int>(type));
        shader_pipeline pipeline(type);
        pipeline.add_scene_lists();
        shader_description description;
        description.name = "doubling";
        description.fragment_file_name = "/effects/doubling/shaders/doubling.frag";
        EXPECT_LOCATED_THROW((void)pipeline.process(description, doubling(22), 1), std::runtime_error,
            "libs/scene/zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor",
            "Shader file \"/effects/doubling/shaders/doubling.frag\" would expand to more than 16 MB with its "
            "includes and macros, past the 16 MB a shader file may take");
        // A built-in material's has no file: its name is given.
        description.fragment_file_name.clear();
        EXPECT_THAT(message_of<std::runtime_error>([&] { (void)pipeline.process(description, doubling(22), 1); }),
            ::testing::HasSubstr("Shader file \"doubling\" would expand"));
    }
    // Eight levels end in A7, which stands for 256 copies of x. This shows that the refusal comes
    // from the expanded size and not from nested macros as such.
    shader_pipeline pipeline(backend_context_type::gl);
    pipeline.add_scene_lists();
    shader_description small;
    small.name = "small";
    EXPECT_NO_THROW((void)pipeline.process(small, doubling(8), 1));
}

// Every shader of the SDK's resources and of the test effects, its includes
// expanded and the OpenGL header in front, counts far below the bound:
// the count never refuses a real shader. Its macros add nothing to it as it
// is read (what a material's estimate counts beside its code), and less
// than a tenth as compiled (the header's and includes' few defines): the
// weight of a byte of code, measured on these, is what they cost.
TEST(shader_processor, every_shader_of_the_sdk_and_the_test_effects_counts_far_below_the_bound)
{
    namespace fs = std::filesystem;
    // The test effects are found from the parent of the resource folder, so ZYK_SDK_RESOURCES must
    // not end in a slash: parent_path would then only strip the slash and stay in the same folder.
    const fs::path sdk = ZYK_SDK_RESOURCES;
    const fs::path effects = sdk.parent_path() / "tests" / "effects";
    shader_pipeline pipeline(backend_context_type::gl);
    pipeline.add_scene_lists();
    // Adds the effects folder beside the SDK's base URL, so that includes can be looked up in
    // both.
    pipeline.resources.add_base_url("file://" + effects.generic_string());
    int seen = 0;
    for (const fs::path& root : {sdk, effects}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".vert" && extension != ".frag") {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            std::ifstream in(entry.path());
            // The braces matter: with parentheses this line would declare a function instead of
            // reading the file.
            const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            shader_description description;
            description.name = entry.path().stem().string();
            // Both names get the same path because process picks one by stage as the current file.
            description.vertex_file_name = entry.path().generic_string();
            description.fragment_file_name = entry.path().generic_string();
            std::string text;
            ASSERT_NO_THROW(text = pipeline.process(description, source, extension == ".vert" ? 0 : 1));
            // The first 16 MB is the limit handed to the counter, the second number is what the
            // test demands: 1 MB, a sixteenth of the bound.
            EXPECT_LT(zyk::renderer_common::expanded_bytes_within(text, std::size_t{16} << 20), std::size_t{1} << 20);
            EXPECT_EQ(zyk::renderer_common::macro_growth_within(source, std::size_t{16} << 20), 0u);
            // Measured on the processed text, so the macros of the header and the includes count
            // here, unlike in the line above, which takes the raw source. For a text of 8,000
            // bytes the growth must stay below 1,000.
            EXPECT_LT(zyk::renderer_common::macro_growth_within(text, std::size_t{16} << 20), text.size() / 8);
            ++seen;
        }
    }
    // Without a minimum, folders holding no .vert or .frag file would pass with nothing checked.
    EXPECT_GE(seen, 40);
}

// --- GLSL to SPIR-V ---------------------------------------------------------

shader_description named(const char* name)
{
    shader_description d;
    d.name = name;
    return d;
}

// The fixture has the same name as the class it tests, so the member below has to be written with
// its zyk:: prefix. These tests hand their text straight to the compiler, without the processor,
// so no header is added and includes reach glslang unexpanded.
struct glslang_shader_compiler : ::testing::Test {
    // The start of a fragment shader that includes files.
    static constexpr const char* include_head =
        "#version 450\n#extension GL_GOOGLE_include_directive : require\nlayout(location = 0) out vec4 c;\n";

    // A shader "main.frag" in the effect's "shaders" folder below `root`
    // that takes "red" from the SDK's "zyk/colour.glsl" and "local_scale"
    // from "local.glsl" beside it compiles.
    shader_description expect_sdk_and_local_includes(const std::filesystem::path& root)
    {
        // Only the path of main.frag is used: the file itself is not written to disk, but its
        // folder is where "local.glsl" is looked for. Callers must have written both included
        // files and set up a resource manager first. The success checked here is the control for
        // their later failures, which reuse the returned description and so can be put down to the
        // one include that changed.
        shader_description description = named("includes");
        description.fragment_file_name = (root / "effect/shaders/main.frag").generic_string();
        std::string out;
        compiler.compile(out, description,
            std::string(include_head) +
                "#include <zyk/colour.glsl>\n#include \"local.glsl\"\nvoid main() { c = red * local_scale; }\n",
            1);
        EXPECT_FALSE(out.empty());
        return description;
    }

    // Declared before the compiler, so the capture is running when the compiler is constructed and
    // is still there when it is destroyed.
    zyk::testing::log_capture log;
    zyk::glslang_shader_compiler compiler;
};

TEST_F(glslang_shader_compiler, compiles_each_stage_to_spirv_words)
{
    const std::pair<std::uint32_t, const char*> stages[] = {
        {0, "#version 450\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n"},
        {1, "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n"},
    };
    for (const auto& [stage, text] : stages) {
        // The old content must be replaced, not appended to: three leftover bytes in front would
        // spoil both the multiple of four and the first word.
        std::string out = "old";
        compiler.compile(out, named("ok"), text, stage);
        ASSERT_GE(out.size(), 20u);
        EXPECT_EQ(out.size() % 4, 0u);
        std::uint32_t first = 0;
        std::memcpy(&first, out.data(), 4);
        EXPECT_EQ(first, spirv_magic) << stage;
    }
}

TEST_F(glslang_shader_compiler, failures_name_the_shader_and_write_nothing)
{
    struct case_ {
        const char* text;
        std::uint32_t stage;
        const char* start;
        const char* log_part;
    };
    const case_ cases[] = {
        {"void main() {}", 2, "invalid shader type.", ""},
        {"#version 450\nvoid main() { int x = ; }\n", 1, "Error in shader broken:\n", "ERROR: 0:2:"},
        {"#version 450\n#if 1\nvoid main() {}\n", 1, "Error in shader broken:\n", "ERROR:"},
        {"#version 450\nvoid helper() {}\n", 0, "Failed to link shader broken:\n", "entry point"},
    };
    for (const auto& c : cases) {
        std::string out = "kept";
        const auto message = message_of<std::runtime_error>([&] { compiler.compile(out, named("broken"), c.text, c.stage); });
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        EXPECT_NE(message.find(c.log_part), std::string::npos) << message;
        EXPECT_EQ(out, "kept");
    }
}

// Includes left in the text resolve beside the file that holds them and
// through the resource manager, never in the process's working folder.
TEST_F(glslang_shader_compiler, resolves_includes_beside_their_file_and_through_the_resources)
{
    // colour.glsl includes "parts/red.glsl", which exists only beside colour.glsl and not beside
    // main.frag. The nested include thus resolves from the file that holds it.
    zyk::testing::temp_folder folder;
    folder.write("sdk/zyk_shaders/zyk/colour.glsl", "#include \"parts/red.glsl\"\n");
    folder.write("sdk/zyk_shaders/zyk/parts/red.glsl", "const vec4 red = vec4(1.0, 0.0, 0.0, 1.0);\n");
    folder.write("effect/shaders/local.glsl", "const float local_scale = 0.5;\n");
    folder.write("cwd/only_here.glsl", "const float nowhere = 1.0;\n");

    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    // The base URL stops at "sdk" while the file lies in sdk/zyk_shaders/zyk, so the lookup of
    // <zyk/colour.glsl> has to go through the zyk_shaders folder.
    resources.add_base_url("file://" + (folder.path() / "sdk").generic_string());
    const shader_description description = expect_sdk_and_local_includes(folder.path());
    const std::string head = include_head;
    std::string out;

    // The working folder belongs to the whole process, so it is put back before the expectation
    // and before the temporary folder goes away. message_of takes up the runtime_error, which is
    // why the restoring line is reached when the compile throws.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path() / "cwd");
    const auto message = message_of<std::runtime_error>([&] {
        compiler.compile(out, description, head + "#include \"only_here.glsl\"\nvoid main() { c = vec4(nowhere); }\n", 1);
    });
    std::filesystem::current_path(previous);
    EXPECT_EQ(message.rfind("Error in shader includes:\n", 0), 0u) << message;
}

// An effect's shader names files elsewhere on disk: with the resource manager
// set up as a host sets it up ("file:///" first), none of them is read.
TEST_F(glslang_shader_compiler, includes_outside_the_folders_are_not_read)
{
    zyk::testing::temp_folder folder;
    folder.write("sdk/zyk_shaders/zyk/colour.glsl", "const vec4 red = vec4(1.0, 0.0, 0.0, 1.0);\n");
    folder.write("effect/shaders/local.glsl", "const float local_scale = 0.5;\n");
    folder.write("outside/secret.glsl", "const float secret_value = 1.0;\n");
    // The link lies inside the effect's own shader folder and only its target is outside, so
    // comparing the path as written would not tell it from local.glsl.
    std::filesystem::create_symlink(folder.path() / "outside/secret.glsl", folder.path() / "effect/shaders/link.glsl");

    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + (folder.path() / "sdk").generic_string());
    resources.add_base_url("file://" + (folder.path() / "effect").generic_string());
    const shader_description description = expect_sdk_and_local_includes(folder.path());
    const std::string head = include_head;
    std::string out;

    const std::string secret = (folder.path() / "outside/secret.glsl").generic_string();
    for (const std::string& include : std::vector<std::string>{"\"../../outside/secret.glsl\"", "<" + secret.substr(1) + ">",
             "<../../outside/secret.glsl>", "\"link.glsl\""}) {
        SCOPED_TRACE(include);
        const auto message = message_of<std::runtime_error>([&] {
            // main uses secret_value, so if the include were read the shader would compile and
            // there would be no message to match.
            compiler.compile(out, description, head + "#include " + include + "\nvoid main() { c = vec4(secret_value); }\n", 1);
        });
        EXPECT_EQ(message.rfind("Error in shader includes:\n", 0), 0u) << message;
    }
}

// An include the preprocessor left in place is read through the door as on
// OpenGL: one past the bound of a shader file (a 20 GB sparse file here) is
// refused by its size, never read.
TEST_F(glslang_shader_compiler, an_include_past_the_shader_file_bound_is_refused_by_its_size)
{
    zyk::testing::temp_folder folder;
    folder.write("sdk/zyk_shaders/zyk/colour.glsl", "const vec4 red = vec4(1.0, 0.0, 0.0, 1.0);\n");
    folder.write("effect/shaders/local.glsl", "const float local_scale = 0.5;\n");
    const std::filesystem::path huge = folder.write("effect/shaders/huge.glsl", "const float huge_value = 1.0;\n");
    // Extending the file leaves a hole that takes hardly any disk space on file systems with
    // sparse files. The shift is done in uintmax_t because 20 << 30 does not fit in a 32-bit int.
    std::filesystem::resize_file(huge, std::uintmax_t{20} << 30);

    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + (folder.path() / "sdk").generic_string());
    const shader_description description = expect_sdk_and_local_includes(folder.path());
    std::string out;
    const auto message = message_of<std::runtime_error>([&] {
        compiler.compile(out, description,
            std::string(include_head) + "#include \"huge.glsl\"\nvoid main() { c = vec4(huge_value); }\n", 1);
    });
    EXPECT_EQ(message.rfind("Error in shader includes:\n", 0), 0u) << message;
    // The error alone would not tell a refusal by size from a failure after reading, so the peak
    // memory is checked too. On Linux ru_maxrss counts kilobytes, which makes the limit 2 GB. It
    // is the peak of the whole process so far, so memory used by earlier tests counts as well.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 2L << 20) << "peak KB";
}

// --- The built-in shaders on each back end ----------------------------------

TEST(builtin_shaders, compile_to_spirv_for_wgpu)
{
    // A material with a variant define appears twice in this list. Each program starts from a new
    // pipeline, so its header holds the scene's lists and that material's parameters only,
    // declared as vec4 by process_builtin.
    for (const auto& builtin : zyk::testing::builtin_programs()) {
        shader_pipeline pipeline(backend_context_type::wgpu);
        pipeline.add_scene_lists();
        const auto [vertex, fragment] = pipeline.process_builtin(builtin);
        EXPECT_TRUE(is_spirv(vertex)) << builtin.name();
        EXPECT_TRUE(is_spirv(fragment)) << builtin.name();
    }
    // The contract shaders use nothing beyond the scene's lists, so no material list is added, but
    // without add_scene_lists names such as zyk_QUAT and zyk_PROJ would be undeclared.
    shader_pipeline pipeline(backend_context_type::wgpu);
    pipeline.add_scene_lists();
    const auto description = named("contract");
    EXPECT_TRUE(is_spirv(pipeline.process(description, zyk::testing::contract_vertex, 0)));
    EXPECT_TRUE(is_spirv(pipeline.process(description, zyk::testing::contract_fragment, 1)));
}

// On this back end the processor returns GLSL text without compiling it, so the compile has to
// happen in es100_errors, where an empty result means that no error was reported. The lists hold
// only vec4 and mat4 parameters, the two kinds the WebGL 1 generator accepts.
TEST(builtin_shaders, compile_as_glsl_es_1_for_webgl1)
{
    for (const auto& builtin : zyk::testing::builtin_programs()) {
        shader_pipeline pipeline(backend_context_type::wgl1);
        pipeline.add_scene_lists();
        const auto [vertex, fragment] = pipeline.process_builtin(builtin);
        EXPECT_EQ(es100_errors(vertex, fragment), "") << builtin.name();
    }
    shader_pipeline pipeline(backend_context_type::wgl1);
    pipeline.add_scene_lists();
    const auto description = named("contract");
    EXPECT_EQ(es100_errors(pipeline.process(description, zyk::testing::contract_vertex, 0),
                  pipeline.process(description, zyk::testing::contract_fragment, 1)),
        "");
}

} // namespace
