#include <zyk/glsl.frag>

// The hair strand levels painted over the camera picture drawn before. The
// mask holds levels, not coverage: a byte per pixel of the hair's region,
// 0 off the hair (and on the hair's lowest level), 1 to 4 on the hair, so a
// texel reads the level / 255. The mask is read at its texels' middles, as
// levels do not blend. Levels 1 to 4 are painted opaque, from green to
// magenta. The mask's blocks say where to read it: hair_strand_nn_transform
// maps a screen point (x, y, 1) to the mask's texture coordinates (first
// column u, second v), hair_strand_nn_meta holds its width, height, channel
// and inverse flag.
ZYK_IN(0) vec2 var_screen;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_mask);

const vec3 lowest = vec3(0.0, 1.0, 0.0);
const vec3 highest = vec3(1.0, 0.0, 1.0);

void main()
{
    vec3 point = vec3(var_screen, 1.0);
    vec2 uv = vec2(dot(hair_strand_nn_transform[0].xyz, point), dot(hair_strand_nn_transform[1].xyz, point));
    vec2 size = hair_strand_nn_meta.xy;
    vec4 texel = ZYK_TEXTURE_2D(tex_mask, (floor(uv * size) + 0.5) / size);
    float channel = hair_strand_nn_meta.z;
    float level = 255.0 * dot(texel, vec4(equal(vec4(0.0, 1.0, 2.0, 3.0), vec4(channel))));
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        level = 0.0;
    }
    zyk_FragColor = vec4(mix(lowest, highest, clamp((level - 1.0) / 3.0, 0.0, 1.0)), step(0.5, level));
}
