#include <zyk/glsl.frag>

// The shine of the first face's lips drawn white over the camera picture
// drawn before: the lips shine mask (high on the lips, the mouth's opening
// cut out) is the white's opacity. Its blocks say where to read it:
// lips_shining_nn_transform maps a screen point (x, y, 1) to the mask's
// texture coordinates (first column u, second v), lips_shining_nn_meta holds
// its width, height, channel and inverse flag. The mask covers a square round
// the mouth; outside it nothing is drawn.
ZYK_IN(0) vec2 var_screen;
ZYK_DECLARE_SAMPLER_2D(0, 1, tex_mask);

void main()
{
    vec3 point = vec3(var_screen, 1.0);
    vec2 uv = vec2(dot(lips_shining_nn_transform[0].xyz, point), dot(lips_shining_nn_transform[1].xyz, point));
    vec4 texel = ZYK_TEXTURE_2D(tex_mask, uv);
    float channel = lips_shining_nn_meta.z;
    float shine = dot(texel, vec4(equal(vec4(0.0, 1.0, 2.0, 3.0), vec4(channel))));
    if (lips_shining_nn_meta.w > 0.5) {
        shine = 1.0 - shine;
    }
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        shine = 0.0;
    }
    zyk_FragColor = vec4(1.0, 1.0, 1.0, shine);
}
