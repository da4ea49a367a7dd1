#include <zyk/glsl.frag>

// The background of the camera picture replaced by a flat colour: the
// background mask (high where there is no person) blends the colour over the
// camera picture drawn before. The mask's blocks say where to read it:
// background_nn_transform maps a screen point (x, y, 1) to the mask's
// texture coordinates (first column u, second v), background_nn_meta holds
// its width, height, channel and inverse flag.
ZYK_IN(0) vec2 var_screen;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_mask);

const vec3 backdrop = vec3(0.1, 0.7, 0.3);

void main()
{
    vec3 point = vec3(var_screen, 1.0);
    vec2 uv = vec2(dot(background_nn_transform[0].xyz, point), dot(background_nn_transform[1].xyz, point));
    vec4 texel = ZYK_TEXTURE_2D(tex_mask, uv);
    float channel = background_nn_meta.z;
    float background = dot(texel, vec4(equal(vec4(0.0, 1.0, 2.0, 3.0), vec4(channel))));
    if (background_nn_meta.w > 0.5) {
        background = 1.0 - background;
    }
    zyk_FragColor = vec4(backdrop, background);
}
