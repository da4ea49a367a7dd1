// A morph mesh drawn as nested shells: shell PASS_ID is pushed outwards from
// the origin, weighted less and drawn into its own slice of the depth range
// (shell 0 nearest, unpushed, heaviest). Each shell writes the weighted
// screen offset from where a point is drawn to where it should appear.
#ifndef ZYK_MORPH_SHELL_GLSL
#define ZYK_MORPH_SHELL_GLSL

#define ZYK_MORPH_EXPAND_PASSES 8.0
#define ZYK_MORPH_PUSH 75.0

ZYK_CENTROID ZYK_OUT(0) vec2 var_c;

float zyk_shell_index()
{
    return float(PASS_ID);
}

// Smooth fall-off from 1 at shell 0.
float zyk_shell_scale()
{
    float scale = 1.0 - zyk_shell_index() / (ZYK_MORPH_EXPAND_PASSES + 1.0);
    return scale * scale * (3.0 - 2.0 * scale);
}

vec2 zyk_shell_screen(vec3 p)
{
    vec4 clip = zyk_MVP * vec4(p, 1.0);
    return clip.xy / clip.w;
}

vec4 zyk_shell_position(vec3 p)
{
    float i = zyk_shell_index();
    float push = ZYK_MORPH_PUSH * i / ZYK_MORPH_EXPAND_PASSES;
    // A point at the origin has no outward direction and stays.
    float distance_to_origin = max(length(p), 1e-6);
    vec4 position = zyk_MVP * vec4(p * (1.0 + push / distance_to_origin), 1.0);
    float d0 = i / (ZYK_MORPH_EXPAND_PASSES + 1.0);
    float d1 = (i + 1.0) / (ZYK_MORPH_EXPAND_PASSES + 1.0);
#if defined(ZYK_VK_1)
    float zscale = (d1 - d0) * 0.5;
    float zoffset = (d0 + d1) * 0.5;
#else
    float zscale = d1 - d0;
    float zoffset = d0 + d1 - 1.0;
#endif
    position.z = position.z * zscale + position.w * zoffset;
    return position;
}

// p: where the shell is drawn; unmorphed: where the picture comes from.
void zyk_shell(vec3 p, vec3 unmorphed, float weight)
{
    gl_Position = zyk_shell_position(p);
    var_c = weight * (zyk_shell_screen(unmorphed) - zyk_shell_screen(p));
}

#endif
