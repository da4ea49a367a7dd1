/*
 * Checks how rak_gl::fx_gpu turns shader descriptions into pipelines: which GL calls a draw makes,
 * which texture each sampler gets, which descriptions are refused, and how parameters and packed
 * attributes are laid out. To see the calls, the tracer templates swap GL function pointers for
 * functions that write to one shared log and then forward. A traced_calls object keeps the swap in
 * place for its lifetime, and calls_after_draw cuts the log at the draw calls. The log outlives
 * the object, so it is examined after tracing has ended.
 */
#include "gl_backend_support.hpp"

#include <zyk/rak/gl/device.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace rak_gl_tests {
namespace {

using testing::ElementsAre;

// Records the calls made through chosen entry points, forwarding each one.
std::vector<std::string>& call_log()
{
    // One log serves all traced entry points, which keeps the order of calls across different
    // functions.
    static std::vector<std::string> log;
    return log;
}

// Slot is the address of the GL function pointer variable. It is part of the type, so glEnable and
// glDisable, which share a signature, still get separate saved pointers and names. Only function
// pointer types match the specialisation below.
template<auto* Slot, typename F>
struct tracer;

template<auto* Slot, typename R, typename... A>
struct tracer<Slot, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static inline const char* name = nullptr;

    static R call(A... args)
    {
        std::string entry = name;
        // Has to be decided at compile time, because a function without parameters has no first
        // tuple element to name.
        if constexpr (sizeof...(A) > 0) {
            using first = std::tuple_element_t<0, std::tuple<A...>>;
            // Only the first argument is recorded, and only if it is an integer. A glBlendFunc
            // entry therefore shows the source factor alone, and glBindTexture shows the target
            // but not the texture.
            if constexpr (std::is_integral_v<first>) {
                entry += "(" + std::to_string(std::get<0>(std::tuple<A...>(args...))) + ")";
            }
        }
        call_log().push_back(entry);
        return real(args...);
    }
    static void install(const char* n)
    {
        // The old pointer must be saved before the slot is overwritten. Installing twice without
        // an uninstall in between would save call itself as the real function, and it would then
        // call itself without end.
        real = *Slot;
        name = n;
        *Slot = &call;
    }
    static void uninstall() { *Slot = real; }
};

#define ZYK_TRACED(fn) tracer<&zyk::gl::fn, decltype(zyk::gl::fn)>
// Installing and uninstalling both expand this one list, so an entry point added here is also
// restored. Calls to functions that are not listed leave no trace, which matters where a test
// expects an exact sequence.
#define ZYK_TRACE_LIST(X)                                                                                           \
    X(glEnable) X(glDisable) X(glBlendFunc) X(glBlendEquation) X(glDepthFunc) X(glDepthMask) X(glColorMask)       \
    X(glUseProgram) X(glActiveTexture) X(glBindTexture) X(glUniform1ui) X(glBindVertexArray) X(glDrawArrays)     \
    X(glDrawElements)

class traced_calls {
public:
    traced_calls()
    {
        // Cleared at the start and not in the destructor, so the entries can still be read once
        // the object is gone. Two of these objects must not be alive together, since they would
        // share the same saved pointers.
        call_log().clear();
#define ZYK_INSTALL(fn) ZYK_TRACED(fn)::install(#fn);
        ZYK_TRACE_LIST(ZYK_INSTALL)
#undef ZYK_INSTALL
    }
    ~traced_calls()
    {
#define ZYK_UNINSTALL(fn) ZYK_TRACED(fn)::uninstall();
        ZYK_TRACE_LIST(ZYK_UNINSTALL)
#undef ZYK_UNINSTALL
    }
};

// The calls between the n-th and the (n+1)-th draw call.
std::vector<std::string> calls_after_draw(int n)
{
    std::vector<std::string> out;
    int draws = 0;
    for (const auto& c : call_log()) {
        // Matches the prefix, so glDrawArrays and glDrawElements both count as a draw and are
        // themselves left out of the result. With n = 0 the calls before the first draw are
        // returned, and with the last draw's number all that follow it.
        if (c.rfind("glDraw", 0) == 0) {
            ++draws;
            continue;
        }
        if (draws == n) {
            out.push_back(c);
        }
    }
    return out;
}

// Builds the same text that tracer::call logs for an integer argument, for example
// "glEnable(2884)" for GL_CULL_FACE.
std::string traced(const char* fn, GLenum value)
{
    return std::string(fn) + "(" + std::to_string(value) + ")";
}

rak::fx_resources textured_pipeline_resources()
{
    rak::fx_resources r;
    r.textures_.resize(4);
    r.passes_.push_back(pass_of(4, 4, {color_attachment(rak::no_index)}));
    auto s = shader("blended", fullscreen_vertex,
                    "#version 430 core\nuniform sampler2D picture;\nuniform uint rak_DrawID;\nout vec4 color;\n"
                    "void main() { color = texture(picture, vec2(0.5)) + vec4(float(rak_DrawID)); }\n");
    s.blend_ = rak::blend_mode::alpha;
    s.ztest_ = rak::ztest::greater;
    s.cull_ = true;
    s.depth_write_ = false;
    // The fields are the uniform's name, its candidate textures, whether the draw number picks
    // among them, and the current choice. Choice 1 of {1, 2, 3} selects texture 2, so position and
    // texture index cannot be confused.
    s.sampler_textures_ = {{"picture", {1, 2, 3}, true, 1}};
    r.shaders_.push_back(s);
    r.drawables_.push_back(fullscreen_drawable());
    return r;
}

TEST_F(gl_device_test, a_repeated_pipeline_only_sets_masks_program_textures_and_draw_number)
{
    rak_gl::fx_gpu device(4, 4, textured_pipeline_resources());
    caller_framebuffer caller(4, 4);
    {
        // The inner scope limits tracing to this one draw call, so the GL calls of later checks
        // and of cleanup stay out of the log.
        traced_calls trace;
        device.draw({begin(0), draw(0, 0, 0), draw(0, 0, 2)}, 1, false);
    }
    const auto first = calls_after_draw(0);
    EXPECT_THAT(first, testing::IsSupersetOf({traced("glEnable", GL_CULL_FACE), traced("glEnable", GL_BLEND),
                                              traced("glEnable", GL_DEPTH_TEST), traced("glDepthFunc", GL_GREATER),
                                              traced("glBlendFunc", GL_SRC_ALPHA)}));
    EXPECT_EQ(std::count(first.begin(), first.end(), traced("glBlendEquation", GL_FUNC_ADD)), 1)
        << "only the reset sets the equation, which the pipeline shares";

    const auto program = device.pipelines()[0].program.get();
    // The comparison is exact and ordered: blending, depth test, culling and the vertex array must
    // not be set again. The texture is bound anew because its sampler follows the draw number, and
    // the log shows only the target of that bind and the location of the uniform.
    EXPECT_THAT(calls_after_draw(1),
                ElementsAre("glDepthMask(0)", "glColorMask(1)", traced("glUseProgram", program),
                            traced("glActiveTexture", GL_TEXTURE0),
                            traced("glBindTexture", GL_TEXTURE_2D), "glUniform1ui(" +
                                std::to_string(device.pipelines()[0].draw_id_location) + ")"));
}

TEST_F(gl_device_test, samplers_follow_choices_and_draw_numbers)
{
    auto r = textured_pipeline_resources();
    r.shaders_[0].sampler_textures_.push_back({"unused_by_the_shader", {2}, false, 0});
    r.shaders_[0].sampler_textures_.push_back({"out_of_range", {3, 1}, false, 5});
    rak_gl::fx_gpu device(4, 4, r);
    // A reference into the device, so the checks after each set_shader_texture call see the
    // updated state.
    const auto& p = device.pipelines()[0];
    EXPECT_EQ(p.sampler_count, 3u);
    EXPECT_EQ(p.selected_textures[0], 2u);
    // Bit k stands for sampler k, and only sampler 0 follows the draw number.
    EXPECT_EQ(p.per_draw_mask, 1u);
    EXPECT_TRUE(p.candidates[1].empty()) << "a single candidate is not kept";
    // Texture 0 is not among this sampler's candidates {3, 1}, so the value can only come from the
    // fallback.
    EXPECT_EQ(p.selected_textures[2], 0u) << "a choice outside the list samples texture 0";
    EXPECT_GE(p.draw_id_location, 0);

    device.set_shader_texture(0, 2, 2); // equal to the list's length: nothing changes
    EXPECT_EQ(p.selected_textures[2], 0u);
    device.set_shader_texture(0, 2, 1);
    EXPECT_EQ(p.selected_textures[2], 1u);
    device.set_shader_texture(0, 1, 0); // one candidate: never changes
    EXPECT_EQ(p.selected_textures[1], 2u);

    caller_framebuffer caller(4, 4);
    GLint bound = 0;
    // Per-draw: draw number 2 samples candidate 2 (texture 3); a draw number
    // without a candidate keeps the selected texture.
    for (const auto& [draw_id, slot] : {std::pair{2u, 3u}, {7u, 2u}}) {
        // Draw number 2 takes candidate 2, which is texture 3. Number 7 lies past the three
        // candidates, so the selected texture 2 is used. The draw leaves its bindings in place,
        // which lets them be queried here.
        device.draw({begin(0), draw(0, 0, draw_id)}, 1, false);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), device.textures()[slot].bound_name) << "draw " << draw_id;
    }
    // A sampler's position in the list is its texture unit, even if the shader has no uniform of
    // that name. Unit 2 holds texture 1, chosen through set_shader_texture above.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), device.textures()[1].bound_name);
    glActiveTexture(GL_TEXTURE0);

    // An outside texture replaces what the slot samples.
    GLuint native = 0;
    glGenTextures(1, &native);
    device.set_native_texture(3, native);
    device.draw({begin(0), draw(0, 0, 2)}, 1, false);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), native);
    glDeleteTextures(1, &native);
}

TEST_F(gl_device_test, refuses_bad_shader_descriptions)
{
    const auto good_fragment = solid_fragment("1.0, 1.0, 1.0, 1.0");
    struct bad_case {
        const char* what;
        // Breaks an otherwise valid shader in one way, so the exception can be put down to that
        // change alone.
        std::function<void(rak::shader_info&)> change;
        std::string message_start;
    };
    const bad_case cases[] = {
        {"17 samplers", [](auto& s) { s.sampler_textures_.resize(17); }, "Too many samplers in shader named 'fx'"},
        {"a fragment that does not compile", [](auto& s) { s.fragment_code_ = "#version 430 core\nvoid main() { x; }"; },
         "fx: "},
        {"a vertex shader that does not compile", [](auto& s) { s.vertex_code_ = "not glsl"; }, "fx: "},
        {"stages that do not link",
         [](auto& s) {
             // Each stage compiles on its own. The failure appears only at linking, because the
             // vertex stage has no main and never writes the input that the fragment stage reads.
             s.fragment_code_ = "#version 430 core\nin vec3 never_written;\nout vec4 c;\nvoid main() { c = "
                                "vec4(never_written, 1.0); }\n";
             s.vertex_code_ = "#version 430 core\nvoid helper() {}\n";
         },
         "fx: "},
        {"ztest 6", [](auto& s) { s.ztest_ = static_cast<rak::ztest>(6); }, "unknown ztest"},
        {"blend 8", [](auto& s) { s.blend_ = static_cast<rak::blend_mode>(8); }, "unknown blend"},
        {"topology 6", [](auto& s) { s.topology_ = static_cast<rak::topology>(6); }, "unknown topology"},
    };
    for (const auto& c : cases) {
        rak::fx_resources r;
        r.shaders_.push_back(shader("fx", fullscreen_vertex, good_fragment));
        c.change(r.shaders_[0]);
        try {
            (void)make_device(4, 4, r);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // Only the start is compared, since the text of a compile or link log differs between
            // drivers.
            EXPECT_EQ(what.substr(0, c.message_start.size()), c.message_start) << c.what << ": " << what;
            if (c.message_start == "fx: ") {
                EXPECT_GT(what.size(), c.message_start.size()) << c.what << ": the log follows";
                EXPECT_EQ(what.find('\0'), std::string::npos);
            }
        }
    }
}

TEST_F(gl_device_test, a_description_without_parameters_gets_one_alignment_unit)
{
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    rak_gl::fx_gpu empty(4, 4, rak::fx_resources{});
    EXPECT_EQ(empty.uniforms().staging.size(), static_cast<std::size_t>(alignment));

    rak::fx_resources r;
    r.parameters_ = {{"a", rak::parameter_type::vec4}, {"b", rak::parameter_type::mat4}, {"c", rak::parameter_type::vec4}};
    rak_gl::fx_gpu three(4, 4, r);
    // The vec4 takes bytes 0 to 15 and the mat4 16 to 79, so the last vec4 starts at 80 and ends
    // at 96. The buffer is then rounded up to the driver's alignment: 256 bytes for an alignment
    // of 256, 128 for one of 64.
    EXPECT_EQ(three.uniforms().parameters[2].offset, 80u);
    EXPECT_EQ(three.uniforms().staging.size() % static_cast<std::size_t>(alignment), 0u);
    EXPECT_GE(three.uniforms().staging.size(), 96u);
}

// Packed 2-10-10-10 attributes reach the shader: the integer forms as
// unnormalised floats, the normalised forms scaled.
TEST_F(gl_device_test, feeds_packed_attributes)
{
    struct packed_case {
        rak::attrib_type type;
        std::uint32_t word;
        const char* scale; // turns the attribute into a colour
        rgba expected;
    };
    // x = 51, y = 102, z = 255, w = 1 (unsigned); signed uses x = -1 for z.
    const std::uint32_t unsigned_word = 51u | (102u << 10) | (255u << 20) | (1u << 30);
    // Ten set bits are -1 in a signed 10-bit field. Read as unsigned they would give 1023, and the
    // negated z in the shader would clamp blue to 0 instead of 255.
    const std::uint32_t signed_word = 51u | (102u << 10) | (0x3FFu << 20) | (1u << 30); // z = -1
    const packed_case cases[] = {
        {rak::attrib_type::uint_2_10_10_10, unsigned_word, "vec4(a.xyz / 255.0, a.w)", {51, 102, 255, 255}},
        {rak::attrib_type::uint_2_10_10_10_norm, unsigned_word, "vec4(a.xyz * 1023.0 / 255.0, a.w * 3.0)",
         {51, 102, 255, 255}},
        {rak::attrib_type::int_2_10_10_10, signed_word, "vec4(a.xy / 255.0, -a.z, a.w)", {51, 102, 255, 255}},
        {rak::attrib_type::int_2_10_10_10_norm, signed_word, "vec4(a.xy * 511.0 / 255.0, -a.z * 511.0, a.w)",
         {51, 102, 255, 255}},
    };
    for (const auto& c : cases) {
        rak::fx_resources r;
        r.passes_.push_back(pass_of(2, 2, {color_attachment(rak::no_index)}));
        // Positions come from gl_VertexID, so the packed value is the only attribute. The scale
        // expression undoes GL's conversion: unsigned normalised x arrives as 51 / 1023, and times
        // 1023 / 255 that is 0.2, or 51. A 2-bit w of 1 arrives as 1 / 3 unsigned but as 1 signed.
        r.shaders_.push_back(shader("packed",
                                    "#version 430 core\nlayout(location = 0) in vec4 a;\nout vec4 v;\n"
                                    "void main() { const vec2 p[3] = vec2[](vec2(-1.0,-1.0), vec2(3.0,-1.0), "
                                    "vec2(-1.0,3.0)); v = a; gl_Position = vec4(p[gl_VertexID], 0.0, 1.0); }\n",
                                    std::string("#version 430 core\nin vec4 v;\nout vec4 color;\n"
                                                "void main() { vec4 a = v; color = ") +
                                        c.scale + "; }\n"));
        rak::vertex_source source;
        source.static_attributes_ = {c.type};
        source.static_data_.resize(12);
        // All three vertices carry the same word, so interpolation cannot change the value on its
        // way to the fragment shader.
        for (int i = 0; i < 3; ++i) {
            std::memcpy(source.static_data_.data() + 4 * i, &c.word, 4);
        }
        r.vertex_sources_.push_back(source);
        r.drawables_.push_back({0, rak::no_index, 3, 0});
        auto device = make_device(2, 2, r);
        caller_framebuffer caller(2, 2);
        std::vector<std::uint8_t> image(16);
        device->draw_and_read_pixels({begin(0), draw(0, 0)}, 1, image.data());
        const auto px = pixel_at(image, 2, 0, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(px[k], c.expected[k], 1) << "attribute type " << static_cast<int>(c.type) << " channel " << k;
        }
    }
}

} // namespace
} // namespace rak_gl_tests
