// The texts the renderer makes for OpenGL (header, then the source with the
// SDK include files expanded) compile and link on the real driver
// (llvmpipe under Xvfb); so do the WebGL 1 texts where the driver takes
// GLSL ES 1.00.

#include "../builtin_draw.hpp"
#include "../render_builders_fixture.hpp"
#include "../shader_contract.hpp"
#include "../shader_pipeline_fixture.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zyk::gl;

namespace {

using zyk::backend_context_type;
using zyk::testing::shader_pipeline;

// The length GL reports includes the terminating null and is 0 when there is no log, so the buffer
// has at least one character.
std::string shader_log(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    // Going through c_str() ends the string at the first null. A log "bad" reports length 4 and
    // fills four characters, but three are returned; an empty log gives a string that compares
    // equal to "".
    return text.c_str();
}

// The driver's complaints about a program made of the two texts; empty
// when it compiles and links.
std::string gl_errors(const std::string& vertex, const std::string& fragment)
{
    std::string errors;
    const GLuint program = glCreateProgram();
    // Both stages are compiled even when the first fails, so one run reports the complaints of
    // both.
    for (const auto& [stage, text] : {std::pair{GL_VERTEX_SHADER, &vertex}, {GL_FRAGMENT_SHADER, &fragment}}) {
        const GLuint shader = glCreateShader(stage);
        const char* source = text->c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == 0) {
            errors += shader_log(shader);
        }
        glAttachShader(program, shader);
        // Deleting an attached shader only marks it: the driver keeps it for the link below and
        // frees it when the program is deleted.
        glDeleteShader(shader);
    }
    // Linking a stage that did not compile would only add a second message to the compile log
    // already collected.
    if (errors.empty()) {
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked == 0) {
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
            glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
            errors += text.c_str();
        }
    }
    glDeleteProgram(program);
    return errors;
}

class builtin_shaders_gl : public ::testing::Test {
protected:
    // Runs before every test here. The context comes first, as the GL functions are loaded for it;
    // a failed ASSERT in SetUp makes googletest pass over the test's body.
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(load_gl(), 1);
    }
};

TEST_F(builtin_shaders_gl, the_opengl_texts_compile_and_link)
{
    for (const auto& builtin : zyk::testing::builtin_programs()) {
        // A new pipeline for each program, so nothing one program leaves in it can reach the next
        // program's texts.
        shader_pipeline pipeline(backend_context_type::gl);
        pipeline.add_scene_lists();
        const auto [vertex, fragment] = pipeline.process_builtin(builtin);
        EXPECT_EQ(gl_errors(vertex, fragment), "") << builtin.name() << "\n" << vertex << "\n" << fragment;
    }
    // The contract shaders are processed stage by stage, 0 for vertex and 1 for fragment. C++ does
    // not fix which argument of gl_errors is evaluated first, so the two calls must not depend on
    // each other's order.
    shader_pipeline pipeline(backend_context_type::gl);
    pipeline.add_scene_lists();
    zyk::shader_description description;
    description.name = "contract";
    EXPECT_EQ(gl_errors(pipeline.process(description, zyk::testing::contract_vertex, 0),
                  pipeline.process(description, zyk::testing::contract_fragment, 1)),
        "");
}

TEST_F(builtin_shaders_gl, the_webgl1_texts_compile_and_link_as_glsl_es_1)
{
    // Desktop drivers take "#version 100" through ES 2 compatibility.
    const std::string probe = gl_errors("#version 100\nvoid main() { gl_Position = vec4(0.0); }\n",
        "#version 100\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    // The probe is the smallest valid pair, so its failure tells of the driver and not of the
    // renderer's texts. GTEST_SKIP returns from the test, leaving the rest unrun.
    if (!probe.empty()) {
        GTEST_SKIP() << "the driver does not take GLSL ES 1.00: " << probe;
    }
    for (const auto& builtin : zyk::testing::builtin_programs()) {
        shader_pipeline pipeline(backend_context_type::wgl1);
        pipeline.add_scene_lists();
        const auto [vertex, fragment] = pipeline.process_builtin(builtin);
        EXPECT_EQ(gl_errors(vertex, fragment), "") << builtin.name();
    }
    shader_pipeline pipeline(backend_context_type::wgl1);
    pipeline.add_scene_lists();
    zyk::shader_description description;
    description.name = "contract";
    EXPECT_EQ(gl_errors(pipeline.process(description, zyk::testing::contract_vertex, 0),
                  pipeline.process(description, zyk::testing::contract_fragment, 1)),
        "");
}

// The shaders of the face and morph builders, as each GL back end makes them.
TEST_F(builtin_shaders_gl, the_renderers_own_shaders_compile_and_link)
{
    for (const auto type : {backend_context_type::gl, backend_context_type::wgl1}) {
        zyk::testing::render_builders builders(type);
        builders.build_every_shader();
        // Without this an empty shader list would let the loop below pass having compiled nothing.
        ASSERT_FALSE(builders.fx().shaders_.empty());
        for (const auto& shader : builders.fx().shaders_) {
            EXPECT_EQ(gl_errors(shader.vertex_code_, shader.fragment_code_), "")
                << static_cast<int>(type) << " " << shader.name_;
        }
    }
}

// The same frames as the WebGPU test program draws (builtin_draw.hpp).
TEST_F(builtin_shaders_gl, the_camera_material_draws_its_picture)
{
    using namespace zyk::testing::camera_draw;
    // The same description is used twice: to create the device and to draw its frames.
    const auto fx = camera_frame(backend_context_type::gl);
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::opengl, size, size, fx);
    expect_camera_frames(draw_frames(*device, fx), "OpenGL");
}

} // namespace
