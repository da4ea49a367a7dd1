#include <zyk/glsl.frag>

// The hair of the picture painted a strong blue over the camera picture
// drawn before, where the hair mask says hair (above a half, as the hair
// strand feature takes it). The mask's blocks say where to read it:
// hair_nn_transform maps a screen point (x, y, 1) to the mask's texture
// coordinates (first column u, second v), hair_nn_meta holds its width,
// height, channel and inverse flag.
ZYK_IN(0) vec2 var_screen;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_mask);

const vec3 dye = vec3(0.0, 0.2, 1.0);

void main()
{
    vec3 point = vec3(var_screen, 1.0);
    vec2 uv = vec2(dot(hair_nn_transform[0].xyz, point), dot(hair_nn_transform[1].xyz, point));
    vec4 texel = ZYK_TEXTURE_2D(tex_mask, uv);
    float channel = hair_nn_meta.z;
    float hair = dot(texel, vec4(equal(vec4(0.0, 1.0, 2.0, 3.0), vec4(channel))));
    if (hair_nn_meta.w > 0.5) {
        hair = 1.0 - hair;
    }
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        hair = 0.0;
    }
    zyk_FragColor = vec4(dye, step(0.5, hair));
}
