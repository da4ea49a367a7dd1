// The materials generated in code: the camera background, a texture copy
// and the face retouch.
//
// The sources take from the include headers of the "zyk_shaders/" folder:
// ZYK_LAYOUT_LOCATION(n) before a vertex input, ZYK_OUT(slot) and
// ZYK_IN(slot) for the values passed between the stages,
// ZYK_DECLARE_SAMPLER_2D(first slot, second slot, name) and
// ZYK_TEXTURE_2D(name, uv) for pictures, ZYK_DECLARE_SAMPLER_LUT,
// ZYK_DECLARE_SAMPLER_LUT_ARGUMENT, ZYK_PASS_SAMPLER_ARGUMENT and
// ZYK_TEXTURE_LUT for lookup tables, the output zyk_FragColor and the
// dialect switches ZYK_VK_1 and ZYK_GL_ES_1. Parameters and zyk_MVP come
// from the header that the renderer puts before every shader.

#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/parameter.hpp>

namespace zyk {

namespace {

constexpr const char* camera_vertex = R"(#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec2 attrib_pos;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    mat2 ori = mat2(zyk_camera_orientation.xy, zyk_camera_orientation.zw);
    var_uv = (ori * vec2(attrib_pos.x * zyk_camera_scale.x, attrib_pos.y)) * 0.5 + 0.5;
}
)";

// Built twice: the YUV frame's program samples the two planes, the one
// with ZYK_RGBA_CAMERA (camera_rgba_define) the RGBA picture. The images
// updater picks the program of each frame's format; all three samplers stay
// declared in both, so effects bind them as before.
constexpr const char* camera_fragment = R"(#include <zyk/glsl.frag>

ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_y);
ZYK_DECLARE_SAMPLER_2D(2, 3, tex_uv);
ZYK_DECLARE_SAMPLER_2D(4, 5, tex_rgb);

void main()
{
#ifdef ZYK_RGBA_CAMERA
    vec4 color = ZYK_TEXTURE_2D(tex_rgb, var_uv);
#else
    float y = ZYK_TEXTURE_2D(tex_y, var_uv).x;
#ifdef ZYK_GL_ES_1
    vec2 uv = ZYK_TEXTURE_2D(tex_uv, var_uv).xw - 0.5;
#else
    vec2 uv = ZYK_TEXTURE_2D(tex_uv, var_uv).xy - 0.5;
#endif
    vec4 color = vec4(y + 1.4 * uv.y, y - 0.343 * uv.x - 0.711 * uv.y, y + 1.765 * uv.x, 1.0);
#endif
    vec2 inside = step(vec2(0.0), var_uv) - step(vec2(1.0), var_uv);
    zyk_FragColor = vec4(color.rgb * (inside.x * inside.y), 1.0);
}
)";

constexpr const char* copy_pixels_vertex = R"(#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec2 attrib_pos;
ZYK_OUT(0) vec2 var_uv;

void main()
{
    gl_Position = vec4(attrib_pos, 0.0, 1.0);
    var_uv = attrib_pos * 0.5 + 0.5;
#ifdef ZYK_VK_1
    var_uv.y = 1.0 - var_uv.y;
#endif
}
)";

constexpr const char* copy_pixels_fragment = R"(#include <zyk/glsl.frag>

ZYK_IN(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_src);

void main()
{
    zyk_FragColor = ZYK_TEXTURE_2D(tex_src, var_uv);
}
)";

constexpr const char* retouch_vertex = R"(#include <zyk/glsl.vert>

ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_LAYOUT_LOCATION(1) vec3 attrib_pos_static;
ZYK_LAYOUT_LOCATION(2) vec2 attrib_uv;
ZYK_LAYOUT_LOCATION(3) vec4 attrib_red_mask;
ZYK_OUT(0) vec3 maskColor;
ZYK_OUT(1) vec4 var_uv_bg_uv;

invariant gl_Position;

void main()
{
    gl_Position = zyk_MVP * vec4(attrib_pos, 1.0);
    maskColor = attrib_red_mask.xyz;
    vec2 bg = (gl_Position.xy / gl_Position.w) * 0.5 + 0.5;
    var_uv_bg_uv = vec4(attrib_uv, bg);
#ifdef ZYK_VK_1
    var_uv_bg_uv.w = 1.0 - var_uv_bg_uv.w;
#endif
}
)";

constexpr const char* retouch_fragment = R"(#include <zyk/glsl.frag>
#include <zyk/decode_int1010102.glsl>
#include <zyk/matrix_operations.glsl>
#include <zyk/lut.glsl>

ZYK_IN(0) vec3 maskColor;
ZYK_IN(1) vec4 var_uv_bg_uv;
ZYK_DECLARE_SAMPLER_LUT(0, 1, lookupTexTeeth);
ZYK_DECLARE_SAMPLER_LUT(2, 3, lookupTexEyes);
ZYK_DECLARE_SAMPLER_2D(4, 5, tex_softLight);
ZYK_DECLARE_SAMPLER_2D(6, 7, tex_normalMakeup);
ZYK_DECLARE_SAMPLER_2D(8, 9, zyk_BACKGROUND);

vec3 diagonal_sum(vec2 bg, vec2 d, vec3 centre, float psi, out float weights)
{
    vec3 c[4];
    c[0] = ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(-d.x, -d.y)).rgb;
    c[1] = ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(d.x, -d.y)).rgb;
    c[2] = ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(-d.x, d.y)).rgb;
    c[3] = ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(d.x, d.y)).rgb;
    vec3 sum = vec3(0.0);
    weights = 0.0;
    for (int i = 0; i < 4; ++i) {
        float g = c[i].g - centre.g;
        float w = max(0.367 - abs(g * (0.367 * 0.6 / (1.41 * psi))), 0.0);
        sum += c[i] * w;
        weights += w;
    }
    return sum;
}

vec3 sharpen(vec3 c, vec2 bg, float f)
{
    vec2 d = vec2(1.0 / 960.0, 1.0 / 1280.0);
    vec3 total = 5.0 * c
        - ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(-d.x, -d.y)).rgb
        - ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(d.x, -d.y)).rgb
        - ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(-d.x, d.y)).rgb
        - ZYK_TEXTURE_2D(zyk_BACKGROUND, bg + vec2(d.x, d.y)).rgb;
    return clamp(mix(c, total, f), 0.0, 1.0);
}

vec3 whiten(vec3 c, float f, ZYK_DECLARE_SAMPLER_LUT_ARGUMENT(lut))
{
    vec3 l = ZYK_TEXTURE_LUT(lut, c).rgb;
    return mix(c, l, f);
}

void main()
{
    vec2 uv = var_uv_bg_uv.xy;
    vec2 bg = var_uv_bg_uv.zw;
    vec3 m = maskColor;

    vec3 res = ZYK_TEXTURE_2D(zyk_BACKGROUND, bg).rgb;

    float f = m.r * skinSoftIntensity.x;
    float weights;
    vec3 neighbours = diagonal_sum(bg, vec2(4.5 / 960.0, 4.5 / 1280.0), res, PSI.x, weights);
    vec3 s = (res + neighbours) * (f / (1.0 + weights));
    res = res * (1.0 - f) + s;

    if (m.g > 1.0 / 255.0) {
        res = sharpen(res, bg, m.g * teethSharpenIntensity.x);
        res = whiten(res, m.g, ZYK_PASS_SAMPLER_ARGUMENT(lookupTexTeeth));
    }

    res = sharpen(res, bg, m.b * eyesSharpenIntensity.x);
    res = whiten(res, m.b * eyesWhiteningCoeff.x, ZYK_PASS_SAMPLER_ARGUMENT(lookupTexEyes));

    vec2 uvh = vec2(abs(2.0 * (uv.x - 0.5)), uv.y);
    vec3 t = ZYK_TEXTURE_2D(tex_softLight, uvh).rgb;
    res = ((1.0 - 2.0 * t) * res + 2.0 * t) * res;

    vec4 k = ZYK_TEXTURE_2D(tex_normalMakeup, uv);
    res = mix(res, k.rgb, k.a);

    zyk_FragColor = vec4(res, 1.0);
}
)";

// A material uploaded again keeps its parameters and gets their built-in
// values back; only a missing parameter is added, so the uniform block's
// members stay the same however often the upload runs.
void add_vec4(assets::material& material, const char* name, interfaces::vec4 value)
{
    if (const auto existing = material.find_parameter(name)) {
        existing->set_vector4(value);
        return;
    }
    auto p = std::make_shared<parameter>(name);
    p->set_vector4(value);
    material.add_parameter(p);
}

// Blending off, no depth, colour written, both faces drawn.
constexpr interfaces::state overlay_state{interfaces::blending_mode::off, false, false, true, true};

} // namespace

std::pair<std::string, std::string> copy_pixels_shader_sources()
{
    return {copy_pixels_vertex, copy_pixels_fragment};
}

void asset_manager::make_camera_material(assets::material& material)
{
    material.set_shaders(camera_vertex, camera_fragment, "", "");
    material.set_variant_define(camera_rgba_define);
    for (const char* name : {"zyk_camera_orientation", "zyk_camera_scale", "zyk_rgba_camera"}) {
        add_vec4(material, name, {1, 0, 0, 1});
    }
    // Until a frame says otherwise, the camera is an RGBA one, as the
    // built-in value of zyk_rgba_camera says.
    material.use_variant(true);
    material.set_state(overlay_state);
}

void asset_manager::make_copy_pixels_material(assets::material& material)
{
    auto [vertex, fragment] = copy_pixels_shader_sources();
    material.set_shaders(std::move(vertex), std::move(fragment), "", "");
}

void asset_manager::make_retouch_material(assets::material& material)
{
    material.set_shaders(retouch_vertex, retouch_fragment, "", "");
    const std::pair<const char*, float> values[] = {
        {"teethWhiteningCoeff", 1.0f},
        {"eyesWhiteningCoeff", 0.5f},
        {"skinSoftIntensity", 0.7f},
        {"teethSharpenIntensity", 0.2f},
        {"eyesSharpenIntensity", 0.3f},
        {"PSI", 0.1f},
    };
    for (const auto& [name, value] : values) {
        add_vec4(material, name, {value, 0, 0, 1});
    }
    material.set_state(overlay_state);
}

} // namespace zyk
