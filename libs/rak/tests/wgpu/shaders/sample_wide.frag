#version 450
// Samples across twice the texture's width, from u = -0.5 to 1.5, so that
// the sampler's address mode shows at both sides.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 1, binding = 0) uniform texture2D tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
void main()
{
    o_color = texture(sampler2D(tex0, smp0), vec2(v_uv.x * 2.0 - 0.5, v_uv.y));
}
